// The daily and hourly passes of scheduled business events and the 90-day alert. Every event
// goes through the outbox of the integration message log, so that a Redis outage loses none;
// its key holds the pass's own run id, so a pass fires each event once.
#include <nlohmann/json.hpp>

#include <array>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "components/integration/outbox.h"
#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "platform/record/json.h"
#include "platform/logger/log.h"
#include "services/counters/scheduler/scheduler.h"

namespace services::counters::scheduler {

namespace {

constexpr std::size_t kOutboxChunk = 1000;
constexpr std::size_t kAlertChunk = 500;

// Final states by the state tables' numbers: lots 1910, 1920, 1930, 1902, 1999, 1990;
// procedures 910, 902, 905, 999, 990.
constexpr std::string_view kFinalLotStates =
    "{state_lot_finished_fail,state_lot_finished_fail_planing_contract,state_lot_finished_fail_no_planing_contract,"
    "state_lot_finished_success,state_lot_finished_not_conducted,state_lot_canceled}";
constexpr std::string_view kFinalProcedureStates =
    "{state_finished_fail,state_finished_success,state_finished,state_finished_not_conducted,state_canceled}";
constexpr std::string_view kContractStates = "{state_contract_progress}";

// Each query gives object, id, dt, other and whether dt reads ("ok"); rows whose text does not
// read come too, so that they are named in the log rather than failing the whole statement.
constexpr std::string_view kUpcomingProcedures =
    "SELECT 'gpz_item' AS object, GI.id, X.dt, 0 AS other, X.ts IS NOT NULL AS ok"
    " FROM gpz.gpz_items GI"
    " CROSS JOIN LATERAL (SELECT GI.meta_info -> 'form_values' -> 'sQdCckuzbW8Lgy2uV9qv' ->> 'v' AS dt) D"
    " CROSS JOIN LATERAL (SELECT D.dt, scheduler.form_ts(D.dt, false) AS ts) X"
    " WHERE X.dt <> '' AND GI.current_approval_state = 'approved' AND NOT GI.deleted"
    " AND coalesce(GI.meta_info ->> 'state', '') <> 'state_irrelevant'"
    " AND NOT EXISTS (SELECT 1 FROM procedure_1.procedures P"
    "                  WHERE P.gpz_item_id = GI.id AND P.gpz_item_id <> 0 AND NOT P.deleted)"
    " AND (X.ts IS NULL OR X.ts <= current_timestamp + interval '30 days')";

constexpr std::string_view kUpcomingContractFulfilments =
    "SELECT S.object, S.id, S.dt, S.contracts_id AS other, X.ts IS NOT NULL AS ok FROM ("
    " SELECT 'contract_payments' AS object, P.id, P.contracts_id,"
    "        P.meta_info -> 'form_values' -> 'D8Nr7UaZCSKKWVcTwp5t' ->> 'v' AS dt"
    "   FROM contracts.payments P"
    "  WHERE NOT P.is_deleted"
    "    AND NOT EXISTS (SELECT 1 FROM contracts.cl_docs_references_payments R WHERE R.payments_id = P.id)"
    " UNION ALL"
    " SELECT 'contract_shipments', H.id, H.contracts_id,"
    "        H.meta_info -> 'form_values' -> 'D8Nr7UaZCSKKWVcTwp5t' ->> 'v'"
    "   FROM contracts.shipments H"
    "  WHERE NOT H.is_deleted"
    "    AND NOT EXISTS (SELECT 1 FROM contracts.cl_docs_references_shipments R WHERE R.shipments_id = H.id)"
    ") S JOIN contracts.contracts C ON C.contracts_id = S.contracts_id"
    " CROSS JOIN LATERAL (SELECT scheduler.form_ts(S.dt, true) AS ts) X"
    " WHERE S.dt <> '' AND C.meta_info -> 'cs' ->> 'Alias' = ANY ($1::text[])"
    " AND (X.ts IS NULL OR X.ts <= current_timestamp + interval '15 days')";

constexpr std::string_view kUpcomingContracts =
    "SELECT 'contract' AS object, C.contracts_id AS id, X.dt, C.contracts_id AS other, X.ts IS NOT NULL AS ok"
    " FROM contracts.contracts C"
    " CROSS JOIN LATERAL (SELECT coalesce(C.meta_info -> 'form_values' -> 'VdRcdNxvXuDFaHPruwwl' ->> 'v', '') AS dt) D"
    " CROSS JOIN LATERAL (SELECT D.dt, scheduler.form_ts(D.dt, true) AS ts) X"
    " WHERE NOT C.is_deleted AND X.dt <> ''"
    " AND (X.ts IS NULL OR X.ts <= current_timestamp + interval '30 days')";

constexpr std::string_view kEndingLotProposals =
    "SELECT S.object, S.id, S.dt, 0 AS other, X.ts IS NOT NULL AS ok FROM ("
    " SELECT 'procedure_lot' AS object, L.id,"
    "        CASE jsonb_typeof(L.meta_info -> 'date_proposal_finish')"
    "          WHEN 'object' THEN L.meta_info -> 'date_proposal_finish' ->> 'v'"
    "          ELSE L.meta_info ->> 'date_proposal_finish' END AS dt"
    "   FROM procedure_1.lots L"
    "  WHERE coalesce(L.meta_info ->> 'state', '') <> ALL ($1::text[])"
    " UNION ALL"
    " SELECT 'procedure', P.id, P.meta_info -> 'form_values' -> 'date_proposal_finish' ->> 'v'"
    "   FROM procedure_1.procedures P"
    "  WHERE coalesce(P.meta_info ->> 'state', '') <> ALL ($2::text[])"
    ") S CROSS JOIN LATERAL (SELECT scheduler.form_ts(S.dt, true) AS ts) X"
    " WHERE S.dt <> '' AND (X.ts IS NULL OR X.ts <= current_timestamp)";

constexpr std::string_view kAlertPositions =
    "SELECT GI.id, GI.user_id, coalesce(G.number, '') || '/' || GI.pos_number AS number,"
    " coalesce(GI.meta_info -> 'form_values' -> 'tender_object' ->> 'v', '') AS subject,"
    " D.dt, X.ts IS NOT NULL AS ok"
    " FROM gpz.gpz_items GI LEFT JOIN gpz.gpz G ON G.id = GI.gpz_id"
    " CROSS JOIN LATERAL (SELECT GI.meta_info -> 'form_values' -> 'FNyIAfYszaZzqGK9I5RO' ->> 'v' AS dt) D"
    " CROSS JOIN LATERAL (SELECT scheduler.form_ts(D.dt, false) AS ts) X"
    " WHERE D.dt <> '' AND GI.current_approval_state = 'approved'"
    " AND (X.ts IS NULL OR X.ts > current_timestamp + interval '90 days')"
    " AND NOT EXISTS (SELECT 1 FROM personal_tasks.alerts A WHERE A.object = 'gpz_item' AND A.object_id = GI.id"
    "                  AND A.event = 'must_start_procedure_in_90d')";

// The system user "TOLM": user id 0, organisation 1.
lib::auth::User SystemUser() {
  lib::auth::User u;
  u.OrganizationID = 1;
  u.UserLastname = "TOLM";
  return u;
}

std::uint64_t Id(const db::Row& row, std::string_view column) { return std::stoull(row.Text(column)); }

}  // namespace

namespace {

base::Result<std::vector<DueRow>> Query(const db::Pool& pool, std::string_view name, std::string_view sql,
                                        const db::Params& params) {
  db::Pool p = pool;
  auto rows = p.Exec(sql, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<DueRow> out;
  out.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    if (row.Text("ok") != "t") {
      logger::Printf("{}: {} {} left out: its date {} does not read", name, row.Text("object"), row.Text("id"),
                     row.Text("dt"));
      continue;
    }
    out.push_back(
        DueRow{.Object = row.Text("object"), .Id = Id(row, "id"), .Date = row.Text("dt"), .Other = Id(row, "other")});
  }
  return out;
}

}  // namespace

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
  return Query(h_.pool, "getEndingLotProposals", kEndingLotProposals, db::Args(kFinalLotStates, kFinalProcedureStates));
}

