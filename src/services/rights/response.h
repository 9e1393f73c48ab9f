// Answers of the rights service.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"
#include "services/rights/types.h"

namespace services::rights::response {

// A list of groups, as the database writes it into a JSON column.
struct Groups {
  std::vector<types::Group> Items;
  // From a text or bytes column; anything else fails with "Incompatible type for Group".
  base::Result<> Scan(std::optional<std::string_view> source);
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};
void JsonEncode(::json::Writer& w, const Groups& v);
base::Result<> JsonDecode(const nlohmann::json& j, Groups& v);

struct Roles {
  std::vector<types::Role> Items;
  // Anything but a text or bytes column fails with "Incompatible type for Roles".
  base::Result<> Scan(std::optional<std::string_view> source);
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};
void JsonEncode(::json::Writer& w, const Roles& v);
base::Result<> JsonDecode(const nlohmann::json& j, Roles& v);

struct GroupsPaginator {
  std::uint64_t Total = 0;  // all the organisation's groups
  response::Groups Groups;  // one page

  template <class = void>
  static constexpr auto Fields() {
    using Self = GroupsPaginator;
    return record::Describe(TOLM_FIELD(Total).Json("t").Db("total"), TOLM_FIELD(Groups).Json("r").Db("groups"));
  }
};

struct RolesPaginator {
  std::uint64_t Total = 0;
  response::Roles Roles;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RolesPaginator;
    return record::Describe(TOLM_FIELD(Total).Json("t").Db("total"), TOLM_FIELD(Roles).Json("r").Db("roles"));
  }
};

struct AddGroupFormData {
  std::vector<types::Role> Roles;  // the organisation's roles: id and name

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddGroupFormData;
    return record::Describe(TOLM_FIELD(Roles).Json("r"));
  }
};

// One group's fields at the top level and the organisation's roles (id and name).
struct EditGroupFormData : types::Group {
  std::vector<types::Role> OrganizationRoles;

  template <class = void>
  static constexpr auto Fields() {
    using Self = EditGroupFormData;
    return record::Join(types::Group::Fields(),
                        record::Describe(TOLM_FIELD(OrganizationRoles).Json("R").OmitEmpty().Db("organization_roles")));
  }
};

// One user's assignment at the top level and the organisation's groups and roles (id, name,
// description).
struct EditUserRightsFormData : types::UserRights {
  std::vector<types::Group> OrganizationGroups;
  std::vector<types::Role> OrganizationRoles;

  template <class = void>
  static constexpr auto Fields() {
    using Self = EditUserRightsFormData;
    return record::Join(types::UserRights::Fields(),
                        record::Describe(TOLM_FIELD(OrganizationGroups).Json("og").Db("organization_groups"),
                                         TOLM_FIELD(OrganizationRoles).Json("or").Db("organization_roles")));
  }
};

}  // namespace services::rights::response
