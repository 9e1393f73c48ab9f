/*
 * Asks the bridge for the status of documents sent earlier and applies the answers to the
 * database. Claim leases due rows of integration.results, the bridge is called outside any
 * transaction, and Commit applies one version per transaction: UpdateLog tells whether the answer
 * is new, then the document is written, an event may be queued in the outbox and event-log entries
 * are collected. Release and ReleaseRest hand the leased rows back. The Kind tables carry the SQL
 * and labels in which the document types differ, while PollEis, PollPlatform and ObjectStatusGpz
 * run the loops.
 */
#include "components/integration/polls.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_messages/response/readable_states.h"
#include "bridge_messages/sb_ast/tender/readable_states.h"
#include "components/integration/outbox.h"
#include "lib/business_events/event.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace components::integration {

namespace tender = bridge_messages::sb_ast::tender;
using bridge_messages::response::Version;

// The label of the changed row: its first letter is the Latin capital C.
constexpr std::string_view kStatusLabel = "Cтатус интеграции";
constexpr std::string_view kPublishedEIS = "Документ опубликован в ЕИС";
constexpr std::string_view kCheckEIS = "Проверка статусов в ЕИС";
constexpr std::string_view kPublishedETP = "Документ опубликован на ЭТП";
constexpr std::string_view kCheckETP = "Проверка статусов ЭТП";
constexpr std::string_view kNotANumber = "Cannot fire event, item id is not a number";

// One leased log row with what the poll needs from its owner. CurrentState is the document's state
// at the moment of the claim and is not refreshed while the versions are applied.
struct Polls::PPET {
  std::uint64_t ID = 0;
  std::uint64_t EntityId = 0;
  Token token;  // never printed
  std::uint64_t Sys = 0;
  ObjectStatus CurrentState = 0;
  lib::sql::Date SentAt;
  std::uint64_t ContractId = 0;
  // next_poll_at in microseconds; Claim sorts by it.
  std::int64_t due = 0;
  std::int64_t claim = 0;  // the lease's end as claimed, in microseconds: the claim's mark
};

// What differs between document types. Claim splices the SQL pieces into its statement as text, so
// they rely on the aliases R and S used there, and extra has to begin with AND. The views point at
// literals and constants, which outlive the polls.
struct Polls::Kind {
  std::string_view entity;
  // The selection's joins from R (the log row) to the owner and S (its organisation's unit).
  std::string_view joins;
  // Left empty, this and contract are selected as 0.
  std::string_view current;   // the document's state at selection
  std::string_view contract;  // the closing document's contract
  std::string_view extra;     // more conditions
  base::Result<Versions> (Bridge::*status)(const Token&, std::uint64_t) const = nullptr;
  std::string_view status_error;  // printed before a failed bridge call's error
  // Left empty, the previous state is not read and counts as 0.
  std::string_view present;       // $1 document id -> s
  std::string_view write;         // $1 id, $2 state, $3 url
  bool respect_current = true;    // a document published at selection is left alone
  bool match_system = false;      // updates match the row's foreign system too
  std::string_view event_object;
  std::string_view event_first_name;
  std::uint64_t event_organization = 0;
  std::string_view log_object;
  std::vector<std::string> tags;
  std::string_view published;
  std::string_view check;
  bool entry_every_change = false;  // closing documents: every changed version, no last value
};

namespace {

// A state the table does not know gives an empty label, not a failure.
std::string Label(ObjectStatus s, bool platform) {
  const auto& table = platform ? tender::ReadableStates() : bridge_messages::response::ReadableStates();
  auto it = table.find(s);
  return it == table.end() ? std::string() : it->second;
}

// A PostgreSQL array literal of integers.
template <class Int>
std::string IdArray(const std::vector<Int>& ids) {
  // Ids 1, 2 and 3 become "{1,2,3}". An empty list becomes "{}", which PostgreSQL reads as an
  // array without elements, so = ANY matches nothing.
  return fmt::format("{{{}}}", fmt::join(ids, ","));
}

// A claim's mark: its lease's end in microseconds, read back when the claim is made and matched
// when the row is given back, so that a run that outlived its lease, whose row another run has
// claimed since, gives back nothing.
constexpr std::string_view kClaimMark = "(extract(epoch FROM claimed_until) * 1000000)::bigint";

// A column that cannot be read as a number counts as 0, as in Int below.
std::uint64_t Uint(const db::Row& row, std::string_view column) {
  std::uint64_t out = 0;
  if (!lib::sql::Column(row[column], out)) return 0;
  return out;
}

std::int64_t Int(const db::Row& row, std::string_view column) {
  std::int64_t out = 0;
  if (!lib::sql::Column(row[column], out)) return 0;
  return out;
}

lib::auth::User EventUser(std::string_view first_name, std::uint64_t organization) {
  lib::auth::User u;
  u.UserLastname = "TOLM";
  u.UserFirstname = std::string(first_name);
  u.OrganizationID = organization;
  return u;
}

// Queues the event of an answer in the poll's transaction; whether it is new (one per request).
template <class Answer>
base::Result<bool> QueueEvent(db::Conn& conn, std::string_view queue, std::string_view object, std::uint64_t id,
                              std::string_view event, std::string_view url, std::string_view request,
                              const Answer& answer, const lib::auth::User& user) {
  lib::business_events::Event e;
  e.Object = std::string(object);
  e.ObjectId = id;
  e.BusinessEvent = std::string(event);
  std::map<std::string, nlohmann::json> data;
  data["eisUrl"] = std::string(url);
  data["requestId"] = std::string(request);
  // The answer is marshalled and parsed again so that it sits in the event as nested JSON and not
  // as a quoted string.
  data["response"] = nlohmann::json::parse(record::MarshalString(answer));
  e.EventData = std::move(data);
  e.SetUser(user);
  // The request id becomes the last part of the outbox key, so queuing the same event of the same
  // object and request again returns false.
  return Enqueue(conn, queue, e, request);
}

// The answer of a version as the log stores it, and its violations.
struct Stored {
  std::string answer;
  std::string violations;
};

// The texts for response_message and object_contents. Without violations the second is the JSON
// value null, not an SQL NULL.
Stored StoredOf(const Version& v) {
  ErrRespMessage a{
      .Number = v.Number, .Request = v.Request, .Status = v.Status, .Url = v.Url, .Violations = v.Violations};
  return {record::MarshalString(a), v.Violations.empty() ? std::string("null") : record::MarshalString(v.Violations)};
}

// Updates the log rows of the object that carry the version's request id; whether any row
// changed. A version without a request id names no row.
base::Result<bool> UpdateLog(db::Conn& conn, const Version& v, std::string_view entity, std::uint64_t entity_id,
                             std::optional<std::uint64_t> system) {
  if (v.Request.empty()) return false;
  const Stored s = StoredOf(v);
  // The IS DISTINCT FROM condition makes a repeated answer change 0 rows, and callers take the
  // resulting false as "already applied" and skip the document, the event and the entry. It also
  // compares NULL columns correctly, which <> would not. Without a system, rows of any foreign
  // system match.
  auto done = conn.Exec(
      "UPDATE integration.results SET obj_state = $1, response_message = $2::jsonb, object_contents = $3::jsonb,"
      " response_at = now() WHERE bridge_message_id = $4 AND entity = $5 AND entity_id = $6"
      " AND ($7::integer IS NULL OR foreign_system = $7)"
      " AND (obj_state, response_message, object_contents) IS DISTINCT FROM ($1, $2::jsonb, $3::jsonb)",
      db::Args(v.Status, s.answer, s.violations, v.Request, entity, entity_id, system));
  if (!done) return std::unexpected(done.error());
  return done->Affected() > 0;
}

}  // namespace

