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
    using record::F;
    return record::Describe(
        F("Id", &Template::Id).Json("id").Db("id"),
        F("Name", &Template::Name).Json("template_name").Db("template_name"),
        F("Organization_id", &Template::Organization_id).Json("organization_id").Db("organization_id"),
        F("User_id", &Template::User_id).Json("user_id").Db("user_id"),
        F("Date_update", &Template::Date_update).Json("date_update").Db("date_update"),
        F("IsGPZ", &Template::IsGPZ).Json("is_gpz").Db("is_gpz"),
        F("MetaInfo", &Template::MetaInfo).Json("mi").Db("meta_info"),
        F("Meta_info", &Template::Meta_info).Json("meta_info").Db("meta_info_j"));
  }
};

struct TemplateResponse {
  configurator::Template Template;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Template", &TemplateResponse::Template).Json("template"));
  }
};

// "templates" is null when nothing is listed.
struct TemplateListResponse {
  std::vector<Template> Templates;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Templates", &TemplateListResponse::Templates).Json("templates").NullEmpty());
  }
};

struct SetResult {
  std::uint64_t Result = 0;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &SetResult::Result), record::F("Error", &SetResult::Error));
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
    using record::F;
    return record::Describe(F("RoleID", &Role::RoleID).Json("ri").Db("role_id"),
                            F("OrganizationID", &Role::OrganizationID).Json("oi").Db("organization_id"),
                            F("ChangerID", &Role::ChangerID).Json("ci").Db("changer_id"),
                            F("RoleName", &Role::RoleName).Json("rn").Db("role_name"),
                            F("RoleDescription", &Role::RoleDescription).Json("rd").OmitEmpty().Db("role_description"));
  }
};

// "r" is null when the organisation has no roles; "t" is always 0.
struct RoleList {
  std::vector<Role> Roles;
  std::uint64_t Total = 0;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Roles", &RoleList::Roles).Json("r").NullEmpty(),
                            record::F("Total", &RoleList::Total).Json("t"));
  }
};

// "Result" is null when the user holds no roles.
struct UserRolesResult {
  std::vector<std::uint64_t> Result;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Result", &UserRolesResult::Result).NullEmpty(),
                            record::F("Error", &UserRolesResult::Error));
  }
};

// One workflow condition of the catalogue.
struct Condition {
  std::string Alias;
  std::string Title;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Alias", &Condition::Alias).Json("alias"),
                            record::F("Title", &Condition::Title).Json("title"));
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
