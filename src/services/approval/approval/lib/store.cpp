/*
 * Stores and reads the approval routes of the designer: the route with its consumers, its stages
 * with their participants, and the arrows between stages. The saving methods check their input
 * first, then do their writes in one transaction, replacing child rows as a whole. A stage's
 * settings are one JSON text written by several dialogs, so each save locks the stage, reads the
 * text, changes its own part and writes it back. Guids are compared trimmed on both sides, by Trim
 * here and btrim in SQL.
 */
#include "services/approval/approval/lib/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "lib/sql/sqltypes.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::approval::approval::lib {

// The comparison is exact, and SaveRouteStep does not trim the kind before asking, so a kind with
// a blank around it is refused.
bool IsParticipantKind(std::string_view kind) {
  return kind == kEvUser || kind == kEvOrganization || kind == kEvCommission || kind == kEvRole ||
         kind == kEvNotDefined;
}

// Removes all leading and trailing whitespace, tabs and line breaks included, whereas btrim in the
// SQL removes spaces only. "\tA " becomes "A"; a text of blanks becomes empty.
std::string Trim(std::string_view text) {
  // The cast matters: std::isspace is undefined for a negative char, which a UTF-8 byte can be.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Decodes into a local value and moves it in at the end, so a NULL or unreadable column leaves the
// object as it was.
base::Result<> RouteStageMeta::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail("Incompatible type for RouteStageMeta");
  RouteStageMeta decoded;
  if (auto read = record::Unmarshal(*source, decoded); !read) return read;
  *this = std::move(decoded);
  return {};
}

// ReadStage calls this after the columns are read, so that the guid handed out equals the btrim
// form the statements search for.
void Route_stages::AfterFind() {
  Guid = Trim(Guid);
  Entity = Trim(Entity);
  Name = Trim(Name);
}

// Splits the text[] column into Temp_rights. A NULL element becomes an empty text, and an empty
// array becomes one empty text, so after success the list has at least one element: "{a,NULL}"
// gives "a" and "", "{}" gives "".
base::Result<> Route_stages::MapRights(std::optional<std::string_view> source) {
  if (!source) return base::Fail("Incompatible type for Temp_rights");
  auto parsed = ::lib::sql::ParseArray(*source);
  if (!parsed) return std::unexpected(parsed.error());
  Temp_rights.clear();
  for (auto& e : *parsed) Temp_rights.push_back(e.value_or(""));
  if (Temp_rights.empty()) Temp_rights.emplace_back();
  return {};
}

void Connection::AfterFind() {
  Out = Trim(Out);
  In = Trim(In);
  Type = Trim(Type);
}

// Joins the four id lists in a fixed order: commissions, organisations, users, roles.
// SaveRouteStep inserts the participants in this order. EntND is left out and so is never stored.
std::vector<std::uint32_t> RouteStageRow::Stored() const {
  std::vector<std::uint32_t> out;
  out.reserve(EntCommissions.size() + EntOrganizations.size() + EntUsers.size() + EntRoles.size());
  for (const auto* list : {&EntCommissions, &EntOrganizations, &EntUsers, &EntRoles})
    out.insert(out.end(), list->begin(), list->end());
  return out;
}

// Checks a text before it reaches the database: PostgreSQL text cannot hold U+0000, and max counts
// characters. An empty text passes.
base::Result<> CheckText(std::string_view text, std::size_t max, std::string_view what) {
  if (text.find('\0') != std::string_view::npos)
    return base::Fail(base::Code::kInvalid, fmt::format("{} holds U+0000", what));
  // Characters, not bytes: continuation bytes of UTF-8 do not count.
  std::size_t chars = 0;
  // "é" is the bytes C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so the length is
  // 1.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  if (chars > max) return base::Fail(base::Code::kInvalid, fmt::format("{} is longer than {} characters", what, max));
  return {};
}

