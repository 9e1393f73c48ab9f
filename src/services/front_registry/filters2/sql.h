// The registry statement's conditions made from a prepared query: the filter conditions, the
// lot conditions of the procedure registry, the dashboard widget filters and the order clause
// of a sort field. Each is fixed SQL text with the values it binds; no value, label, number,
// date, user id or filter name ever enters the text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "services/front_registry/filters2/filters2.h"

namespace services::front_registry::filters2 {

// SQL text whose placeholders $1..$n number its own bound values. Fragments of conditions
// each begin with " and "; an empty fragment adds nothing.
struct Fragment {
  std::string Text;
  std::vector<std::string> Values;

  bool Empty() const { return Text.empty(); }
  // Appends the other fragment, renumbering its placeholders after this one's.
  Fragment& Append(const Fragment& other);
  // The text with every placeholder moved up by offset, for a statement that binds offset
  // values before this fragment's.
  std::string Sql(std::size_t offset = 0) const;
  // This fragment's values added to the statement's.
  void BindTo(db::Params& params) const;
};

// " LIKE ANY (<patterns>)" for lower(<text>) in front: true when the text contains any of the
// values in any letter case, "%", "_" and "\\" taken literally. The patterns are made once per
// statement from the values, bound as one JSON list.
Fragment LikeAnyContained(const std::vector<std::string>& values);

// How a condition names the members of a row. member answers the SQL of the member's JSON
// value (type json) over the registry relation, or nothing when the row does not carry the
// member (the condition then reads it as missing). id is the row's id, lot the lot record of
// the procedure statement.
struct Resolver {
  std::function<std::optional<Fragment>(std::string_view member)> member;
  std::string id = "reg.id";
  std::string lot = "ld.ld";
};

// Members read from the row object held in the SQL expression data (json or text), the name
// bound as a value: every member is there.
Resolver RowObject(std::string data, std::string id = "id", std::string lot = "ld.ld");

// The filter conditions of the query's filter values. Range bounds that are no whole number
// refuse the query as invalid params.
base::Result<Fragment> SqlMake(const FilterParams& p, const FilterSet& set, const Resolver& r);
// The lot conditions of the procedure registry.
Fragment LSqlMake(const FilterParams& p, const Resolver& r);
// The state aliases a state filter keeps, by the query's object: each chosen value read as a
// state id ("" for an id no state has).
std::vector<std::string> StateAliases(std::string_view object, const std::vector<std::string>& values);
// The lot-state aliases the lot conditions keep (an id no state has gives ""); none when the
// query has no lot-state filter.
std::optional<std::vector<std::string>> LotStateAliases(const FilterParams& p);
// One value condition, chosen by the kind of the filter named as the element.
Fragment WhereSQLByElementType(const FilterSet& set, const element::Element* e, std::string_view name,
                               std::string_view first, std::string_view second, const Resolver& r);
// " order by ..." for the element's field in the direction ("ASC" or "DESC", anything else
// refused); empty, with a warning line, when the element or the set is missing, and empty
// when the resolver does not know the field.
base::Result<Fragment> OrderSQLByElementType(const FilterSet* set, const element::Element* e,
                                             std::string_view direction, const Resolver& r);

// The named dashboard widget filter; empty for a name not in the table. entity is the user
// id of "activeProcs" and "finishedProcs"; one that is no whole number refuses the query.
base::Result<Fragment> SqlMakeByWidgetFilter(const FilterParams& p, const FilterSet& set, std::string_view entity,
                                             std::string_view widget, const Resolver& r);

// The widget parameter as the text SqlMakeByWidgetFilter reads: a number in plain decimals
// (1234567, never 1.234567e+06), a text unchanged, anything else "".
std::string WidgetEntity(const nlohmann::json& wfp);

}  // namespace services::front_registry::filters2
