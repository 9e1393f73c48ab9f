/*
 * Answers which documents are linked to an asked one and, for most kinds, how that document
 * stands. Get settles on one asking document, checks that it belongs to the user's organisation,
 * turns the link rows into entities and lets Summary add the statuses to the same response.
 * GetFulfilmentRefs is a separate path that has the organisation check inside its query and
 * returns one flat list without repeats. The kind strings tie the steps of Get together, since the
 * ownership query, the target list, the number and the summary are each chosen by them. The server
 * holds only its handles and keeps nothing between calls.
 */
#include "services/references/server.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bridge_messages/response/readable_states.h"
#include "bridge_messages/sb_ast/tender/procedure_states.h"
#include "bridge_messages/sb_ast/tender/readable_states.h"
#include "lib/sql/pq.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::references {

namespace {

// The query that finds the asking document within an organisation, by kind.
std::string_view OwnerQuery(std::string_view kind) {
  // In each query $1 is the document's id and $2 the organisation, the order in which CheckOwner
  // passes them.
  if (kind == "procedure") return "SELECT 1 FROM procedure_1.procedures WHERE id = $1 AND organization_id = $2";
  // For a lot the organisation is read from its procedure, hence the join.
  if (kind == "procedure.lot")
    return "SELECT 1 FROM procedure_1.lots L JOIN procedure_1.procedures P ON P.id = L.procedure_id"
           " WHERE L.id = $1 AND P.organization_id = $2";
  if (kind == "gpz_item") return "SELECT 1 FROM gpz.gpz_items WHERE id = $1 AND organization_id = $2";
  if (kind == "demand_item") return "SELECT 1 FROM demand.items WHERE id = $1 AND organization_id = $2";
  // A contract marked as deleted counts as not found; the other kinds have no such condition here.
  if (kind == "contract")
    return "SELECT 1 FROM contracts.contracts WHERE contracts_id = $1 AND organization_id = $2 AND NOT is_deleted";
  // Empty text marks an unknown kind, which CheckOwner turns into the not-found error without
  // asking the database.
  return {};
}

// The list and the page of a linked kind; kinds outside the four go into no list.
struct Target {
  // A pointer to member: it names which list of the response to fill, so Get can append through it
  // without a branch for each kind.
  std::vector<request::Entity> request::GetRefsResponse::*list;
  std::string_view page;
};

// The pages end in a slash because Get appends the scrambled id directly. A "procedure.lot" link
// has no target and is left out of the answer.
std::optional<Target> TargetOf(std::string_view kind) {
  using R = request::GetRefsResponse;
  if (kind == "gpz_item") return Target{&R::GpzItems, "/gpz/edit_item/"};
  if (kind == "procedure") return Target{&R::Procedures, "/procedure/view/"};
  if (kind == "contract") return Target{&R::Contracts, "/contract/view/"};
  if (kind == "demand_item") return Target{&R::Demands, "/demand_item/view/"};
  return std::nullopt;
}

std::string NumberOf(std::string_view kind, const request::ReferenceMeta& m) {
  // GpzNumber "15" with position 3 gives "15/3"; a link row without meta has the defaults and
  // gives "/0".
  if (kind == "gpz_item") return m.GpzNumber + "/" + std::to_string(m.GpzPosNumber);
  if (kind == "procedure") return m.ProcedureNumber;
  if (kind == "contract") return m.ContractNumber;
  // Reached for "demand_item" only, as Get calls this after TargetOf has accepted the kind.
  return m.DemandItemNumber;
}

// A stored integer code; a column that is not a plain number reads as none.
std::optional<std::int64_t> Code(const db::Row& row, std::string_view column) {
  auto v = row[column];
  if (!v) return std::nullopt;
  std::int64_t code = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), code);
  // The whole text must be consumed: "12" gives 12, while "12a", an empty text or a value beyond
  // 64 bits gives none.
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return code;
}

// A status from its date column (already in the answer's form, NULL as empty) and its code.
request::IS Status(const db::Row& row, std::string_view date, std::string_view code,
                   const std::map<std::int64_t, std::string>& labels) {
  request::IS out;
  out.Date = row.Text(date);
  const auto c = Code(row, code).value_or(0);
  // A negative code must not reach the cast, where -1 would become 18446744073709551615.
  out.StateId = c > 0 ? static_cast<std::uint64_t>(c) : 0;
  // The lookup uses the signed code as stored, so a code missing from the map still reports its
  // StateId, with an empty State.
  if (auto it = labels.find(c); it != labels.end()) out.State = it->second;
  return out;
}

