// Params records of the rights service's methods.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/paginator/paginator.h"
#include "platform/record/record.h"

namespace services::rights::request {

// One page of an organisation's groups or roles.
struct Page {
  std::uint64_t OrganizationID = 0;
  lib::paginator::Limiter Limiter;

  bool IsValid() const { return OrganizationID != 0 && Limiter.IsValid(); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &Page::OrganizationID).Json("o"),
                            record::F("Limiter", &Page::Limiter).Json("l"));
  }
};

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
    return record::Describe(record::F("OrganizationID", &GetAddGroupFormData::OrganizationID).Json("o"));
  }
};

struct GetEditGroupFormData {
  static constexpr std::string_view kTypeName = "request.GetEditGroupFormData";
  std::uint64_t OrganizationID = 0;
  std::uint64_t GroupID = 0;

  bool IsValid() const { return OrganizationID != 0 && GroupID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &GetEditGroupFormData::OrganizationID).Json("o"),
                            record::F("GroupID", &GetEditGroupFormData::GroupID).Json("g"));
  }
};

struct GetRole {
  static constexpr std::string_view kTypeName = "request.GetRole";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RoleID = 0;

  bool IsValid() const { return OrganizationID != 0 && RoleID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &GetRole::OrganizationID).Json("o"),
                            record::F("RoleID", &GetRole::RoleID).Json("r"));
  }
};

struct DeleteGroup {
  static constexpr std::string_view kTypeName = "request.DeleteGroup";
  std::uint64_t OrganizationID = 0;
  std::uint64_t GroupID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return OrganizationID != 0 && GroupID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &DeleteGroup::OrganizationID).Json("o").Db("organization_id"),
                            record::F("GroupID", &DeleteGroup::GroupID).Json("r").Db("group_id"),
                            record::F("ChangerID", &DeleteGroup::ChangerID).Json("c"));
  }
};

struct DeleteRole {
  static constexpr std::string_view kTypeName = "request.DeleteRole";
  std::uint64_t OrganizationID = 0;
  std::uint64_t RoleID = 0;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return OrganizationID != 0 && RoleID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("OrganizationID", &DeleteRole::OrganizationID).Json("o").Db("organization_id"),
                            record::F("RoleID", &DeleteRole::RoleID).Json("r").Db("role_id"),
                            record::F("ChangerID", &DeleteRole::ChangerID).Json("c"));
  }
};

struct GetEditUserRightsFormData {
  static constexpr std::string_view kTypeName = "request.GetEditUserRightsFormData";
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;

  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && SubdivisionID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserID", &GetEditUserRightsFormData::UserID).Json("u"),
                            record::F("OrganizationID", &GetEditUserRightsFormData::OrganizationID).Json("o"),
                            record::F("SubdivisionID", &GetEditUserRightsFormData::SubdivisionID).Json("s"));
  }
};

}  // namespace services::rights::request