namespace {

// Shared by the list and the single read of routes, so both fill the same fields of Routes.
constexpr std::string_view kRouteColumns =
    "id, organization_id, name, date_update, active, urgent, object_list_json, object_settings_json,"
    " route_conditions, on_approval_success, on_approval_fail";
// ReadStage looks up temp_rights by name, so it must stay in this list. "left" is quoted because
// it is a reserved word in SQL.
constexpr std::string_view kStageColumns =
    "guid, deadline, entity, routes_id, name, top, \"left\", temp_rights, meta_info";

std::unexpected<base::Error> Invalid(std::string text) { return base::Fail(base::Code::kInvalid, std::move(text)); }

// The JSON type a route's text must have at its top level; kAny also admits null, the default of
// the two on_approval texts.
enum class Shape { kAny, kArray, kObject };

// A JSON text of a route: at most kMaxMeta bytes, JSON of the given shape.
base::Result<> CheckJsonText(std::string_view text, std::string_view what, Shape shape) {
  // The size comes first, so an oversized text is refused before any time goes into parsing it.
  if (text.size() > kMaxMeta) return Invalid(fmt::format("{} is larger than {} bytes", what, kMaxMeta));
  auto parsed = record::detail::Parse(text);
  if (!parsed) return Invalid(fmt::format("{}: {}", what, parsed.error().Text()));
  if ((shape == Shape::kArray && !parsed->is_array()) || (shape == Shape::kObject && !parsed->is_object()))
    return Invalid(fmt::format("{} is not a JSON {}", what, shape == Shape::kArray ? "array" : "object"));
  // The parsed value is checked, not the text, because U+0000 can arrive as an escape that the raw
  // bytes do not show. RouteOffers casts object_list_json to jsonb, which cannot hold that
  // character.
  if (auto clean = record::RefuseNul(*parsed, what); !clean) return clean;
  return {};
}

// The limit applies to the encoded whole. Form access, script and conditions therefore share
// kMaxMeta, and a small change by one dialog can be refused because of what the others stored.
base::Result<std::string> EncodeMeta(const RouteStageMeta& meta) {
  auto text = record::Marshal(meta, false);
  if (!text) return std::unexpected(text.error());
  if (text->size() > kMaxMeta)
    return Invalid(fmt::format("The settings of a stage are larger than {} bytes", kMaxMeta));
  return text;
}

// The ids travel as bigint because an unsigned 32-bit id can exceed PostgreSQL's integer:
// 3,000,000,000 is above 2,147,483,647.
std::string IdArray(const std::vector<std::uint32_t>& ids) {
  std::vector<std::uint64_t> wide(ids.begin(), ids.end());
  return ::lib::sql::Ids(wide);
}

// One stage row: trimmed, its rights split and its settings decoded.
base::Result<Route_stages> ReadStage(const db::Row& row, const db::Rows& rows) {
  // The generic row reader runs first, then the array column is split by MapRights, and the
  // trimming comes last, once the fields hold their stored text.
  Route_stages stage;
  if (auto read = ::lib::sql::Row(row, rows, stage); !read) return std::unexpected(read.error());
  if (auto read = stage.MapRights(row["temp_rights"]); !read) return std::unexpected(read.error());
  stage.AfterFind();
  return stage;
}

// The stored settings of the stage, locked for the rest of the transaction.
struct Locked {
  std::uint32_t routes_id = 0;
  RouteStageMeta meta;
};
// Must run inside a transaction, since the row lock ends with it. The lock makes two dialogs
// saving the same stage take turns; without it the later write would drop the earlier one's part
// of the settings. The guid must already be trimmed. An empty optional means that there is no such
// stage, which is not an error here.
base::Result<std::optional<Locked>> LockStage(db::Conn& conn, std::string_view guid) {
  auto rows = conn.Exec("SELECT routes_id, meta_info FROM approval.route_stages WHERE btrim(guid) = $1 FOR UPDATE",
                        db::Args(guid));
  if (!rows) return std::unexpected(::lib::sql::Error(rows.error()));
  if (rows->Empty()) return std::optional<Locked>();
  Locked out;
  const db::Row row = (*rows)[0];
  if (auto read = ::lib::sql::Column(row["routes_id"], out.routes_id); !read) return std::unexpected(read.error());
  // Unreadable settings stop the save. Going on with empty ones would overwrite what the other
  // dialogs stored.
  if (auto read = out.meta.Scan(row["meta_info"]); !read)
    return base::Fail(fmt::format("The settings of stage {} cannot be read: {}", guid, read.error().Text()));
  return std::optional<Locked>(std::move(out));
}

// Makes writers of one route take turns until their transactions end. SaveRouteStep needs it for
// counting stages, SaveConnections for replacing the arrows. An unknown route ends here with
// kNotFound.
base::Result<> LockRoute(db::Conn& conn, std::uint32_t route_id) {
  auto rows = conn.Exec("SELECT id FROM approval.routes WHERE id = $1 FOR UPDATE", db::Args(route_id));
  if (!rows) return std::unexpected(::lib::sql::Error(rows.error()));
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, fmt::format("Route {} not found", route_id));
  return {};
}

