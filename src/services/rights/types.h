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
// UTF-8 takes at most four bytes a letter, so 512 letters of any script fit in 2048 bytes. The
// check counts bytes, so a text of one-byte letters passes with up to 2048 of them.
inline constexpr std::size_t kMaxDescription = 512 * 4;
// The limit is inclusive, and an empty text fits. That lets a description be left blank, and it is
// why the IsValid methods test Name for emptiness themselves.
inline bool FitsText(std::string_view text, std::size_t max) {
  return text.size() <= max && text.find('\0') == std::string_view::npos;
}

struct Group {
  static constexpr std::string_view kTypeName = "types.Group";

  std::uint64_t GroupID = 0;
  std::uint64_t OrganizationID = 0;
  std::string Name;
  std::string Description;
  // Role ids, which IsValid does not look at: an empty list, a zero or a repeated id passes it.
  std::vector<std::uint64_t> Roles;
  std::uint64_t ChangerID = 0;

  // GroupID is left out of the check, so a group without an id yet (0) is valid. Code that needs
  // an existing group has to test the id itself.
  bool IsValid() const {
    return OrganizationID != 0 && ChangerID != 0 && !Name.empty() && FitsText(Name, kMaxName) &&
           FitsText(Description, kMaxDescription);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Group;
    // The one table that ties each member to its JSON key and its database column. The two names
    // are independent: changing a key alters the messages, changing a column name alters the
    // mapping to the database.
    return record::Describe(TOLM_FIELD(GroupID).Json("i").OmitEmpty().Db("group_id"),
                            TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(Name).Json("n").Db("group_name"),
                            TOLM_FIELD(Description).Json("d").OmitEmpty().Db("group_description"),
                            TOLM_FIELD(Roles).Json("r").OmitEmpty().Db("group_roles"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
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

  // The same rules as for a group: RoleID may be 0 and Rights may be empty, while the
  // organisation, the changer and the name are required.
  bool IsValid() const {
    return OrganizationID != 0 && ChangerID != 0 && !Name.empty() && FitsText(Name, kMaxName) &&
           FitsText(Description, kMaxDescription);
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = Role;
    // Unlike in Group, the organisation is marked OmitEmpty here. A role that passes IsValid has a
    // nonzero one, so the difference shows only on records that would fail the check.
    return record::Describe(TOLM_FIELD(RoleID).Json("i").OmitEmpty().Db("role_id"),
                            TOLM_FIELD(OrganizationID).Json("o").OmitEmpty().Db("organization_id"),
                            TOLM_FIELD(Name).Json("n").Db("role_name"),
                            TOLM_FIELD(Description).Json("d").OmitEmpty().Db("role_description"),
                            TOLM_FIELD(Rights).Json("r").OmitEmpty().Db("role_rights"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

// An assignment is tied to a user within an organisation and a subdivision, so the three ids
// together say whose rights these are.
struct UserRights {
  static constexpr std::string_view kTypeName = "types.UserRights";

  std::uint64_t UserID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t SubdivisionID = 0;
  std::vector<std::uint64_t> Groups;
  std::vector<std::uint64_t> Roles;
  std::uint64_t ChangerID = 0;

  // Groups and Roles may both be empty, so a record that assigns nothing at all is still valid.
  bool IsValid() const { return UserID != 0 && OrganizationID != 0 && SubdivisionID != 0 && ChangerID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserRights;
    return record::Describe(TOLM_FIELD(UserID).Json("u").Db("user_id"),
                            TOLM_FIELD(OrganizationID).Json("o").Db("organization_id"),
                            TOLM_FIELD(SubdivisionID).Json("s").Db("subdivision_id"),
                            TOLM_FIELD(Groups).Json("g").OmitEmpty().Db("user_groups"),
                            TOLM_FIELD(Roles).Json("r").OmitEmpty().Db("user_roles"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

}  // namespace services::rights::types
