/*
 * Answers configurator requests by running SQL against the configurator schema: reading and saving
 * procedure, contract and demand templates, and editing the form sections that belong to a
 * template. Methods fill a statement from their params, run it on the pool and turn the rows or
 * the error into a base::Result, so failures travel back as values. Changes to a form section all
 * go through EditSection, which reads, alters and writes back the whole section inside one
 * transaction. Listing by rights and the access check rest on the same idea: text items in a
 * template's meta that join a role id to a right, compared with the roles held by the user.
 * InitServer builds the server, which needs one successful query first, and then hands it to
 * Serve.
 */
#include "services/configurator/server.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::configurator {

namespace {

// The statement's error as answered; also printed with its tag.
base::Error Logged(std::string_view tag, const base::Error& error) {
  logger::Print(std::string(tag) + error.Text());
  return error;
}

// Lists of the items of one JSON path, or none when the path holds no list.
std::string ItemsAt(std::string_view path) {
  // The path is pasted into the SQL text, so it has to be a literal from the code and the
  // statement has to name the template table T. A missing path makes jsonb_typeof NULL, which
  // falls to the ELSE just as an object or a scalar does. Without that fallback
  // jsonb_array_elements_text would raise an error on a non-array and fail the whole query for one
  // oddly shaped template.
  return "CASE WHEN jsonb_typeof(T.meta_info #> '" + std::string(path) + "') = 'array' THEN T.meta_info #> '" +
         std::string(path) + "' ELSE '[]'::jsonb END";
}

// Takes the result of Exec unopened, so a failed statement and a row that doesn't scan both leave
// through the one error check.
base::Result<TemplateListResponse> Listed(const db::Result<db::Rows>& rows) {
  auto listed = lib::sql::All<Template>(rows);
  if (!listed) return std::unexpected(listed.error());
  return TemplateListResponse{std::move(*listed)};
}

// Answers a section name for which form::SectionColumn has no column. The section methods return
// it before any SQL is put together.
base::Error SectionRefused(std::string_view name) {
  return base::Error(base::Code::kInvalid, "Invalid params: unknown form section \"" + std::string(name) + "\"");
}

// The single value of a one-row, one-column answer as an id.
base::Result<std::uint64_t> Id(const db::Result<db::Rows>& rows) {
  // The untyped One gives a database error that must go through lib::sql::Error to become a
  // base::Error, while the error from Column is passed on as it is. No row at all is an error here
  // too, not id 0.
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  std::uint64_t id = 0;
  if (auto read = lib::sql::Column((*row)[0], id); !read) return std::unexpected(read.error());
  return id;
}

// Accepts 1 to 19 ASCII digits: "0" and "007" pass, while "", "-1" and " 5" do not. The length
// limit keeps the number below 2^64.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 19 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The meta as save_template stores it: an object, or the text of one wrapped as a string.
base::Result<> CheckTemplateMeta(const nlohmann::json& meta) {
  if (meta.is_object()) return {};
  if (meta.is_string()) {
    const auto& text = meta.get_ref<const std::string&>();
    // Empty text counts as a meta without content and is let through, although it would not parse
    // as JSON.
    if (text.empty()) return {};
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    // Text that parses to something else, such as "[1]" or "5", is refused as well.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) return {};
  }
  return base::Fail(base::Code::kInvalid, "Invalid params: template meta is not an object");
}

}  // namespace

// Reads the labels of the member_role enum once and gives them to the new server, so the vector is
// a snapshot taken at construction. If the query fails no server is made.
base::Result<Server> Server::New(Handles handles) {
  auto rows = handles.pool.Exec("SELECT unnest(enum_range(NULL::commissions.member_role))::text AS role");
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<std::string> roles;
  for (const db::Row& row : *rows) roles.push_back(row.Text("role"));
  // The handles are moved last because the query above still needs their pool.
  return Server(std::move(handles), std::move(roles));
}

// --- document types