// Rewrites the settings of a locked stage.
base::Result<std::int64_t> UpdateMeta(db::Conn& conn, std::string_view guid, const RouteStageMeta& meta) {
  // The caller must hold the stage's lock from LockStage and pass the complete settings, because
  // the column is replaced as a whole. The result is the number of rows changed.
  auto text = EncodeMeta(meta);
  if (!text) return std::unexpected(text.error());
  auto done =
      conn.Exec("UPDATE approval.route_stages SET meta_info = $2 WHERE btrim(guid) = $1", db::Args(guid, *text));
  if (!done) return std::unexpected(::lib::sql::Error(done.error()));
  return static_cast<std::int64_t>(done->Affected());
}

// Emptiness needs its own test because CheckText accepts an empty text. Callers trim first, so a
// guid of blanks fails here too.
base::Result<> CheckGuid(std::string_view guid, std::string_view what) {
  if (guid.empty()) return Invalid(fmt::format("{} has no guid", what));
  return CheckText(guid, kMaxName, what);
}

}  // namespace

Approval Approval::New(db::Pool pool, std::shared_ptr<const components::event_lib::Conditions> conditions) {
  return Approval(std::move(pool), std::move(conditions));
}

// Only the organisation id of the given route is used. Inactive routes are listed as well, and
// Consumers is not filled.
base::Result<std::vector<Routes>> Approval::GetApprovalList(const Routes& route) const {
  auto rows =
      Db().Exec(fmt::format("SELECT {} FROM approval.routes WHERE organization_id = $1 ORDER BY id", kRouteColumns),
                db::Args(route.Organization_id));
  auto out = ::lib::sql::All<Routes>(rows);
  if (!out) logger::Print("List error " + out.error().Text());
  return out;
}

base::Result<Routes> Approval::GetRoute(Routes route) const {
  // Consumers sent by the caller must not come back as if they were stored.
  route.Consumers.clear();
  // Id 0 stands for a route not saved yet: it comes back as given, without a query.
  if (route.Id == 0) return route;
  auto rows = Db().Exec(fmt::format("SELECT {} FROM approval.routes WHERE id = $1", kRouteColumns), db::Args(route.Id));
  if (!rows) return std::unexpected(::lib::sql::Error(rows.error()));
  // An unknown id is not an error either; the caller gets its own route back, without consumers.
  if (rows->Empty()) return route;
  if (auto read = ::lib::sql::Row((*rows)[0], *rows, route); !read) return std::unexpected(read.error());
  auto consumers = ::lib::sql::All<Route_consumers>(Db().Exec(
      "SELECT organization_id, routes_id FROM approval.route_consumers WHERE routes_id = $1 ORDER BY organization_id",
      db::Args(route.Id)));
  if (!consumers) {
    logger::Print("Route_consumers " + consumers.error().Text());
    return std::unexpected(consumers.error());
  }
  route.Consumers = std::move(*consumers);
  return route;
}

