// Records the configurator service answers: document types as list rows, roles and the
// small result envelopes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/template.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace services::configurator {

// A procedure template row; lists fill id, name, date and is_gpz only.
struct Template {
  std::uint64_t Id = 0;
  std::string Name;
  std::uint64_t Organization_id = 0;
  std::uint64_t User_id = 0;
  lib::sql::Date Date_update;
  bool IsGPZ = false;
  lib::procedure::MetaInfo MetaInfo;
  std::string Meta_info;  // the meta as text

  template <class = void>
  static constexpr auto Fields() {
    using Self = Template;
    return record::Describe(
        TOLM_FIELD(Id).Json("id").Db("id"), TOLM_FIELD(Name).Json("template_name").Db("template_name"),
        TOLM_FIELD(Organization_id).Json("organization_id").Db("organization_id"),
        TOLM_FIELD(User_id).Json("user_id").Db("user_id"),
        TOLM_FIELD(Date_update).Json("date_update").Db("date_update"), TOLM_FIELD(IsGPZ).Json("is_gpz").Db("is_gpz"),
        TOLM_FIELD(MetaInfo).Json("mi").Db("meta_info"), TOLM_FIELD(Meta_info).Json("meta_info").Db("meta_info_j"));
  }
};

struct TemplateResponse {
  configurator::Template Template;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TemplateResponse;
    return record::Describe(TOLM_FIELD(Template).Json("template"));
  }
};

// "templates" is null when nothing is listed.
struct TemplateListResponse {
  std::vector<Template> Templates;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TemplateListResponse;
    return record::Describe(TOLM_FIELD(Templates).Json("templates").NullEmpty());
  }
};

struct SetResult {
  std::uint64_t Result = 0;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SetResult;
    return record::Describe(TOLM_FIELD(Result), TOLM_FIELD(Error));
  }
};

// A special role of an organisation.
struct Role {
  std::uint64_t RoleID = 0;
  std::uint64_t OrganizationID = 0;
  std::uint64_t ChangerID = 0;
  std::string RoleName;
  std::string RoleDescription;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Role;
    return record::Describe(
        TOLM_FIELD(RoleID).Json("ri").Db("role_id"), TOLM_FIELD(OrganizationID).Json("oi").Db("organization_id"),
        TOLM_FIELD(ChangerID).Json("ci").Db("changer_id"), TOLM_FIELD(RoleName).Json("rn").Db("role_name"),
        TOLM_FIELD(RoleDescription).Json("rd").OmitEmpty().Db("role_description"));
  }
};

// "r" is null when the organisation has no roles; "t" is always 0.
struct RoleList {
  std::vector<Role> Roles;
  std::uint64_t Total = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RoleList;
    return record::Describe(TOLM_FIELD(Roles).Json("r").NullEmpty(), TOLM_FIELD(Total).Json("t"));
  }
};

// "Result" is null when the user holds no roles.
struct UserRolesResult {
  std::vector<std::uint64_t> Result;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserRolesResult;
    return record::Describe(TOLM_FIELD(Result).NullEmpty(), TOLM_FIELD(Error));
  }
};

// One workflow condition of the catalogue.
struct Condition {
  std::string Alias;
  std::string Title;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Condition;
    return record::Describe(TOLM_FIELD(Alias).Json("alias"), TOLM_FIELD(Title).Json("title"));
  }
};

// A procedure template as the record of the document pages, which travels as its meta text.
struct ProcedureTemplateP {
  lib::procedure::Ptemplate Template;
};

void JsonEncode(::json::Writer& w, const ProcedureTemplateP& t);
base::Result<> JsonDecode(const nlohmann::json& j, ProcedureTemplateP& t);

// Every form group; null when there is none.
struct FormGroups {
  std::vector<lib::procedure::meta::form::Group> Items;
};

void JsonEncode(::json::Writer& w, const FormGroups& g);
base::Result<> JsonDecode(const nlohmann::json& j, FormGroups& g);

}  // namespace services::configurator
