// Document-container types: stored per organisation and template, answered by document kind.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/configurator/server.h"

namespace services::configurator {

namespace {

// Ends after the table name, so a caller appends its own WHERE clause through Select. The meta
// column is cast to text for the decoding in Read.
constexpr std::string_view kColumns =
    "SELECT id, title, organization_id, object, object_id, meta_info::text AS meta_info"
    " FROM configurator.document_containers";

using Containers = std::vector<lib::procedure::DocContainer>;

// The row's columns, then its meta over them; the row's id always wins.
base::Result<Containers> Read(const db::Result<db::Rows>& rows, std::string_view tag) {
  auto read = lib::sql::All<lib::procedure::DocContainer>(rows);
  if (!read) {
    logger::Print(std::string(tag) + " " + read.error().Text());
    return read;
  }
  for (auto& d : *read) {
    // Decoding the meta may overwrite ID. SaveDocContainer turns a new type into JSON while its ID
    // is still 0, so the meta can say 0 where the row says 42; the row's value is put back after
    // the decoding.
    const std::uint64_t id = d.ID;
    // One row with unreadable meta fails the whole list, so the caller never gets a partial
    // answer.
    if (auto decoded = d.Unmarshal(); !decoded) {
      logger::Print(std::string(tag) + " " + decoded.error().Text());
      return std::unexpected(decoded.error());
    }
    d.ID = id;
  }
  return read;
}

bool KnownKind(std::string_view object) {
  // The same kinds appear in kOwnTemplate and in the CASE of DocContainerNames. A kind added only
  // here would pass this test, reach ELSE false in kOwnTemplate and be refused as having no
  // template.
  for (std::string_view k : {"procedure", "procedure_lot", "gpz_item", "contract", "demand"})
    if (k == object) return true;
  return false;
}

// The template a container type of the kind belongs to, in the organisation.
constexpr std::string_view kOwnTemplate =
    "CASE WHEN $3::text IN ('procedure', 'procedure_lot', 'gpz_item') THEN EXISTS (SELECT 1 FROM"
    " configurator.procedure_templates T WHERE T.id = $4 AND T.organization_id = $2)"
    " WHEN $3 = 'contract' THEN EXISTS (SELECT 1 FROM configurator.contract_templates T"
    " WHERE T.template_id = $4 AND T.organization_id = $2)"
    " WHEN $3 = 'demand' THEN EXISTS (SELECT 1 FROM configurator.demand_templates T"
    " WHERE T.template_id = $4 AND T.organization_id = $2) ELSE false END";

// The type columns followed by the rest of a statement (formatted: GCC 12 misreads the
// inlined string concatenation at -O2 as an overflow).
std::string Select(std::string_view rest) { return fmt::format("{}{}", kColumns, rest); }

}  // namespace

base::Result<Containers> Server::DocumentContainerTypes(const DocumentContainerRequestParams& p) const {
  // Covers all kinds of the organisation; types marked as deleted are left out.
  return Read(
      Db().Exec(Select(" WHERE organization_id = $1 AND NOT is_deleted ORDER BY id"), db::Args(p.OrganizationID)),
      "Configurator.DocumentContainerTypes");
}

base::Result<Containers> Server::DocumentProcContainerTypesByTemplate(
    const DocumentContainerByTemplateRequestParams& p) const {
  // The kind has to be tested along with the id, because object_id points into a different table
  // per kind: procedure template 5 and contract template 5 are unrelated. These three kinds share
  // procedure_templates.
  return Read(Db().Exec(Select(" WHERE object_id = $1 AND object IN ('procedure', 'procedure_lot', 'gpz_item')"
                               " AND NOT is_deleted ORDER BY id"),
                        db::Args(p.TemplateID)),
              "Configurator.DocumentContainerByTemplateRequestParams");
}

base::Result<Containers> Server::DocumentDemandContainerTypesByTemplate(
    const DocumentContainerByTemplateRequestParams& p) const {
  // Here object_id is an id in demand_templates, which the test on object makes sure of.
  return Read(Db().Exec(Select(" WHERE object_id = $1 AND object = 'demand' AND NOT is_deleted ORDER BY id"),
                        db::Args(p.TemplateID)),
              "Configurator.DocumentContainerByTemplateRequestParams");
}

base::Result<Containers> Server::DocumentContractContainerTypesByTemplate(
    const DocumentContainerByTemplateRequestParams& p) const {
  // Here object_id is an id in contract_templates.
  return Read(Db().Exec(Select(" WHERE object_id = $1 AND object = 'contract' AND NOT is_deleted ORDER BY id"),
                        db::Args(p.TemplateID)),
              "Configurator.DocumentContainerByTemplateRequestParams");
}

// Example: title "Счёт", kind contract and template "Поставка" give: Счёт договора типа
// "Поставка". Names come in id order, a repeated id gives one name, and ids of other organisations
// give none, so the result cannot be matched to the request by position. Types marked as deleted
// are still named.
base::Result<std::vector<std::string>> Server::DocContainerNames(const DocContainerListParams& p) const {
  // A type whose template row is gone has no name and is left out.
  auto rows = Db().Exec(
      "SELECT N.title || ' ' || N.word || ' типа \"' || N.template_name || '\"' AS name FROM"
      " (SELECT D.id, D.title,"
      " CASE D.object WHEN 'procedure' THEN 'процедуры' WHEN 'gpz_item' THEN 'позиции плана'"
      " WHEN 'procedure_lot' THEN 'лота процедуры' WHEN 'contract' THEN 'договора' WHEN 'demand' THEN 'потребности'"
      " END AS word,"
      " CASE WHEN D.object IN ('procedure', 'gpz_item', 'procedure_lot') THEN"
      " (SELECT T.template_name FROM configurator.procedure_templates T WHERE T.id = D.object_id)"
      " WHEN D.object = 'contract' THEN"
      " (SELECT T.template_name FROM configurator.contract_templates T WHERE T.template_id = D.object_id)"
      " WHEN D.object = 'demand' THEN"
      " (SELECT T.template_name FROM configurator.demand_templates T WHERE T.template_id = D.object_id) END"
      " AS template_name"
      " FROM configurator.document_containers D WHERE D.id = ANY ($1::bigint[]) AND D.organization_id = $2) N"
      " WHERE N.word IS NOT NULL AND N.template_name IS NOT NULL ORDER BY N.id",
      db::Args(lib::sql::Ids(p.IDs), p.User.OrganizationID));
  if (!rows) {
    const base::Error failed = lib::sql::Error(rows.error());
    logger::Print("Configurator.DocContainerNames " + failed.Text());
    return std::unexpected(failed);
  }
  std::vector<std::string> out;
  for (const db::Row& row : *rows) out.push_back(row.Text("name"));
  return out;
}

base::Result<lib::procedure::DocContainer> Server::DocContainer(const DocContainerParams& p) const {
  auto rows = Db().Exec(Select(" WHERE id = $1 AND organization_id = $2"), db::Args(p.ID, p.User.OrganizationID));
  // Tested first because front() below needs a row to have been found. A type marked as deleted is
  // found too, as the statement has no condition on is_deleted.
  if (auto found = lib::sql::One(rows); !found) {
    const base::Error failed = lib::sql::Error(found.error());
    logger::Print("Configurator.DocContainer " + failed.Text());
    return std::unexpected(failed);
  }
  auto read = Read(rows, "Configurator.DocContainer");
  if (!read) return std::unexpected(read.error());
  return std::move(read->front());
}

base::Result<lib::rpc::NoResult> Server::ExterminateDocContainer(const DocContainerParams& p) const {
  // The row stays and is only marked: the lists skip it, while DocContainer and DocContainerNames
  // still find it by id.
  auto done = lib::sql::Done(
      Db().Exec("UPDATE configurator.document_containers SET is_deleted = true WHERE id = $1 AND organization_id = $2",
                db::Args(p.ID, p.User.OrganizationID)));
  if (!done) logger::Print("Configurator.DocContainer 2 " + done.error().Text());
  return done;
}

base::Result<SetResult> Server::SaveDocContainer(const SaveSaveDocContainerParams& p) const {
  // Has to come before the container is dereferenced below.
  if (!p.Container) return base::Fail(base::Code::kInvalid, "Invalid params: no container type to save");
  if (!p.User.IsActing()) return base::Fail(base::Code::kInvalid, "Invalid params: no acting user");
  lib::procedure::DocContainer d = *p.Container;
  // A nonzero ID means a change. Only the title and the meta are written; the object and object_id
  // columns keep what the insert gave them, so neither the kind nor the template is checked on
  // this path.
  if (d.ID != 0) {
    auto changed =
        lib::sql::Changed(Db().Exec("UPDATE configurator.document_containers SET title = $2, meta_info = $3::jsonb"
                                    " WHERE id = $1 AND organization_id = $4",
                                    db::Args(d.ID, d.Name, record::MarshalString(d), p.User.OrganizationID)));
    if (!changed) return std::unexpected(changed.error());
    return SetResult{d.ID, ""};
  }
  if (!KnownKind(d.ParentObject))
    return base::Fail(base::Code::kInvalid, "Invalid params: unknown document kind \"" + d.ParentObject + "\"");
  // The template check and the insert are one statement: SELECT yields its row only if
  // kOwnTemplate holds. That condition uses $2, $3 and $4 as organisation, kind and template id,
  // so the order of the arguments is fixed by both texts. The casts give the parameters types
  // inside the SELECT.
  auto rows = Db().Exec(
      "INSERT INTO configurator.document_containers (title, organization_id, object, object_id,"
      " meta_info) SELECT $1::text, $2::bigint, $3::text, $4::bigint, $5::jsonb WHERE " +
          std::string(kOwnTemplate) + " RETURNING id",
      db::Args(d.Name, p.User.OrganizationID, d.ParentObject, d.ObjectID, record::MarshalString(d)));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  // No row returned means that the condition was false, not that the statement failed.
  if (rows->Empty()) return base::Fail(base::Code::kInvalid, "Invalid params: no such template of the organisation");
  std::uint64_t id = 0;
  if (auto read = lib::sql::Column((*rows)[0]["id"], id); !read) return std::unexpected(read.error());
  return SetResult{id, ""};
}

}  // namespace services::configurator