// Creates the route when Id is 0 and otherwise updates it, then replaces its consumers. The answer
// is the route as stored.
base::Result<Routes> Approval::SaveRoute(Routes route) const {
  if (auto ok = CheckText(route.Name, kMaxName, "The route's name"); !ok) return std::unexpected(ok.error());
  if (route.Consumers.size() > kMaxConsumers)
    return Invalid(fmt::format("A route has at most {} consumers", kMaxConsumers));
  // Only the insert writes the organisation, so an update may leave it 0.
  if (route.Id == 0 && route.Organization_id == 0) return Invalid("A new route needs its organization_id");
  // An empty text is not JSON and would fail the check below, so missing fields first get an empty
  // value of the shape that check expects.
  if (route.Route_conditions.empty()) route.Route_conditions = "[]";
  if (route.ObjectSettings_json.empty()) route.ObjectSettings_json = "{}";
  if (route.Object_list_json.empty()) route.Object_list_json = "[]";
  if (route.On_approval_success.empty()) route.On_approval_success = "null";
  if (route.On_approval_fail.empty()) route.On_approval_fail = "null";
  for (const auto& [text, what, shape] : {std::tuple{&route.Route_conditions, "conditions", Shape::kArray},
                                          std::tuple{&route.ObjectSettings_json, "ObjectSettings_json", Shape::kObject},
                                          std::tuple{&route.Object_list_json, "Object_list_json", Shape::kArray},
                                          std::tuple{&route.On_approval_success, "on_approval_success", Shape::kAny},
                                          std::tuple{&route.On_approval_fail, "on_approval_fail", Shape::kAny}}) {
    if (auto checked = CheckJsonText(*text, what, shape); !checked) return std::unexpected(checked.error());
  }

  // The route and its consumers change in one transaction, so a failure on the consumers also
  // undoes the route's new fields.
  auto saved = Db().Transaction([&](db::Conn& conn) -> base::Result<Routes> {
    db::Result<db::Rows> rows;
    if (route.Id != 0) {
      // The organisation of a stored route never changes.
      rows = conn.Exec(
          "UPDATE approval.routes SET name = $2, date_update = now(), active = $3, urgent = $4, object_list_json = $5,"
          " route_conditions = $6, object_settings_json = $7, on_approval_success = $8, on_approval_fail = $9"
          " WHERE id = $1 RETURNING id, organization_id, date_update",
          db::Args(route.Id, route.Name, route.Active, route.Urgent, route.Object_list_json, route.Route_conditions,
                   route.ObjectSettings_json, route.On_approval_success, route.On_approval_fail));
    } else {
      rows = conn.Exec(
          "INSERT INTO approval.routes (organization_id, name, date_update, active, urgent, object_settings_json,"
          " object_list_json, route_conditions, on_approval_success, on_approval_fail)"
          " VALUES ($1, $2, now(), $3, $4, $5, $6, $7, $8, $9) RETURNING id, organization_id, date_update",
          db::Args(route.Organization_id, route.Name, route.Active, route.Urgent, route.ObjectSettings_json,
                   route.Object_list_json, route.Route_conditions, route.On_approval_success, route.On_approval_fail));
    }
    if (!rows) return std::unexpected(::lib::sql::Error(rows.error()));
    // Only the update can get here, when no route has the id; an insert that succeeds returns its
    // row.
    if (rows->Empty()) return base::Fail(base::Code::kNotFound, fmt::format("Route {} not found", route.Id));
    // Starts from the given fields and overwrites the three returned columns. A new route thus
    // gets its id, and an updated one its real organisation, whatever the caller sent.
    Routes stored = route;
    if (auto read = ::lib::sql::Row((*rows)[0], *rows, stored); !read) return std::unexpected(read.error());
    std::vector<std::uint32_t> orgs;
    for (auto& c : stored.Consumers) {
      // For a new route the id exists only now: consumers sent with route 0 get, say, 42 once the
      // insert has returned 42.
      c.Routes_id = stored.Id;
      orgs.push_back(c.Organization_id);
    }
    // The consumers are replaced, not merged: one missing from the given list loses the route.
    auto deleted = conn.Exec("DELETE FROM approval.route_consumers WHERE routes_id = $1", db::Args(stored.Id));
    if (!deleted) return std::unexpected(::lib::sql::Error(deleted.error()));
    // WITH ORDINALITY numbers the array's elements, so that the rows are inserted in the order
    // given.
    auto added = conn.Exec(
        "INSERT INTO approval.route_consumers (organization_id, routes_id)"
        " SELECT o, $1 FROM unnest($2::bigint[]) WITH ORDINALITY AS c(o, n) ORDER BY n",
        db::Args(stored.Id, IdArray(orgs)));
    if (!added) return std::unexpected(::lib::sql::Error(added.error()));
    return stored;
  });
  if (!saved) {
    logger::Print("Error saving route " + saved.error().Text());
    return saved;
  }
  // route still has the caller's Id, since the transaction filled a copy; 0 here therefore means
  // that the route was just created.
  if (route.Id == 0) logger::Stdout(fmt::format("Created route {}", saved->Id));
  return saved;
}