Polls::Polls(Handles handles, PollOptions options) : h_(std::move(handles)), options_(std::move(options)) {}

// The first failure waits backoff_first, and each further one doubles it up to backoff_most. With
// 60 s and 600 s, failures 1, 2, 4 and 5 give 60, 120, 480 and 600 s. Release computes the same
// series in SQL.
std::chrono::seconds Polls::Backoff(const PollOptions& options, std::uint64_t failures) {
  auto wait = options.backoff_first;
  for (std::uint64_t i = 1; i < failures && wait < options.backoff_most; ++i) wait *= 2;
  return std::min(wait, options.backoff_most);
}

namespace {

// Claims the due pending rows of a kind: the selection with its token and states.
base::Result<std::vector<Polls::PPET>> Claim(db::Pool& pool, const Polls::Kind& k, const PollOptions& o,
                                             std::uint64_t only_id) {
  // The inner selection locks due rows and skips those another run has locked, so parallel runs
  // get different rows. Its locks end with the statement, so claimed_until keeps the rows taken
  // while the bridge is called; a lease that has run out makes a row claimable again. An only_id
  // of 0 puts no limit on the document. Rows without a bridge token, or with a send plan but no
  // message id yet, are passed over.
  const std::string sql = fmt::format(
      "WITH due AS ("
      " SELECT R.id, S.bridge_token AS token, {} AS current_state, {} AS contract_id"
      " FROM integration.results R {}"
      " WHERE R.entity = $1 AND R.obj_state IN (1, 3) AND R.next_poll_at <= now()"
      " AND (R.claimed_until IS NULL OR R.claimed_until < now()) AND coalesce(S.bridge_token, '') <> ''"
      " AND NOT (R.bridge_message_id = '' AND R.send_plan IS NOT NULL)"
      " AND ($4::bigint = 0 OR R.entity_id = $4) {}"
      " ORDER BY R.next_poll_at, R.id LIMIT $2 FOR UPDATE OF R SKIP LOCKED)"
      " UPDATE integration.results R SET claimed_until = now() + make_interval(secs => $3) FROM due"
      " WHERE R.id = due.id RETURNING R.id, R.entity_id, R.foreign_system, R.sent_at, due.token,"
      " due.current_state, due.contract_id, (extract(epoch FROM R.next_poll_at) * 1000000)::bigint AS due_at,"
      " {} AS claim",
      k.current.empty() ? "0" : k.current, k.contract.empty() ? "0" : k.contract, k.joins, k.extra, kClaimMark);
  auto rows = pool.Exec(sql, db::Args(k.entity, o.batch, o.lease.count(), only_id));
  if (!rows) return std::unexpected(rows.error());
  std::vector<Polls::PPET> out;
  for (const db::Row& row : *rows) {
    Polls::PPET p{.ID = Uint(row, "id"),
                  .EntityId = Uint(row, "entity_id"),
                  .token = row.Text("token"),
                  .Sys = Uint(row, "foreign_system"),
                  .CurrentState = Int(row, "current_state"),
                  .ContractId = Uint(row, "contract_id"),
                  .due = Int(row, "due_at"),
                  .claim = Int(row, "claim")};
    if (auto read = p.SentAt.ScanTime(row["sent_at"]); !read) return std::unexpected(read.error());
    out.push_back(std::move(p));
  }
  // UPDATE ... RETURNING promises no order, so the longest due rows are put first again here, with
  // the id deciding ties.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.due != b.due ? a.due < b.due : a.ID < b.ID; });
  return out;
}

// Gives a row back: polled, it goes to the end of the queue; failed, it waits.
void Release(db::Pool& pool, const Polls::PPET& row, bool failed, const PollOptions& o) {
  // Both statements compare the mark with the lease as it was before the update; when another run
  // holds the row, they change nothing. For a failed row, poll_failures on the right is the count
  // before the increment: with a first wait of 60 s, a count of 0 gives 60 s and 3 gives 480 s, up
  // to backoff_most. The exponent stops at 30 to keep the product in range.
  auto done = failed ? pool.Exec(fmt::format("UPDATE integration.results SET claimed_until = NULL,"
                                             " poll_failures = poll_failures + 1, next_poll_at = now() +"
                                             " make_interval(secs => least($2::bigint, $3::bigint *"
                                             " power(2, least(poll_failures, 30))::bigint)) WHERE id = $1 AND {} = $4",
                                             kClaimMark),
                                 db::Args(row.ID, o.backoff_most.count(), o.backoff_first.count(), row.claim))
                     : pool.Exec(fmt::format("UPDATE integration.results SET claimed_until = NULL, poll_failures = 0,"
                                             " next_poll_at = now() WHERE id = $1 AND {} = $2",
                                             kClaimMark),
                                 db::Args(row.ID, row.claim));
  // A failed release is only logged: the row becomes claimable again when its lease ends.
  if (!done) logger::Printf("integration: releasing row {} failed: {}", row.ID, done.error().Text());
}

// Gives back the rows from index `from` on that were not polled. Their next_poll_at and
// poll_failures stay as they were, so they keep their place in the queue.
void ReleaseRest(db::Pool& pool, const std::vector<Polls::PPET>& rows, std::size_t from) {
  std::vector<std::uint64_t> ids;
  std::vector<std::int64_t> claims;
  for (std::size_t i = from; i < rows.size(); ++i) {
    ids.push_back(rows[i].ID);
    claims.push_back(rows[i].claim);
  }
  // Nothing is left when the run stopped at its last row.
  if (ids.empty()) return;
  // unnest pairs the two arrays by position, so each id is checked against its own claim. The mark
  // names claimed_until without an alias, so c must not have a column of that name.
  auto done = pool.Exec(fmt::format("UPDATE integration.results R SET claimed_until = NULL"
                                    " FROM unnest($1::bigint[], $2::bigint[]) AS c(id, claim)"
                                    " WHERE R.id = c.id AND {} = c.claim",
                                    kClaimMark),
                        db::Args(IdArray(ids), IdArray(claims)));
  if (!done) logger::Printf("integration: releasing rows failed: {}", done.error().Text());
}

// An event-log entry held in memory until its transaction has committed.
struct Entry {
  std::string object;
  std::uint64_t id = 0;
  std::string comment;
  std::vector<std::string> tags;
  lib::event_log::Rows rows;
  std::optional<lib::sql::Date> pointer;
};

// Without a store nothing is logged. Failures are printed and not returned, since the status is
// already committed when this runs.
void Write(event_log::Store* log, const lib::auth::User& user, const std::vector<Entry>& entries) {
  if (log == nullptr) return;
  for (const Entry& e : entries) {
    // These failures do not fail the poll; the line keeps them visible.
    if (auto added = log->LogAdd(user.OrganizationID, user.UserID, "action", e.object, e.id, e.comment, e.tags, e.rows);
        !added)
      logger::Printf("integration: event log: {}", added.error().Text());
    if (e.pointer)
      if (auto p = log->AddPointer(e.object, e.id, e.comment, *e.pointer); !p)
        logger::Printf("integration: event log pointer: {}", p.error().Text());
  }
}

// The entry of a status that changed: published, it points at the sending; otherwise it is the
// check, with the new status's label and `last`.
Entry StatusEntry(Entry e, ObjectStatus status, bool platform, std::string_view published, std::string_view check,
                  const lib::sql::Date& sent_at, std::string last) {
  // A published status gets no rows, only the pointer to the sending time. Any other status gets
  // one row with the label, the new value and the last one.
  if (status == kPublished) {
    e.comment = std::string(published);
    e.pointer = sent_at;
  } else {
    e.comment = std::string(check);
    e.rows = {{std::string(kStatusLabel), Label(status, platform), std::move(last)}};
  }
  return e;
}

// One answer in one transaction: body(conn, entries) writes and adds its event-log entries and
// says whether it queued an event. After the commit the relay is woken and the entries written.
template <class Body>
base::Result<> Commit(const Polls::Handles& h, const lib::auth::User& user, Body&& body) {
  std::vector<Entry> entries;
  db::Pool pool = h.pool;
  auto fired = pool.Transaction([&](db::Conn& conn) -> base::Result<bool> {
    // Each run of the body starts from an empty list, so entries of an attempt that did not commit
    // are not written.
    entries.clear();
    return body(conn, entries);
  });
  if (!fired) return std::unexpected(fired.error());
  // The relay reads through its own transaction and could not see the event before the commit. The
  // callback may be unset; the relay then finds the event after its idle wait.
  if (*fired && h.events_committed) h.events_committed();
  Write(h.log.get(), user, entries);
  return {};
}

}  // namespace

