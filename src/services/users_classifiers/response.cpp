/*
 * Reads the columns and rows of an item page from a JSON database column or from a decoded answer,
 * and encodes them again. Both wrappers pass as their bare lists.
 */
#include "services/users_classifiers/response.h"

#include "lib/sql/scan.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::users_classifiers::response {

base::Result<> Columns::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Columns", Items);
}
// Columns describes no fields, so without this overload pair its contents would have no JSON form.
void JsonEncode(json::Writer& w, const Columns& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Columns& v) { return record::Decode(j, v.Items, "Columns"); }

base::Result<> Rows::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Rows", Items);
}
void JsonEncode(json::Writer& w, const Rows& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Rows& v) { return record::Decode(j, v.Items, "Rows"); }

}  // namespace services::users_classifiers::response