base::Result<TemplateResponse> Server::GetProcedureTemplate(const TemplateRequestParams& p) const {
  // meta_info is selected twice, as jsonb and as text under the name meta_info_j, for the scan
  // into Template. GetProcedureTemplateP repeats the same statement, so a change to the columns
  // has to be weighed in both.
  auto read = lib::sql::One<Template>(
      Db().Exec("SELECT id, template_name, organization_id, user_id, date_update, meta_info, meta_info::text AS "
                "meta_info_j FROM configurator.procedure_templates WHERE id = $1",
                db::Args(p.TemplateID)));
  if (!read) return std::unexpected(read.error());
  return TemplateResponse{std::move(*read)};
}

// Differs from GetProcedureTemplate in the type the row is scanned into,
// lib::procedure::Ptemplate, and in the response that wraps it.
base::Result<ProcedureTemplateP> Server::GetProcedureTemplateP(const TemplateRequestParams& p) const {
  auto read = lib::sql::One<lib::procedure::Ptemplate>(
      Db().Exec("SELECT id, template_name, organization_id, user_id, date_update, meta_info, meta_info::text AS "
                "meta_info_j FROM configurator.procedure_templates WHERE id = $1",
                db::Args(p.TemplateID)));
  if (!read) return std::unexpected(read.error());
  return ProcedureTemplateP{std::move(*read)};
}

// Without rights, lists the organization's templates; with rights, narrows them to those whose
// meta grants the rights to a role the user holds in that organization.
base::Result<TemplateListResponse> Server::ListProcedureTemplates(const TemplateListRequestParams& p) const {
  // The text stops after the WHERE condition so that both variants can add to it and then set
  // their own ORDER BY. The CASE tests the type before the cast because casting a jsonb string or
  // number to boolean raises an error; a missing or non-boolean is_gpz reads as false.
  static const std::string kColumns =
      "SELECT T.id, T.template_name, T.date_update, CASE WHEN jsonb_typeof(T.meta_info -> 'is_gpz') = 'boolean'"
      " THEN (T.meta_info -> 'is_gpz')::boolean ELSE false END AS is_gpz FROM configurator.procedure_templates T"
      " WHERE T.organization_id = $1";
  if (p.Rights.empty()) return Listed(Db().Exec(kColumns + " ORDER BY T.id", db::Args(p.OrganizationID)));
  // Every label with an underscore in front, joined into one suffix of the user's role ids.
  std::string suffix;
  for (const auto& label : p.Rights) suffix += (suffix.empty() ? "_" : ",_") + label;
  // An item matches when it equals role id plus suffix: for the single right "view" the suffix is
  // "_view", and role 7 needs the item "7_view". The || joins the two JSON arrays, so an item in
  // either one is enough. EXISTS keeps a template from being listed twice when several roles or
  // items match.
  static const std::string kFiltered =
      kColumns + " AND EXISTS (SELECT 1 FROM configurator.user_roles U CROSS JOIN unnest(U.roles) R(id)" +
      " CROSS JOIN jsonb_array_elements_text(" + ItemsAt("{access_gpz,state_initial}") + " || " +
      ItemsAt("{access,form,state_initial}") + ") I(item)" +
      " WHERE U.user_id = $2 AND U.organization_id = $1 AND I.item = R.id::text || $3) ORDER BY T.id";
  return Listed(Db().Exec(kFiltered, db::Args(p.OrganizationID, p.UserID, suffix)));
}

base::Result<SetResult> Server::SaveProcedureTemplate(const SaveTemplateParams& p) const {
  // An empty ID, or one that decrypts to empty text, is sent to save_template as 0. Other
  // decrypted text must consist of digits before it may reach the statement.
  std::string id = p.ID.empty() ? std::string() : ids_.DecryptURL(p.ID);
  if (id.empty()) id = "0";
  if (!AllDigits(id)) return base::Fail(base::Code::kInvalid, "Invalid params: template id is not a number");
  if (auto checked = CheckTemplateMeta(p.Meta); !checked) return std::unexpected(checked.error());
  // dump() keeps the form in which the meta came: an object goes out as {"a":1}, but a string
  // holding that text goes out as a quoted JSON string, "{\"a\":1}". Thus save_template receives
  // either kind in $5.
  auto saved = Id(Db().Exec("SELECT configurator.save_template($1, $2, $3, $4, $5::json)",
                            db::Args(id, p.Name, p.User.UserID, p.User.OrganizationID, p.Meta.dump())));
  if (!saved) return std::unexpected(saved.error());
  return SetResult{*saved, ""};
}

