// Reference tables compiled into the program: forms of ownership, legal forms
// (OKOPF codes) and time zones. Ids are stored in documents and settings, so
// they never change. (Namespace static_: "static" is a C++ keyword.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/record.h"

namespace lib::static_ {

struct Item {
  std::int64_t ID = 0;
  std::string Name;
  std::string Description;  // never filled by these tables

  template <class = void>
  static constexpr auto Fields() {
    using Self = Item;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Description).OmitEmpty());
  }
};

struct Group {
  std::string Name;
  std::vector<Item> Items;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Group;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Items));
  }
};

// Each call builds new lists the caller may keep and change.
// Three groups (16, 5 and 5 entries), entries by ascending id.
std::vector<Group> ConfigurationsProperty();
// Five OKOPF groups (27, 67, 7, 2 and 6 entries), entries by ascending code.
std::vector<Group> LegalForms();
// The 25 time zones, id 15 (Moscow) first.
std::vector<Item> TimeZones();

// Name lookups over the same tables without building lists, for page filters.
std::optional<std::string_view> TimeZoneName(std::int64_t id);
std::optional<std::string_view> ConfigurationPropertyName(std::int64_t id);
std::optional<std::string_view> LegalFormName(std::int64_t id);

}  // namespace lib::static_
