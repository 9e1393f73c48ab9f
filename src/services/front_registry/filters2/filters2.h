// The vocabulary of the four registries: the registry query on the wire and the filter
// values made from its filter form, a registry's filter set built from the field library,
// and the registry's column header.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/registry/registry.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace services::elements {
class Client;
}

namespace services::front_registry::filters2 {

namespace element = lib::procedure::meta::element;

// Bounds of one query's filter form; beyond them the query is refused as invalid params.
inline constexpr std::size_t kMaxElements = 200;
inline constexpr std::size_t kMaxValues = 1000;
inline constexpr std::size_t kMaxValueChars = 1024;

// The row of the element kinds table for a filter's element; all empty for an unknown kind.
struct ElementInfo {
  std::string Label;
  std::string TPL;
  std::string Alias;
  bool IsActive = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ElementInfo;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(TPL), TOLM_FIELD(Alias), TOLM_FIELD(IsActive));
  }
};

// The chosen state of one filter.
struct FilterType {
  std::vector<std::string> Values;
  std::vector<std::string> Labels;
  ElementInfo Type;
  std::optional<element::Element> Element;

  // The values joined with ", "; "" when there are none.
  std::string GetValue() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FilterType;
    return record::Describe(TOLM_FIELD(Values), TOLM_FIELD(Labels), TOLM_FIELD(Type), TOLM_FIELD(Element));
  }
};

// Filter name to its chosen state; a saved filter set is one of these.
using FilterValues = std::map<std::string, FilterType>;

// The registry query. The user's session id never travels in it: the user record does not
// carry it on the wire.
struct FilterParams {
  static constexpr std::string_view kTypeName = "filters2.FilterParams";

  std::string Params;  // the serialized filter form
  std::optional<lib::auth::User> User;
  FilterValues Values;  // made from Params by PrepareParams; never taken as sent
  std::string Object;   // the registry entity whose state filter is meant
  std::uint64_t Page = 0;
  std::uint64_t Per = 0;
  std::vector<std::string> Columns;  // the user's chosen columns, in the user's order
  std::string WidgetFilter;
  nlohmann::json WidgetFilterParam;

  // Every query is taken; the filter values are made from the form by the Prepare hook.
  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = FilterParams;
    return record::Describe(TOLM_FIELD(Params).Json("filterSet"), TOLM_FIELD(User).Json("u").OmitEmpty(),
                            record::F("FilterValues", &Self::Values).Json("fv").OmitEmpty(),
                            TOLM_FIELD(Object).Json("o"), TOLM_FIELD(Page).Json("pg"), TOLM_FIELD(Per).Json("pgp"),
                            record::F("Fields", &Self::Columns).Json("fs"), TOLM_FIELD(WidgetFilter).Json("wf"),
                            TOLM_FIELD(WidgetFilterParam).Json("wfp"));
  }
};

// Rebuilds the filter values of a query from its filter form. The registries' filter sets
// provide it; a service without one takes "fv" as sent.
using Prepare = std::function<base::Result<>(FilterParams&)>;

// The Prepare of every registry query: the filter form read with the asking user's session id
// as salt, each element (a later one of the same name winning) made a filter value. Text that
// is no form gives no filter values. A form past the bounds above, or a value holding NUL, is
// refused as invalid params and leaves the query unchanged.
base::Result<> PrepareParams(FilterParams& p);

// One library field offered to a registry.
struct Filter {
  std::string Name;  // the field's alias: letters, digits and "_" only
  std::string Label;
  std::uint64_t ElementId = 0;
  std::vector<std::string> Tags;
  element::OptionsLoaderContext Options;
  element::OptionsLoader Loader = 0;
  element::Type BaseType = 0;

  friend bool operator==(const Filter&, const Filter&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Filter;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Label), TOLM_FIELD(ElementId), TOLM_FIELD(Tags),
                            TOLM_FIELD(Options), TOLM_FIELD(Loader), TOLM_FIELD(BaseType));
  }
};

using Field = lib::registry::Field;

// The library tag of a registry entity; "" for an entity that has none.
std::string_view TagByEntity(std::string_view entity);

// Whether a library alias may stand in SQL text: letters, digits and "_".
bool IsSafeAlias(std::string_view alias);

// The client side carries nothing: it travels as {}.
struct NoClient {
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};

// One registry's filters at one moment; never changed once made.
class FilterSet {
 public:
  std::vector<Filter> Filters;  // in the order the field library listed the fields
  NoClient Elements;
  std::string Tag;

  FilterSet() = default;
  FilterSet(std::string tag, std::vector<Filter> filters);

  // The filter of the name; null when the set has none.
  const Filter* Find(std::string_view name) const;
  // The kind of the named filter; 0 when the set has none.
  element::Type KindOf(std::string_view name) const;
  std::vector<std::string> Keys() const;
  bool IsValid(const std::map<std::string, std::string>&) const { return true; }

  // The column headers: the fixed columns, the element columns of the column tag, then (plan
  // positions) the two trailing columns; with a choice, unchosen columns hidden and the
  // columns in the chosen order.
  std::vector<Field> RegistryHeader(std::span<const std::string> shown) const;
  std::vector<Field> RegistryHeaderContracts(std::span<const std::string> shown) const;
  std::vector<Field> RegistryHeaderDemands(std::span<const std::string> shown) const;
  std::vector<Field> RegistryHeaderProcedure(std::span<const std::string> shown) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FilterSet;
    return record::Describe(TOLM_FIELD(Filters), TOLM_FIELD(Elements), TOLM_FIELD(Tag));
  }

 private:
  std::vector<Field> Header(std::vector<Field> leading, std::string_view column_tag, std::vector<Field> trailing,
                            std::span<const std::string> shown) const;

  std::map<std::string, std::size_t, std::less<>> index_;
};

// The filter set of one registry as the service holds it: a snapshot that a successful
// rebuild replaces in one step. Readers take one snapshot per call and use only that.
class Filters {
 public:
  using Library = std::shared_ptr<const services::elements::Client>;

  // Builds the entity's set; a failed build logs and leaves the set empty, to be filled by a
  // later Rebuild.
  static std::shared_ptr<Filters> New(std::string_view entity, Library library);

  // Asks the field library of organisation 1 again; on failure the set keeps what it had.
  base::Result<> Rebuild();
  std::shared_ptr<const FilterSet> Current() const;
  const std::string& Tag() const { return tag_; }

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  Filters(Key, std::string tag, Library library);

 private:
  std::string tag_;
  Library library_;
  mutable std::mutex mu_;
  std::shared_ptr<const FilterSet> current_;
};

// The columns reordered by the order list: a column named there takes its position (the last
// occurrence counting), another keeps its own; equal keys keep the header order.
std::vector<Field> SortColumns(std::vector<Field> columns, std::span<const std::string> order);

// One map of column name to value (NULL as nullopt) per row, appended to target.
using ScannedRow = std::map<std::string, std::optional<std::string>>;
void MapScan(std::vector<ScannedRow>& target, const db::Rows& rows);

}  // namespace services::front_registry::filters2
