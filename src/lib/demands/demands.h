// Demand types (the meta a demand is created from) and demand groups with their rights, as
// the configurator stores them and the demand pages read them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace lib::demands {

// The numbering scheme chosen for a demand type.
struct Nv {
  std::uint64_t Id = 0;
  std::string Name;
  std::string Pattern;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Id", &Nv::Id).Json("i"), F("Name", &Nv::Name).Json("n"),
                            F("Pattern", &Nv::Pattern).Json("p"), F("Label", &Nv::Label).Json("l"));
  }
};

// Who else sees a type's demands: a model and a model above it, units and users.
struct RR {
  std::string Model;
  std::string ModelUp;
  std::vector<std::uint64_t> Subdivisions;
  std::vector<std::uint64_t> Users;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Model", &RR::Model).Json("m"), F("ModelUp", &RR::ModelUp).Json("mu"),
                            F("Subdivisions", &RR::Subdivisions).Json("s").NullEmpty(),
                            F("Users", &RR::Users).Json("u").NullEmpty());
  }
};

// One field of a demand type's form.
struct FormElement {
  std::optional<lib::procedure::meta::element::Element> Element;
  std::uint64_t Order = 0;
  std::vector<std::string> Visibility;  // states in which the field is shown
  std::vector<std::string> Access;      // states in which it may be edited
  std::uint64_t FieldId = 0;
  bool Required = false;
  std::optional<lib::procedure::MetaValue> DefaultValue;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Element", &FormElement::Element).Json("e"), F("Order", &FormElement::Order).Json("o"),
                            F("Visibility", &FormElement::Visibility).Json("v").NullEmpty(),
                            F("Access", &FormElement::Access).Json("a").NullEmpty(),
                            F("FieldId", &FormElement::FieldId).Json("i"),
                            F("Required", &FormElement::Required).Json("fr"),
                            F("DefaultValue", &FormElement::DefaultValue).Json("dv").OmitEmpty());
  }
};

using DFS = std::map<std::string, FormElement>;

// The meta of a demand type. A map the stored JSON gives as null stays absent.
struct TemplateMeta {
  std::optional<DFS> Form;
  std::optional<std::map<std::string, std::vector<std::string>>> Rights;  // state alias to "role.right" items
  std::optional<RR> RightsRestrictions;
  std::optional<Nv> Numbering;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Form", &TemplateMeta::Form).Json("f"), F("Rights", &TemplateMeta::Rights).Json("r"),
                            F("RightsRestrictions", &TemplateMeta::RightsRestrictions).Json("rr").OmitEmpty(),
                            F("Numbering", &TemplateMeta::Numbering).Json("n"));
  }
};

// A demand type; its JSON keys are the field names.
struct Template {
  std::uint64_t TemplateID = 0;
  std::string Name;
  std::string Description;
  bool IsDeleted = false;
  std::string RawMeta;
  TemplateMeta MetaInfo;

  // MetaInfo as JSON into RawMeta; on failure RawMeta keeps its text.
  base::Result<> Marshal();
  // RawMeta into MetaInfo, over empty form and rights maps; empty models read "none".
  base::Result<> Unmarshal();

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("TemplateID", &Template::TemplateID).Db("template_id"),
                            F("Name", &Template::Name).Db("template_name"),
                            F("Description", &Template::Description).Db("description"),
                            F("IsDeleted", &Template::IsDeleted).Db("is_deleted"),
                            F("RawMeta", &Template::RawMeta).Db("meta_info"), F("MetaInfo", &Template::MetaInfo));
  }
};

// The users and units a role is granted a demand group for.
struct Rai {
  std::vector<std::uint64_t> Users;
  std::vector<std::uint64_t> Subdivisions;

  friend bool operator==(const Rai&, const Rai&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Users", &Rai::Users).Json("u").NullEmpty(),
                            F("Subdivisions", &Rai::Subdivisions).Json("s").NullEmpty());
  }
};

// A demand group's rights: role id to its grant; one JSON object keyed by the decimal id.
class Ra : public std::map<std::uint64_t, Rai> {
 public:
  using map::map;

  // From a JSON column; NULL fails with "Incompatible type for demand rights".
  base::Result<> Scan(std::optional<std::string_view> source);
};

void JsonEncode(::json::Writer& w, const Ra& r);
base::Result<> JsonDecode(const nlohmann::json& j, Ra& r);

// The names of a demand group's responsible user.
struct GroupUser {
  std::uint64_t UserID = 0;
  std::string UserFirstname;
  std::string UserLastname;
  std::string UserMiddlename;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("UserID", &GroupUser::UserID).Json("user_id"),
                            F("UserFirstname", &GroupUser::UserFirstname).Json("user_firstname"),
                            F("UserLastname", &GroupUser::UserLastname).Json("user_lastname"),
                            F("UserMiddlename", &GroupUser::UserMiddlename).Json("user_middlename"));
  }
};

// Demands raised for one planning year and unit.
struct DemandGroup {
  std::uint64_t DemandGroupID = 0;
  std::string Name;
  std::uint64_t PeriodID = 0;
  std::uint64_t UserID = 0;
  std::uint64_t SubdivisionID = 0;
  std::uint64_t OrganizationID = 0;
  bool IsActive = false;
  GroupUser User;
  std::string SubdivisionName;
  Ra Rights;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("DemandGroupID", &DemandGroup::DemandGroupID).Json("demand_group_id").Db("demand_group_id"),
        F("Name", &DemandGroup::Name).Db("name"), F("PeriodID", &DemandGroup::PeriodID).Json("period").Db("period"),
        F("UserID", &DemandGroup::UserID).Json("user_id").Db("user_id"),
        F("SubdivisionID", &DemandGroup::SubdivisionID).Json("subdivision_id").Db("subdivision_id"),
        F("OrganizationID", &DemandGroup::OrganizationID).Db("organization_id"),
        F("IsActive", &DemandGroup::IsActive).Json("is_active").Db("is_active"),
        F("User", &DemandGroup::User).Json("ud"), F("SubdivisionName", &DemandGroup::SubdivisionName).Json("sdn"),
        F("Rights", &DemandGroup::Rights).Json("r").Db("rights"));
  }
};

// The groups of one page, read from one JSON array column.
struct DemandGroups {
  std::vector<DemandGroup> Items;

  // NULL fails with "Incompatible type for demand group list".
  base::Result<> Scan(std::optional<std::string_view> source);
};

void JsonEncode(::json::Writer& w, const DemandGroups& g);
base::Result<> JsonDecode(const nlohmann::json& j, DemandGroups& g);

// One page of an organisation's demand groups and their total.
struct DemandGroupList {
  std::uint64_t Total = 0;
  DemandGroups Groups;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Total", &DemandGroupList::Total).Db("total"),
                            F("Groups", &DemandGroupList::Groups).Db("groups"));
  }
};

}  // namespace lib::demands
