// Answers of the personal-settings service.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/record/record.h"

namespace services::personal_settings::response {

// The user's flags of one object kind under the scrambled object numbers.
struct FlagsResult {
  std::map<std::string, std::string> Flags;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FlagsResult;
    return record::Describe(TOLM_FIELD(Flags), TOLM_FIELD(Error));
  }
};

struct SetResult {
  bool Result = false;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SetResult;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Error));
  }
};

struct RSResponse {
  bool Result = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RSResponse;
    return record::Describe(TOLM_FIELD(Result).Db("result"));
  }
};

// One saved filter set in a list.
struct UserFilterList {
  std::uint64_t ID = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserFilterList;
    return record::Describe(TOLM_FIELD(ID).Json("i").Db("id"), TOLM_FIELD(Name).Json("n").Db("name"));
  }
};

// A filter a widget offers.
struct Filters {
  std::uint64_t Id = 0;
  std::string Title;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Filters;
    return record::Describe(TOLM_FIELD(Id).Db("id"), TOLM_FIELD(Title).Db("title"));
  }
};

// A widget of the catalogue; Widget_call names its data method.
struct Widget {
  std::uint64_t Id = 0;
  std::string Widget_name;
  bool Favorite = false;
  std::string Widget_group;
  std::string Widget_call;
  std::vector<response::Filters> Filters;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Widget;
    return record::Describe(TOLM_FIELD(Id).Db("id"), TOLM_FIELD(Widget_name).Db("widget_name"),
                            TOLM_FIELD(Favorite).Db("favorite"), TOLM_FIELD(Widget_group).Db("widget_group"),
                            TOLM_FIELD(Widget_call).Db("widget_call"), TOLM_FIELD(Filters));
  }
};

// One row of a widget's data: column name to value.
using WidgetRow = std::map<std::string, nlohmann::json>;

// A widget's data: the template that draws it and its rows.
struct RenderedWidget {
  response::Widget Widget;
  std::string Template;
  std::vector<WidgetRow> Context;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RenderedWidget;
    return record::Describe(TOLM_FIELD(Widget), TOLM_FIELD(Template), TOLM_FIELD(Context));
  }
};

}  // namespace services::personal_settings::response
