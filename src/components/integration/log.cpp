/*
 * Keeps the message log in integration.results: writers turn a message and its answer into JSON
 * text through Encode before they touch the database, and readers select kColumns and build
 * records through Read. A plain insert leaves the version column out. A versioned insert runs in
 * one transaction that takes the object's lock, works out the number and inserts the row, in that
 * order. Log holds only the pool, so the state that calls share is in the table. Failures come
 * back as results.
 */
#include "components/integration/log.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <utility>

#include "platform/json/writer.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/record/json_decode.h"

namespace components::integration {

TOLM_RECORD_JSON_DEFINE(ErrRespMessage)

base::Result<> ErrRespMessage::Scan(std::optional<std::string_view> value) {
  // nullopt is the database null. A column holding the JSON text "null" is a different case: it
  // has a value and goes on to the decoder.
  if (!value) return base::Fail(std::string(kIncompatibleAnswer));
  return record::Unmarshal(*value, *this);
}

// Version 0 gets no suffix, 1 marks the base document, and higher numbers name the change and its
// sending time. A "procedure" with Version 2 sent on 25 December 2019 at 09:05 reads "Процедура
// (версия изменений №2 от 25.12.2019 09:05:00)". Only "procedure" uses the suffix; an unlisted
// Object reads "-".
std::string PlanIntegrationMessage::ReadableType() const {
  std::string suffix;
  if (Version == 1) {
    suffix = " (основной документ)";
  } else if (Version > 1) {
    suffix = fmt::format(" (версия изменений №{} от {})", Version, SentAt.Format("02.01.2006 15:04:05"));
  }
  if (Object == "protocol") return "Протокол";
  if (Object == "procedure") return "Процедура" + suffix;
  if (Object == "proposals") return "Получение заявок участников";
  return "-";
}

namespace {

// Shared by both selects. Read looks columns up by these names, so a column it needs must be
// listed here too.
constexpr std::string_view kColumns =
    "id, entity, entity_id, sent_at, response_at, obj_state, response_message, message_version";

// Each step runs only while ok holds, so the first column that fails ends the reading and its
// error is the one returned. Without with_version the selected message_version is ignored and
// Version stays 0, which also means ReadableType adds no suffix. MessageId and ForeignSystem are
// not filled here.
base::Result<PlanIntegrationMessage> Read(const db::Row& row, bool with_version) {
  PlanIntegrationMessage m;
  base::Result<> ok = lib::sql::Column(row["id"], m.ID);
  if (ok) ok = lib::sql::Column(row["entity"], m.Object);
  if (ok) ok = lib::sql::Column(row["entity_id"], m.ObjectID);
  if (ok) ok = m.SentAt.ScanTime(row["sent_at"]);
  // A null response_at means no answer time yet and leaves the optional empty. Otherwise the
  // optional must be given a Date first, because ScanTime writes into it.
  if (ok && row["response_at"]) {
    m.ResponseAt.emplace();
    ok = m.ResponseAt->ScanTime(row["response_at"]);
  }
  if (ok) ok = lib::sql::Column(row["obj_state"], m.MessageState);
  // A null response_message fails the whole row here, while a null response_at is accepted.
  if (ok) ok = m.ResponseMessage.Scan(row["response_message"]);
  if (ok && with_version) ok = lib::sql::Column(row["message_version"], m.Version);
  if (!ok) return std::unexpected(ok.error());
  return m;
}

struct Encoded {
  std::string message;
  std::string answer;
};

// Both texts are made before a caller runs any SQL, so a message or answer that cannot be encoded
// leaves no row behind and opens no transaction.
base::Result<Encoded> Encode(const nlohmann::json& message, const ErrRespMessage& answer) {
  auto m = MessageJson(message);
  if (!m) return std::unexpected(m.error());
  auto a = record::Marshal(answer);
  if (!a) return std::unexpected(a.error());
  return Encoded{*std::move(m), *std::move(a)};
}

}  // namespace

base::Result<std::string> MessageJson(const nlohmann::json& message) {
  // The check must come before dump, which writes NaN and infinities as null without complaint and
  // so would store a changed message.
  if (auto finite = json::CheckFinite(message); !finite) return std::unexpected(finite.error());
  try {
    // dump throws on text that is not valid UTF-8; the catch turns that into an ordinary kInvalid
    // failure, so callers need to handle only results.
    return message.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Code::kInvalid, fmt::format("json: {}", e.what()));
  }
}