// Polls one EIS row and applies the returned versions in order. bridge_failed lets the caller tell
// a failed call, which backs the row off, from a failed write. When a version fails, the earlier
// ones stay committed, and the next poll skips them because UpdateLog finds no change.
base::Result<> Polls::EisRow(const Kind& k, const lib::auth::User& user, const PPET& row, bool& bridge_failed) const {
  bridge_failed = false;
  // k.status is a pointer to a Bridge member function and must be set for any kind that comes
  // here.
  auto versions = ((*h_.bridge).*(k.status))(row.token, row.EntityId);
  if (!versions) {
    logger::Printf("{}{}", k.status_error, versions.error().Text());
    bridge_failed = true;
    return std::unexpected(versions.error());
  }
  // Closing documents are logged under their contract, while events and updates keep the closing
  // document's own id.
  const std::uint64_t doc = k.entry_every_change ? row.ContractId : row.EntityId;
  for (const Version& v : *versions) {
    auto applied = Commit(h_, user, [&](db::Conn& conn, std::vector<Entry>& entries) -> base::Result<bool> {
      bool fired = false;
      auto changed = UpdateLog(conn, v, k.entity, row.EntityId, k.match_system ? std::optional(row.Sys) : std::nullopt);
      if (!changed) return std::unexpected(changed.error());
      if (!*changed) return false;  // this version was applied before
      // The state has to be read before the write below, or the entry would compare the new status
      // with itself. If the read fails, present stays 0.
      ObjectStatus present = 0;
      if (!k.present.empty()) {
        auto read = lib::sql::One(conn.Exec(k.present, db::Args(row.EntityId)));
        if (read) {
          present = Int(*read, "s");
        } else {
          logger::Printf("fetch eis_integration_status failed, err: {}", read.error().Text());
        }
      }
      // The check uses the state from the claim, not the one just read. A document that was
      // unpublished at the claim therefore takes all versions of this answer, even those after a
      // published one. A document left alone still has its log row updated.
      if (!k.respect_current || row.CurrentState != kPublished) {
        if (auto w = conn.Exec(k.write, db::Args(row.EntityId, v.Status, v.Url)); !w) return std::unexpected(w.error());
        // The event goes out only together with a written document, in the same transaction.
        if (v.Status == kPublished) {
          auto queued = QueueEvent(conn, options_.events_queue, k.event_object, row.EntityId, "document_published_oos",
                                   v.Url, v.Request, v, EventUser(k.event_first_name, k.event_organization));
          if (!queued) return std::unexpected(queued.error());
          fired = *queued;
        }
      }
      // A document whose state already equals the version's status gets no entry, except for
      // closing documents, which get one for each changed version.
      if (k.entry_every_change || present != v.Status)
        entries.push_back(StatusEntry({.object = std::string(k.log_object), .id = doc, .tags = k.tags}, v.Status, false,
                                      k.published, k.check, row.SentAt,
                                      k.entry_every_change ? std::string() : Label(present, false)));
      return fired;
    });
    if (!applied) return applied;
  }
  return {};
}

