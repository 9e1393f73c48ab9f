// The portal pages of a procurement plan: the list of the organisation's plans marked for the
// portal, the send page with the plan message, its problems and the plan's files, the state
// refresh, and three renderings (the view, the plan form spreadsheet and the change document
// against the last published message). Every page with a plan id serves only a plan that the
// back end lists for the user; schema and bridge token are those of the plan's organisation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "controller/registry/integration/schemas.h"
#include "controller/registry/integration/texts.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"

namespace controller::registry::gpz::integration::eis {

inline constexpr std::string_view kRight = "gpz/integration";
inline constexpr std::string_view kListPage = "/registry/gpz/integration/eis/";
inline constexpr std::string_view kLogTag = registry::integration::kPortalLogTag;
using registry::integration::kEmptyField;
inline constexpr std::string_view kNotValid = "Сообщение не прошло валидацию";
inline constexpr std::string_view kSheetName = "План закупок АО ЖВЗ.xlsx";
inline constexpr std::string_view kDocName = "Изменения к плану закупок АО ЖВЗ.doc";

using registry::integration::SchemaReader;
using registry::integration::ServedSchemas;

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, SchemaReader schemas);

}  // namespace controller::registry::gpz::integration::eis