base::Result<> Scheduler::Fire(std::string_view event, const std::vector<DueRow>& rows, bool contract) const {
  if (rows.empty()) return {};
  std::random_device rd;
  const std::string run = fmt::format("scheduled:{:08x}{:08x}", rd(), rd());
  const std::string user = record::MarshalString(SystemUser());
  db::Pool pool = h_.pool;
  auto written = pool.Transaction([&](db::Conn& conn) -> base::Result<> {
    for (std::size_t start = 0; start < rows.size(); start += kOutboxChunk) {
      nlohmann::json keys = nlohmann::json::array(), payloads = nlohmann::json::array();
      for (std::size_t i = start; i < rows.size() && i < start + kOutboxChunk; ++i) {
        const DueRow& row = rows[i];
        lib::business_events::Event e{.Object = row.Object, .ObjectId = row.Id, .BusinessEvent = std::string(event)};
        e.EventData.emplace();
        (*e.EventData)["dt"] = row.Date;
        if (contract) (*e.EventData)["contract_id"] = row.Other;
        e.User.text = user;
        auto payload = record::Marshal(e);
        if (!payload) return std::unexpected(payload.error());
        keys.push_back(components::integration::OutboxKey(e, run));
        payloads.push_back(*payload);
      }
      auto done = conn.Exec(
          "INSERT INTO integration.outbox (event_key, queue, payload)"
          " SELECT k, $1, p FROM jsonb_array_elements_text($2::jsonb) WITH ORDINALITY AS K(k, n)"
          " JOIN jsonb_array_elements_text($3::jsonb) WITH ORDINALITY AS P(p, n) USING (n)"
          " ON CONFLICT (event_key) DO NOTHING",
          db::Args(h_.events_queue, keys.dump(), payloads.dump()));
      if (!done) return std::unexpected(done.error());
    }
    return {};
  });
  if (!written) return written;
  if (h_.events_committed) h_.events_committed();
  return {};
}

