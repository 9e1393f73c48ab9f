// Params records of the users service.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/paginator/paginator.h"
#include "platform/record/record.h"

namespace services::users::request {

struct GetElementOptions {
  static constexpr std::string_view kTypeName = "request.GetElementOptions";
  std::uint64_t OrganizationID = 0;
  std::uint64_t Limit = 0;   // the most users answered, the earliest first; 0: every user
  bool SkipDeleted = false;  // deleted users left out, for choices that hand them work

  bool IsValid() const {
    return OrganizationID != 0 && Limit <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetElementOptions;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(Limit).Json("l").OmitEmpty(),
                            TOLM_FIELD(SkipDeleted).Json("d").OmitEmpty());
  }
};

// The longest search text taken, in bytes.
inline constexpr std::size_t kMaxQuery = 256;

struct GetPersonalUsersList {
  static constexpr std::string_view kTypeName = "request.GetPersonalUsersList";

  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;        // root of the subtree
  bool IsDeleted = false;                 // deleted users instead of current ones
  std::string Query;                      // search words
  std::uint64_t SubdivisionIDFilter = 0;  // one subdivision of the subtree instead of all
  lib::paginator::Limiter Limiter;

  bool IsValid() const {
    return OrganizationID != 0 && SubdivisionID != 0 && Limiter.IsValid() && Query.size() <= kMaxQuery;
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetPersonalUsersList;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(SubdivisionID).Json("s"),
                            TOLM_FIELD(IsDeleted).Json("d").OmitEmpty(), TOLM_FIELD(Query).Json("q").OmitEmpty(),
                            TOLM_FIELD(SubdivisionIDFilter).Json("f").OmitEmpty(), TOLM_FIELD(Limiter).Json("l"));
  }
};

// At most this many ids per GetUsersById.
inline constexpr std::size_t kMaxIDs = 199;

struct GetUsersById {
  static constexpr std::string_view kTypeName = "request.GetUsersById";
  std::vector<std::uint64_t> IDS;

  bool IsValid() const { return !IDS.empty() && IDS.size() <= kMaxIDs; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetUsersById;
    return record::Describe(TOLM_FIELD(IDS).Json("i"));
  }
};

// Replacing one user by another in documents and tasks (the user pages' action).
struct UpdateUserInDocs {
  static constexpr std::string_view kTypeName = "request.UpdateUserInDocs";

  std::uint64_t UserID = 0;
  std::uint64_t NewUserID = 0;
  std::uint64_t ChangerID = 0;
  lib::auth::User Changer;

  bool IsValid() const { return UserID != 0 && NewUserID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UpdateUserInDocs;
    return record::Describe(TOLM_FIELD(UserID).Json("u").Db("user_id"),
                            TOLM_FIELD(NewUserID).Json("n").Db("new_user_id"),
                            TOLM_FIELD(ChangerID).Json("c").Db("changer_id"), TOLM_FIELD(Changer).Json("cu"));
  }
};

}  // namespace services::users::request