// Polls the claimed rows one after another; the first failure ends the run and is returned. An
// only_id of 0 polls any due document of the kind.
base::Result<> Polls::PollEis(const Kind& k, const lib::auth::User& user, std::uint64_t only_id) const {
  db::Pool pool = h_.pool;
  auto rows = Claim(pool, k, options_, only_id);
  if (!rows) return std::unexpected(rows.error());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    bool bridge_failed = false;
    if (auto one = EisRow(k, user, (*rows)[i], bridge_failed); !one) {
      // After a failed bridge call the row waits longer. After a failed write it is released like
      // a polled row and is due at once. The rows behind it go back untouched.
      Release(pool, (*rows)[i], bridge_failed, options_);
      ReleaseRest(pool, *rows, i + 1);
      return one;
    }
    Release(pool, (*rows)[i], false, options_);
  }
  return {};
}

namespace {

// Claims rows of two foreign systems, which PollPlatform then splits between EisRow and the
// platform's callback. match_system keeps an EIS answer from updating a log row of the other
// system. The table is built on the first call and shared from then on.
const Polls::Kind& ProcedureKind() {
  static const Polls::Kind k{
      .entity = "procedure",
      .joins =
          " JOIN procedure_1.procedures P ON P.id = R.entity_id"
          " JOIN subdivisions.subdivisions S ON S.subdivision_id = P.organization_id",
      .current = "P.eis_integration_status",
      .extra = " AND R.foreign_system IN (1, 2)",
      .status = &Bridge::GetPurchaseStatus,
      .status_error = "client.Bridge.GetPurchaseStatus: ",
      .present = "SELECT eis_integration_status AS s FROM procedure_1.procedures WHERE id = $1",
      .write =
          "UPDATE procedure_1.procedures SET eis_integration_status = $2, eis_url = $3,"
          " eis_integration_dt = now() WHERE id = $1",
      .match_system = true,
      .event_object = "procedure",
      .event_first_name = "Запрос статуса публикации",
      .event_organization = 1,
      .log_object = "procedure",
      .tags = {"ИнтеграцияЕИС"},
      .published = kPublishedEIS,
      .check = kCheckEIS,
  };
  return k;
}

// A protocol's container belongs either to a procedure or to one of its lots. The LEFT JOIN keeps
// containers that belong directly to a procedure and so have no lot, and CASE takes the procedure
// id from the object or from the lot. The organisation, and with it the token, comes from that
// procedure.
constexpr std::string_view kProtocolJoins =
    " JOIN document_containers.documents D ON D.id = R.entity_id"
    " JOIN objects.object O ON O.object_id = D.object_id AND O.object_name IN ('procedure', 'procedure_lot')"
    " LEFT JOIN procedure_1.lots L ON O.object_name = 'procedure_lot' AND L.id = O.object_value"
    " JOIN procedure_1.procedures P ON P.id = CASE WHEN O.object_name = 'procedure' THEN O.object_value"
    "   ELSE L.procedure_id END"
    " JOIN subdivisions.subdivisions S ON S.subdivision_id = P.organization_id";

// The status lives inside a JSON column. A missing or non-numeric value counts as 0, and the step
// through numeric and trunc accepts 5.0 as 5, where a direct cast of that text to bigint would
// fail.
constexpr std::string_view kDocumentStatus =
    "CASE WHEN jsonb_typeof(D.eis_integration -> 'Status') = 'number'"
    " THEN trunc((D.eis_integration ->> 'Status')::numeric)::bigint ELSE 0 END";

// `present` repeats the status expression without the alias D, because it reads the table on its
// own. `write` replaces the whole JSON object, so keys other than the four listed are dropped.
const Polls::Kind& ProtocolKind() {
  static const Polls::Kind k{
      .entity = "protocol",
      .joins = kProtocolJoins,
      .current = kDocumentStatus,
      .extra = " AND R.foreign_system IN (1, 2)",
      .status = &Bridge::GetProtocolStatus,
      .present =
          "SELECT CASE WHEN jsonb_typeof(eis_integration -> 'Status') = 'number'"
          " THEN trunc((eis_integration ->> 'Status')::numeric)::bigint ELSE 0 END AS s"
          " FROM document_containers.documents WHERE id = $1",
      .write =
          "UPDATE document_containers.documents SET eis_integration = jsonb_build_object('Status', $2::bigint,"
          " 'Url', $3::text, 'Dt', now(), 'StatusW', '') WHERE id = $1",
      .event_object = "doc_container",
      .event_first_name = "Запрос статуса публикации протокола",
      .log_object = "doc_container",
      .tags = {"ИнтеграцияЕИС", "КонтейнерыДокументов"},
      .published = kPublishedEIS,
      .check = kCheckEIS,
  };
  return k;
}

// Rows without a bridge message id are not claimed, since UpdateLog matches answers by that id.
const Polls::Kind& ContractKind() {
  static const Polls::Kind k{
      .entity = "contract",
      .joins =
          " JOIN contracts.contracts C ON C.contracts_id = R.entity_id"
          " JOIN subdivisions.subdivisions S ON S.subdivision_id = C.organization_id",
      .current = "C.eis_integration_status",
      .extra = " AND R.bridge_message_id <> ''",
      .status = &Bridge::GetContractStatus,
      .status_error = "client.Bridge.GetContractStatus",
      .present = "SELECT eis_integration_status AS s FROM contracts.contracts WHERE contracts_id = $1",
      .write =
          "UPDATE contracts.contracts SET eis_integration_status = $2, eis_url = $3, eis_integration_dt = now()"
          " WHERE contracts_id = $1",
      .event_object = "contract",
      .event_first_name = "Запрос статуса публикации",
      .log_object = "contract",
      .tags = {"ИнтеграцияЕИС"},
      .published = kPublishedEIS,
      .check = kCheckEIS,
  };
  return k;
}

// With neither current nor present set, the earlier state counts as 0, and respect_current = false
// lets a later version overwrite a published one. contract supplies the id under which EisRow logs
// the entries.
const Polls::Kind& ClDocKind() {
  static const Polls::Kind k{
      .entity = "contract_cl_doc",
      .joins =
          " JOIN contracts.cl_docs CD ON CD.id = R.entity_id"
          " JOIN contracts.contracts C ON C.contracts_id = CD.contracts_id"
          " JOIN subdivisions.subdivisions S ON S.subdivision_id = C.organization_id",
      .contract = "CD.contracts_id",
      .status = &Bridge::GetContractClDocsStatus,
      .write =
          "UPDATE contracts.cl_docs SET eis_integration_status = $2, eis_url = $3, eis_integration_dt = now()"
          " WHERE id = $1",
      .respect_current = false,
      .event_object = "contract_fulfilment",
      .event_first_name = "Запрос статуса публикации",
      .log_object = "contract",
      .tags = {"ИнтеграцияЕИС", "ЗакрывающиеДокументы"},
      .published = "Сведения о закрывающих документах опубликованы в ЕИС",
      .check = "Проверка статусов закрывающих документов в ЕИС",
      .entry_every_change = true,
  };
  return k;
}

}  // namespace

