// Params records of the rights service's methods.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/auth/keys.h"
#include "lib/paginator/paginator.h"
#include "platform/record/record.h"

namespace services::rights::request {

// One page of an organisation's groups or roles.
struct Page {
  std::uint64_t OrganizationID = 0;
  lib::paginator::Limiter Limiter;

  // Zero is the default of every id here and stands for "not set", so a record whose organisation
  // was never filled in is invalid. The page bounds are judged by the Limiter itself.
  bool IsValid() const { return OrganizationID != 0 && Limiter.IsValid(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Page;
    // The short names are the JSON keys on the wire. Client and server share this description, so
    // renaming a key breaks any peer built with the old one.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(Limiter).Json("l"));
  }
};

// Adds only a type name to Page; the fields, the validity rule and the JSON form are inherited.
// Being distinct types, the two paged requests cannot be passed to each other's method.
struct GetGroups : Page {
  static constexpr std::string_view kTypeName = "request.GetGroups";
};
struct GetRoles : Page {
  static constexpr std::string_view kTypeName = "request.GetRoles";
};

struct GetAddGroupFormData {
  static constexpr std::string_view kTypeName = "request.GetAddGroupFormData";
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetAddGroupFormData;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"));
  }
};

// The group is looked up by both ids together, so a group id paired with another organisation's id
// finds nothing.
struct GetEditGroupFormData {
  static constexpr std::string_view kTypeName = "request.GetEditGroupFormData";
  std::uint64_t OrganizationID = 0;
  std::uint64_t GroupID = 0;

  bool IsValid() const { return OrganizationID != 0 && GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetEditGroupFormData;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(GroupID).Json("g"));
  }
};

// Has the same two-part key as the group request, with the role's id in place of the group's.
struct GetRole {
  static constexpr std::string_view kTypeName = "request.GetRole";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RoleID = 0;

  bool IsValid() const { return OrganizationID != 0 && RoleID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetRole;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o"), TOLM_FIELD(RoleID).Json("r"));
  }
};

// Besides the key of the group, a deletion must name who asks for it: with OrganizationID 5,
// GroupID 8 and ChangerID 0 the record is invalid.
struct DeleteGroup {
  static constexpr std::string_view kTypeName = "request.DeleteGroup";
  std::uint64_t OrganizationID = 0;
  std::uint64_t GroupID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return OrganizationID != 0 && GroupID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteGroup;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(GroupID).Json("r").Db("group_id"), TOLM_FIELD(ChangerID).Json("c"));
  }
};

// Follows the same rule as DeleteGroup: all three ids must be nonzero.
struct DeleteRole {
  static constexpr std::string_view kTypeName = "request.DeleteRole";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RoleID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return OrganizationID != 0 && RoleID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteRole;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(RoleID).Json("r").Db("role_id"), TOLM_FIELD(ChangerID).Json("c"));
  }
};

// The ids of user, organisation and subdivision come from UserKey; only the type name is added
// here.
struct GetEditUserRightsFormData : lib::auth::UserKey {
  static constexpr std::string_view kTypeName = "request.GetEditUserRightsFormData";
};

}  // namespace services::rights::request
