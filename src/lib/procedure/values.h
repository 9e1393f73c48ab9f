// Form values: the stored value of one configurable field and the map of all of
// a document's fields, as documents keep them in their JSON columns.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace tmpl {
class Value;
}

namespace lib::procedure {

struct MetaValue {
  nlohmann::json Value;  // a text, or a list for multi-valued kinds; null when absent
  nlohmann::json Label;  // the display label or labels, from the field's loader
  nlohmann::json Info;   // extra information about the chosen value

  friend bool operator==(const MetaValue&, const MetaValue&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MetaValue;
    return record::Describe(TOLM_FIELD(Value).Json("v"), TOLM_FIELD(Label).Json("l"),
                            TOLM_FIELD(Info).Json("i").OmitEmpty());
  }
};
TOLM_RECORD_JSON(MetaValue);

// Field alias to stored value; one JSON object. Also a database column type.
class EntityValues : public std::map<std::string, MetaValue, std::less<>> {
 public:
  using map::map;

  // From the column's JSON text; NULL fails with "Incompatible type for user".
  base::Result<> Scan(std::optional<std::string_view> source);
  // The value of the alias; null when the alias is absent.
  const nlohmann::json& ValueOf(std::string_view alias) const;
};

void JsonEncode(::json::Writer& w, const EntityValues& v);
base::Result<> JsonDecode(const nlohmann::json& j, EntityValues& v);
// Templates read form values as a map from alias to value record.
tmpl::Value ToTemplateValue(const EntityValues& v);

}  // namespace lib::procedure
