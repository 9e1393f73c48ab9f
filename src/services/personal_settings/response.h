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
    return record::Describe(record::F("Flags", &FlagsResult::Flags), record::F("Error", &FlagsResult::Error));
  }
};

struct SetResult {
  bool Result = false;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &SetResult::Result), record::F("Error", &SetResult::Error));
  }
};

struct RSResponse {
  bool Result = false;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &RSResponse::Result).Db("result"));
  }
};

// One saved filter set in a list.
struct UserFilterList {
  std::uint64_t ID = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &UserFilterList::ID).Json("i").Db("id"),
                            record::F("Name", &UserFilterList::Name).Json("n").Db("name"));
  }
};

// A filter a widget offers.
struct Filters {
  std::uint64_t Id = 0;
  std::string Title;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Id", &Filters::Id).Db("id"), record::F("Title", &Filters::Title).Db("title"));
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
    return record::Describe(
        record::F("Id", &Widget::Id).Db("id"), record::F("Widget_name", &Widget::Widget_name).Db("widget_name"),
        record::F("Favorite", &Widget::Favorite).Db("favorite"),
        record::F("Widget_group", &Widget::Widget_group).Db("widget_group"),
        record::F("Widget_call", &Widget::Widget_call).Db("widget_call"), record::F("Filters", &Widget::Filters));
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
    return record::Describe(record::F("Widget", &RenderedWidget::Widget),
                            record::F("Template", &RenderedWidget::Template),
                            record::F("Context", &RenderedWidget::Context));
  }
};

}  // namespace services::personal_settings::response
