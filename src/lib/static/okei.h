// Units of measure of the OKEI classifier (ОК 015-94) in its three classes,
// each with the classifier's sections as groups. A unit's ID numbers the 460
// units from 1 in table order; it is the value forms store, so it never changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/record/record.h"

namespace lib::static_ {

struct OKEIItem {
  std::uint16_t ID = 0;
  std::string Name;
  std::string Code;         // the three-digit OKEI code
  std::string RuName;       // national symbol; may be empty
  std::string EngName;      // international symbol
  std::string RuCodeName;   // national letter code
  std::string EngCodeName;  // international letter code
  std::uint8_t ClassID = 0;
  std::uint8_t GroupID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OKEIItem;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Code), TOLM_FIELD(RuName), TOLM_FIELD(EngName),
                            TOLM_FIELD(RuCodeName), TOLM_FIELD(EngCodeName), TOLM_FIELD(ClassID), TOLM_FIELD(GroupID));
  }
};

struct OKEIGroup {
  std::uint8_t ID = 0;
  std::string Name;
  std::vector<OKEIItem> Items;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OKEIGroup;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Items));
  }
};

struct OKEIClass {
  std::uint8_t ID = 0;
  std::string Name;
  std::vector<OKEIGroup> Groups;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OKEIClass;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Groups));
  }
};

// The three classes, built once and shared: read them, never change them.
const std::vector<OKEIClass>& OKEIClasses();

}  // namespace lib::static_