// Tells whether one of the user's roles may create a procedure from the template. The roles are
// those held in the template's own organization, which the join takes from T. For
// "12_create_procedure" the first underscore is at 3, so the right is the text from 4 on,
// "create_procedure", with its own underscore intact, and the role is 12. The limit of 18 digits
// keeps the cast within bigint, and the CASE makes sure the cast is not tried on other text.
base::Result<bool> Server::HasTemplateAccess(const HasTemplateAccessParams& p) const {
  // An item whose role part is not a number grants nothing.
  static const std::string kQuery =
      "SELECT EXISTS (SELECT 1 FROM configurator.procedure_templates T"
      " CROSS JOIN jsonb_array_elements_text(" +
      ItemsAt("{access,form,state_initial}") +
      ") I(item)"
      " JOIN configurator.user_roles U ON U.user_id = $2 AND U.organization_id = T.organization_id"
      " WHERE T.id = $1 AND position('_' IN I.item) > 0"
      " AND substr(I.item, position('_' IN I.item) + 1) = 'create_procedure'"
      " AND (CASE WHEN split_part(I.item, '_', 1) ~ '^[0-9]{1,18}$' THEN split_part(I.item, '_', 1)::bigint END)"
      " = ANY (U.roles)) AS allowed";
  // SELECT EXISTS gives exactly one row, so an unknown template answers false, not an error. An
  // error here means that the query itself failed.
  auto row = lib::sql::One(Db().Exec(kQuery, db::Args(p.TemplateID, p.UserID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  bool allowed = false;
  if (auto read = lib::sql::Column((*row)[0], allowed); !read) return std::unexpected(read.error());
  return allowed;
}

// The aliases rename the columns to those ListProcedureTemplates selects, so that Listed can scan
// them into the same Template type; date_update therefore carries the creation time. Deleted
// templates are left out.
base::Result<TemplateListResponse> Server::ListContractTemplates(const TemplateListRequestParams& p) const {
  return Listed(Db().Exec(
      "SELECT template_id AS id, template_name, created_at AS date_update FROM configurator.contract_templates"
      " WHERE organization_id = $1 AND NOT is_deleted ORDER BY template_id",
      db::Args(p.OrganizationID)));
}

base::Result<std::uint64_t> Server::SaveContractTemplate(const ContractTemplateRequestParams& p) const {
  // A copy, since p is const and Marshal has to run on the template before its RawMeta is bound
  // below. A template that can't be encoded is refused before the database is touched.
  lib::contract::Template t = p.Template;
  if (auto encoded = t.Marshal(); !encoded) return std::unexpected(encoded.error());
  return Id(Db().Exec("SELECT configurator.save_contract_template($1, $2, $3, $4, $5::jsonb, $6)",
                      db::Args(t.TemplateID, t.Name, p.User.UserID, p.User.OrganizationID, t.RawMeta, t.Description)));
}

// A template of another organization gives no row and so looks the same as one that doesn't exist.
// Unlike the list, this doesn't filter on is_deleted but returns the flag with the template.
base::Result<lib::contract::Template> Server::ContractTemplate(const ContractTemplateRequestParams& p) const {
  auto read = lib::sql::One<lib::contract::Template>(
      Db().Exec("SELECT template_id, template_name, description, is_deleted, meta_info::text AS meta_info"
                " FROM configurator.contract_templates WHERE template_id = $1 AND organization_id = $2",
                db::Args(p.Template.TemplateID, p.User.OrganizationID)));
  if (!read) return read;
  // The scan brings the meta in as text; Unmarshal then works on the scanned template in place,
  // and its failure replaces the answer.
  if (auto parsed = read->Unmarshal(); !parsed) return std::unexpected(parsed.error());
  return read;
}

// Follows ListProcedureTemplates, but the items here put a dot between role id and right and sit
// in a single list of the meta. For the right "view" the suffix is ".view", so role 7 needs the
// item "7.view".
base::Result<TemplateListResponse> Server::ListDemandTemplates(const TemplateListRequestParams& p) const {
  static const std::string kColumns =
      "SELECT T.template_id AS id, T.template_name, T.created_at AS date_update FROM configurator.demand_templates T"
      " WHERE T.organization_id = $1 AND NOT T.is_deleted";
  std::string suffix = ".";
  for (std::size_t i = 0; i < p.Rights.size(); ++i) suffix += (i == 0 ? "" : ",") + p.Rights[i];
  // A suffix that is still the bare dot carries no right to filter by, so the plain list is
  // returned.
  if (suffix == ".") {
    auto listed = Listed(Db().Exec(kColumns + " ORDER BY T.template_id", db::Args(p.OrganizationID)));
    if (!listed) return std::unexpected(Logged("Simple", listed.error()));
    return listed;
  }
  // Built once from kColumns, which must therefore be initialized above it. $1 serves both the
  // template's and the role row's organization.
  static const std::string kFiltered =
      kColumns + " AND EXISTS (SELECT 1 FROM configurator.user_roles U CROSS JOIN unnest(U.roles) R(id)" +
      " CROSS JOIN jsonb_array_elements_text(" + ItemsAt("{r,state_initial}") + ") I(item)" +
      " WHERE U.user_id = $2 AND U.organization_id = $1 AND I.item = R.id::text || $3) ORDER BY T.template_id";
  auto listed = Listed(Db().Exec(kFiltered, db::Args(p.OrganizationID, p.UserID, suffix)));
  if (!listed) return std::unexpected(Logged("Filtered", listed.error()));
  return listed;
}

// Same path as SaveContractTemplate: encode a copy, then let the database function answer the id.
// User and organization come from p.User, not from the template sent.
base::Result<std::uint64_t> Server::SaveDemandTemplate(const DemandsTemplateRequestParams& p) const {
  lib::demands::Template t = p.Template;
  if (auto encoded = t.Marshal(); !encoded) return std::unexpected(encoded.error());
  return Id(Db().Exec("SELECT configurator.save_demand_template($1, $2, $3, $4, $5::jsonb, $6)",
                      db::Args(t.TemplateID, t.Name, p.User.UserID, p.User.OrganizationID, t.RawMeta, t.Description)));
}

// Mirrors ContractTemplate for the demand table, including the organization condition and the
// decoding after the scan.
base::Result<lib::demands::Template> Server::DemandsTemplate(const DemandsTemplateRequestParams& p) const {
  auto read = lib::sql::One<lib::demands::Template>(
      Db().Exec("SELECT template_id, template_name, description, is_deleted, meta_info::text AS meta_info"
                " FROM configurator.demand_templates WHERE template_id = $1 AND organization_id = $2",
                db::Args(p.Template.TemplateID, p.User.OrganizationID)));
  if (!read) return read;
  if (auto parsed = read->Unmarshal(); !parsed) return std::unexpected(parsed.error());
  return read;
}

// --- form sections

base::Result<form::Form> Server::GetFormElements(const TemplateRequestParams& p) const {
  // A column name can't be bound as a parameter and has to be joined into the SQL. For that reason
  // the text used is what SectionColumn returns, never p.Section itself, and an empty result stops
  // the call.
  const std::string_view column = form::SectionColumn(p.Section);
  if (column.empty()) return std::unexpected(SectionRefused(p.Section));
  // The alias gives the column a fixed name, so the row can be read by "section" whichever column
  // was chosen.
  auto row = lib::sql::One(
      Db().Exec("SELECT " + std::string(column) + " AS section FROM configurator.template_forms WHERE template_id = $1",
                db::Args(p.TemplateID)));
  if (!row) return std::unexpected(Logged("GetFormElements: ", lib::sql::Error(row.error())));
  form::Form section;
  if (auto read = section.Scan((*row)["section"]); !read)
    return std::unexpected(Logged("GetFormElements: ", read.error()));
  return section;
}

base::Result<form::Element> Server::GetElement(const form::FormRequestParams& p) const {
  const std::string_view column = form::SectionColumn(p.Section);
  if (column.empty()) return std::unexpected(SectionRefused(p.Section));
  // The cast to text picks the object-key form of ->, which also exists for integer array
  // positions. A key that isn't in the section still yields a row, with a NULL element, so that
  // case reaches Scan and not the missing-row branch below.
  auto row = lib::sql::One(Db().Exec("SELECT " + std::string(column) +
                                         " -> $3::text AS element FROM configurator.template_forms"
                                         " WHERE template_id = $1 AND organization_id = $2",
                                     db::Args(p.TemplateID, p.User.OrganizationID, p.Name)));
  if (!row) return std::unexpected(Logged("getField", lib::sql::Error(row.error())));
  form::Element element;
  if (auto read = element.Scan((*row)["element"]); !read) return std::unexpected(Logged("getField", read.error()));
  return element;
}

namespace {

// Changes one section of the acting user's template with its row locked, so that edits of
// one section at once each keep the other's elements. change answers the element to give back.
template <class Change>
base::Result<form::Element> EditSection(db::Pool pool, std::string_view column, std::uint64_t template_id,
                                        std::uint64_t organization_id, Change change) {
  const std::string name(column);
  // The lambda captures by reference, so change and name have to stay valid while Transaction runs
  // it; both live in this frame.
  return pool.Transaction([&](db::Conn& conn) -> base::Result<form::Element> {
    // FOR UPDATE makes a second editor wait here until the first transaction ends. Without it two
    // edits could both read {a}, one write {a, b} and the other {a, c}, and b would be lost.
    auto row = lib::sql::One(conn.Exec("SELECT " + name +
                                           " AS section FROM configurator.template_forms"
                                           " WHERE template_id = $1 AND organization_id = $2 FOR UPDATE",
                                       db::Args(template_id, organization_id)));
    if (!row) return std::unexpected(Logged("GetFormElements: ", lib::sql::Error(row.error())));
    form::Form section;
    if (auto read = section.Scan((*row)["section"]); !read) return std::unexpected(read.error());
    // change alters section in place. If it answers an error, the UPDATE is skipped and the stored
    // section stays as it was.
    auto answer = change(section);
    if (!answer) return answer;
    // Writes the whole section back, not just the changed element, which is why the read above
    // must hold the lock. The row count isn't looked at: the locked row matched the same two
    // conditions.
    auto written = conn.Exec("UPDATE configurator.template_forms SET " + name +
                                 " = $3::jsonb WHERE template_id = $1 AND organization_id = $2",
                             db::Args(template_id, organization_id, record::MarshalString(section)));
    if (!written) return std::unexpected(lib::sql::Error(written.error()));
    return answer;
  });
}

}  // namespace

// Adds an element to a section or replaces the one stored under the same key. The key is the name
// of the element's library field; p.Name plays no part.
base::Result<form::Element> Server::SaveElement(const form::FormRequestParams& p) const {
  const std::string_view column = form::SectionColumn(p.Section);
  if (column.empty()) return std::unexpected(SectionRefused(p.Section));
  // Element and Field may each be absent, so both are tested before the name is read through them.
  if (!p.Element || !p.Element->Field)
    return base::Fail(base::Code::kInvalid, "Invalid params: element and its library field needed");
  const std::string key = p.Element->Field->Name;
  if (key.empty()) return base::Fail(base::Code::kInvalid, "Invalid params: the library field has no name");
  return EditSection(pool_, column, p.TemplateID, p.User.OrganizationID,
                     [&](form::Form& section) -> base::Result<form::Element> {
                       // operator[] creates the entry when the key is new, so saving twice under
                       // one name leaves one element, the later one.
                       section.Elements[key] = *p.Element;
                       return section.Elements[key];
                     });
}

base::Result<lib::rpc::NoResult> Server::DeleteElement(const form::DeleteRequestParams& p) const {
  const std::string_view column = form::SectionColumn(p.Section);
  if (column.empty()) return std::unexpected(SectionRefused(p.Section));
  auto done = EditSection(pool_, column, p.TemplateID, p.User.OrganizationID,
                          [&](form::Form& section) -> base::Result<form::Element> {
                            // Erasing a name that isn't there does nothing, so deleting the same
                            // element twice succeeds both times, and the section is written back
                            // unchanged.
                            section.Elements.erase(p.Name);
                            // A placeholder to suit EditSection's return type; DeleteElement drops
                            // it and answers NoResult.
                            return form::Element{};
                          });
  if (!done) return std::unexpected(done.error());
  return lib::rpc::NoResult{};
}

// Replaces an element that is already in the section, found by p.Name. Unlike SaveElement it
// doesn't insert: an unknown name is answered with kNotFound and nothing is written.
base::Result<form::Element> Server::UpdateElement(const form::FormRequestParams& p) const {
  const std::string_view column = form::SectionColumn(p.Section);
  if (column.empty()) return std::unexpected(SectionRefused(p.Section));
  if (!p.Element) return base::Fail(base::Code::kInvalid, "Invalid params: element needed");
  return EditSection(pool_, column, p.TemplateID, p.User.OrganizationID,
                     [&](form::Form& section) -> base::Result<form::Element> {
                       auto stored = section.Elements.find(p.Name);
                       if (stored == section.Elements.end())
                         return base::Fail(base::Code::kNotFound, "NF: no element \"" + p.Name + "\" in the section");
                       form::Element next = *p.Element;
                       // Must happen before stored is overwritten, or the old field would be gone.
                       // Since SaveElement takes the key from the field's name, keeping the field
                       // also keeps key and name in step, whatever Field the request carries.
                       next.Field = stored->second.Field;  // the placed library field stays
                       stored->second = std::move(next);
                       return stored->second;
                     });
}

base::Result<SetResult> Server::UpdateProcedureWorkGroupByGpz(const UpdateProcedureWorkGroupByGpzParams& p) const {
  // The callback may be unset, so it is tested before the call; in that case the request is
  // answered with kUnavailable.
  if (!append_by_refs_) {
    return std::unexpected(Logged("Failed to import workgroup data ",
                                  base::Error(base::Code::kUnavailable, "work groups are not available")));
  }
  if (auto appended = append_by_refs_(p); !appended)
    return std::unexpected(Logged("Failed to import workgroup data ", appended.error()));
  // The callback gives no id to pass on, so success is reported as 0 with an empty text.
  return SetResult{0, ""};
}

// Ties each api method to the member that answers it. A new method needs an entry here besides its
// definition, and the bindings are made from *this, so they belong to this one server object.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::GetProcedureTemplate>(*this, &Server::GetProcedureTemplate),
      Bind<api::GetProcedureTemplateP>(*this, &Server::GetProcedureTemplateP),
      Bind<api::ListProcedureTemplates>(*this, &Server::ListProcedureTemplates),
      Bind<api::SaveProcedureTemplate>(*this, &Server::SaveProcedureTemplate),
      Bind<api::HasTemplateAccess>(*this, &Server::HasTemplateAccess),
      Bind<api::ListContractTemplates>(*this, &Server::ListContractTemplates),
      Bind<api::SaveContractTemplate>(*this, &Server::SaveContractTemplate),
      Bind<api::ContractTemplate>(*this, &Server::ContractTemplate),
      Bind<api::ListDemandTemplates>(*this, &Server::ListDemandTemplates),
      Bind<api::SaveDemandTemplate>(*this, &Server::SaveDemandTemplate),
      Bind<api::DemandsTemplate>(*this, &Server::DemandsTemplate),
      Bind<api::GetFormElements>(*this, &Server::GetFormElements),
      Bind<api::GetElement>(*this, &Server::GetElement),
      Bind<api::SaveElement>(*this, &Server::SaveElement),
      Bind<api::DeleteElement>(*this, &Server::DeleteElement),
      Bind<api::UpdateElement>(*this, &Server::UpdateElement),
      Bind<api::UpdateProcedureWorkGroupByGpz>(*this, &Server::UpdateProcedureWorkGroupByGpz),
      Bind<api::ListMemberRoles>(*this, &Server::ListMemberRoles),
      Bind<api::ListCommissions>(*this, &Server::ListCommissions),
      Bind<api::GetCommission>(*this, &Server::GetCommission),
      Bind<api::SaveCommission>(*this, &Server::SaveCommission),
      Bind<api::ListCommissionMembers>(*this, &Server::ListCommissionMembers),
      Bind<api::CommissionMember>(*this, &Server::CommissionMember),
      Bind<api::SaveCommissionMember>(*this, &Server::SaveCommissionMember),
      Bind<api::DeleteCommissionMember>(*this, &Server::DeleteCommissionMember),
      Bind<api::GetRoles>(*this, &Server::GetRoles),
      Bind<api::GetRole>(*this, &Server::GetRole),
      Bind<api::UsersWithRole>(*this, &Server::UsersWithRole),
      Bind<api::SaveRole>(*this, &Server::SaveRole),
      Bind<api::UserRoles>(*this, &Server::UserRoles),
      Bind<api::SetUserRoles>(*this, &Server::SetUserRoles),
      Bind<api::DeleteRole>(*this, &Server::DeleteRole),
      Bind<api::GetFormGroups>(*this, &Server::GetFormGroups),
      Bind<api::GetFormGroup>(*this, &Server::GetFormGroup),
      Bind<api::AddFormGroup>(*this, &Server::AddFormGroup),
      Bind<api::UpdateFormGroup>(*this, &Server::UpdateFormGroup),
      Bind<api::GetDemandGroupsPaginator>(*this, &Server::GetDemandGroupsPaginator),
      Bind<api::AddDemandGroup>(*this, &Server::AddDemandGroup),
      Bind<api::EditDemandGroup>(*this, &Server::EditDemandGroup),
      Bind<api::DemandGroup>(*this, &Server::DemandGroup),
      Bind<api::DemandGroupSaveRights>(*this, &Server::DemandGroupSaveRights),
      Bind<api::ListConditions>(*this, &Server::ListConditions),
      Bind<api::DocumentContainerTypes>(*this, &Server::DocumentContainerTypes),
      Bind<api::DocumentProcContainerTypesByTemplate>(*this, &Server::DocumentProcContainerTypesByTemplate),
      Bind<api::DocumentDemandContainerTypesByTemplate>(*this, &Server::DocumentDemandContainerTypesByTemplate),
      Bind<api::DocumentContractContainerTypesByTemplate>(*this, &Server::DocumentContractContainerTypesByTemplate),
      Bind<api::DocContainerNames>(*this, &Server::DocContainerNames),
      Bind<api::DocContainer>(*this, &Server::DocContainer),
      Bind<api::ExterminateDocContainer>(*this, &Server::ExterminateDocContainer),
      Bind<api::SaveDocContainer>(*this, &Server::SaveDocContainer),
  };
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  auto service = Server::New(std::move(handles));
  // The next line dereferences service without another test, so this relies on Fatal not
  // returning.
  if (!service) logger::Fatal(service.error().Text());
  // service is a local, so a reference to it is valid only until InitServer returns.
  Serve(*service, listener, options);
}

}  // namespace services::configurator
