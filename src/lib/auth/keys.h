// The ids by which calls of several services name a user or a subdivision of an organisation: one
// record each, so that every service reads them under the same keys.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/record/record.h"

namespace lib::auth {

// A non-zero id that fits a bigint column.
constexpr bool IsStoredID(std::uint64_t id) {
  return id != 0 && id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// A user of an organisation's subdivision.
struct UserKey {
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;

  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && SubdivisionID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserKey;
    return record::Describe(TOLM_FIELD(UserID).Json("u"), TOLM_FIELD(OrganizationID).Json("o"),
                            TOLM_FIELD(SubdivisionID).Json("s"));
  }
};

// A subdivision of an organisation. An id past a bigint column is refused with the record, before
// a query would fail on it.
struct SubdivisionKey {
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;

  bool IsValid() const { return IsStoredID(OrganizationID) && IsStoredID(SubdivisionID); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = SubdivisionKey;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"));
  }
};

}  // namespace lib::auth
