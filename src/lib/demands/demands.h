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
    using Self = Nv;
    return record::Describe(TOLM_FIELD(Id).Json("i"), TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Pattern).Json("p"),
                            TOLM_FIELD(Label).Json("l"));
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
    using Self = RR;
    return record::Describe(TOLM_FIELD(Model).Json("m"), TOLM_FIELD(ModelUp).Json("mu"),
                            TOLM_FIELD(Subdivisions).Json("s").NullEmpty(), TOLM_FIELD(Users).Json("u").NullEmpty());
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
    using Self = FormElement;
    return record::Describe(TOLM_FIELD(Element).Json("e"), TOLM_FIELD(Order).Json("o"),
                            TOLM_FIELD(Visibility).Json("v").NullEmpty(), TOLM_FIELD(Access).Json("a").NullEmpty(),
                            TOLM_FIELD(FieldId).Json("i"), TOLM_FIELD(Required).Json("fr"),
                            TOLM_FIELD(DefaultValue).Json("dv").OmitEmpty());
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
    using Self = TemplateMeta;
    return record::Describe(TOLM_FIELD(Form).Json("f"), TOLM_FIELD(Rights).Json("r"),
                            TOLM_FIELD(RightsRestrictions).Json("rr").OmitEmpty(), TOLM_FIELD(Numbering).Json("n"));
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
    using Self = Template;
    return record::Describe(TOLM_FIELD(TemplateID).Db("template_id"), TOLM_FIELD(Name).Db("template_name"),
                            TOLM_FIELD(Description).Db("description"), TOLM_FIELD(IsDeleted).Db("is_deleted"),
                            TOLM_FIELD(RawMeta).Db("meta_info"), TOLM_FIELD(MetaInfo));
  }
};

// The users and units a role is granted a demand group for.
struct Rai {
  std::vector<std::uint64_t> Users;
  std::vector<std::uint64_t> Subdivisions;

  friend bool operator==(const Rai&, const Rai&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Rai;
    return record::Describe(TOLM_FIELD(Users).Json("u").NullEmpty(), TOLM_FIELD(Subdivisions).Json("s").NullEmpty());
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
    using Self = GroupUser;
    return record::Describe(TOLM_FIELD(UserID).Json("user_id"), TOLM_FIELD(UserFirstname).Json("user_firstname"),
                            TOLM_FIELD(UserLastname).Json("user_lastname"),
                            TOLM_FIELD(UserMiddlename).Json("user_middlename"));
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
    using Self = DemandGroup;
    return record::Describe(TOLM_FIELD(DemandGroupID).Json("demand_group_id").Db("demand_group_id"),
                            TOLM_FIELD(Name).Db("name"), TOLM_FIELD(PeriodID).Json("period").Db("period"),
                            TOLM_FIELD(UserID).Json("user_id").Db("user_id"),
                            TOLM_FIELD(SubdivisionID).Json("subdivision_id").Db("subdivision_id"),
                            TOLM_FIELD(OrganizationID).Db("organization_id"),
                            TOLM_FIELD(IsActive).Json("is_active").Db("is_active"), TOLM_FIELD(User).Json("ud"),
                            TOLM_FIELD(SubdivisionName).Json("sdn"), TOLM_FIELD(Rights).Json("r").Db("rights"));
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
    using Self = DemandGroupList;
    return record::Describe(TOLM_FIELD(Total).Db("total"), TOLM_FIELD(Groups).Db("groups"));
  }
};

}  // namespace lib::demands