base::Result<PlanIntegrationMessage> Log::GetIntegrationMessage(std::uint64_t object_id, std::string_view entity,
                                                                std::uint64_t foreign_system) const {
  // Newest means the highest id, not the latest sent_at.
  auto rows = pool_.Exec(fmt::format("SELECT {} FROM integration.results WHERE entity = $1 AND entity_id = $2"
                                     " AND foreign_system = $3 ORDER BY id DESC LIMIT 1",
                                     kColumns),
                         db::Args(entity, object_id, foreign_system));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(row.error());
  return Read(*row, false);
}

base::Result<std::vector<PlanIntegrationMessage>> Log::GetVersionedIntegrationMessages(
    std::uint64_t object_id, std::string_view entity, std::uint64_t foreign_system) const {
  // The inner query picks one id per version. With rows 10 and 11 of version 1 and row 12 of
  // version 2, it returns 11 and 12. Version 0 is filtered out before grouping.
  auto rows = pool_.Exec(fmt::format("SELECT {} FROM integration.results WHERE id IN ("
                                     "  SELECT max(id) FROM integration.results WHERE entity = $1 AND entity_id = $2"
                                     "  AND foreign_system = $3 AND message_version <> 0 GROUP BY message_version)"
                                     " ORDER BY id",
                                     kColumns),
                         db::Args(entity, object_id, foreign_system));
  if (!rows) return std::unexpected(rows.error());
  std::vector<PlanIntegrationMessage> out;
  // One unreadable row fails the whole call and the rows already read are dropped. An object
  // without versions gives an empty vector, not an error.
  for (const db::Row& row : *rows) {
    auto m = Read(row, true);
    if (!m) return std::unexpected(m.error());
    out.push_back(*std::move(m));
  }
  return out;
}

base::Result<std::uint64_t> Log::AddIntegrationMessage(std::string_view entity, std::uint64_t object_id,
                                                       const nlohmann::json& message, ObjectStatus state,
                                                       const ErrRespMessage& answer, std::string_view bridge_message_id,
                                                       std::uint64_t foreign_system) const {
  auto encoded = Encode(message, answer);
  if (!encoded) return std::unexpected(encoded.error());
  // message_version is not named, so the row takes the column's default. The id returned is what
  // UpdateIntegrationMessage needs to find this row again.
  auto row = lib::sql::One(pool_.Exec(
      "INSERT INTO integration.results (entity, entity_id, sent_at, obj_state, request_message, response_message,"
      " bridge_message_id, object_contents, foreign_system) VALUES ($1, $2, now(), $3, $4::jsonb, $5::jsonb, $6,"
      " '{}', $7) RETURNING id",
      db::Args(entity, object_id, state, encoded->message, encoded->answer, bridge_message_id, foreign_system)));
  if (!row) return std::unexpected(row.error());
  std::uint64_t id = 0;
  if (auto read = lib::sql::Column((*row)["id"], id); !read) return std::unexpected(read.error());
  return id;
}

// Must run inside a transaction: PostgreSQL frees this lock when the transaction ends, and outside
// one that is the end of the statement itself. The key joins entity, object and system, so other
// objects do not wait, except in the rare case of an equal hash, which costs time but not
// correctness.
db::Result<db::Rows> LockVersions(db::Conn& conn, std::string_view entity, std::uint64_t object_id,
                                  std::uint64_t foreign_system) {
  return conn.Exec(
      "SELECT pg_advisory_xact_lock(hashtextextended('integration.results:' || $1 || ':' || $2 || ':'"
      " || $3, 0))",
      db::Args(entity, object_id, foreign_system));
}

