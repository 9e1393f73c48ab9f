// Parameters of the organisation-structure service; their type names keep the "messages."
// prefix the invalid-params answer shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record/record.h"

namespace services::organization_structure::request {

struct AddHead {
  static constexpr std::string_view kTypeName = "messages.AddHead";
  std::uint64_t OrganizationID = 0;
  std::string OrganizationName;
  std::string OrganizationFullName;

  bool IsValid() const { return OrganizationID != 0 && !OrganizationName.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("OrganizationID", &AddHead::OrganizationID).Json("i").Db("organization_id"),
        record::F("OrganizationName", &AddHead::OrganizationName).Json("n").Db("organization_name"),
        record::F("OrganizationFullName", &AddHead::OrganizationFullName).Json("f").Db("organization_full_name"));
  }
};

struct AddChild {
  static constexpr std::string_view kTypeName = "messages.AddChild";
  std::uint64_t HeadOrganizationID = 0;
  std::uint64_t OrganizationID = 0;
  std::string OrganizationName;
  std::string OrganizationFullName;
  std::string OrganizationType;

  bool IsValid() const { return HeadOrganizationID != 0 && OrganizationID != 0 && !OrganizationName.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("HeadOrganizationID", &AddChild::HeadOrganizationID).Json("h").Db("parent_id"),
        record::F("OrganizationID", &AddChild::OrganizationID).Json("i").Db("organization_id"),
        record::F("OrganizationName", &AddChild::OrganizationName).Json("n").Db("organization_name"),
        record::F("OrganizationFullName", &AddChild::OrganizationFullName).Json("f").Db("organization_full_name"),
        record::F("OrganizationType", &AddChild::OrganizationType).Json("t").Db("organization_type"));
  }
};

struct AddUser {
  static constexpr std::string_view kTypeName = "messages.AddUser";
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;

  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && !UserFirstname.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserID", &AddUser::UserID).Json("u").Db("user_id"),
                            record::F("OrganizationID", &AddUser::OrganizationID).Json("i").Db("organization_id"),
                            record::F("UserFirstname", &AddUser::UserFirstname).Json("f").Db("user_firstname"),
                            record::F("UserLastname", &AddUser::UserLastname).Json("l").Db("user_lastname"),
                            record::F("UserMiddlename", &AddUser::UserMiddlename).Json("m").Db("user_middlename"));
  }
};

// One organisation named by id.
struct OrganizationKey {
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("OrganizationID", &OrganizationKey::OrganizationID).Json("i").Db("organization_id"));
  }
};

struct GetChildren : OrganizationKey {
  static constexpr std::string_view kTypeName = "messages.GetChildren";
};
struct GetChildrenUsers : OrganizationKey {
  static constexpr std::string_view kTypeName = "messages.GetChildrenUsers";
};
struct ConfirmRequest : OrganizationKey {
  static constexpr std::string_view kTypeName = "messages.ConfirmRequest";
};
struct CancelRequest : OrganizationKey {
  static constexpr std::string_view kTypeName = "messages.CancelRequest";
};

}  // namespace services::organization_structure::request
