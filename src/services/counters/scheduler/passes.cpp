// The daily and hourly passes of scheduled business events and the 90-day alert. Every event
// goes through the outbox of the integration message log, so that a Redis outage loses none;
// its key holds the pass's own run id, so a pass fires each event once.
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/auth/user.h"
#include "platform/record/json.h"
#include "platform/logger/log.h"
#include "services/counters/scheduler/scheduler.h"

namespace services::counters::scheduler {

namespace {

// Most alerts that one statement writes: 1200 of them go out as 500, 500 and 200.
constexpr std::size_t kAlertChunk = 500;

// Final states by the state tables' numbers: lots 1910, 1920, 1930, 1902, 1999, 1990;
// procedures 910, 902, 905, 999, 990.
constexpr std::string_view kFinalLotStates =
    "{state_lot_finished_fail,state_lot_finished_fail_planing_contract,state_lot_finished_fail_no_planing_contract,"
    "state_lot_finished_success,state_lot_finished_not_conducted,state_lot_canceled}";
// A PostgreSQL array literal, cast to text[] in kEndingLotProposals, where it is bound as $2 after
// the lot states.
constexpr std::string_view kFinalProcedureStates =
    "{state_finished_fail,state_finished_success,state_finished,state_finished_not_conducted,state_canceled}";
// Bound as $1 of kUpcomingContractFulfilments; a further state can be added inside the braces
// without touching the SQL.
constexpr std::string_view kContractStates = "{state_contract_progress}";

// Each query gives object, id, dt, other and whether dt reads ("ok"); rows whose text does not
// read come too, so that they are named in the log rather than failing the whole statement.
// The dates are read once per distinct text (documents share their deadlines) and joined back.
constexpr std::string_view kUpcomingProcedures =
    "WITH S AS MATERIALIZED ("
    " SELECT GI.id, GI.meta_info -> 'form_values' -> 'sQdCckuzbW8Lgy2uV9qv' ->> 'v' AS dt"
    "   FROM gpz.gpz_items GI"
    "  WHERE GI.current_approval_state = 'approved' AND NOT GI.deleted"
    "    AND coalesce(GI.meta_info ->> 'state', '') <> 'state_irrelevant'"
    "    AND NOT EXISTS (SELECT 1 FROM procedure_1.procedures P"
    "                     WHERE P.gpz_item_id = GI.id AND P.gpz_item_id <> 0 AND NOT P.deleted)),"
    " X AS MATERIALIZED (SELECT D.dt, scheduler.form_ts(D.dt, false) AS ts"
    "                     FROM (SELECT DISTINCT dt FROM S WHERE dt <> '') D)"
    " SELECT 'gpz_item' AS object, S.id, S.dt, 0 AS other, X.ts IS NOT NULL AS ok"
    " FROM S JOIN X ON X.dt = S.dt"
    " WHERE X.ts IS NULL OR X.ts <= current_timestamp + interval '30 days'";

// Payments and shipments due within 15 days, of contracts in the given states, that no closing
// reference row points to. There is no lower bound on the date, so an overdue stage comes back in
// each pass while it still matches. A stage with an empty or null date drops out in the join with
// X, unlike one whose date doesn't read. The contract's id goes into other, from where FireSql
// puts it into the event.
constexpr std::string_view kUpcomingContractFulfilments =
    "WITH S AS MATERIALIZED ("
    " SELECT U.object, U.id, U.dt, U.contracts_id AS other FROM ("
    "  SELECT 'contract_payments' AS object, P.id, P.contracts_id,"
    "         P.meta_info -> 'form_values' -> 'D8Nr7UaZCSKKWVcTwp5t' ->> 'v' AS dt"
    "    FROM contracts.payments P"
    "   WHERE NOT P.is_deleted"
    "     AND NOT EXISTS (SELECT 1 FROM contracts.cl_docs_references_payments R WHERE R.payments_id = P.id)"
    "  UNION ALL"
    "  SELECT 'contract_shipments', H.id, H.contracts_id,"
    "         H.meta_info -> 'form_values' -> 'D8Nr7UaZCSKKWVcTwp5t' ->> 'v'"
    "    FROM contracts.shipments H"
    "   WHERE NOT H.is_deleted"
    "     AND NOT EXISTS (SELECT 1 FROM contracts.cl_docs_references_shipments R WHERE R.shipments_id = H.id)"
    " ) U JOIN contracts.contracts C ON C.contracts_id = U.contracts_id"
    " WHERE C.meta_info -> 'cs' ->> 'Alias' = ANY ($1::text[])),"
    " X AS MATERIALIZED (SELECT D.dt, scheduler.form_ts(D.dt, true) AS ts"
    "                     FROM (SELECT DISTINCT dt FROM S WHERE dt <> '') D)"
    " SELECT S.object, S.id, S.dt, S.other, X.ts IS NOT NULL AS ok"
    " FROM S JOIN X ON X.dt = S.dt"
    " WHERE X.ts IS NULL OR X.ts <= current_timestamp + interval '15 days'";

// The contract is its own object here, so id and other are the same number. A contract without the
// date field gets an empty text and drops out in the join with X; past dates stay in, as only the
// upper bound is tested.
constexpr std::string_view kUpcomingContracts =
    "WITH S AS MATERIALIZED ("
    " SELECT C.contracts_id AS id, coalesce(C.meta_info -> 'form_values' -> 'VdRcdNxvXuDFaHPruwwl' ->> 'v', '') AS dt"
    "   FROM contracts.contracts C"
    "  WHERE NOT C.is_deleted),"
    " X AS MATERIALIZED (SELECT D.dt, scheduler.form_ts(D.dt, true) AS ts"
    "                     FROM (SELECT DISTINCT dt FROM S WHERE dt <> '') D)"
    " SELECT 'contract' AS object, S.id, S.dt, S.id AS other, X.ts IS NOT NULL AS ok"
    " FROM S JOIN X ON X.dt = S.dt"
    " WHERE X.ts IS NULL OR X.ts <= current_timestamp + interval '30 days'";

// A lot holds its date either as an object with the text under "v" or as a plain value, hence the
// CASE on its JSON type. The coalesce matters for rows without a state: null compared with ALL
// gives null and would drop them, whereas an empty text counts as not final and keeps them.
constexpr std::string_view kEndingLotProposals =
    "WITH S AS MATERIALIZED ("
    " SELECT 'procedure_lot' AS object, L.id,"
    "        CASE jsonb_typeof(L.meta_info -> 'date_proposal_finish')"
    "          WHEN 'object' THEN L.meta_info -> 'date_proposal_finish' ->> 'v'"
    "          ELSE L.meta_info ->> 'date_proposal_finish' END AS dt"
    "   FROM procedure_1.lots L"
    "  WHERE coalesce(L.meta_info ->> 'state', '') <> ALL ($1::text[])"
    " UNION ALL"
    " SELECT 'procedure', P.id, P.meta_info -> 'form_values' -> 'date_proposal_finish' ->> 'v'"
    "   FROM procedure_1.procedures P"
    "  WHERE coalesce(P.meta_info ->> 'state', '') <> ALL ($2::text[])),"
    " X AS MATERIALIZED (SELECT D.dt, scheduler.form_ts(D.dt, true) AS ts"
    "                     FROM (SELECT DISTINCT dt FROM S WHERE dt <> '') D)"
    " SELECT S.object, S.id, S.dt, 0 AS other, X.ts IS NOT NULL AS ok"
    " FROM S JOIN X ON X.dt = S.dt"
    " WHERE X.ts IS NULL OR X.ts <= current_timestamp";

// Positions that already have this alert are excluded, so running the pass again doesn't write it
// twice, and a run that stopped halfway is completed by the next. The LEFT JOIN with coalesce
// keeps a position without a parent row, its number then starting with "/". There are no object
// and other columns, so these rows can't go through Query.
constexpr std::string_view kAlertPositions =
    "WITH S AS MATERIALIZED ("
    " SELECT GI.id, GI.user_id, coalesce(G.number, '') || '/' || GI.pos_number AS number,"
    "        coalesce(GI.meta_info -> 'form_values' -> 'tender_object' ->> 'v', '') AS subject,"
    "        GI.meta_info -> 'form_values' -> 'FNyIAfYszaZzqGK9I5RO' ->> 'v' AS dt"
    "   FROM gpz.gpz_items GI LEFT JOIN gpz.gpz G ON G.id = GI.gpz_id"
    "  WHERE GI.current_approval_state = 'approved'"
    "    AND NOT EXISTS (SELECT 1 FROM personal_tasks.alerts A WHERE A.object = 'gpz_item' AND A.object_id = GI.id"
    "                     AND A.event = 'must_start_procedure_in_90d')),"
    " X AS MATERIALIZED (SELECT D.dt, scheduler.form_ts(D.dt, false) AS ts"
    "                     FROM (SELECT DISTINCT dt FROM S WHERE dt <> '') D)"
    " SELECT S.id, S.user_id, S.number, S.subject, S.dt, X.ts IS NOT NULL AS ok"
    " FROM S JOIN X ON X.dt = S.dt"
    " WHERE X.ts IS NULL OR X.ts > current_timestamp + interval '90 days'";

// The system user "TOLM": user id 0, organisation 1.
lib::auth::User SystemUser() {
  lib::auth::User u;
  u.OrganizationID = 1;
  u.UserLastname = "TOLM";
  return u;
}

// stoull throws on a text that doesn't start with a number, null columns included if they read as
// empty, so rows without an object must be skipped before their id is read.
std::uint64_t Id(const db::Row& row, std::string_view column) { return std::stoull(row.Text(column)); }

}  // namespace

namespace {

// Needs the columns object, id and dt.
void LogUnread(std::string_view name, const db::Row& row) {
  logger::Printf("{}: {} {} left out: its date {} does not read", name, row.Text("object"), row.Text("id"),
                 row.Text("dt"));
}

// Runs one of the due queries for reading only. An unreadable date costs just its own row, which
// is logged and skipped; a failed statement returns the database error.
base::Result<std::vector<DueRow>> Query(const db::Pool& pool, std::string_view name, std::string_view sql,
                                        const db::Params& params) {
  db::Pool p = pool;
  auto rows = p.Exec(sql, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<DueRow> out;
  out.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    if (row.Text("ok") != "t") {
      LogUnread(name, row);
      continue;
    }
    out.push_back(
        DueRow{.Object = row.Text("object"), .Id = Id(row, "id"), .Date = row.Text("dt"), .Other = Id(row, "other")});
  }
  return out;
}

// A pass's query and the writing of its events in one statement: the events go from the rows
// to the outbox without a round trip, their payloads and keys built as record::Marshal and
// OutboxKey build them (scheduler.json_text quotes as the JSON writer does). It answers the
// number of due rows, the rows whose date does not read and, with `all`, every due row. The
// query's own parameters come first; `used` is their number.
std::string FireSql(std::string_view due, std::size_t used, bool contract, bool all) {
  // Placeholders of the statement's own parameters, numbered after those of the query: with used =
  // 2, p(1) is "$3::text". The order is event, run id, queue, event as JSON, user as JSON, and
  // Fire must add them in just this order.
  auto p = [&](std::size_t k) { return "$" + std::to_string(used + k) + "::text"; };
  // Evaluated once, so the events written, the count and the rows returned all come from the same
  // set.
  std::string sql = "WITH due AS MATERIALIZED (";
  sql += due;
  sql += "), fired AS (INSERT INTO integration.outbox (event_key, queue, payload)";
  // The key is event, object, id and run id joined by "|", for instance
  // "event_scheduled_contract_upcoming|contract|42|" followed by the run id.
  sql += " SELECT " + p(1) + " || '|' || D.object || '|' || D.id || '|' || " + p(2) + ", " + p(3) + ",";
  // For contract 42 the payload reads
  // {"Object":"contract","ObjectId":42,"BusinessEvent":...,"EventData":{"contract_id":42,"dt":...},"User":{...}}.
  // The event and the user arrive as finished JSON and are pasted in as they are; the object and
  // the date are quoted by json_text. The braces and commas are spread over several pieces, so a
  // new field must bring its own comma.
  sql += " '{\"Object\":' || scheduler.json_text(D.object) || ',\"ObjectId\":' || D.id";
  sql += " || ',\"BusinessEvent\":' || " + p(4) + " || ',\"EventData\":{'";
  if (contract) sql += " || '\"contract_id\":' || D.other || ','";
  sql += " || '\"dt\":' || scheduler.json_text(D.dt) || '},\"User\":' || " + p(5) + " || '}'";
  // A repeated key is passed over instead of failing the insert for all the others. PostgreSQL
  // carries out this insert in full although the final select never reads fired.
  sql += " FROM due D WHERE D.ok ON CONFLICT (event_key) DO NOTHING)";
  // The count is a single row on the left of the join, so the answer has at least one row even
  // when nothing is due. With three due rows and one unreadable, the short form returns one row
  // and the full form four, each with n = 3. With nothing to list, the one row has a null object.
  sql += " SELECT C.n, D.object, D.id, D.dt, D.other, D.ok FROM (SELECT count(*) AS n FROM due WHERE ok) C";
  sql += all ? " LEFT JOIN due D ON true" : " LEFT JOIN due D ON NOT D.ok";
  return sql;
}

}  // namespace

// Reads the same SQL that fireBusinessEvents passes to Fire, so it lists what a pass would fire at
// this moment, without writing an event.
base::Result<std::vector<DueRow>> Scheduler::getUpcomingProcedures() const {
  return Query(h_.pool, "getUpcomingProcedures", kUpcomingProcedures, {});
}

base::Result<std::vector<DueRow>> Scheduler::getUpcomingContractFulfilments() const {
  return Query(h_.pool, "getUpcomingContractFulfilments", kUpcomingContractFulfilments, db::Args(kContractStates));
}

base::Result<std::vector<DueRow>> Scheduler::getUpcomingContracts() const {
  return Query(h_.pool, "getUpcomingContracts", kUpcomingContracts, {});
}

base::Result<std::vector<DueRow>> Scheduler::getEndingLotProposals() const {
  // The lot states must come first, as $1, and the procedure states second; swapped, the query
  // would still run but filter by the wrong names.
  return Query(h_.pool, "getEndingLotProposals", kEndingLotProposals, db::Args(kFinalLotStates, kFinalProcedureStates));
}

// Writes the events of one pass and returns the number of due rows, with the rows themselves only
// if the pass asks for them. Selecting and inserting are one statement, so a failure leaves no
// part of the pass in the outbox.
base::Result<Scheduler::Fired> Scheduler::Fire(const Pass& pass) const {
  std::random_device rd;
  // Two 32-bit draws as 16 hex digits, new on each call. Within a pass the id makes repeated
  // objects collide on their key; a later pass gets other keys and fires the same objects again
  // while they are due.
  const std::string run = fmt::format("scheduled:{:08x}{:08x}", rd(), rd());
  db::Params params = pass.params;
  // Taken before the additions below, as FireSql counts its placeholders from here.
  const std::size_t used = params.Size();
  params.Add(pass.event)
      .Add(run)
      .Add(h_.events_queue)
      .Add(record::MarshalString(std::string(pass.event)))
      .Add(record::MarshalString(SystemUser()));
  db::Pool pool = h_.pool;
  auto rows = pool.Exec(FireSql(pass.due, used, pass.contract, pass.all), params);
  if (!rows) return std::unexpected(rows.error());
  Fired out;
  for (const db::Row& row : *rows) {
    // Each row repeats the same n, so overwriting it is harmless.
    out.count = Id(row, "n");
    // The row that carries nothing but the count; its other columns are null and must not be read
    // as numbers.
    if (row.IsNull("object")) continue;
    if (row.Text("ok") != "t") {
      LogUnread(pass.name, row);
      continue;
    }
    out.rows.push_back(
        DueRow{.Object = row.Text("object"), .Id = Id(row, "id"), .Date = row.Text("dt"), .Other = Id(row, "other")});
  }
  // Called only after the statement succeeded and when at least one row was due; an unset callback
  // is skipped.
  if (out.count > 0 && h_.events_committed) h_.events_committed();
  return out;
}

// Runs the three daily passes side by side and returns when all have ended. A pass that fails is
// logged and doesn't hold back the others, and the caller gets no error.
void Scheduler::fireBusinessEvents() const {
  // The three passes are independent: each runs on a connection of its own, the stages and the
  // contracts beside the procedures.
  auto stages = std::async(std::launch::async, [this] {
    // The contract flag adds contract_id to the event data, taken from the query's other column.
    if (auto fired = Fire({.name = "getUpcomingContractFulfilments",
                           .event = "event_scheduled_contract_fulfilment",
                           .due = kUpcomingContractFulfilments,
                           .params = db::Args(kContractStates),
                           .contract = true});
        !fired)
      logger::Printf("Error firing event_scheduled_contract_fulfilment {}", fired.error().Text());
  });
  // This query has no placeholders, so no parameters are given and those of Fire start at $1.
  auto contracts = std::async(std::launch::async, [this] {
    if (auto fired = Fire({.name = "getUpcomingContracts",
                           .event = "event_scheduled_contract_upcoming",
                           .due = kUpcomingContracts,
                           .contract = true});
        !fired)
      logger::Printf("Error firing event_scheduled_contract_upcoming {}", fired.error().Text());
  });
  // The monitor's message lists the procedures, so their rows come back when it is there.
  if (auto fired = Fire({.name = "getUpcomingProcedures",
                         .event = "event_scheduled_publish_procedure",
                         .due = kUpcomingProcedures,
                         .all = h_.notifier != nullptr});
      !fired) {
    logger::Printf("Error firing event_scheduled_publish_procedure {}", fired.error().Text());
  } else if (h_.notifier) {
    // Built only after a successful pass. Rows with unreadable dates are in neither the list nor
    // the count.
    nlohmann::json list = nlohmann::json::array();
    for (const DueRow& r : fired->rows)
      list.push_back({{"Object", ""}, {"Id", r.Id}, {"Date", r.Date}, {"UserID", r.Other}});
    // The rows travel as one argument, an array inside an array. A pass that found nothing still
    // sends its message, with a count of 0.
    h_.notifier->Notify(-1, fmt::format("Sent {} upcoming procedures", fired->count),
                        nlohmann::json::array({std::move(list)}));
  }
  // get waits for the pass and rethrows an exception that left its thread. Both passes use this
  // object, so they must end before the method returns.
  stages.get();
  contracts.get();
}

// The hourly pass for proposal periods that have ended. As in the daily ones a failure is only
// logged; the event data holds the date alone, as the contract flag isn't set.
void Scheduler::fireBusinessEventsH() const {
  if (auto fired = Fire({.name = "getEndingLotProposals",
                         .event = "event_scheduled_lot_proposal_ended",
                         .due = kEndingLotProposals,
                         .params = db::Args(kFinalLotStates, kFinalProcedureStates)});
      !fired)
    logger::Printf("Error firing event_scheduled_lot_proposal_ended {}", fired.error().Text());
}

// Reads the positions that lack the alert and writes their alerts in chunks. The first alert that
// can't be written ends the run with its error; those written before it stay, and the next run
// leaves them out by the query's own test.
base::Result<> Scheduler::setScheduledAlerts() const {
  db::Pool pool = h_.pool;
  auto rows = pool.Exec(kAlertPositions);
  if (!rows) return std::unexpected(rows.error());
  struct Alert {
    std::string id, user_id, number, subject, link;
  };
  // Both ways of writing use this, so an alert gets the same data whether it is written in a chunk
  // or alone.
  auto meta = [](const Alert& a) {
    return nlohmann::json{{"number", a.number}, {"tender_object", a.subject}, {"link", a.link}}.dump();
  };
  // Writes a single alert and logs all its details on failure; flush needs it when a whole chunk
  // is refused.
  auto one = [&](const Alert& a) -> base::Result<> {
    auto written = pool.Exec("select * from personal_tasks.create_new_alert($1, $2, $3, $4)",
                             db::Args("must_start_procedure_in_90d", "gpz_item", a.id, meta(a)));
    if (!written) {
      logger::Printf("Couldn't write business event {} {} {} {} {} {}", a.id, a.user_id, a.number, a.subject, a.link,
                     written.error().Text());
      return std::unexpected(written.error());
    }
    return {};
  };
  // A statement per chunk rather than per alert, the store's set form of its function; a chunk
  // that fails is written again alert by alert, so that the alerts before the failing one stay
  // and the failing one is named.
  std::vector<Alert> chunk;
  auto flush = [&]() -> base::Result<> {
    // Makes the closing flush harmless when there were no rows or their number is a multiple of
    // kAlertChunk.
    if (chunk.empty()) return {};
    nlohmann::json ids = nlohmann::json::array(), metas = nlohmann::json::array();
    for (const Alert& a : chunk) {
      ids.push_back(a.id);
      metas.push_back(meta(a));
    }
    // The ids and their data go as two parallel JSON arrays. WITH ORDINALITY and ORDER BY n keep
    // both in the order of the chunk, so the nth id meets the nth data text; without them the
    // pairing would rest on an order SQL doesn't promise.
    auto written = pool.Exec(
        "SELECT personal_tasks.create_new_alerts($1, $2,"
        " ARRAY(SELECT I.id::bigint FROM jsonb_array_elements_text($3::jsonb) WITH ORDINALITY AS I(id, n) ORDER BY n),"
        " ARRAY(SELECT M.meta FROM jsonb_array_elements_text($4::jsonb) WITH ORDINALITY AS M(meta, n) ORDER BY n))",
        db::Args("must_start_procedure_in_90d", "gpz_item", ids.dump(), metas.dump()));
    if (!written) {
      // The refused statement wrote nothing, so starting again from the first alert makes no
      // duplicates. If each one now succeeds, the chunk counts as written.
      for (const Alert& a : chunk)
        if (auto done = one(a); !done) return done;
    }
    // Reached only when the chunk is fully written; the next rows start from an empty one.
    chunk.clear();
    return {};
  };
  for (const db::Row& row : *rows) {
    const std::string id = row.Text("id");
    if (row.Text("ok") != "t") {
      logger::Printf("setScheduledAlerts: gpz_item {} left out: its date {} does not read", id, row.Text("dt"));
      continue;
    }
    // Checked per row, so a missing scrambler is no error when there is nothing to alert. It stops
    // at the first readable row, before a chunk is written.
    if (!h_.ids) return base::Fail(base::Code::kUnavailable, "scheduler: no id scrambler");
    // The link carries the position's id only in scrambled form, while the alert itself is stored
    // under the plain id.
    chunk.push_back(Alert{.id = id,
                          .user_id = row.Text("user_id"),
                          .number = row.Text("number"),
                          .subject = row.Text("subject"),
                          .link = "/gpz/edit_item/" + h_.ids->EncryptURLUint(Id(row, "id")) + "/"});
    if (chunk.size() == kAlertChunk)
      if (auto done = flush(); !done) return done;
  }
  // Writes the rest, such as the last 200 of 1200.
  return flush();
}

// The daily job. Events go first and their failures stay in the log, so the alerts are attempted
// regardless; only an error from the alerts becomes the job's result. The job record isn't read.
base::Result<> Scheduler::SetTasksAndAlerts(const Job&) const {
  fireBusinessEvents();
  return setScheduledAlerts();
}

// The hourly job reports success even when its pass failed, as that failure is only logged.
base::Result<> Scheduler::SetTasksAndAlertsHourly(const Job&) const {
  fireBusinessEventsH();
  return {};
}

}  // namespace services::counters::scheduler
