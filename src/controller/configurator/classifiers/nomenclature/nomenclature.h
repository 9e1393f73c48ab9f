// The configurator's nomenclature pages: the tree of the organisation's groups and items,
// group dialogs, item pages built with the typed form engine, and deletion.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "components/nomenclature/nomenclature.h"
#include "diverere/route.h"
#include "lib/form/validator/validator.h"
#include "middleware/deps/deps.h"

namespace controller::configurator::classifiers::nomenclature {

inline constexpr std::string_view kRight = "configurator/nomenclature";
inline constexpr std::string_view kBasePath = "/configurator/classifiers/nomenclature/";
// The item form's salt: the same for adding and editing.
inline constexpr std::string_view kItemSalt = "42";
inline constexpr std::string_view kTaken = "Уже есть";

// Passes an empty reference and one no other live item of the organisation has (ignoring
// case and surrounding blanks).
std::shared_ptr<const lib::form::validator::Validator> ReferenceValidator(
    std::shared_ptr<const components::nomenclature::Nomenclature> store, std::uint64_t organization,
    std::uint64_t item);

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::classifiers::nomenclature
