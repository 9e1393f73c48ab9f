// The registry query on the wire and the filter values made from its filter form. Registry
// pages send it to the registries and hand it to the personal settings to save a filter set.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/procedure/meta/element/element.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace services::front_registry::filters2 {

// The row of the element kinds table for a filter's element; all empty for an unknown kind.
struct ElementInfo {
  std::string Label;
  std::string TPL;
  std::string Alias;
  bool IsActive = false;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Label", &ElementInfo::Label), record::F("TPL", &ElementInfo::TPL),
                            record::F("Alias", &ElementInfo::Alias), record::F("IsActive", &ElementInfo::IsActive));
  }
};

// The chosen state of one filter.
struct FilterType {
  std::vector<std::string> Values;
  std::vector<std::string> Labels;
  ElementInfo Type;
  std::optional<lib::procedure::meta::element::Element> Element;

  // The values joined with ", "; "" when there are none.
  std::string GetValue() const;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Values", &FilterType::Values), record::F("Labels", &FilterType::Labels),
                            record::F("Type", &FilterType::Type), record::F("Element", &FilterType::Element));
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
  FilterValues Values;
  std::string Object;  // the registry entity

  // Every query is taken; the filter values are made from the form by the Prepare hook.
  bool IsValid() const { return true; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Params", &FilterParams::Params).Json("filterSet"),
                            record::F("User", &FilterParams::User).Json("u").OmitEmpty(),
                            record::F("FilterValues", &FilterParams::Values).Json("fv").OmitEmpty(),
                            record::F("Object", &FilterParams::Object).Json("o"));
  }
};

// Rebuilds the filter values of a query from its filter form. The registries' filter sets
// provide it; a service without one takes "fv" as sent.
using Prepare = std::function<base::Result<>(FilterParams&)>;

}  // namespace services::front_registry::filters2