// The effective approval state of a document row with current_approval_state and
// last_approval_id: a stored state wins, an empty one reads "declined" after a finish of 3.
std::string EffectiveState(std::string_view table, std::string_view key) {
  // The text ends with its own FROM and WHERE, so it must be the last item of a SELECT list. It
  // also supplies the alias t that the columns before it rely on. Table and key go into the SQL as
  // they are and must stay fixed names from the code; the id travels as $1.
  return fmt::format(
      "CASE WHEN coalesce(t.current_approval_state, '') <> '' THEN t.current_approval_state"
      " WHEN EXISTS (SELECT 1 FROM approval.approvals a WHERE a.id = t.last_approval_id AND a.finished = 3)"
      " THEN 'declined' ELSE '' END AS approval FROM {} t WHERE t.{} = $1",
      table, key);
}

// "DD.MM.YYYY HH:MM:SS" of a timestamp column, empty for NULL.
std::string DateOf(std::string_view column) {
  // The result is named after the column itself, so Status can find the formatted date under the
  // plain column name. The enclosing query must call its table t.
  return fmt::format("coalesce(to_char(t.{0}, 'DD.MM.YYYY HH24:MI:SS'), '') AS {0}", column);
}

}  // namespace

std::string ApprovalLabel(std::string_view state) {
  if (state == "approved") return "Согласовано";
  if (state == "declined") return "Отклонено";
  if (state == "approving") return "На согласовании";
  return "Требует согласования";
}

// The returned kind views a string literal, so the Asking stays usable after the request is gone.
std::optional<Asking> AskingOf(const request::GetRefsRequest& p) {
  if (p.ProcedureId != 0) return Asking{"procedure", p.ProcedureId};
  if (p.ProcId2 != 0) return Asking{"procedure", p.ProcId2};
  if (p.LotId != 0) return Asking{"procedure.lot", p.LotId};
  if (p.ContractId != 0) return Asking{"contract", p.ContractId};
  if (p.GpzItemId != 0) return Asking{"gpz_item", p.GpzItemId};
  if (p.DemandId != 0) return Asking{"demand_item", p.DemandId};
  return std::nullopt;
}

