// "/testform/": one fixed typed form with a text field and the four classifier fields,
// shown to any signed-in user; an accepted post is written as JSON to standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "lib/form/form.h"
#include "middleware/deps/deps.h"

namespace controller::testform {

// The same on every request, so that a post is read by an identical form.
inline constexpr std::string_view kSalt = "testform";
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";

// The page's form for a user of the organisation.
lib::form::Form NewForm(std::uint64_t organization, std::shared_ptr<const lib::form::Hooks> hooks);

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::testform
