// The comparison of a form value with a control value, by the field's kind:
// the condition lines of forms and the workflow guard conditions share it.
#pragma once

#include <string>
#include <string_view>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"

namespace lib::procedure::meta::form::validator {

// The field compared: of a library field only its kind, alias and caption count.
struct FieldRef {
  element::Type Type = 0;
  std::string Name;
  std::string Label;
};

// Nothing when the value under alias ph stands in relation eq to the control
// value v, else an error whose text says why ("FAILED" when the relation does
// not hold). Texts (kinds 2, 3, 6, 16, 30) and references (4, 20, 22, 23, 24,
// 27, 29, 1000) compare by == and !=; dates (8, 9) and numbers (15, 37) by the
// six orderings. A date control may be "now" or hold "add N days".
base::Result<> ValueCheck(const FieldRef& el, const EntityValues& values, std::string_view eq, std::string_view ph,
                          std::string_view v);

}  // namespace lib::procedure::meta::form::validator
