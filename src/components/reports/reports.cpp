/*
 * Rebuilds the report tables from the working tables inside one transaction: lock, delete the old
 * rows, copy the new ones, work out the counts and record a checkpoint. ReportsFromDataSource runs
 * the statement lists in array order, so their order is part of the logic. The copying happens
 * wholly within the database through INSERT ... SELECT; the program only sends the statements and
 * checks for failure. The first statement that fails is logged and its error leaves the
 * transaction body at once, so nothing after it runs.
 */
#include "components/reports/reports.h"

#include <array>
#include <string_view>

#include "platform/logger/log.h"

namespace components::reports {

namespace {

// One named statement of the refresh; the name labels its log line.
struct Statement {
  // Both views point at string literals, which live for the whole run, so a Statement owns
  // nothing.
  std::string_view name;
  std::string_view sql;
};

// Two refreshes at once would each delete only the rows committed before they began and both
// insert: every report would count twice. The lock lets readers through.
constexpr std::string_view kLock = "LOCK TABLE report.checkpoints IN EXCLUSIVE MODE";

// Children first.
constexpr std::array<std::string_view, 10> kDeletes = {
    "delete from report.contracts",      "delete from report.proposals",    "delete from report.lots",
    "delete from report.procedures",     "delete from report.approvals",    "delete from report.gpz_items",
    "delete from report.doc_containers", "delete from report.demand_items", "delete from report.refs",
    "delete from report.files",
};

// Columns and selected expressions pair up by position, here and in the statements below, so a new
// column must go to the same place in both lists. The lateral X only gives the form values a short
// name; it yields exactly one row, so a procedure without form values is kept, with X.v null. The
// organisation fills both the organizer and the organization column, and a missing procedure
// number becomes 'n/a'.
constexpr std::string_view procedureImportSql =
    "INSERT INTO report.procedures (procedure_id, organizer_id, organization_id, regulation_on_purchases,"
    " is_government_secret, no_oos, in_electronic_form, contract_type_1352, current_approval_state,"
    " last_approval_id, state, eis_integration_status, eis_integration_dt, wg, template_id, tender_object, price,"
    " currency, currency_name, proc_number, procedure_type_name, is_sd_confirmed)"
    " SELECT P.id, P.organization_id, P.organization_id, 'fz223', false, report.b2(X.v, '2S6RW5xwyrH15V9GFgDu'),"
    " report.b2(X.v, 'xmDZfjUfIZu5qI4EbLYu'), '{00000000-0000-0000-0000-000000000000}', P.current_approval_state,"
    " P.last_approval_id, P.meta_info ->> 'state', P.eis_integration_status, P.eis_integration_dt,"
    " report.wg('procedure', P.id), P.template_id, coalesce(report.fv(X.v, 'tender_object'), ''),"
    " report.num(X.v, 'eiEet0eTphjYvZ1v1cW9'), report.int(X.v, 'ucnoyyEroDz6C9SUXwdR'),"
    " coalesce(report.lv(X.v, 'ucnoyyEroDz6C9SUXwdR'), ''), coalesce(P.meta_info ->> 'procedure_number', 'n/a'),"
    " coalesce(P.meta_info ->> 'procedure_type_name', ''), report.sd(X.v, '4Fe5tKPVp6ZvI9koLjun')"
    " FROM procedure_1.procedures P CROSS JOIN LATERAL (SELECT P.meta_info -> 'form_values' AS v) X";

// The form values are read from the lot's meta_info itself, with no form_values level as
// procedures have. The inner join leaves out a lot without a procedure, while the left joins keep
// a lot without a plan item, giving it gpz_item_id 0 and use_in_eis false. A lot linked to several
// plan items yields a row for each link. The single supplier flag is true exactly for procedures
// of template 6.
constexpr std::string_view lotImportSql =
    "INSERT INTO report.lots (lot_id, procedure_id, organization_id, purchase_from_msp, purchase_from_msp_2,"
    " subcontractors_which_msp, price, contract_type_1352, purchase_from_single_supplier, currency, currency_name,"
    " dates_changes_made, refuse_date, cancel_date, state, gpz_item_id, use_in_eis, tender_object, lot_number)"
    " SELECT L.id, L.procedure_id, P.organization_id, report.b1(L.meta_info, 'GlhT7GjHjWY0WsDQS5vO'),"
    " report.b1(L.meta_info, '2eYVLV8LtlTZj56jFkE4'), report.b1(L.meta_info, 'nXUS6Um0S0RqSFSl63DJ'),"
    " report.num0(L.meta_info, 'eiEet0eTphjYvZ1v1cW9'),"
    " coalesce(report.list_guid(coalesce(report.fv(L.meta_info, 'EhMm8iLCaGRZNCFedZoG'), '0')),"
    " '{00000000-0000-0000-0000-000000000000}'), P.template_id = 6, report.int(L.meta_info, 'ucnoyyEroDz6C9SUXwdR'),"
    " coalesce(report.lv(L.meta_info, 'ucnoyyEroDz6C9SUXwdR'), ''), report.b1(L.meta_info, 'H2XxKGNe5MzvT3pN7bLN'),"
    " report.dt(L.meta_info, 'ufhueg3UE5RevKmgah24'), report.dt(L.meta_info, 'QUVr7IvCDe3tY5aADPfY'),"
    " L.meta_info ->> 'state', coalesce(R.left_id, 0), coalesce(G.use_in_eis, false),"
    " coalesce(report.fv(L.meta_info, 'tender_object'), ''), coalesce(report.fv(L.meta_info, 'lot_number'), '')"
    " FROM procedure_1.lots L JOIN procedure_1.procedures P ON P.id = L.procedure_id"
    " LEFT JOIN refs.\"gpz_item/procedure_lot\" R ON R.right_id = L.id"
    " LEFT JOIN gpz.gpz_items GI ON GI.id = R.left_id LEFT JOIN gpz.gpz G ON G.id = GI.gpz_id";

// Only the ids and the counteragent are the proposal's own. The flags, the contract types and the
// price are read from its lot, so proposals on one lot all show the same price. These expressions
// repeat those of lotImportSql; changing an alias in one place only would make the two tables
// disagree.
constexpr std::string_view proposalImportSql =
    "INSERT INTO report.proposals (proposal_id, lot_id, procedure_id, organization_id, purchase_from_msp,"
    " subcontractors_with_msp, price, contract_type_1352, purchase_from_single_supplier, counteragent_id)"
    " SELECT R.id, R.lot_id, R.procedure_id, P.organization_id, report.b1(L.meta_info, 'GlhT7GjHjWY0WsDQS5vO'),"
    " report.b1(L.meta_info, 'nXUS6Um0S0RqSFSl63DJ'), report.num0(L.meta_info, 'eiEet0eTphjYvZ1v1cW9'),"
    " coalesce(report.list_guid(coalesce(report.fv(L.meta_info, 'EhMm8iLCaGRZNCFedZoG'), '0')),"
    " '{00000000-0000-0000-0000-000000000000}'), P.template_id = 6,"
    " report.int0(R.meta_info -> 'form', 'counteragent')"
    " FROM procedure_1.proposals R JOIN procedure_1.lots L ON L.id = R.lot_id"
    " JOIN procedure_1.procedures P ON P.id = L.procedure_id";

// The year is the third dot-separated part of the signing date: '05.03.2024' gives 2024, and a
// date that is missing or has fewer parts gives 0. The price falls back to a second alias when the
// first is missing, empty or '0'. LIMIT 1 ties a contract linked to several lots to just one, with
// no set choice among them, and a contract with no lot is left out. The counteragent is compared
// as text, so a form value that is not a number matches nothing, where a cast would fail the
// statement.
constexpr std::string_view contractsImportSql =
    "INSERT INTO report.contracts (contract_id, organization_id, subdivision_id, proposal_id, lot_id, procedure_id,"
    " counteragent_id, contract_concluded_with_msp, year, price, types_of_contracts_1352,"
    " subcontractors_with_msp_quantity, subcontractors_with_msp_price, subcontract_concluded_with_msp, currency,"
    " currency_name, tru_category, sign_date, bank_terms_regulated, counteragent_name, code_inn, state_alias,"
    " current_approval_state, last_approval_id, contract_object, accountant_date, payment_date, pid, wg,"
    " regulation_on_purchases)"
    " SELECT C.contracts_id, C.organization_id, C.subdivision_id, coalesce((C.meta_info ->> 'proposal_id')::bigint, 0),"
    " L.id, L.procedure_id, coalesce(CA.counteragent_id, 0),"
    " coalesce(CA.small_medium_businesses_id NOT IN (0, 3), false),"
    " CASE WHEN coalesce(split_part(report.fv(X.v, 'hdzS4LySZ3a73Nsh41Gt'), '.', 3), '') = '' THEN 0"
    " ELSE split_part(report.fv(X.v, 'hdzS4LySZ3a73Nsh41Gt'), '.', 3)::integer END,"
    " CASE WHEN coalesce(report.fv(X.v, 'DMfHYsjj6TXk7sxXVyRR'), '') IN ('', '0')"
    " THEN report.num(X.v, 'Mz4YuXIuxZ6h1A1UdF6d') ELSE report.fv(X.v, 'DMfHYsjj6TXk7sxXVyRR')::numeric END,"
    " report.list_guid(coalesce(report.fv(X.v, 'EhMm8iLCaGRZNCFedZoG'), '0')),"
    " report.int0(X.v, '9y7p025GzhdeMwwSJDlM'), report.num0(X.v, 'MVklppzW0kzjjvDjowen'),"
    " report.b1(L.meta_info, 'nXUS6Um0S0RqSFSl63DJ'), report.int0(X.v, 'ucnoyyEroDz6C9SUXwdR'),"
    " coalesce(report.lv(X.v, 'ucnoyyEroDz6C9SUXwdR'), ''), coalesce(report.lv(X.v, '3yYKv6HmwL5DrYvV35Kx'), ''),"
    " report.dt(X.v, 'hdzS4LySZ3a73Nsh41Gt'), coalesce(report.fv(X.v, 'nFId3VbQ3nChbRTWZ8Ix') IN ('1', 'true'), false),"
    " coalesce(CA.counteragent_name, 'Контрагент не присвоен'), coalesce(CC.code_inn, ''),"
    " C.meta_info -> 'cs' ->> 'Alias', C.current_approval_state, C.last_approval_id,"
    " coalesce(report.fv(X.v, 'contract_object'), ''), coalesce(report.fv(X.v, '2pvEhZCBmYsoo5oKoLx0'), ''),"
    " coalesce(report.fv(X.v, 'lrYxW3RmBYy1S3hIn2NW'), ''), C.pid, report.wg('contract', C.contracts_id),"
    " CASE WHEN report.fv(X.v, 'yaj64c0S3Pl0VI8CsYGA') IN ('true', '1') THEN 'fz223' ELSE '' END"
    " FROM contracts.contracts C CROSS JOIN LATERAL (SELECT C.meta_info -> 'form_values' AS v) X"
    " JOIN LATERAL (SELECT R.left_id FROM refs.\"procedure/contract\" R"
    " WHERE R.left_type = 'procedure_lot' AND R.right_id = C.contracts_id LIMIT 1) RL ON true"
    " JOIN procedure_1.lots L ON L.id = RL.left_id JOIN procedure_1.procedures P ON P.id = L.procedure_id"
    " LEFT JOIN counteragent.counteragents CA ON CA.counteragent_id::text = report.fv(X.v, 'counteragent')"
    " LEFT JOIN counteragent.codes CC ON CC.counteragent_id = CA.counteragent_id"
    " WHERE NOT C.is_deleted";

// Gives one row per distinct pairing of an approval's history record with its route stage;
// DISTINCT drops exact repeats. The guids are trimmed on both sides so that padding does not
// prevent a match. Over no users array_agg returns NULL, hence the fallback to '{}'. Only
// approvals that are the last one of some procedure or contract are taken; the test for more than
// 0 leaves out rows that have had none.
constexpr std::string_view approvalsImportSql =
    "INSERT INTO report.approvals (id, organization_id, urgent, route_id, date_finished, date_create, guid, state,"
    " user_id, routes_name, stage_name, entity, involved_objects)"
    " SELECT DISTINCT A.id, RT.organization_id, A.urgent, A.route_id, A.date_finished, A.date_create, btrim(H.guid),"
    " H.state, H.user_id, RT.name, S.name, S.entity,"
    " coalesce((SELECT array_agg(U.object_id ORDER BY U.id) FROM approval.route_stage_users U"
    " WHERE btrim(U.route_stages_id) = btrim(S.guid)), '{}')"
    " FROM approval.approvals A JOIN approval.approval_history H ON H.approval_id = A.id"
    " JOIN approval.route_stages S ON S.routes_id = A.route_id AND btrim(S.guid) = btrim(H.guid)"
    " JOIN approval.routes RT ON RT.id = A.route_id"
    " WHERE A.id IN (SELECT last_approval_id FROM procedure_1.procedures WHERE last_approval_id > 0"
    " UNION SELECT last_approval_id FROM contracts.contracts WHERE last_approval_id > 0)";

// The column gpz_name is filled from the plan's number, and number from the item's position. The
// inner join drops an item whose plan is gone, and deleted items are left out.
constexpr std::string_view gpzImportSql =
    "INSERT INTO report.gpz_items (id, gpz_id, organization_id, gpz_name, number, gpz_year, state,"
    " current_approval_state, last_approval_id, use_in_eis, eis_integration_status, eis_integration_dt,"
    " purchase_plan_start, contract_end_date, is_sd_confirmed, plan_type_name, tender_object, price, currency,"
    " currency_name)"
    " SELECT GI.id, GI.gpz_id, GI.organization_id, G.number, GI.pos_number, G.year, GI.meta_info ->> 'state',"
    " GI.current_approval_state, GI.last_approval_id, G.use_in_eis, GI.eis_integration_status, GI.eis_integration_dt,"
    " report.dt(X.v, 'sQdCckuzbW8Lgy2uV9qv'), report.dt(X.v, 'VdRcdNxvXuDFaHPruwwl'),"
    " report.sd(X.v, '4Fe5tKPVp6ZvI9koLjun'), coalesce(report.lv(X.v, 'v86phLzQtQkgJ4rH67uI'), ''),"
    " coalesce(report.fv(X.v, 'tender_object'), ''), report.num0(X.v, 'eiEet0eTphjYvZ1v1cW9'),"
    " report.int(X.v, 'ucnoyyEroDz6C9SUXwdR'), coalesce(report.lv(X.v, 'ucnoyyEroDz6C9SUXwdR'), '')"
    " FROM gpz.gpz_items GI JOIN gpz.gpz G ON G.id = GI.gpz_id"
    " CROSS JOIN LATERAL (SELECT GI.meta_info -> 'form_values' AS v) X WHERE NOT GI.deleted";

// The organisation comes from the owning object, found by its kind. ELSE serves 'procedure_lot',
// the only other name the WHERE clause admits, so a name added there needs its own branch here. An
// owner that is not found gives 0. EXISTS checks all approvals of the document and not just the
// last, and adds no extra rows when several match. A missing integration date becomes the year 1
// timestamp, not NULL.
constexpr std::string_view docContainersImportSql =
    "INSERT INTO report.doc_containers (id, organization_id, entity_id, entity, title, type_id,"
    " current_approval_state, last_approval_id, eis_integration_status, eis_integration_dt, was_ever_declined, files)"
    " SELECT D.id, coalesce(CASE O.object_name"
    " WHEN 'gpz_item' THEN (SELECT organization_id FROM gpz.gpz_items WHERE id = O.object_value)"
    " WHEN 'procedure' THEN (SELECT organization_id FROM procedure_1.procedures WHERE id = O.object_value)"
    " ELSE (SELECT P.organization_id FROM procedure_1.lots L JOIN procedure_1.procedures P ON P.id = L.procedure_id"
    " WHERE L.id = O.object_value) END, 0),"
    " O.object_value, O.object_name, D.title, D.type_id, D.current_approval_state::text,"
    " coalesce(D.last_approval_id, 0), coalesce((D.eis_integration ->> 'Status')::bigint, 0),"
    " coalesce((D.eis_integration ->> 'Dt')::timestamp, '0001-01-01 00:00:00'),"
    " EXISTS (SELECT 1 FROM approval.approvals A WHERE A.object = 'doc_container' AND A.object_id = D.id"
    " AND A.finished = 3), D.files"
    " FROM document_containers.documents D JOIN objects.object O ON O.object_id = D.object_id"
    " WHERE NOT D.is_deleted AND O.object_name IN ('gpz_item', 'procedure', 'procedure_lot')";

// The left joins keep an item whose template or group no longer exists; type_name and group_name
// are then NULL, as they have no fallback. Deleted items are left out.
constexpr std::string_view demandsImportSql =
    "INSERT INTO report.demand_items (demand_item_id, type_id, type_name, demand_group_id, group_name,"
    " organization_id, subdivision_id, item_number, tender_object, price, currency, currency_name, is_sd_confirmed,"
    " state_alias, current_approval_state, last_approval_id)"
    " SELECT I.id, I.template_id, T.template_name, I.group_id, G.name, I.organization_id, I.subdivision_id,"
    " I.meta_info ->> 'n', coalesce(report.fv(X.v, 'tender_object'), ''), report.num0(X.v, 'eiEet0eTphjYvZ1v1cW9'),"
    " report.int(X.v, 'ucnoyyEroDz6C9SUXwdR'), coalesce(report.lv(X.v, 'ucnoyyEroDz6C9SUXwdR'), ''),"
    " report.sd(X.v, '4Fe5tKPVp6ZvI9koLjun'), I.meta_info -> 'cs' ->> 'Alias', I.current_approval_state,"
    " I.last_approval_id"
    " FROM demand.items I CROSS JOIN LATERAL (SELECT I.meta_info -> 'form_values' AS v) X"
    " LEFT JOIN configurator.demand_templates T ON T.template_id = I.template_id"
    " LEFT JOIN demand.groups G ON G.demand_group_id = I.group_id WHERE NOT I.deleted";

// Joins three link tables into one list. The extra column item, named by the first branch, holds
// the plan item's side of the link: the right id for demand links, the left id for the other two.
// A link from demand item 5 to plan item 9 thus gets the organisation of item 9, or 0 if that item
// is gone. UNION, unlike UNION ALL, also removes repeated links.
constexpr std::string_view refsImportSql =
    "INSERT INTO report.refs (left_type, left_id, right_type, right_id, organization_id)"
    " SELECT R.left_type, R.left_id, R.right_type, R.right_id, coalesce(GI.organization_id, 0)"
    " FROM (SELECT left_type, left_id, right_type, right_id, right_id AS item FROM refs.\"demand_item/gpz_item\""
    " UNION SELECT left_type, left_id, right_type, right_id, left_id FROM refs.\"gpz_item/procedure\""
    " UNION SELECT left_type, left_id, right_type, right_id, left_id FROM refs.\"gpz_item/procedure_lot\") R"
    " LEFT JOIN gpz.gpz_items GI ON GI.id = R.item";

// Only files attached to demands are copied. The server address is a single value for all rows,
// taken from the first bucket in order, and NULL when there are no buckets. A file whose object is
// not registered is kept with object_id 0.
constexpr std::string_view filesImportSql =
    "INSERT INTO report.files (file_id, file_name, object_id, object_name, object_value, server_address,"
    " organization_id)"
    " SELECT F.file_id, F.file_name, coalesce(O.object_id, 0), F.object_name, F.object_value,"
    " (SELECT server_addr FROM files.buckets ORDER BY bucket LIMIT 1), F.organization_id"
    " FROM files.current F"
    " LEFT JOIN objects.object O ON O.object_name = F.object_name AND O.object_value = F.object_value"
    " WHERE NOT F.is_deleted AND F.object_name = 'demand'";

// The statutory reports' counts, worked out from the rows just copied.
constexpr std::string_view countContractsSql = "select report.count_contracts()";

// Parents first.
constexpr std::array<Statement, 11> kImports = {{
    {"procedureImportSql", procedureImportSql},
    {"lotImportSql", lotImportSql},
    {"proposalImportSql", proposalImportSql},
    {"contractsImportSql", contractsImportSql},
    {"approvalsImportSql", approvalsImportSql},
    {"gpzImportSql", gpzImportSql},
    {"docContainersImportSql", docContainersImportSql},
    {"demandsImportSql", demandsImportSql},
    {"refsImportSql", refsImportSql},
    {"filesImportSql", filesImportSql},
    {"countContractsSql", countContractsSql},
}};

// In PostgreSQL current_timestamp is the time the transaction began, so the checkpoint tells when
// the refresh started and not when it ended. The lock on this table is held by the same
// transaction and does not hinder the insert.
constexpr std::string_view kCheckpoint = "insert into report.checkpoints (update_dt) values (current_timestamp)";

}  // namespace

// Every statement must go through tx: one sent through pool would not belong to this transaction
// and would not see its uncommitted rows.
base::Result<> ReportsFromDataSource(db::Pool& pool) {
  return pool.Transaction([](db::Conn& tx) -> base::Result<> {
    // The lock has to come first. It is held until the transaction ends, so a second refresh waits
    // here; at PostgreSQL's default isolation its deletes then see the rows the first one
    // committed and remove them.
    if (auto locked = tx.Exec(kLock); !locked) {
      logger::Print(locked.error().Text());
      return std::unexpected(locked.error());
    }
    // Deleting, unlike TRUNCATE, does not shut readers out: until the commit they go on seeing the
    // previous rows. A failure here is logged without a name, as these statements carry none.
    for (const auto sql : kDeletes) {
      if (auto done = tx.Exec(sql); !done) {
        logger::Print(done.error().Text());
        return std::unexpected(done.error());
      }
    }
    // The imports see the tables already emptied, since they share the transaction. The count
    // comes last in the list because it works on the rows copied before it.
    for (const auto& s : kImports) {
      if (auto done = tx.Exec(s.sql); !done) {
        logger::Printf("{} {}", s.name, done.error().Text());
        return std::unexpected(done.error());
      }
    }
    // Placed last, so a checkpoint is recorded only after each delete and import has succeeded.
    if (auto done = tx.Exec(kCheckpoint); !done) {
      logger::Printf("checkpoint {}", done.error().Text());
      return std::unexpected(done.error());
    }
    return {};
  });
}

}  // namespace components::reports