base::Result<> Polls::ObjectStatusContracts(const lib::auth::User& user) const {
  auto done = PollEis(ContractKind(), user, 0);
  if (!done) logger::Printf("Get pending requests error {}", done.error().Text());
  return done;
}

base::Result<> Polls::ObjectStatusContractsClDocs(std::uint64_t cl_doc_id, const lib::auth::User& user) const {
  // Claim reads 0 as "no filter", so an id of 0 would poll the closing documents of all contracts.
  if (cl_doc_id == 0) return base::Fail(base::Code::kInvalid, "closing document id 0");
  return PollEis(ClDocKind(), user, cl_doc_id);
}

base::Result<> Polls::ObjectStatusContractsClDocsAll(const lib::auth::User& user) const {
  // Each closing document goes on its own; one failing does not stop the others.
  db::Pool pool = h_.pool;
  // This only lists candidate ids, at most one batch, and leases nothing. The claim happens in the
  // call for each document, which finds no rows and succeeds if another run took them meanwhile.
  auto ids = pool.Exec(
      "SELECT DISTINCT R.entity_id FROM integration.results R JOIN contracts.cl_docs CD ON CD.id = R.entity_id"
      " JOIN contracts.contracts C ON C.contracts_id = CD.contracts_id"
      " JOIN subdivisions.subdivisions S ON S.subdivision_id = C.organization_id"
      " WHERE R.entity = 'contract_cl_doc' AND R.obj_state IN (1, 3) AND R.next_poll_at <= now()"
      " AND coalesce(S.bridge_token, '') <> '' ORDER BY 1 LIMIT $1",
      db::Args(options_.batch));
  if (!ids) return std::unexpected(ids.error());
  // Failures are logged and the loop goes on, so the result reports only a failure of the
  // selection above.
  for (const db::Row& row : *ids)
    if (auto one = ObjectStatusContractsClDocs(Uint(row, "entity_id"), user); !one) logger::Print(one.error().Text());
  return {};
}

