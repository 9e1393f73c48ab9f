// Records of the rights service: roles (sets of right ids of the catalogue), groups (sets of
// role ids) and a user's assignment of groups and roles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/record.h"

namespace services::rights::types {

// A group's or role's name and description, in bytes: the pages take 255 and 512 letters of
// any script. No text may hold NUL, which the database would cut at.
inline constexpr std::size_t kMaxName = 255 * 4;
inline constexpr std::size_t kMaxDescription = 512 * 4;
inline bool FitsText(std::string_view text, std::size_t max) {
  return text.size() <= max && text.find('\0') == std::string_view::npos;
}

struct Group {
  static constexpr std::string_view kTypeName = "types.Group";

  std::uint64_t GroupID = 0;
  std::uint64_t OrganizationID = 0;
  std::string Name;
  std::string Description;
  std::vector<std::uint64_t> Roles;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    return OrganizationID != 0 && ChangerID != 0 && !Name.empty() && FitsText(Name, kMaxName) &&
           FitsText(Description, kMaxDescription);
  }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("GroupID", &Group::GroupID).Json("i").OmitEmpty().Db("group_id"),
                            record::F("OrganizationID", &Group::OrganizationID).Json("o").Db("organization_id"),
                            record::F("Name", &Group::Name).Json("n").Db("group_name"),
                            record::F("Description", &Group::Description).Json("d").OmitEmpty().Db("group_description"),
                            record::F("Roles", &Group::Roles).Json("r").OmitEmpty().Db("group_roles"),
                            record::F("ChangerID", &Group::ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

struct Role {
  static constexpr std::string_view kTypeName = "types.Role";

  std::uint64_t RoleID = 0;
  std::uint64_t OrganizationID = 0;
  std::string Name;
  std::string Description;
  std::vector<std::uint64_t> Rights;
  std::uint64_t ChangerID = 0;

  bool IsValid() const {
    return OrganizationID != 0 && ChangerID != 0 && !Name.empty() && FitsText(Name, kMaxName) &&
           FitsText(Description, kMaxDescription);
  }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(
        record::F("RoleID", &Role::RoleID).Json("i").OmitEmpty().Db("role_id"),
        record::F("OrganizationID", &Role::OrganizationID).Json("o").OmitEmpty().Db("organization_id"),
        record::F("Name", &Role::Name).Json("n").Db("role_name"),
        record::F("Description", &Role::Description).Json("d").OmitEmpty().Db("role_description"),
        record::F("Rights", &Role::Rights).Json("r").OmitEmpty().Db("role_rights"),
        record::F("ChangerID", &Role::ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

struct UserRights {
  static constexpr std::string_view kTypeName = "types.UserRights";

  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::vector<std::uint64_t> Groups;
  std::vector<std::uint64_t> Roles;
  std::uint64_t ChangerID = 0;

  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("UserID", &UserRights::UserID).Json("u").Db("user_id"),
                            record::F("OrganizationID", &UserRights::OrganizationID).Json("o").Db("organization_id"),
                            record::F("SubdivisionID", &UserRights::SubdivisionID).Json("s").Db("subdivision_id"),
                            record::F("Groups", &UserRights::Groups).Json("g").OmitEmpty().Db("user_groups"),
                            record::F("Roles", &UserRights::Roles).Json("r").OmitEmpty().Db("user_roles"),
                            record::F("ChangerID", &UserRights::ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

}  // namespace services::rights::types
