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
    return record::Describe(record::F("FileId", &DocxTemplate::FileId), record::F("FileName", &DocxTemplate::FileName));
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
    using record::F;
    return record::Describe(
        F("ID", &DocContainer::ID).Json("id").Db("id"),
        F("Name", &DocContainer::Name).Json("name").With("form", "name").Db("title"),
        F("ParentObject", &DocContainer::ParentObject).Json("po").With("form", "po").Db("object"),
        F("ObjectID", &DocContainer::ObjectID).Json("object_id").Db("object_id"),
        F("OrganizationID", &DocContainer::OrganizationID).NoJson().Db("organization_id"),
        F("States", &DocContainer::States).Json("states").With("form", "states").NullEmpty(),
        F("IsApprovalble", &DocContainer::IsApprovalble).Json("is_approvalble").With("form", "is_approvalble"),
        F("IsIntegratedEis", &DocContainer::IsIntegratedEis)
            .Json("is_integrated_eis")
            .With("form", "is_integrated_eis"),
        F("IsIntegratedEtp", &DocContainer::IsIntegratedEtp)
            .Json("is_integrated_etp")
            .With("form", "is_integrated_etp"),
        F("ExportedTo", &DocContainer::ExportedTo).Json("exported_to").With("form", "exported_to").NullEmpty(),
        F("DocxTemplateList", &DocContainer::DocxTemplateList).Json("docx_templates").NullEmpty(),
        F("Rights", &DocContainer::Rights).Json("rights").NullEmpty(),
        F("MetaInfo", &DocContainer::MetaInfo).NoJson().Db("meta_info"));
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
    using record::F;
    return record::Describe(F("States", &Component::States).NullEmpty(), F("Alias", &Component::Alias),
                            F("Name", &Component::Name), F("Actions", &Component::Actions), F("Id", &Component::Id),
                            F("Form", &Component::Form));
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
    using record::F;
    return record::Describe(F("Description", &MetaInfo::Description).Json("template_description"),
                            F("Form", &MetaInfo::Form).Json("forms"), F("Rights", &MetaInfo::Rights).Json("access"),
                            F("Components", &MetaInfo::Components).Json("components").NullEmpty(),
                            F("UsedComponents", &MetaInfo::UsedComponents).NullEmpty(),
                            F("DocContainers", &MetaInfo::DocContainers).Json("doc_containers").NullEmpty());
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
    using record::F;
    return record::Describe(
        F("Id", &Template::Id).Json("id").Db("id"),
        F("Name", &Template::Name).Json("template_name").Db("template_name"),
        F("Organization_id", &Template::Organization_id).Json("organization_id").Db("organization_id"),
        F("User_id", &Template::User_id).Json("user_id").Db("user_id"),
        F("Date_update", &Template::Date_update).Json("date_update").Db("date_update"),
        F("Meta_info", &Template::Meta_info).Json("meta_info").Db("meta_info"),
        F("IsGPZ", &Template::IsGPZ).Json("is_gpz").Db("is_gpz"));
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
    using record::F;
    return record::Describe(
        F("Id", &Ptemplate::Id).Json("id").Db("id"),
        F("Name", &Ptemplate::Name).Json("template_name").Db("template_name"),
        F("Organization_id", &Ptemplate::Organization_id).Json("organization_id").Db("organization_id"),
        F("User_id", &Ptemplate::User_id).Json("user_id").Db("user_id"),
        F("Date_update", &Ptemplate::Date_update).Json("date_update").Db("date_update"),
        F("IsGPZ", &Ptemplate::IsGPZ).Json("is_gpz").Db("is_gpz"),
        F("MetaInfo", &Ptemplate::MetaInfo).Json("mi").Db("meta_info"),
        F("Meta_info", &Ptemplate::Meta_info).Json("meta_info").Db("meta_info_j"));
  }
};

// A template encodes as its raw meta text wherever it is written as JSON; it
// still decodes field by field.
void JsonEncode(::json::Writer& w, const Template& t);
void JsonEncode(::json::Writer& w, const Ptemplate& t);

}  // namespace lib::procedure
