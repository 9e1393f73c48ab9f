// Answers of the classifier service.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/view/view.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace json {
class Writer;
}

namespace services::users_classifiers::response {

// One row of the classifier list: the classifier with its item count and dates.
struct GetClassifiers {
  static constexpr std::string_view kTypeName = "response.GetClassifiers";

  std::uint64_t ID = 0;
  std::string Name;
  std::string Description;
  std::string Type;
  std::uint64_t Version = 0;
  bool CanEditFields = false;
  std::uint64_t ItemsCounter = 0;
  lib::sql::Date Created;
  lib::sql::Date Updated;

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetClassifiers;
    return record::Describe(
        TOLM_FIELD(ID).Json("i").Db("classifier_id"), TOLM_FIELD(Name).Json("n").Db("classifier_name"),
        TOLM_FIELD(Description).Json("d").OmitEmpty().Db("classifier_description"),
        TOLM_FIELD(Type).Json("t").Db("classifier_type"), TOLM_FIELD(Version).Json("v").OmitEmpty().Db("version_id"),
        TOLM_FIELD(CanEditFields).Json("e").OmitEmpty().Db("can_edit_fields"),
        TOLM_FIELD(ItemsCounter).Json("c").OmitEmpty().Db("items_counter"), TOLM_FIELD(Created).Json("r").Db("created"),
        TOLM_FIELD(Updated).Json("u").Db("updated"));
  }
};

// The applied attributes as grid columns, from a JSON array column.
struct Columns {
  std::vector<lib::procedure::meta::view::Column> Items;
  // Text or bytes only; anything else, NULL included, fails with "Incompatible type for Columns".
  base::Result<> Scan(std::optional<std::string_view> source);
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};
void JsonEncode(::json::Writer& w, const Columns& v);
base::Result<> JsonDecode(const nlohmann::json& j, Columns& v);

// Item rows of a page, from a JSON array column.
struct Rows {
  std::vector<lib::procedure::meta::view::Row> Items;
  // Text or bytes only; anything else, NULL included, fails with "Incompatible type for Rows".
  base::Result<> Scan(std::optional<std::string_view> source);
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};
void JsonEncode(::json::Writer& w, const Rows& v);
base::Result<> JsonDecode(const nlohmann::json& j, Rows& v);

// One page of items, with how many match in all and the classifier's columns.
struct ListItemsPaginator {
  static constexpr std::string_view kTypeName = "response.ListItemsPaginator";

  std::uint64_t Total = 0;
  response::Columns Columns;
  response::Rows Rows;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListItemsPaginator;
    return record::Describe(TOLM_FIELD(Total).Json("t").Db("total"), TOLM_FIELD(Columns).Json("c").Db("columns"),
                            TOLM_FIELD(Rows).Json("r").Db("rows"));
  }
};

}  // namespace services::users_classifiers::response
