// Procedure templates with their meta, and the document-container types
// configured on document templates.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace lib::procedure {

// A stored DOCX template file.
struct DocxTemplate {
  std::uint64_t FileId = 0;
  std::string FileName;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DocxTemplate;
    return record::Describe(TOLM_FIELD(FileId), TOLM_FIELD(FileName));
  }
};

// A type of document container configured on a document template.
struct DocContainer {
  std::uint64_t ID = 0;
  std::string Name;
  std::string ParentObject;    // entity name of the document kind that owns such containers
  std::uint64_t ObjectID = 0;  // id of that kind's template
  std::uint64_t OrganizationID = 0;
  std::vector<std::string> States;  // state aliases in which such containers are offered
  bool IsApprovalble = false;
  bool IsIntegratedEis = false;
  bool IsIntegratedEtp = false;
  std::vector<std::uint64_t> ExportedTo;
  std::vector<DocxTemplate> DocxTemplateList;
  std::vector<std::string> Rights;
  std::string MetaInfo;  // the row's JSON of the whole record

  // Fills the record from MetaInfo.
  base::Result<> Unmarshal();

  template <class = void>
  static constexpr auto Fields() {
    using Self = DocContainer;
    return record::Describe(
        TOLM_FIELD(ID).Json("id").Db("id"), TOLM_FIELD(Name).Json("name").With("form", "name").Db("title"),
        TOLM_FIELD(ParentObject).Json("po").With("form", "po").Db("object"),
        TOLM_FIELD(ObjectID).Json("object_id").Db("object_id"),
        TOLM_FIELD(OrganizationID).NoJson().Db("organization_id"),
        TOLM_FIELD(States).Json("states").With("form", "states").NullEmpty(),
        TOLM_FIELD(IsApprovalble).Json("is_approvalble").With("form", "is_approvalble"),
        TOLM_FIELD(IsIntegratedEis).Json("is_integrated_eis").With("form", "is_integrated_eis"),
        TOLM_FIELD(IsIntegratedEtp).Json("is_integrated_etp").With("form", "is_integrated_etp"),
        TOLM_FIELD(ExportedTo).Json("exported_to").With("form", "exported_to").NullEmpty(),
        TOLM_FIELD(DocxTemplateList).Json("docx_templates").NullEmpty(), TOLM_FIELD(Rights).Json("rights").NullEmpty(),
        TOLM_FIELD(MetaInfo).NoJson().Db("meta_info"));
  }
};

// A procedure component as a template's meta lists it; its behaviour lives
// with the procedures.
struct Component {
  std::vector<std::string> States;
  std::string Alias;
  std::string Name;
  nlohmann::json Actions;
  std::uint64_t Id = 0;
  nlohmann::json Form;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Component;
    return record::Describe(TOLM_FIELD(States).NullEmpty(), TOLM_FIELD(Alias), TOLM_FIELD(Name), TOLM_FIELD(Actions),
                            TOLM_FIELD(Id), TOLM_FIELD(Form));
  }
};

// The meta of a procedure template.
struct MetaInfo {
  std::string Description;
  std::map<std::string, nlohmann::json> Form;  // the template's forms by name
  nlohmann::json Rights;                       // the forms' rights by form and state
  std::vector<std::string> Components;         // aliases of the components in use
  std::vector<std::shared_ptr<Component>> UsedComponents;
  std::vector<std::shared_ptr<DocContainer>> DocContainers;

  // From the column's JSON text; NULL fails with "Incompatible type for template meta".
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using Self = MetaInfo;
    return record::Describe(TOLM_FIELD(Description).Json("template_description"), TOLM_FIELD(Form).Json("forms"),
                            TOLM_FIELD(Rights).Json("access"), TOLM_FIELD(Components).Json("components").NullEmpty(),
                            TOLM_FIELD(UsedComponents).NullEmpty(),
                            TOLM_FIELD(DocContainers).Json("doc_containers").NullEmpty());
  }
};

// Shared records travel as the record they point to; null for none.
void JsonEncode(::json::Writer& w, const std::shared_ptr<Component>& c);
base::Result<> JsonDecode(const nlohmann::json& j, std::shared_ptr<Component>& c);
void JsonEncode(::json::Writer& w, const std::shared_ptr<DocContainer>& c);
base::Result<> JsonDecode(const nlohmann::json& j, std::shared_ptr<DocContainer>& c);

// A procedure template as a database row, its meta as raw JSON text.
struct Template {
  std::uint64_t Id = 0;
  std::string Name;
  std::uint64_t Organization_id = 0;
  std::uint64_t User_id = 0;
  lib::sql::Date Date_update;
  std::string Meta_info;
  bool IsGPZ = false;  // the template is for procedures made from plan items

  // The raw meta as one JSON string, so that it can travel as a text member.
  std::string Marshal() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Template;
    return record::Describe(
        TOLM_FIELD(Id).Json("id").Db("id"), TOLM_FIELD(Name).Json("template_name").Db("template_name"),
        TOLM_FIELD(Organization_id).Json("organization_id").Db("organization_id"),
        TOLM_FIELD(User_id).Json("user_id").Db("user_id"),
        TOLM_FIELD(Date_update).Json("date_update").Db("date_update"),
        TOLM_FIELD(Meta_info).Json("meta_info").Db("meta_info"), TOLM_FIELD(IsGPZ).Json("is_gpz").Db("is_gpz"));
  }
};

// The same template with its meta decoded.
struct Ptemplate {
  std::uint64_t Id = 0;
  std::string Name;
  std::uint64_t Organization_id = 0;
  std::uint64_t User_id = 0;
  lib::sql::Date Date_update;
  bool IsGPZ = false;
  procedure::MetaInfo MetaInfo;
  std::string Meta_info;

  // As Template's: the raw meta as one JSON string.
  std::string Marshal() const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Ptemplate;
    return record::Describe(
        TOLM_FIELD(Id).Json("id").Db("id"), TOLM_FIELD(Name).Json("template_name").Db("template_name"),
        TOLM_FIELD(Organization_id).Json("organization_id").Db("organization_id"),
        TOLM_FIELD(User_id).Json("user_id").Db("user_id"),
        TOLM_FIELD(Date_update).Json("date_update").Db("date_update"), TOLM_FIELD(IsGPZ).Json("is_gpz").Db("is_gpz"),
        TOLM_FIELD(MetaInfo).Json("mi").Db("meta_info"), TOLM_FIELD(Meta_info).Json("meta_info").Db("meta_info_j"));
  }
};

// A template encodes as its raw meta text wherever it is written as JSON; it
// still decodes field by field.
void JsonEncode(::json::Writer& w, const Template& t);
void JsonEncode(::json::Writer& w, const Ptemplate& t);

}  // namespace lib::procedure