// Gives what the designer needs to draw a route. An unknown route gives two empty lists, while a
// single unreadable stage fails the whole answer.
base::Result<RouteSteps> Approval::GetRouteSteps(std::uint32_t route_id) const {
  auto rows = Db().Exec(
      fmt::format("SELECT {} FROM approval.route_stages WHERE routes_id = $1 ORDER BY btrim(guid)", kStageColumns),
      db::Args(route_id));
  if (!rows) return std::unexpected(::lib::sql::Error(rows.error()));
  RouteSteps out;
  out.Stages.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    auto stage = ReadStage(row, *rows);
    if (!stage) return std::unexpected(stage.error());
    out.Stages.push_back(std::move(*stage));
  }
  // Ordering by id returns the arrows in the order SaveConnections inserted them.
  auto connections = ::lib::sql::All<Connection>(
      Db().Exec("SELECT out, \"in\", route_id, type FROM approval.connections WHERE route_id = $1 ORDER BY id",
                db::Args(route_id)));
  if (!connections) {
    logger::Print("Connection " + connections.error().Text());
    return std::unexpected(connections.error());
  }
  out.Connections = std::move(*connections);
  for (auto& c : out.Connections) c.AfterFind();
  return out;
}

base::Result<RouteStep> Approval::GetRouteStep(std::string_view guid) const {
  auto rows = Db().Exec(fmt::format("SELECT {} FROM approval.route_stages WHERE btrim(guid) = $1", kStageColumns),
                        db::Args(Trim(guid)));
  if (!rows) return std::unexpected(::lib::sql::Error(rows.error()));
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, fmt::format("Stage {} not found", guid));
  RouteStep out;
  auto stage = ReadStage((*rows)[0], *rows);
  if (!stage) return std::unexpected(stage.error());
  out.Stage = std::move(*stage);
  // Searches with the trimmed guid that ReadStage left in out.Stage. Ordering by id keeps the
  // participants in the order they were saved.
  auto users = ::lib::sql::All<Route_stage_users>(
      Db().Exec("SELECT route_stages_id, object_id, entity, meta FROM approval.route_stage_users"
                " WHERE btrim(route_stages_id) = $1 ORDER BY id",
                db::Args(out.Stage.Guid)));
  if (!users) return std::unexpected(users.error());
  out.Participants = std::move(*users);
  return out;
}

