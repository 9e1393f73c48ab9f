// Library fields as configurable form elements: each kind with an element gets its element
// kind, options loader, format and the validators it always carries, from the form's kind
// constructors. The input name is left to the form that adopts the element.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "services/elements/types/field.h"

namespace services::elements {

// The element of one field at position order; none for a kind without an element (1, 4, 5,
// 7, 14, 17, 18, 19, 24, 1001 and unknown kinds).
std::optional<lib::procedure::meta::element::Element> MapFieldToElement(const types::MapField& field,
                                                                        std::int16_t order);

// Every field that has an element, in the order given; a field without one still takes up
// its position.
std::vector<lib::procedure::meta::element::Element> MapFieldsToElements(const std::vector<types::MapField>& fields);

}  // namespace services::elements
