// Parameters of the organisation-structure service; their type names keep the "messages."
// prefix the invalid-params answer shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record/record.h"

namespace services::organization_structure::request {

// Describes an organisation without a parent: there is no parent id here, in contrast to AddChild.
struct AddHead {
  static constexpr std::string_view kTypeName = "messages.AddHead";
  std::uint64_t OrganizationID = 0;
  std::string OrganizationName;
  std::string OrganizationFullName;

  // Id 0 is the unset default and counts as missing. The full name may be empty: id 7 with name
  // "A" passes, id 7 with no name does not.
  bool IsValid() const { return OrganizationID != 0 && !OrganizationName.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddHead;
    // Each member is listed with its short JSON key and its database name. Both sides of the call
    // share this description, so a renamed key must reach client and server together.
    return record::Describe(TOLM_FIELD(OrganizationID).Json("i").Db("organization_id"),
                            TOLM_FIELD(OrganizationName).Json("n").Db("organization_name"),
                            TOLM_FIELD(OrganizationFullName).Json("f").Db("organization_full_name"));
  }
};

struct AddChild {
  static constexpr std::string_view kTypeName = "messages.AddChild";
  // The organisation to attach to; its database name is parent_id, not a name built from the
  // member's own.
  std::uint64_t HeadOrganizationID = 0;
  std::uint64_t OrganizationID = 0;
  std::string OrganizationName;
  std::string OrganizationFullName;
  std::string OrganizationType;

  // Both ids and the short name are required, while full name and type may be empty. Head 1,
  // organisation 2 and name "A" pass; a 0 in either id fails.
  bool IsValid() const { return HeadOrganizationID != 0 && OrganizationID != 0 && !OrganizationName.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddChild;
    return record::Describe(TOLM_FIELD(HeadOrganizationID).Json("h").Db("parent_id"),
                            TOLM_FIELD(OrganizationID).Json("i").Db("organization_id"),
                            TOLM_FIELD(OrganizationName).Json("n").Db("organization_name"),
                            TOLM_FIELD(OrganizationFullName).Json("f").Db("organization_full_name"),
                            TOLM_FIELD(OrganizationType).Json("t").Db("organization_type"));
  }
};

struct AddUser {
  static constexpr std::string_view kTypeName = "messages.AddUser";
  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;

  // Of the three name parts just the first is required, so a user without a last or middle name is
  // accepted.
  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && !UserFirstname.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddUser;
    // Here "f" is the first name, whereas in AddHead and AddChild it is the organisation's full
    // name: a key has a meaning only within its own struct.
    return record::Describe(TOLM_FIELD(UserID).Json("u").Db("user_id"),
                            TOLM_FIELD(OrganizationID).Json("i").Db("organization_id"),
                            TOLM_FIELD(UserFirstname).Json("f").Db("user_firstname"),
                            TOLM_FIELD(UserLastname).Json("l").Db("user_lastname"),
                            TOLM_FIELD(UserMiddlename).Json("m").Db("user_middlename"));
  }
};

// One organisation named by id.
struct OrganizationKey {
  // 0 stands for an id that was not set, which IsValid turns down.
  std::uint64_t OrganizationID = 0;

  bool IsValid() const { return OrganizationID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = OrganizationKey;
    return record::Describe(TOLM_FIELD(OrganizationID).Json("i").Db("organization_id"));
  }
};

// Inherits the id, the check and the field description, and adds just its own type name. The
// inherited Fields describes OrganizationKey, so a member added to this struct would stay
// undescribed until the struct declares a Fields of its own.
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