// Creates or updates a stage and replaces its participants. Everything that can be checked without
// the database is checked before the transaction, so bad input takes no locks.
base::Result<> Approval::SaveRouteStep(const Route_stages& given, const RouteStageRow& row) const {
  Route_stages stage = given;
  stage.Guid = Trim(stage.Guid);
  if (auto ok = CheckGuid(stage.Guid, "The stage"); !ok) return ok;
  if (auto ok = CheckText(stage.Name, kMaxName, "The stage's name"); !ok) return ok;
  if (stage.Routes_id == 0) return Invalid("The stage names no route");
  if (!IsParticipantKind(stage.Entity)) return Invalid(fmt::format("Unknown participant kind {}", stage.Entity));
  if (stage.Temp_rights.size() > kMaxTempRights)
    return Invalid(fmt::format("A stage has at most {} temporary rights", kMaxTempRights));
  for (const auto& right : stage.Temp_rights)
    if (auto ok = CheckText(right, kMaxName, "A temporary right"); !ok) return ok;
  const std::vector<std::uint32_t> ids = row.Stored();
  // The EntND list is never stored, yet its size is limited too. It is measured apart from the
  // others, so each of the two may reach kMaxParticipants.
  if (ids.size() > kMaxParticipants || row.EntND.size() > kMaxParticipants)
    return Invalid(fmt::format("A stage has at most {} participants", kMaxParticipants));
  if (std::ranges::find(ids, 0u) != ids.end()) return Invalid("A participant id is 0");

  auto saved = Db().Transaction([&](db::Conn& conn) -> base::Result<bool> {
    auto stored = LockStage(conn, stage.Guid);
    if (!stored) return std::unexpected(stored.error());
    // The settings start from the caller's, and for a stored stage the three parts owned by other
    // dialogs are put back from the locked row.
    RouteStageMeta meta = stage.MetaInfo;
    if (*stored) {
      // A guid names one stage across all routes, so saving it under another route is refused and
      // does not move the stage.
      if ((*stored)->routes_id != stage.Routes_id)
        return Invalid(fmt::format("Stage {} belongs to route {}", stage.Guid, (*stored)->routes_id));
      // What other dialogs of the designer wrote stays.
      meta.FormAccess = std::move((*stored)->meta.FormAccess);
      meta.FormLUA = std::move((*stored)->meta.FormLUA);
      meta.Conditions = std::move((*stored)->meta.Conditions);
    }
    // Encoded after the merge, so the size limit sees the parts kept from the stored row as well.
    auto text = EncodeMeta(meta);
    if (!text) return std::unexpected(text.error());
    const std::string rights = ::lib::sql::ArrayLiteral(stage.Temp_rights);
    db::Result<db::Rows> written;
    if (*stored) {
      written = conn.Exec(
          "UPDATE approval.route_stages SET name = $2, deadline = $3, entity = $4, temp_rights = $5::text[],"
          " meta_info = $6 WHERE btrim(guid) = $1",
          db::Args(stage.Guid, stage.Name, stage.Deadline, stage.Entity, rights, *text));
    } else {
      // The route is locked before its stages are counted. Otherwise two new stages could both
      // count kMaxStages - 1 and both be inserted.
      if (auto locked = LockRoute(conn, stage.Routes_id); !locked) return std::unexpected(locked.error());
      auto count =
          conn.Exec("SELECT count(*) AS n FROM approval.route_stages WHERE routes_id = $1", db::Args(stage.Routes_id));
      if (!count) return std::unexpected(::lib::sql::Error(count.error()));
      // The new stage is not in the count yet, hence >=: with kMaxStages - 1 stored one more fits,
      // with kMaxStages none does.
      if (std::stoull((*count)[0].Text("n")) >= kMaxStages)
        return Invalid(fmt::format("A route has at most {} stages", kMaxStages));
      // The position is not written here; top and left keep the column defaults until
      // SaveConnections sets them.
      written = conn.Exec(
          "INSERT INTO approval.route_stages (guid, routes_id, name, deadline, entity, temp_rights, meta_info)"
          " VALUES ($1, $2, $3, $4, $5, $6::text[], $7)",
          db::Args(stage.Guid, stage.Routes_id, stage.Name, stage.Deadline, stage.Entity, rights, *text));
    }
    if (!written) return std::unexpected(::lib::sql::Error(written.error()));
    auto deleted =
        conn.Exec("DELETE FROM approval.route_stage_users WHERE btrim(route_stages_id) = $1", db::Args(stage.Guid));
    if (!deleted) return std::unexpected(::lib::sql::Error(deleted.error()));
    // Each participant gets the stage's own kind, whichever of the four lists its id came from.
    auto added = conn.Exec(
        "INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity, meta)"
        " SELECT $1, u.id, $3, '' FROM unnest($2::bigint[]) WITH ORDINALITY AS u(id, n) ORDER BY u.n",
        db::Args(stage.Guid, IdArray(ids), stage.Entity));
    if (!added) return std::unexpected(::lib::sql::Error(added.error()));
    return true;
  });
  if (!saved) {
    logger::Print("Error saving stage " + saved.error().Text());
    return std::unexpected(saved.error());
  }
  return {};
}

