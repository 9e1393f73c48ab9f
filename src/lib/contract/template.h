// The contract type: the four form sections a contract, its payment and shipment stages and
// its closing documents are filled in, with its rights, numbering and integration maps.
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
#include "platform/record/record.h"

namespace lib::contract {

// One field placed in a form section.
struct FormElement {
  std::optional<lib::procedure::meta::element::Element> Element;
  std::uint64_t Order = 0;
  std::vector<std::string> Visibility;  // states in which the field is shown
  std::vector<std::string> Access;      // states in which it may be edited
  std::uint64_t FieldId = 0;
  bool Required = false;
  bool UseLists = false;  // a column of the list grids
  std::uint64_t Group = 0;
  std::optional<lib::procedure::MetaValue> DefaultValue;

  // Shown in the state; a field with no states is never shown.
  bool Visible(std::string_view state_alias) const;
  // Editable in the state.
  bool Active(std::string_view state_alias) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FormElement;
    return record::Describe(
        TOLM_FIELD(Element).Json("e"), TOLM_FIELD(Order).Json("o"), TOLM_FIELD(Visibility).Json("v").NullEmpty(),
        TOLM_FIELD(Access).Json("a").NullEmpty(), TOLM_FIELD(FieldId).Json("i"), TOLM_FIELD(Required).Json("fr"),
        TOLM_FIELD(UseLists).Json("ul"), TOLM_FIELD(Group).Json("g"), TOLM_FIELD(DefaultValue).Json("dv").OmitEmpty());
  }
};

using DFS = std::map<std::string, FormElement>;

// The section's fields by ascending order; equal orders keep the alias order.
std::vector<FormElement> SortByOrd(const DFS& section);

// The numbering scheme kept with a type.
struct NumberingScheme {
  std::uint64_t Id = 0;
  std::string Name;
  std::string Pattern;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = NumberingScheme;
    return record::Describe(TOLM_FIELD(Id).Json("i"), TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Pattern).Json("p"),
                            TOLM_FIELD(Label).Json("l"));
  }
};

// The source field an outside schema field is filled from.
struct MapItem {
  std::string Alias;
  std::string Label;

  friend bool operator==(const MapItem&, const MapItem&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MapItem;
    return record::Describe(TOLM_FIELD(Alias), TOLM_FIELD(Label));
  }
};

using IMEIS = std::map<std::string, MapItem>;

// Whether the schema field is mapped to the source alias.
bool In(const IMEIS& map, std::string_view alias, std::string_view field);

// The export schemas a type maps its fields to.
inline constexpr std::string_view kOnecSchema = "OnecContract";
inline constexpr std::string_view kPortalSchema = "ContractRequest";
// State alias to the rights entries of that state.
using StateRights = std::map<std::string, std::vector<std::string>>;

// The meta of a contract type. A map the stored JSON gives as null stays absent.
struct TemplateMeta {
  std::optional<DFS> Form;
  std::optional<DFS> PaymentsForm;
  std::optional<DFS> ShipmentsForm;
  std::optional<DFS> ClDocsForm;
  std::optional<StateRights> Rights;
  std::optional<NumberingScheme> Numbering;
  IMEIS IntegrationMap;
  IMEIS OnecMap;
  std::string ActionsType;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TemplateMeta;
    return record::Describe(
        TOLM_FIELD(Form).Json("f"), TOLM_FIELD(PaymentsForm).Json("pf"), TOLM_FIELD(ShipmentsForm).Json("cf"),
        TOLM_FIELD(ClDocsForm).Json("cdf"), TOLM_FIELD(Rights).Json("r"), TOLM_FIELD(Numbering).Json("n"),
        TOLM_FIELD(IntegrationMap).Json("im"), TOLM_FIELD(OnecMap).Json("ic"), TOLM_FIELD(ActionsType).Json("at"));
  }
};

// A contract type; its JSON keys are the field names.
struct Template {
  std::uint64_t TemplateID = 0;
  std::string Name;
  std::string Description;
  bool IsDeleted = false;
  std::string RawMeta;
  TemplateMeta MetaInfo;

  // MetaInfo as JSON into RawMeta; on failure RawMeta keeps its text.
  base::Result<> Marshal();
  // RawMeta into MetaInfo, over empty section and rights maps.
  base::Result<> Unmarshal();

  // The type's field map of the schema ("ic" for 1C, "im" for the portal); none for another name.
  IMEIS* NewIntegrationMap(std::string_view schema);
  // Replaces the schema's map whole by the posted fields whose first value is an offered source
  // (source key to label); other posted names are dropped. Another schema changes nothing.
  void SetIntegrationMap(std::string_view schema, const std::map<std::string, std::vector<std::string>>& posted,
                         const std::map<std::string, std::string>& offered);

  template <class = void>
  static constexpr auto Fields() {
    using Self = Template;
    return record::Describe(TOLM_FIELD(TemplateID).Db("template_id"), TOLM_FIELD(Name).Db("template_name"),
                            TOLM_FIELD(Description).Db("description"), TOLM_FIELD(IsDeleted).Db("is_deleted"),
                            TOLM_FIELD(RawMeta).Db("meta_info"), TOLM_FIELD(MetaInfo));
  }
};

}  // namespace lib::contract
