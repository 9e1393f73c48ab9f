// Params and records of the specification service.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "helper/decimal.h"
#include "lib/auth/user.h"
#include "lib/specification/specification.h"
#include "platform/record/record.h"

namespace services::specification::request {

// The lines of one owner ("demand", "gpz", ...) for the user's organisation.
struct ListRequest {
  static constexpr std::string_view kTypeName = "specification.ListRequest";

  lib::auth::User User;
  std::string Entity;
  std::uint64_t EntityID = 0;

  bool IsValid() const { return EntityID != 0 && User.OrganizationID != 0 && !Entity.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListRequest;
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(Entity), TOLM_FIELD(EntityID));
  }
};

// The lines of several owners of one kind, for a page that lists many documents at once.
struct ListsRequest {
  static constexpr std::string_view kTypeName = "specification.ListsRequest";
  // Owners per call: a caller asks for more in several calls.
  static constexpr std::size_t kMaxOwners = 500;

  lib::auth::User User;
  std::string Entity;
  std::vector<std::uint64_t> EntityIDs;

  // Owners distinct: the answer is read back owner by owner.
  bool IsValid() const {
    if (User.OrganizationID == 0 || Entity.empty() || EntityIDs.empty() || EntityIDs.size() > kMaxOwners) return false;
    std::vector<std::uint64_t> ids = EntityIDs;
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end() && ids.front() != 0;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListsRequest;
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(Entity), TOLM_FIELD(EntityIDs));
  }
};

// A line to save into an owner's specification: SpecID 0 adds one.
template <class Line>
struct EditOf {
  static constexpr std::string_view kTypeName = std::is_same_v<Line, lib::specification::Specification>
                                                    ? "specification.EditRequest"
                                                    : "specification.EditProposalRequest";

  lib::auth::User User;
  std::string Entity;
  std::uint64_t EntityID = 0;
  Line Specification;

  bool IsValid() const { return EntityID != 0 && User.OrganizationID != 0 && !Entity.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = EditOf;
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(Entity), TOLM_FIELD(EntityID), TOLM_FIELD(Specification));
  }
};
using EditRequest = EditOf<lib::specification::Specification>;
using EditProposalRequest = EditOf<lib::specification::SpecificationWithDistribution>;

// One line by its id, within the user's organisation.
struct ItemRequest {
  static constexpr std::string_view kTypeName = "specification.ItemRequest";

  lib::auth::User User;
  std::uint64_t ItemID = 0;

  bool IsValid() const { return User.OrganizationID != 0 && ItemID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = ItemRequest;
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(ItemID));
  }
};

// Refill a lot's specification from plan positions, in the order given.
struct UpdateLotByGPZRequest {
  static constexpr std::string_view kTypeName = "specification.UpdateLotByGPZRequest";

  lib::auth::User User;
  std::uint64_t LotID = 0;
  std::vector<std::uint64_t> GpzItemID;

  bool IsValid() const { return User.IsActing() && LotID != 0 && !GpzItemID.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateLotByGPZRequest;
    return record::Describe(TOLM_FIELD(User), TOLM_FIELD(LotID), TOLM_FIELD(GpzItemID));
  }
};

}  // namespace services::specification::request