namespace {

// The ids of a stored plan message's "Items": numbers kept, anything else logged and left out.
std::vector<std::uint64_t> ItemIds(const nlohmann::json& items) {
  std::vector<std::uint64_t> out;
  // A missing, null or empty list gives one log line and no ids.
  if (!items.is_array() || items.empty()) {
    logger::Printf("{} {}", kNotANumber, "");
    return out;
  }
  for (const auto& item : items) {
    // An element that is not an object, or has no "Id", becomes null and is logged below.
    const nlohmann::json id = item.is_object() ? item.value("Id", nlohmann::json()) : nlohmann::json();
    std::uint64_t n = 0;
    bool ok = false;
    // This test has to come before is_number_integer, which is true for unsigned numbers as well.
    // The parser stores non-negative integers as unsigned, so a negative one ends in the next
    // branch.
    if (id.is_number_unsigned()) {
      n = id.get<std::uint64_t>();
      ok = true;
    } else if (id.is_number_integer()) {
      ok = false;
    } else if (id.is_number_float()) {
      const double d = id.get<double>();
      // The range is checked before the cast, because converting a double outside the target's
      // range is undefined. 12.0 is kept as 12, while 12.5 does not survive the round trip and is
      // refused.
      ok = d >= 0 && d < 9.2e18 && d == static_cast<double>(static_cast<std::uint64_t>(d));
      n = ok ? static_cast<std::uint64_t>(d) : 0;
    } else if (id.is_string()) {
      const auto& s = id.get_ref<const std::string&>();
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      // The whole text must be digits: "42" gives 42, while "42a" stops early and "-1" does not
      // parse as unsigned. The upper limit is the largest bigint, the type the ids are cast to in
      // SQL.
      ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() && n <= 9'223'372'036'854'775'807ULL;
    }
    // Zero is refused like a value that is not a number. Order and duplicates of the accepted ids
    // are kept.
    if (ok && n > 0) {
      out.push_back(n);
    } else {
      logger::Printf("{} {}", kNotANumber, id.dump());
    }
  }
  return out;
}

}  // namespace

// Polls procurement plans, where one answer concerns several positions of a plan. It has its own
// loop because rows are grouped by plan and statuses are written to gpz_items and not to a single
// document.
base::Result<> Polls::ObjectStatusGpz(const lib::auth::User& user) const {
  // Just enough of a Kind for Claim; the status call and the writes are spelled out below.
  static const Kind plan{
      .entity = "gpz_eis",
      .joins =
          " JOIN gpz.gpz G ON G.id = R.entity_id JOIN subdivisions.subdivisions S"
          " ON S.subdivision_id = G.organization_id",
  };
  db::Pool pool = h_.pool;
  auto rows = Claim(pool, plan, options_, 0);
  if (!rows) return std::unexpected(rows.error());
  // One bridge call per plan, whatever number of its rows are due.
  std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> plans;
  // Groups row indexes by plan while keeping the due order of first appearance: rows of plans 7,
  // 9, 7 become 7 with {0, 2} and 9 with {1}.
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto it = std::find_if(plans.begin(), plans.end(), [&](const auto& p) { return p.first == (*rows)[i].EntityId; });
    if (it == plans.end()) {
      plans.push_back({(*rows)[i].EntityId, {i}});
    } else {
      it->second.push_back(i);
    }
  }
  // Gives back the rows of all plans from `from` on. With failed_first the rows of that first plan
  // back off; the others keep their due time and failure count.
  auto release = [&](std::size_t from, bool failed_first) {
    for (std::size_t p = from; p < plans.size(); ++p)
      for (std::size_t i : plans[p].second) {
        if (p == from && failed_first) {
          Release(pool, (*rows)[i], true, options_);
        } else {
          ReleaseRest(pool, {(*rows)[i]}, 0);
        }
      }
  };
  for (std::size_t p = 0; p < plans.size(); ++p) {
    // The first row's token and plan id stand for the whole group.
    const PPET& row = (*rows)[plans[p].second.front()];
    logger::Printf("Asking bridge for {} {}", "gpz_eis", row.EntityId);
    const auto started = std::chrono::steady_clock::now();
    auto versions = h_.bridge->GetPurchasePlanStatus(row.token, row.EntityId);
    if (!versions) {
      logger::Print(versions.error().Text());
      release(p, true);
      return std::unexpected(versions.error());
    }
    logger::Printf(
        "Bridge responded with {} in {}ms", record::MarshalString(*versions),
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    for (const Version& v : *versions) {
      auto applied = Commit(h_, user, [&](db::Conn& conn, std::vector<Entry>& entries) -> base::Result<bool> {
        bool fired = false;
        auto changed = UpdateLog(conn, v, "gpz_eis", row.EntityId, std::nullopt);
        if (!changed) return std::unexpected(changed.error());
        if (!*changed) return false;
        // The answer names a request, not positions, so the positions are taken from the message
        // sent under that request id. If several rows carry it, the newest is used.
        auto message = lib::sql::One(conn.Exec(
            "SELECT request_message -> 'Items' AS items, sent_at FROM integration.results WHERE entity = 'gpz_eis'"
            " AND entity_id = $1 AND bridge_message_id = $2 ORDER BY id DESC LIMIT 1",
            db::Args(row.EntityId, v.Request)));
        if (!message) {
          logger::Printf("Error getting bridge request id, skipping {} {}", v.Request, message.error().Text());
          // Returning false is not an error, so the log update above is still committed, without
          // any change to positions.
          return false;
        }
        lib::sql::Date sent_at;
        (void)sent_at.ScanTime((*message)["sent_at"]);
        // Parsing runs without exceptions: broken JSON gives a discarded value, which ItemIds
        // treats like a missing list.
        const auto items =
            nlohmann::json::parse(message->Text("items").empty() ? "null" : message->Text("items"), nullptr, false);
        const std::vector<std::uint64_t> ids = ItemIds(items);
        // Only positions of the polled plan: the ids come from a stored message whose mapping
        // may name any number.
        auto earlier = conn.Exec(
            "SELECT id, eis_integration_status FROM gpz.gpz_items WHERE id = ANY($1::bigint[]) AND gpz_id = $2",
            db::Args(IdArray(ids), row.EntityId));
        if (!earlier) {
          logger::Printf("Get published items error {} {}", earlier.error().Text(), IdArray(ids));
          return std::unexpected(earlier.error());
        }
        // The states are kept from before the update, because the loop below needs them to see
        // what changed and to name the last value.
        std::map<std::uint64_t, ObjectStatus> before;
        for (const db::Row& r : *earlier) before[Uint(r, "id")] = Int(r, "eis_integration_status");
        // Positions already at status 5 keep their status, url and date.
        auto updated = conn.Exec(
            "UPDATE gpz.gpz_items SET eis_integration_status = $3, eis_url = $4, eis_integration_dt = now()"
            " WHERE id = ANY($1::bigint[]) AND gpz_id = $2 AND eis_integration_status <> 5",
            db::Args(IdArray(ids), row.EntityId, v.Status, v.Url));
        if (!updated) return std::unexpected(updated.error());
        for (std::uint64_t id : ids) {
          auto found = before.find(id);
          // An id that is not a position of this plan gets neither an entry nor an event.
          if (found == before.end()) continue;
          if (found->second != v.Status)
            entries.push_back(StatusEntry({.object = "gpz_item", .id = id, .tags = {"ИнтеграцияЕИС"}}, v.Status, false,
                                          kPublishedEIS, kCheckEIS, sent_at, Label(found->second, false)));
          // The event marks the step to published. A position that was published before queues
          // none, even when a new request reports it again.
          if (v.Status == kPublished && found->second != kPublished) {
            auto queued = QueueEvent(conn, options_.events_queue, "gpz_item", id, "document_published_oos", v.Url,
                                     v.Request, v, EventUser("", 0));
            if (!queued) return std::unexpected(queued.error());
            // One new event among the positions is enough to wake the relay.
            fired = fired || *queued;
          }
        }
        return fired;
      });
      if (!applied) {
        // A failed write does not back off: the rows of this plan and of the plans after it go
        // back with their due times unchanged.
        release(p, false);
        return applied;
      }
    }
    // The plan's answer covered all its rows, so they are released together as polled.
    for (std::size_t i : plans[p].second) Release(pool, (*rows)[i], false, options_);
  }
  return {};
}

