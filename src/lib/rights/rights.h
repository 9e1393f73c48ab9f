// The one catalogue of rights, built into the program: groups of rights, each right an id
// with a label that guards and pages name and a title the role editor shows. Constant data,
// read without locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "platform/record/record.h"

namespace lib::rights {

struct Right {
  std::string Name;  // empty for the common right of a group
  std::string Description;
  std::string Label;
  std::uint64_t RightID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Right;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Description), TOLM_FIELD(Label), TOLM_FIELD(RightID));
  }
};

struct RightsGroup {
  std::string Name;
  std::string Description;
  Right CommonRight;          // stands for the whole group; its id is a multiple of 1000
  std::vector<Right> Rights;  // in the role editor's display order

  template <class = void>
  static constexpr auto Fields() {
    using Self = RightsGroup;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Description), TOLM_FIELD(CommonRight), TOLM_FIELD(Rights));
  }
};

class Catalogue {
 public:
  explicit Catalogue(std::vector<RightsGroup> groups);

  // The id of a label (exact, case-sensitive), or 0 when the catalogue holds none.
  std::uint64_t RightID(std::string_view label) const;

  std::vector<RightsGroup> Groups;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Catalogue;
    return record::Describe(TOLM_FIELD(Groups));
  }

 private:
  std::map<std::string, std::uint64_t, std::less<>> ids_;
};

// The catalogue of the system.
const Catalogue& Rights();

// Whether the ids hold the label's right. An empty label passes; a label outside the
// catalogue fails for everyone. Installed at start-up as the checker of the user record.
bool AccessChecker(std::span<const std::uint64_t> rights, std::string_view right);

// The role's ids followed by the common id of every group (in catalogue order) that one of
// them belongs to; common ids already present are not hits and are not removed.
std::vector<std::uint64_t> AppendCommonRights(std::vector<std::uint64_t> roleRights);

// The catalogue's labels, in its order, that `holds` grants: what a menu may offer a user.
template <class Holds>
std::vector<std::string> HeldLabels(const Holds& holds) {
  std::vector<std::string> out;
  for (const auto& group : Rights().Groups) {
    if (holds(group.CommonRight.Label)) out.push_back(group.CommonRight.Label);
    for (const auto& right : group.Rights)
      if (holds(right.Label)) out.push_back(right.Label);
  }
  return out;
}

}  // namespace lib::rights