// Replaces the form access and the script of a stage and leaves the rest of its settings alone.
// The stage must exist already: unlike SaveRouteStep, this creates none.
base::Result<std::int64_t> Approval::SaveStepFormSettings(const std::string_view guid,
                                                          const std::map<std::string, std::vector<std::string>>& access,
                                                          const std::string& script) const {
  const std::string key = Trim(guid);
  return Db().Transaction([&](db::Conn& conn) -> base::Result<std::int64_t> {
    auto stored = LockStage(conn, key);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return base::Fail(base::Code::kNotFound, fmt::format("Stage {} not found", key));
    RouteStageMeta meta = std::move((*stored)->meta);
    meta.FormAccess = access;
    meta.FormLUA = script;
    return UpdateMeta(conn, key, meta);
  });
}

// Replaces a stage's conditions with the given ones, keyed by alias. The entries are checked and
// decoded before the transaction, and the first bad one refuses the whole save. An empty map
// removes the stage's conditions.
base::Result<std::int64_t> Approval::SaveStepCondSettings(const std::string_view guid,
                                                          const std::map<std::string, nlohmann::json>& given) const {
  std::vector<components::event_lib::Condition> conditions;
  for (const auto& [alias, raw] : given) {
    // Each entry is an object of texts, its "context" the JSON text of the settings object.
    bool texts = raw.is_object();
    // The members are checked before any is read, because get<std::string>() below throws on a
    // value that is not text.
    if (texts)
      for (const auto& member : raw) texts = texts && member.is_string();
    if (!texts)
      return Invalid(fmt::format("Error unmarshaling context: the entry of {} is not an object of texts", alias));
    // An entry without "context" yields an empty text, which is not JSON, so it fails at the parse
    // below. The settings must be given even when they are just "{}".
    const auto found = raw.find("context");
    const std::string text = found == raw.end() ? std::string() : found->get<std::string>();
    auto context = record::detail::Parse(text);
    if (!context) return Invalid(fmt::format("Error unmarshaling context 2: {} {}", context.error().Text(), text));
    if (!context->is_object())
      return Invalid(fmt::format("Error unmarshaling context 2: the context of {} is not an object", alias));
    if (auto clean = record::RefuseNul(*context, alias); !clean) return std::unexpected(clean.error());
    // Only an alias the condition catalogue knows is accepted. The alias and the decoded context
    // are what is kept; other members of the entry are dropped.
    auto known = conditions_->GetByAlias(alias);
    if (!known) return Invalid(fmt::format("Unknown condition {}", alias));
    components::event_lib::Condition c;
    c.Alias = alias;
    c.Context = std::move(*context);
    conditions.push_back(std::move(c));
  }
  const std::string key = Trim(guid);
  return Db().Transaction([&](db::Conn& conn) -> base::Result<std::int64_t> {
    auto stored = LockStage(conn, key);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return base::Fail(base::Code::kNotFound, fmt::format("Stage {} not found", key));
    RouteStageMeta meta = std::move((*stored)->meta);
    meta.Conditions = conditions;
    return UpdateMeta(conn, key, meta);
  });
}