// A new number is given only once the highest version is published; until then, resends share the
// number. With nothing published both values stay 0 and the answer is 1, even if version 1 rows
// exist. Published 1 and highest 1 give 2; published 1 and highest 2 give 2 again. State 5 in the
// query is kPublished and must stay equal to it.
base::Result<std::uint64_t> NextVersion(db::Conn& conn, std::string_view entity, std::uint64_t object_id,
                                        std::uint64_t foreign_system) {
  // Grouped by the published rows: no row at all while nothing is published.
  auto found = conn.Exec(
      "SELECT P.published, (SELECT max(message_version) FROM integration.results WHERE entity = $1"
      "   AND entity_id = $2 AND foreign_system = $3) AS highest"
      " FROM (SELECT max(message_version) AS published FROM integration.results WHERE entity = $1 AND entity_id = $2"
      "   AND foreign_system = $3 AND obj_state = 5 GROUP BY obj_state) P",
      db::Args(entity, object_id, foreign_system));
  auto row = lib::sql::One(found);
  std::uint64_t published = 0;
  std::uint64_t highest = 0;
  if (row) {
    if (auto r = lib::sql::Column((*row)["published"], published); !r) return std::unexpected(r.error());
    if (auto r = lib::sql::Column((*row)["highest"], highest); !r) return std::unexpected(r.error());
  } else if (row.error().Text() != lib::sql::kNoRows) {
    return std::unexpected(row.error());
  }
  return published == highest ? highest + 1 : highest;
}

base::Result<> Log::AddVersionedIntegrationMessage(std::string_view entity, std::uint64_t object_id,
                                                   const nlohmann::json& message, ObjectStatus state,
                                                   const ErrRespMessage& answer, std::string_view bridge_message_id,
                                                   std::uint64_t foreign_system) const {
  auto encoded = Encode(message, answer);
  if (!encoded) return std::unexpected(encoded.error());
  return pool_.Transaction([&](db::Conn& conn) -> base::Result<> {
    // The lock comes before the version is read and is held past the insert. Otherwise two senders
    // could read the same highest number and both open the same new version.
    if (auto locked = LockVersions(conn, entity, object_id, foreign_system); !locked)
      return std::unexpected(locked.error());
    auto version = NextVersion(conn, entity, object_id, foreign_system);
    if (!version) return std::unexpected(version.error());
    auto done = conn.Exec(
        "INSERT INTO integration.results (entity, entity_id, sent_at, obj_state, request_message, response_message,"
        " bridge_message_id, object_contents, foreign_system, message_version) VALUES ($1, $2, now(), $3, $4::jsonb,"
        " $5::jsonb, $6, '{}', $7, $8)",
        db::Args(entity, object_id, state, encoded->message, encoded->answer, bridge_message_id, foreign_system,
                 *version));
    if (!done) return std::unexpected(done.error());
    return {};
  });
}

base::Result<> Log::UpdateIntegrationMessage(std::uint64_t id, const nlohmann::json& message,
                                             const ErrRespMessage& answer, std::string_view bridge_message_id,
                                             ObjectStatus state) const {
  auto encoded = Encode(message, answer);
  if (!encoded) return std::unexpected(encoded.error());
  // Rewrites the row in place: the statement leaves sent_at, response_at and message_version
  // alone, so a resend recorded this way keeps its first sending time and its version.
  auto done = pool_.Exec(
      "UPDATE integration.results SET request_message = $2::jsonb, response_message = $3::jsonb,"
      " bridge_message_id = $4, obj_state = $5 WHERE id = $1",
      db::Args(id, encoded->message, encoded->answer, bridge_message_id, state));
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace components::integration