base::Result<> Server::CheckOwner(const Asking& a, std::uint64_t organization_id) const {
  const std::string_view sql = OwnerQuery(a.kind);
  // An unknown kind, a user without an organisation, and below them a missing or foreign document
  // all give the same error, so the caller cannot tell that another organisation's document
  // exists.
  if (sql.empty() || organization_id == 0) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  // The method is const, which makes h_.pool const too; the copy gives a non-const pool to call
  // Exec on.
  auto pool = h_.pool;
  auto rows = pool.Exec(sql, db::Args(a.id, organization_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return {};
}

base::Result<request::GetRefsResponse> Server::Get(const request::GetRefsRequest& p) const {
  const auto asking = AskingOf(p);
  if (!asking) return base::Fail(base::Code::kInvalid, "Bad call");
  // This has to precede the link query: refs.get_references receives only the kind and the id, so
  // nothing later would keep out another organisation's document.
  if (auto owned = CheckOwner(*asking, p.User.OrganizationID); !owned) return std::unexpected(owned.error());
  auto pool = h_.pool;
  // Links of the asking kind itself are left out, so a procedure never lists procedures, though a
  // lot can, its kind being "procedure.lot". IS DISTINCT FROM also keeps rows whose type is NULL,
  // which <> would drop. The meta is cast to text for the JSON reader below.
  auto rows = pool.Exec(
      "SELECT object_id, object_type, refs_meta::text AS refs_meta FROM refs.get_references($1::text, $2)"
      " WHERE object_type IS DISTINCT FROM $1::text",
      db::Args(asking->kind, asking->id));
  if (!rows) {
    logger::Print("Error getting refs 1 " + rows.error().Text());
    return std::unexpected(lib::sql::Error(rows.error()));
  }
  request::GetRefsResponse out;
  for (const auto& row : *rows) {
    const std::string kind = row.Text("object_type");
    const auto target = TargetOf(kind);
    // Skipped before the meta and the id are read, so a malformed row of an unlisted kind does not
    // fail the call.
    if (!target) continue;
    request::ReferenceMeta meta;
    // Without meta the link is still answered, with default numbers; meta that does not decode
    // fails the whole call.
    if (!row.IsNull("refs_meta")) {
      if (auto read = record::Unmarshal(row.Text("refs_meta"), meta); !read)
        return base::Fail(base::Code::kInternal,
                          fmt::format("Wrong type for Reference {} -> {}", row.Text("refs_meta"), read.error().Text()));
    }
    // The id must be a plain unsigned number in full: "42" passes, while "", "-5" and "42x" end
    // the call with an error rather than produce a link to a wrong page.
    std::uint64_t id = 0;
    const std::string text = row.Text("object_id");
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        ec != std::errc() || end != text.data() + text.size())
      return base::Fail(base::Code::kInternal, "a link row without an object id: " + text);
    (out.*(target->list))
        .push_back(request::Entity{
            .Number = NumberOf(kind, meta), .Url = std::string(target->page) + h_.ids.EncryptURLUint(id), .ID = id});
  }
  // Runs last on the same response; if it fails, the links already collected are dropped and only
  // the error is returned.
  if (auto filled = Summary(*asking, out); !filled) return std::unexpected(filled.error());
  return out;
}

base::Result<> Server::Summary(const Asking& a, request::GetRefsResponse& out) const {
  auto pool = h_.pool;
  // Labels for the EIS codes; the ETP codes of a procedure are looked up in a different map below.
  const auto& portal = bridge_messages::response::ReadableStates();
  if (a.kind == "procedure") {
    // EffectiveState fills the last placeholder because it closes the query with FROM and WHERE.
    auto row = lib::sql::One(pool.Exec(
        fmt::format("SELECT {}, {}, {}, t.eis_integration_status, t.eis_protocol_integration_status,"
                    " t.etp_integration_status, t.eis_url, t.eis_protocol_url, t.etp_url, t.etp_procedure_state, {}",
                    DateOf("eis_integration_dt"), DateOf("eis_protocol_integration_dt"), DateOf("etp_integration_dt"),
                    EffectiveState("procedure_1.procedures", "id")),
        db::Args(a.id)));
    if (!row) {
      logger::Print("Error getting refs eis " + row.error().Text());
      return std::unexpected(lib::sql::Error(row.error()));
    }
    out.IntegrationStatus = Status(*row, "eis_integration_dt", "eis_integration_status", portal);
    out.ProtocolIntegrationStatus =
        Status(*row, "eis_protocol_integration_dt", "eis_protocol_integration_status", portal);
    out.ETPIntegrationStatus =
        Status(*row, "etp_integration_dt", "etp_integration_status", bridge_messages::sb_ast::tender::ReadableStates());
    out.ApprovalState = ApprovalLabel(row->Text("approval"));
    out.EISUrl = row->Text("eis_url");
    out.EISProtocolUrl = row->Text("eis_protocol_url");
    out.ETPUrl = row->Text("etp_url");
    // ETPState stays empty both when the column holds no number and when the code has no label.
    if (auto code = Code(*row, "etp_procedure_state")) {
      const auto& states = bridge_messages::sb_ast::tender::ProcedureStates();
      if (auto it = states.find(*code); it != states.end()) out.ETPState = it->second;
    }
    return {};
  }
  // Here the stored approval state is read alone, without the look at the last approval that
  // EffectiveState makes, so an empty one is labelled "Требует согласования" even after a declined
  // approval.
  if (a.kind == "contract") {
    auto row = lib::sql::One(
        pool.Exec(fmt::format("SELECT {}, t.eis_integration_status, t.eis_url, t.current_approval_state AS approval"
                              "  FROM contracts.contracts t WHERE t.contracts_id = $1",
                              DateOf("eis_integration_dt")),
                  db::Args(a.id)));
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    out.IntegrationStatus = Status(*row, "eis_integration_dt", "eis_integration_status", portal);
    out.ApprovalState = ApprovalLabel(row->Text("approval"));
    out.EISUrl = row->Text("eis_url");
    // The 1C exchange's record never fails the call: without both values the status stays empty.
    auto exported =
        pool.Exec(fmt::format("SELECT {} FROM contracts.export t"
                              " WHERE t.contract_id = $1 AND t.master_guid IS NOT NULL AND t.updated_at IS NOT NULL",
                              DateOf("updated_at")),
                  db::Args(a.id));
    // Only the first row is used, and a failed query is passed over in silence, leaving the
    // default status.
    if (exported && !exported->Empty())
      out.OnecIntegrationStatus = {.Date = (*exported)[0].Text("updated_at"), .State = "Отправлен в 1С", .StateId = 5};
    return {};
  }
  if (a.kind == "gpz_item") {
    auto row = lib::sql::One(
        pool.Exec(fmt::format("SELECT {}, t.eis_integration_status, t.eis_url,"
                              " EXISTS (SELECT 1 FROM consolidation.sessions s WHERE s.gpz_item_id = t.id AND s.active)"
                              " AS consolidating, {}",
                              DateOf("eis_integration_dt"), EffectiveState("gpz.gpz_items", "id")),
                  db::Args(a.id)));
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    out.IntegrationStatus = Status(*row, "eis_integration_dt", "eis_integration_status", portal);
    out.ApprovalState = ApprovalLabel(row->Text("approval"));
    out.EISUrl = row->Text("eis_url");
    // PostgreSQL writes a true boolean as "t" in text form.
    out.GpzIsConsolidating = row->Text("consolidating") == "t";
    return {};
  }
  if (a.kind == "demand_item") {
    // A demand item has an approval state only, so EffectiveState makes up the whole query after
    // SELECT.
    auto row = lib::sql::One(pool.Exec("SELECT " + EffectiveState("demand.items", "id"), db::Args(a.id)));
    if (!row) {
      logger::Print("Error getting demandItemIntegration " + row.error().Text());
      return std::unexpected(lib::sql::Error(row.error()));
    }
    out.ApprovalState = ApprovalLabel(row->Text("approval"));
  }
  // A lot comes straight here and succeeds with every summary field at its default; its
  // ApprovalState is empty, not "Требует согласования".
  return {};
}

namespace {

// The link rows selected by the asked kind; the first parameter is the asked id.
std::string_view FulfilmentWhere(std::string_view object) {
  // The aliases r, s and p are those of the query in GetFulfilmentRefs and must change with it.
  // Only these fixed texts enter the SQL, not the object name from the request.
  if (object == "contract") return "r.contracts_id = $1";
  if (object == "contract_fulfilment") return "r.cl_docs_id = $1";
  if (object == "contract_shipments") return "s.shipments_id = $1";
  if (object == "contract_payments") return "p.payments_id = $1";
  return {};
}

}  // namespace

base::Result<request::References> Server::GetFulfilmentRefs(const request::GetFulfilmentRefsRequest& p) const {
  const std::string_view where = FulfilmentWhere(p.Object);
  // Unlike Get, an unknown object or a user without an organisation is answered with an empty
  // list, not an error.
  if (where.empty() || p.User.OrganizationID == 0) return request::References{};
  auto pool = h_.pool;
  // Only contracts of the user's organisation are answered.
  auto rows =
      pool.Exec(fmt::format("SELECT r.contracts_id, r.cl_docs_id, p.payments_id, s.shipments_id"
                            "  FROM contracts.cl_docs_references r"
                            "  JOIN contracts.contracts c ON c.contracts_id = r.contracts_id AND c.organization_id = $2"
                            "  LEFT JOIN contracts.cl_docs_references_payments p ON p.cl_docs_id = r.cl_docs_id"
                            "  LEFT JOIN contracts.cl_docs_references_shipments s ON s.cl_docs_id = r.cl_docs_id"
                            " WHERE {}",
                            where),
                db::Args(p.ObjectId, p.User.OrganizationID));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  // The two LEFT JOINs multiply rows: a closing document with 2 payments and 3 shipments comes
  // back as 6 rows. The set reduces them to 7 entries: the contract, the document, 2 payments and
  // 3 shipments.
  std::set<std::pair<std::string, std::uint64_t>> seen;
  request::References out;
  for (const auto& row : *rows) {
    // One row can name up to four documents. The kinds are the same words that the request takes
    // as Object, so an entry of the answer can be asked about in turn.
    for (auto [column, kind] :
         {std::pair{"contracts_id", "contract"}, std::pair{"cl_docs_id", "contract_fulfilment"},
          std::pair{"payments_id", "contract_payments"}, std::pair{"shipments_id", "contract_shipments"}}) {
      auto id = Code(row, column);
      // A closing document without payments or shipments has NULL in that column and adds no entry
      // for it. The test for a positive id also makes the casts below lossless.
      if (!id || *id <= 0) continue;
      // The kind is part of the key because a payment and a shipment may share a number. The
      // insertion reports true only the first time, and Meta is left at its defaults.
      if (seen.emplace(kind, static_cast<std::uint64_t>(*id)).second)
        out.push_back({.ObjectId = static_cast<std::uint64_t>(*id), .ObjectType = kind});
    }
  }
  return out;
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {Bind<api::Get>(*this, &Server::Get), Bind<api::GetFulfilmentRefs>(*this, &Server::GetFulfilmentRefs)};
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The server takes over the handles and lives on this stack frame for as long as Serve runs.
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

}  // namespace services::references