// Saves the drawing of a route: moves its stages and replaces all its arrows. An empty list of
// connections removes every arrow.
base::Result<> Approval::SaveConnections(const std::vector<Connection>& connections,
                                         const std::vector<Route_stages>& positions, std::uint32_t route_id) const {
  if (connections.size() > kMaxConnections)
    return Invalid(fmt::format("A route has at most {} connections", kMaxConnections));
  if (positions.size() > kMaxConnections)
    return Invalid(fmt::format("A route has at most {} positions", kMaxConnections));
  // The two lists run in parallel: element n of each belongs to arrow n, and unnest pairs them
  // again by position in the insert.
  std::vector<std::string> outs, ins;
  for (const auto& c : connections) {
    outs.push_back(Trim(c.Out));
    ins.push_back(Trim(c.In));
    if (auto ok = CheckGuid(outs.back(), "A connection's Out block"); !ok) return ok;
    if (auto ok = CheckGuid(ins.back(), "A connection's In block"); !ok) return ok;
  }
  // A stage entered by several arrows takes the last position given.
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> place;
  // Keying by trimmed guid leaves one position per stage: "A" at 10, 20 and then "A " at 30, 40
  // end as A at 30, 40. The UPDATE below relies on this, since PostgreSQL does not say which of
  // several matching source rows it uses.
  for (const auto& p : positions) place[Trim(p.Guid)] = {p.Top, p.Left};
  std::vector<std::string> guids;
  std::vector<std::uint32_t> tops, lefts;
  for (const auto& [guid, at] : place) {
    if (auto ok = CheckText(guid, kMaxName, "A stage guid"); !ok) return ok;
    guids.push_back(guid);
    tops.push_back(at.first);
    lefts.push_back(at.second);
  }

  auto saved = Db().Transaction([&](db::Conn& conn) -> base::Result<bool> {
    // Without this lock two saves of the same route could each delete the old arrows and then both
    // insert, leaving two sets.
    if (auto locked = LockRoute(conn, route_id); !locked) return std::unexpected(locked.error());
    // Only the route's own stages move.
    auto moved = conn.Exec(
        "UPDATE approval.route_stages S SET top = P.top, \"left\" = P.lft"
        " FROM unnest($2::text[], $3::bigint[], $4::bigint[]) AS P(guid, top, lft)"
        " WHERE btrim(S.guid) = P.guid AND S.routes_id = $1",
        db::Args(route_id, ::lib::sql::ArrayLiteral(guids), IdArray(tops), IdArray(lefts)));
    // A position whose guid matches no stage of the route changes nothing and raises no error.
    if (!moved) return std::unexpected(::lib::sql::Error(moved.error()));
    auto deleted = conn.Exec("DELETE FROM approval.connections WHERE route_id = $1", db::Args(route_id));
    if (!deleted) return std::unexpected(::lib::sql::Error(deleted.error()));
    // Each arrow is stored with the type kSuccess; the Type of the given connection is not read.
    auto added = conn.Exec(
        "INSERT INTO approval.connections (out, \"in\", route_id, type)"
        " SELECT C.o, C.i, $1, $4 FROM unnest($2::text[], $3::text[]) WITH ORDINALITY AS C(o, i, n) ORDER BY C.n",
        db::Args(route_id, ::lib::sql::ArrayLiteral(outs), ::lib::sql::ArrayLiteral(ins), kSuccess));
    if (!added) return std::unexpected(::lib::sql::Error(added.error()));
    return true;
  });
  if (!saved) {
    logger::Print("Error saving connection: " + saved.error().Text());
    return std::unexpected(saved.error());
  }
  return {};
}

// Removes a stage together with its arrows and participants in one transaction, so none of them
// outlives it.
base::Result<> Approval::DeleteRouteStep(std::string_view guid) const {
  const std::string key = Trim(guid);
  logger::Stdout("Deleting " + key);
  auto deleted = Db().Transaction([&](db::Conn& conn) -> base::Result<bool> {
    // Arrows of the stage's own route only: the fixed blocks appear in every route.
    auto stage =
        conn.Exec("SELECT routes_id FROM approval.route_stages WHERE btrim(guid) = $1 FOR UPDATE", db::Args(key));
    if (!stage) return std::unexpected(::lib::sql::Error(stage.error()));
    // A stage that is already gone counts as deleted, so repeating the call succeeds.
    if (stage->Empty()) return true;
    // The route is read from the stage's row because the caller gives only the guid, and the
    // arrows have to be looked up by route as well.
    std::uint32_t route = 0;
    if (auto read = ::lib::sql::Column((*stage)[0]["routes_id"], route); !read) return std::unexpected(read.error());
    auto arrows =
        conn.Exec("DELETE FROM approval.connections WHERE route_id = $2 AND (btrim(\"in\") = $1 OR btrim(out) = $1)",
                  db::Args(key, route));
    if (!arrows) return std::unexpected(::lib::sql::Error(arrows.error()));
    auto users = conn.Exec("DELETE FROM approval.route_stage_users WHERE btrim(route_stages_id) = $1", db::Args(key));
    if (!users) return std::unexpected(::lib::sql::Error(users.error()));
    auto row = conn.Exec("DELETE FROM approval.route_stages WHERE btrim(guid) = $1", db::Args(key));
    if (!row) return std::unexpected(::lib::sql::Error(row.error()));
    return true;
  });
  if (!deleted) {
    logger::Print("Error deleting stage " + deleted.error().Text());
    return std::unexpected(deleted.error());
  }
  return {};
}

}  // namespace services::approval::approval::lib
