// Answers of the organisation-structure service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record/record.h"

namespace services::organization_structure::response {

struct ChildOrganization {
  std::uint64_t OrganizationID = 0;
  std::uint64_t HeadOrganizationID = 0;
  std::string OrganizationName;
  std::string OrganizationFullName;
  std::string OrganizationType;
  std::string OrganizationStatus;
  std::int64_t Level = 0;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("OrganizationID", &ChildOrganization::OrganizationID).Json("i").Db("organization_id"),
        record::F("HeadOrganizationID", &ChildOrganization::HeadOrganizationID).Json("h").Db("parent_id"),
        record::F("OrganizationName", &ChildOrganization::OrganizationName).Json("n").Db("organization_name"),
        record::F("OrganizationFullName", &ChildOrganization::OrganizationFullName)
            .Json("f")
            .Db("organization_full_name"),
        record::F("OrganizationType", &ChildOrganization::OrganizationType).Json("t").Db("organization_type"),
        record::F("OrganizationStatus", &ChildOrganization::OrganizationStatus).Json("s").Db("organization_status"),
        record::F("Level", &ChildOrganization::Level).Json("l").Db("level"));
  }
};

struct ChildUser {
  std::uint64_t UserID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;
  std::uint64_t OrganizationID = 0;
  std::uint64_t HeadOrganizationID = 0;
  std::string OrganizationName;
  std::string OrganizationFullName;
  std::string OrganizationType;
  std::string OrganizationStatus;
  std::int64_t Level = 0;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("UserID", &ChildUser::UserID).Json("ui").Db("user_id"),
        record::F("UserFirstname", &ChildUser::UserFirstname).Json("uf").Db("user_firstname"),
        record::F("UserLastname", &ChildUser::UserLastname).Json("ul").Db("user_lastname"),
        record::F("UserMiddlename", &ChildUser::UserMiddlename).Json("um").Db("user_middlename"),
        record::F("OrganizationID", &ChildUser::OrganizationID).Json("oi").Db("organization_id"),
        record::F("HeadOrganizationID", &ChildUser::HeadOrganizationID).Json("oh").Db("parent_id"),
        record::F("OrganizationName", &ChildUser::OrganizationName).Json("on").Db("organization_name"),
        record::F("OrganizationFullName", &ChildUser::OrganizationFullName).Json("of").Db("organization_full_name"),
        record::F("OrganizationType", &ChildUser::OrganizationType).Json("ot").Db("organization_type"),
        record::F("OrganizationStatus", &ChildUser::OrganizationStatus).Json("os").Db("organization_status"),
        record::F("Level", &ChildUser::Level).Json("ol").Db("level"));
  }
};

}  // namespace services::organization_structure::response