namespace {

// The platform's answer as a version of the message log.
template <class Record>
Version PlatformVersion(const Record& r) {
  // Gives a platform answer the shape of a bridge version, so UpdateLog can store it. LastRequest
  // serves as the request id that finds the log row.
  return Version{
      .Number = 1, .Request = r.LastRequest, .Status = r.SyncState, .Url = r.Url, .Violations = {r.LastError}};
}

// What a platform poll prints beside the failures of its bridge calls.
struct PlatformLog {
  bool answer = false;   // every answer as it came
  bool failure = false;  // a failed transaction
};

// A platform row's poll: the bridge's answer, skipped while it carries no state, then applied
// in one transaction by apply(conn, row, version, answer, entries), which writes the document,
// adds its entries and says whether it queued an event.
template <class Answer, class Apply>
auto PlatformAnswer(const Polls::Handles& h, const lib::auth::User& user,
                    base::Result<Answer> (Bridge::*status)(const Token&, std::uint64_t) const, PlatformLog log,
                    Apply apply) {
  // h and user are captured by reference, so the returned callback must not outlive them. The
  // callers pass it straight to PollPlatform, which uses it during the same call.
  return [&h, &user, status, log, apply](const Polls::PPET& row, bool& bridge_failed) -> base::Result<> {
    auto answer = ((*h.bridge).*status)(row.token, row.EntityId);
    if (!answer) {
      logger::Print(answer.error().Text());
      bridge_failed = true;
      return std::unexpected(answer.error());
    }
    if (log.answer) logger::Print(record::MarshalString(*answer));
    // An answer without a state or a request id cannot be matched to a log row. Returning success
    // lets the row be released as polled and asked again later, without a backoff.
    if (answer->SyncState == 0 || answer->LastRequest.empty()) {
      logger::Printf("Got zero integration state for request {} {} Skipping...", answer->LastRequest, row.EntityId);
      return {};
    }
    const Version v = PlatformVersion(*answer);
    auto applied = Commit(h, user, [&](db::Conn& conn, std::vector<Entry>& entries) -> base::Result<bool> {
      return apply(conn, row, v, *answer, entries);
    });
    if (!applied && log.failure) logger::Print(applied.error().Text());
    return applied;
  };
}

}  // namespace

// The loop for kinds whose rows belong to EIS or to a trading platform. Claim takes both sorts
// together, and the first failure ends the run.
base::Result<> Polls::PollPlatform(const Kind& k, const lib::auth::User& user, std::string_view claim_error,
                                   const PlatformRow& platform_row) const {
  db::Pool pool = h_.pool;
  auto rows = Claim(pool, k, options_, 0);
  if (!rows) {
    logger::Printf("{}{}", claim_error, rows.error().Text());
    return std::unexpected(rows.error());
  }
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const PPET& row = (*rows)[i];
    bool bridge_failed = false;
    // The row's foreign system decides who polls it: EIS rows use the kind's own status call and
    // SQL, others the callback given by the caller.
    auto done = row.Sys == kEIS ? EisRow(k, user, row, bridge_failed) : platform_row(row, bridge_failed);
    if (!done) {
      // A failed bridge call backs its row off; a failed write leaves the row for the next run.
      if (row.Sys == kEIS || bridge_failed) {
        Release(pool, row, bridge_failed, options_);
        ReleaseRest(pool, *rows, i + 1);
      } else {
        // Starting at i includes the row that failed, so it keeps its due time and failure count.
        ReleaseRest(pool, *rows, i);
      }
      return done;
    }
    Release(pool, row, false, options_);
  }
  return {};
}