void Scheduler::fireBusinessEvents() const {
  // The three queries and their events are independent: each runs on a connection of its own,
  // the stages and the contracts beside the procedures.
  auto stages = std::async(std::launch::async, [this] {
    if (auto rows = getUpcomingContractFulfilments(); !rows) {
      logger::Printf("Error getUpcomingContractFulfilments {}", rows.error().Text());
    } else if (auto fired = Fire("event_scheduled_contract_fulfilment", *rows, true); !fired) {
      logger::Printf("Error firing event_scheduled_contract_fulfilment {}", fired.error().Text());
    }
  });
  auto contracts = std::async(std::launch::async, [this] {
    if (auto rows = getUpcomingContracts(); !rows) {
      logger::Printf("Error getUpcomingContracts {}", rows.error().Text());
    } else if (auto fired = Fire("event_scheduled_contract_upcoming", *rows, true); !fired) {
      logger::Printf("Error firing event_scheduled_contract_upcoming {}", fired.error().Text());
    }
  });
  if (auto rows = getUpcomingProcedures(); !rows) {
    logger::Printf("Error getUpcomingProcedures {}", rows.error().Text());
  } else {
    if (auto fired = Fire("event_scheduled_publish_procedure", *rows, false); !fired)
      logger::Printf("Error firing event_scheduled_publish_procedure {}", fired.error().Text());
    nlohmann::json list = nlohmann::json::array();
    for (const DueRow& r : *rows) list.push_back({{"Object", ""}, {"Id", r.Id}, {"Date", r.Date}, {"UserID", r.Other}});
    if (h_.notifier)
      h_.notifier->Notify(-1, fmt::format("Sent {} upcoming procedures", rows->size()),
                          nlohmann::json::array({std::move(list)}));
  }
  stages.get();
  contracts.get();
}

void Scheduler::fireBusinessEventsH() const {
  auto rows = getEndingLotProposals();
  if (!rows) {
    logger::Printf("Error getEndingLotProposals {}", rows.error().Text());
    return;
  }
  if (auto fired = Fire("event_scheduled_lot_proposal_ended", *rows, false); !fired)
    logger::Printf("Error firing event_scheduled_lot_proposal_ended {}", fired.error().Text());
}

base::Result<> Scheduler::setScheduledAlerts() const {
  db::Pool pool = h_.pool;
  auto rows = pool.Exec(kAlertPositions);
  if (!rows) return std::unexpected(rows.error());
  struct Alert {
    std::string id, user_id, number, subject, link;
  };
  auto meta = [](const Alert& a) {
    return nlohmann::json{{"number", a.number}, {"tender_object", a.subject}, {"link", a.link}}.dump();
  };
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
  // A statement per chunk rather than per alert; a chunk that fails is written again alert by
  // alert, so that the alerts before the failing one stay and the failing one is named.
  std::vector<Alert> chunk;
  auto flush = [&]() -> base::Result<> {
    if (chunk.empty()) return {};
    nlohmann::json ids = nlohmann::json::array(), metas = nlohmann::json::array();
    for (const Alert& a : chunk) {
      ids.push_back(a.id);
      metas.push_back(meta(a));
    }
    auto written = pool.Exec(
        "SELECT count(personal_tasks.create_new_alert($1, $2, I.id::bigint, M.meta))"
        " FROM jsonb_array_elements_text($3::jsonb) WITH ORDINALITY AS I(id, n)"
        " JOIN jsonb_array_elements_text($4::jsonb) WITH ORDINALITY AS M(meta, n) USING (n)",
        db::Args("must_start_procedure_in_90d", "gpz_item", ids.dump(), metas.dump()));
    if (!written) {
      for (const Alert& a : chunk)
        if (auto done = one(a); !done) return done;
    }
    chunk.clear();
    return {};
  };
  for (const db::Row& row : *rows) {
    const std::string id = row.Text("id");
    if (row.Text("ok") != "t") {
      logger::Printf("setScheduledAlerts: gpz_item {} left out: its date {} does not read", id, row.Text("dt"));
      continue;
    }
    if (!h_.ids) return base::Fail(base::Code::kUnavailable, "scheduler: no id scrambler");
    chunk.push_back(Alert{.id = id,
                          .user_id = row.Text("user_id"),
                          .number = row.Text("number"),
                          .subject = row.Text("subject"),
                          .link = "/gpz/edit_item/" + h_.ids->EncryptURLUint(Id(row, "id")) + "/"});
    if (chunk.size() == kAlertChunk)
      if (auto done = flush(); !done) return done;
  }
  return flush();
}

base::Result<> Scheduler::SetTasksAndAlerts(const Job&) const {
  fireBusinessEvents();
  return setScheduledAlerts();
}

base::Result<> Scheduler::SetTasksAndAlertsHourly(const Job&) const {
  fireBusinessEventsH();
  return {};
}

}  // namespace services::counters::scheduler