base::Result<> Polls::ObjectStatusProcedures(const lib::auth::User& user) const {
  auto apply = [&](db::Conn& conn, const PPET& row, const Version& v, const tender::SbPurchaseMRO& p,
                   std::vector<Entry>& entries) -> base::Result<bool> {
    bool fired = false;
    // Asks whether the first message of this procedure had already reached state 5 on the
    // platform. It has to run before UpdateLog, which may set that very state: otherwise the first
    // publication would be taken for a later change.
    auto first = conn.Exec(
        "SELECT 1 FROM integration.results WHERE entity = 'procedure' AND entity_id = $1 AND foreign_system = 2"
        " AND obj_state = 5 AND message_version = 1 LIMIT 1",
        db::Args(row.EntityId));
    if (!first) return std::unexpected(first.error());
    const bool change = !first->Empty();
    auto changed = UpdateLog(conn, v, "procedure", row.EntityId, kSBAST);
    if (!changed) return std::unexpected(changed.error());
    if (!*changed) return false;
    // Once the procedure is published, an answer concerns a change to it. It goes to
    // etp_changes_status, the integration status and url of the publication stay, and no event is
    // queued.
    if (change) {
      auto w =
          conn.Exec("UPDATE procedure_1.procedures SET etp_procedure_state = $2, etp_changes_status = $3 WHERE id = $1",
                    db::Args(row.EntityId, p.State, p.SyncState));
      if (!w) return std::unexpected(w.error());
    } else {
      auto w = conn.Exec(
          "UPDATE procedure_1.procedures SET etp_integration_status = $2, etp_url = $3, etp_integration_dt = now(),"
          " etp_procedure_state = $4 WHERE id = $1",
          db::Args(row.EntityId, p.SyncState, p.Url, p.State));
      if (!w) return std::unexpected(w.error());
      // Reached only while the first message was not yet at state 5, so this event reports the
      // procedure's first publication.
      if (p.SyncState == kPublished) {
        auto queued = QueueEvent(conn, options_.events_queue, "procedure", row.EntityId, "document_published_sb_ast",
                                 p.Url, p.LastRequest, p, EventUser("Запрос статуса подписания на площадке", 1));
        if (!queued) return std::unexpected(queued.error());
        fired = *queued;
      }
    }
    // The previous status is not read here, so the last value stays empty. UpdateLog has already
    // ruled out a repeated answer.
    entries.push_back(StatusEntry({.object = "procedure", .id = row.EntityId, .tags = {"ИнтеграцияЭТП"}}, p.SyncState,
                                  true, kPublishedETP, kCheckETP, row.SentAt, ""));
    return fired;
  };
  return PollPlatform(ProcedureKind(), user, "Query error: ",
                      PlatformAnswer(h_, user, &Bridge::GetSBPurchaseStatus, {.failure = true}, apply));
}

// Unlike procedures, protocols have no separate path for later changes: each new answer replaces
// the stored platform status. EIS rows of the same claim go through ProtocolKind's own SQL.
base::Result<> Polls::ObjectStatusProtocols(const lib::auth::User& user) const {
  auto apply = [&](db::Conn& conn, const PPET& row, const Version& v, const tender::SbProtocolMRO& r,
                   std::vector<Entry>& entries) -> base::Result<bool> {
    bool fired = false;
    auto changed = UpdateLog(conn, v, "protocol", row.EntityId, std::nullopt);
    if (!changed) {
      logger::Printf("ObjectStatusProtocols 2 {}", changed.error().Text());
      return std::unexpected(changed.error());
    }
    if (!*changed) return false;
    // Writes the etp_integration column, apart from eis_integration, so the two systems' answers
    // do not overwrite each other.
    auto w = conn.Exec(
        "UPDATE document_containers.documents SET etp_integration = jsonb_build_object('Status', $2::bigint,"
        " 'Url', $3::text, 'Dt', now(), 'StatusW', '') WHERE id = $1",
        db::Args(row.EntityId, r.SyncState, r.Url));
    if (!w) {
      logger::Printf("ObjectStatusProtocols 3 {}", w.error().Text());
      return std::unexpected(w.error());
    }
    // A published answer queues its event in the transaction that stores the status, so neither is
    // kept without the other.
    if (r.SyncState == kPublished) {
      auto queued =
          QueueEvent(conn, options_.events_queue, "doc_container", row.EntityId, "document_published_sb_ast", r.Url,
                     r.LastRequest, r, EventUser("Запрос статуса подписания протокола на площадке", 0));
      if (!queued) return std::unexpected(queued.error());
      fired = *queued;
    }
    entries.push_back(
        StatusEntry({.object = "doc_container", .id = row.EntityId, .tags = {"ИнтеграцияЭТП", "КонтейнерыДокументов"}},
                    r.SyncState, true, kPublishedETP, kCheckETP, row.SentAt, ""));
    return fired;
  };
  return PollPlatform(ProtocolKind(), user, "ObjectStatusProtocols 1 ",
                      PlatformAnswer(h_, user, &Bridge::GetSBProtocolStatus, {.answer = true}, apply));
}

// Asks the platform directly and returns its answer unchanged; no row is leased and nothing is
// written. The procedure must have a log row at state 5 and an organisation with a bridge token,
// otherwise the lookup's error is returned and the bridge is not called.
base::Result<tender::SbPurchaseMRO> Polls::GetSBProposals(std::uint64_t procedure_id) const {
  db::Pool pool = h_.pool;
  auto row = lib::sql::One(pool.Exec(
      "SELECT S.bridge_token AS token FROM integration.results R JOIN procedure_1.procedures P ON P.id = R.entity_id"
      " JOIN subdivisions.subdivisions S ON S.subdivision_id = P.organization_id WHERE R.entity = 'procedure'"
      " AND R.entity_id = $1 AND R.obj_state = 5 AND coalesce(S.bridge_token, '') <> '' ORDER BY R.id LIMIT 1",
      db::Args(procedure_id)));
  if (!row) return std::unexpected(row.error());
  auto p = h_.bridge->GetSBPurchaseStatus(row->Text("token"), procedure_id);
  if (!p) logger::Print(p.error().Text());
  return p;
}

}  // namespace components::integration
