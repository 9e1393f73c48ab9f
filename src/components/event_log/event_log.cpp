/*
 * Builds the SQL that writes and reads the change history and turns result columns back into typed
 * lists. Writes go through one helper that calls a stored function and reports only whether it
 * failed. Reads fetch rows whose list columns hold JSON arrays or PostgreSQL arrays, and the Scan
 * functions decode these, leaving their target untouched on failure. LogEntries is the largest
 * path: it clamps the page, then runs a filter-data query and a page query in one transaction,
 * both with the same filter text and the same first seven parameters. The store keeps no state
 * between calls but its pool.
 */
#include "components/event_log/event_log.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>

#include "lib/sql/pq.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace components::event_log {

namespace {

// Decodes into a local list and moves it to out only at the end, so a failure leaves the caller's
// list as it was. The name serves both the error text and the decoder's messages.
template <class T>
base::Result<> ScanJsonList(std::optional<std::string_view> source, std::string_view name, std::vector<T>& out) {
  if (!source) return base::Fail(fmt::format("Incompatible type for {}", name));
  auto parsed = record::detail::Parse(*source);
  // Text that is not JSON returns the parser's own error, unlike NULL or a valid value that is not
  // an array.
  if (!parsed) return std::unexpected(parsed.error());
  // A JSON null or object parses well but is no list, so it stops here. An empty array passes and
  // yields an empty list.
  if (!parsed->is_array()) return base::Fail(fmt::format("Incompatible type for {}", name));
  std::vector<T> items;
  if (auto decoded = record::Decode(*parsed, items, name); !decoded) return decoded;
  out = std::move(items);
  return {};
}

// NULL, text without leading digits and a number too large for 64 bits all give 0, because
// from_chars leaves out unchanged on failure. Digits before other text still count: "12x" gives
// 12. Callers therefore cannot tell a real 0 from an unreadable value.
std::uint64_t ParseUint(std::optional<std::string_view> v) {
  std::uint64_t out = 0;
  if (v) std::from_chars(v->data(), v->data() + v->size(), out);
  return out;
}

// PostgreSQL sends a boolean column as "t" or "f" in text form; NULL reads as false.
bool ParseBool(std::optional<std::string_view> v) { return v && (*v == "t" || *v == "true"); }

// The ids as one array parameter for the $1::bigint[] casts; LogEntries also uses it to name the
// objects in its failure message.
std::string ObjectIdsText(const std::vector<std::uint64_t>& ids) { return lib::sql::SliceUint(ids).Value(); }

// A statement whose rows nobody reads; only its failure matters.
base::Result<> Run(db::Pool& pool, std::string_view sql, const db::Params& params) {
  auto done = pool.Exec(sql, params);
  if (!done) return std::unexpected(base::Error(done.error()));
  return {};
}

// The filter every entries query shares but for the objects; the parameters are $2 to $7 (see
// LogEntries). A pointer counts only in the organisation of the objects listed: another's is
// one that does not exist, and no entry is later than that.
constexpr std::string_view kEntryFilter = R"(($2::text = '' OR $2::text = ANY (L.log_tags))
  AND ($3::bigint = 0 OR L.created_at > (
        SELECT P.created_at FROM event_log.pointers P JOIN event_log.log_objects PO ON PO.object_id = P.object_id
         WHERE P.pointer_id = $3::bigint
           AND PO.organization_id IN (SELECT O.organization_id FROM event_log.log_objects O
                                       WHERE O.object_id = ANY ($1::bigint[]))))
  AND ($4::bigint = -1 OR L.user_id = $4::bigint)
  AND (cardinality($5::event_log.type[]) = 0 OR L.log_type = ANY ($5::event_log.type[]))
  AND ($6::timestamptz IS NULL OR L.created_at >= $6::timestamptz)
  AND ($7::timestamptz IS NULL OR L.created_at <= $7::timestamptz))";

// The largest number a LIMIT takes.
constexpr std::uint64_t kMaxRows = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A zero date becomes SQL NULL, which the "IS NULL OR" branches of kEntryFilter read as no bound.
// ListLogs passes its dates the same way.
std::optional<std::string> TimeParam(const lib::sql::Date& d) {
  if (d.IsZero()) return std::nullopt;
  return d.Value();
}

}  // namespace

// With counts create=2 and edit=3, no types gives 5, {"edit"} gives 3 and {"edit", "edit"} gives
// 6. A type without a counter adds 0.
std::uint64_t Counters::Total(const std::vector<std::string>& types) const {
  std::uint64_t total = 0;
  if (types.empty()) {
    for (const auto& c : Items) total += c.Count;
    return total;
  }
  // Each lookup is a linear search through Items, which suits a short list of types.
  for (const auto& t : types) total += Count(t);
  return total;
}

std::uint64_t Counters::Count(std::string_view type) const {
  for (const auto& c : Items)
    if (c.Type == type) return c.Count;
  return 0;
}

// Written as the bare array of counters, without an enclosing object for Items, so JsonDecode and
// ScanCounters read the same shape.
void JsonEncode(json::Writer& w, const Counters& c) { record::Encode(w, c.Items); }

base::Result<> JsonDecode(const nlohmann::json& j, Counters& c) { return record::Decode(j, c.Items, "Counters"); }

base::Result<> ScanRows(std::optional<std::string_view> source, Rows& out) { return ScanJsonList(source, "Rows", out); }

base::Result<> ScanCounters(std::optional<std::string_view> source, Counters& out) {
  return ScanJsonList(source, "Counters", out.Items);
}

base::Result<> ScanPointers(std::optional<std::string_view> source, Pointers& out) {
  return ScanJsonList(source, "Pointers", out);
}

base::Result<> ScanLogs(std::optional<std::string_view> source, Logs& out) { return ScanJsonList(source, "Logs", out); }

base::Result<> ScanUsers(std::optional<std::string_view> source, Users& out) {
  return ScanJsonList(source, "Users", out);
}

// Unlike the other readers this one takes PostgreSQL's array text, not JSON. NULL elements inside
// the array are dropped, so {a,NULL,b} gives two tags, while a NULL column is an error.
base::Result<> ScanTags(std::optional<std::string_view> source, Tags& out) {
  if (!source) return base::Fail("Incompatible type for Tags");
  auto elements = lib::sql::ParseArray(*source);
  if (!elements) return base::Fail("Incompatible type for Tags");
  // Collected apart from out, so that a failure above leaves the caller's tags unchanged.
  Tags tags;
  for (auto& e : *elements)
    if (e) tags.push_back(std::move(*e));
  out = std::move(tags);
  return {};
}

// Several outside names can share one log name, as "proposal" and "procedure_proposal" do. Every
// log name is also a key that maps to itself, so translating a name twice does no harm; keep that
// when adding a pair. The map is built on the first call and shared from then on.
const std::map<std::string, std::string, std::less<>>& LogObjects() {
  static const std::map<std::string, std::string, std::less<>> objects{
      {"gpz", "gpz_item"},
      {"gpz_item", "gpz_item"},
      {"procedure", "procedure"},
      {"procedure_proposal", "procedure_proposal"},
      {"proposal", "procedure_proposal"},
      {"procedure_lot", "procedure_lot"},
      {"contract", "contract"},
      {"demands", "demand"},
      {"demand", "demand"},
      {"doc_container", "doc_container"},
      {"contract_shipments", "contract_shipments"},
      {"contract_payments", "contract_payments"},
      {"contract_fulfilment", "contract_fulfilment"},
  };
  return objects;
}

std::string TagsLiteral(const std::vector<std::string>& tags) {
  // Tags are single words chosen by the writing code; the literal carries them unquoted.
  std::string out = "{";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ',';
    out += tags[i];
  }
  out += '}';
  return out;
}

// Shared body of LogAdd and LogAddPointer, which differ only in the stored function. The function
// name goes into the SQL text itself, so it must stay a fixed literal as in both callers; all
// other values travel as parameters.
base::Result<> Store::AddEvent(std::string_view function, std::uint64_t organization_id, std::uint64_t user_id,
                               std::string_view log_type, std::string_view object_name, std::uint64_t object_id,
                               std::string_view comment, const std::vector<std::string>& tags, const Rows& rows) {
  // The order is that of the SQL placeholders, not of the C++ arguments: object_id is $4 and
  // object_name is $5. Swapping them here would send each to the wrong argument of the stored
  // function.
  auto params = db::Args(organization_id, user_id, log_type, object_id, object_name, comment, TagsLiteral(tags));
  std::string sql = fmt::format("SELECT {}($1, $2, $3, $4, $5, $6, $7", function);
  // Without changed fields the call has seven arguments and no $8, so the stored function must
  // accept both seven and eight. The placeholder and the parameter are added together to keep
  // their numbers equal.
  if (!rows.empty()) {
    params.Text(record::MarshalString(rows));
    sql += ", $8";
  }
  sql += ")";
  return Run(pool_, sql, params);
}

base::Result<> Store::LogAdd(std::uint64_t organization_id, std::uint64_t user_id, std::string_view log_type,
                             std::string_view object_name, std::uint64_t object_id, std::string_view comment,
                             const std::vector<std::string>& tags, const Rows& rows) {
  return AddEvent("event_log.add_event", organization_id, user_id, log_type, object_name, object_id, comment, tags,
                  rows);
}

base::Result<> Store::LogAddPointer(std::uint64_t organization_id, std::uint64_t user_id, std::string_view log_type,
                                    std::string_view object_name, std::uint64_t object_id, std::string_view comment,
                                    const std::vector<std::string>& tags, const Rows& rows) {
  return AddEvent("event_log.add_event_pointer", organization_id, user_id, log_type, object_name, object_id, comment,
                  tags, rows);
}

// The parameters follow the stored function's order, with the organisation first and the title
// last, which differs from the order of this method's arguments.
base::Result<> Store::LogAddObject(std::string_view object_name, std::string_view parent_name, std::string_view title,
                                   std::uint64_t object_id, std::uint64_t parent_id, std::uint64_t organization_id) {
  return Run(pool_, "SELECT event_log.add_object($1, $2, $3, $4, $5, $6)",
             db::Args(organization_id, object_name, object_id, parent_name, parent_id, title));
}

// INSERT from SELECT adds one row for each matching log object. With no match it inserts nothing
// and still succeeds, so success does not prove that a bookmark exists.
base::Result<> Store::AddPointer(std::string_view object_name, std::uint64_t object_id, std::string_view title,
                                 const lib::sql::Date& at) {
  return Run(pool_,
             "INSERT INTO event_log.pointers (object_id, pointer, created_at) "
             "SELECT O.object_id, $3, $4::timestamptz FROM event_log.log_objects O "
             "WHERE O.object_name = $1 AND O.object_value = $2",
             db::Args(object_name, object_id, title, at.Value()));
}

std::tuple<List, base::Result<>> Store::ListLogs(std::uint64_t organization_id, std::uint64_t user_id,
                                                 std::uint64_t group_id, std::uint64_t object_id,
                                                 const std::vector<std::string>& types, std::string_view pointer,
                                                 const lib::sql::Date& from, const lib::sql::Date& to,
                                                 std::uint64_t limit, std::uint64_t offset) {
  List list;
  // The limit is cut to kMaxLimit, so asking for 5000 entries sends 1000. The offset goes through
  // as given.
  auto rows =
      pool_.Exec("SELECT counters, pointers, logs, users FROM event_log.list($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
                 db::Args(organization_id, user_id, group_id, object_id, lib::sql::SliceString(types).Value(), pointer,
                          TimeParam(from), TimeParam(to), std::min(limit, kMaxLimit), offset));
  // A failed query and an empty result both end here, with the list still empty.
  auto row = lib::sql::One(rows);
  if (!row) return {std::move(list), std::unexpected(lib::sql::Error(row.error()))};
  base::Result<> status;
  // Keeps the earliest failure while the remaining columns are still read. If pointers and users
  // both fail, the caller gets the pointers error together with the counters and logs that were
  // decoded.
  auto keep_first = [&status](base::Result<> r) {
    if (!r && status) status = std::move(r);
  };
  keep_first(ScanCounters((*row)["counters"], list.Counters));
  keep_first(ScanPointers((*row)["pointers"], list.Pointers));
  keep_first(ScanLogs((*row)["logs"], list.Logs));
  keep_first(ScanUsers((*row)["users"], list.Users));
  if (!status) return {std::move(list), std::unexpected(lib::sql::Error(status.error()))};
  return {std::move(list), base::Result<>()};
}

// R is the requested object and O runs over the tree. The lquery is its path followed by ".*",
// which matches zero or more further labels: for path 1.5 it finds 1.5 itself and 1.5.9, but not
// 1.50. The query sets no order, so callers that need one must sort.
base::Result<ObjectList> Store::ObjectTree(std::uint64_t organization_id, std::uint64_t object_id,
                                           std::string_view object_name) {
  auto rows = pool_.Exec(
      "SELECT O.object_id, O.readble_name, O.object_path::text AS object_path, nlevel(O.object_path) AS lvl "
      "FROM event_log.log_objects O "
      "JOIN event_log.log_objects R ON R.organization_id = $1 AND R.object_name = $3 AND R.object_value = $2 "
      "WHERE O.organization_id = $1 AND O.object_path ~ (R.object_path::text || '.*')::lquery",
      db::Args(organization_id, object_id, object_name));
  if (!rows) return std::unexpected(base::Error(rows.error()));
  ObjectList out;
  out.reserve(rows->Size());
  for (const auto& r : *rows) {
    // Level is the depth counted from the root of the whole tree, so the requested object itself
    // need not be at level 1. The column really is spelled "readble_name", and the key must match
    // the query.
    out.push_back(LogObject{.ObjectID = ParseUint(r["object_id"]),
                            .ObjectName = r.Text("readble_name"),
                            .ObjectLogPath = r.Text("object_path"),
                            .Level = ParseUint(r["lvl"])});
  }
  return out;
}

// The filter data comes first and the page second, on one connection. Filter data already decoded
// survives a later failure, but entries do not.
std::tuple<Entries, base::Result<>> Store::LogEntries(const EntryFilter& filter) {
  Entries out;
  // A limit of 0 is kept: the page is then empty, while the total and the filter lists are still
  // read.
  const std::uint64_t limit = std::min(filter.limit, kMaxLimit);
  // The queries cast the offset to a signed bigint, so a larger unsigned value would fail there;
  // cut to the maximum, it simply skips past every entry.
  const std::uint64_t offset = std::min(filter.offset, kMaxRows);
  // Each object gives at most the rows up to the page's end.
  const std::uint64_t reach = offset > kMaxRows - limit ? kMaxRows : offset + limit;
  // The order fixes $1 to $7 as kEntryFilter uses them, so a change here must be matched there and
  // in both queries.
  auto params = db::Args(ObjectIdsText(filter.object_ids), filter.tag, filter.pointer_id, filter.user_id,
                         lib::sql::SliceString(filter.types).Value(), TimeParam(filter.from), TimeParam(filter.to));
  // Both statements and the settings before them need the same connection, since the settings
  // belong to its transaction.
  auto conn = pool_.Acquire();
  if (!conn) return {std::move(out), std::unexpected(base::Error(conn.error()))};

  auto done = conn->Transaction([&](db::Conn& c) -> base::Result<> {
    // This and the next setting last only until the transaction ends, so they do not stay on the
    // connection for its next user.
    if (auto ro = c.Exec("SET TRANSACTION READ ONLY"); !ro) return std::unexpected(base::Error(ro.error()));
    // Parallel workers cost more than these index reads gain, most of all on a busy server.
    if (auto serial = c.Exec("SET LOCAL max_parallel_workers_per_gather = 0"); !serial)
      return std::unexpected(base::Error(serial.error()));

    // One pass over the objects' entries gives both the count that passes the filter and the
    // writers of all of them (the groups).
    auto meta = c.Exec(fmt::format(R"(WITH groups AS MATERIALIZED (
  SELECT L.user_id, count(*) FILTER (WHERE {0}) AS n
    FROM event_log.log_entries L WHERE L.object_id = ANY ($1::bigint[]) GROUP BY L.user_id)
SELECT
  (SELECT coalesce(sum(G.n), 0)::bigint FROM groups G) AS total,
  (SELECT coalesce(json_agg(json_build_object(
            'user_id', W.user_id, 'user_firstname', coalesce(W.user_firstname, ''),
            'user_lastname', coalesce(W.user_lastname, ''), 'user_middlename', coalesce(W.user_middlename, ''),
            'subdivision_name', coalesce(W.subdivision_name, '')) ORDER BY W.user_id), '[]')
     FROM (SELECT U.user_id, U.user_firstname, U.user_lastname, U.user_middlename, S.subdivision_name
             FROM groups G
             JOIN passport.users U ON U.user_id = G.user_id
             LEFT JOIN subdivisions.subdivisions S
                    ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id
            WHERE G.user_id <> 0 AND NOT coalesce(U.is_deleted, false)) W)
    AS users,
  (SELECT coalesce(json_agg(json_build_object(
            'pointer_id', P.pointer_id, 'object_id', P.object_id, 'pointer', P.pointer,
            'created_at', to_char(P.created_at, 'yyyy-mm-dd hh24:mi:ss')) ORDER BY P.created_at, P.pointer_id), '[]')
     FROM event_log.pointers P WHERE P.object_id = ANY ($1::bigint[])) AS pointers,
  (SELECT coalesce(array_agg(T.tag ORDER BY T.tag), '{{}}') FROM event_log.used_tags T) AS tags)",
                                   kEntryFilter),
                       params);
    // The query returns one row even when no entry passes. The total sums only passing entries,
    // but users lists writers of any entry of the objects: if writer 7 has 2 of 5 passing and
    // writer 8 has 0 of 3, the total is 2 and both are offered. Writer 0 and deleted users count
    // in the total but are not listed.
    auto meta_row = lib::sql::One(meta);
    if (!meta_row) return std::unexpected(meta_row.error());
    out.meta.Total = ParseUint((*meta_row)["total"]);
    // All three columns are decoded even when one fails, so that the caller gets as much filter
    // data as possible; the first error is the one returned, and the page query is then not run.
    base::Result<> scanned = ScanUsers((*meta_row)["users"], out.meta.Users);
    if (auto r = ScanPointers((*meta_row)["pointers"], out.meta.Pointers); !r && scanned) scanned = std::move(r);
    if (auto r = ScanTags((*meta_row)["tags"], out.meta.Tags); !r && scanned) scanned = std::move(r);
    if (!scanned) return scanned;

    // The page is the newest entries of each object merged, each read from the index in
    // order, instead of every entry of the objects sorted; only its rows are read in full.
    auto page_params = params;
    // The page query takes the seven shared parameters plus $8 reach, $9 limit and $10 offset, in
    // exactly this order.
    page_params.Uint(reach).Uint(limit).Uint(offset);
    // With offset 40, limit 20 and three objects, each object gives its newest 60 at most, and the
    // merge skips 40 of those and keeps 20. Fewer than 60 per object could lose entries when one
    // object holds all the newest. DISTINCT stops an object listed twice from doubling its
    // entries. The order is repeated at the end because joins do not preserve it.
    auto fetched = c.Exec(fmt::format(R"(SELECT L.log_id, L.log_type, L.log_tags, L.comment, L.rows,
       coalesce(U.user_firstname, '') AS user_firstname, coalesce(U.user_lastname, '') AS user_lastname,
       coalesce(U.user_middlename, '') AS user_middlename, coalesce(S.subdivision_name, '') AS subdivision_name,
       L.user_id = 0 AS is_system,
       to_char(L.created_at, 'dd.mm.yyyy hh24:mi:ss') AS created_at,
       (SELECT string_agg(A.readble_name, ' >> ' ORDER BY A.object_id)
          FROM event_log.log_objects A WHERE A.object_path @> O.object_path) AS readable_path
  FROM (SELECT K.log_id FROM (SELECT DISTINCT I.id FROM unnest($1::bigint[]) I(id)) I
         CROSS JOIN LATERAL (SELECT L.log_id FROM event_log.log_entries L
                              WHERE L.object_id = I.id AND {0}
                              ORDER BY L.log_id DESC LIMIT $8::bigint) K
         ORDER BY K.log_id DESC LIMIT $9::bigint OFFSET $10::bigint) K
  JOIN event_log.log_entries L ON L.log_id = K.log_id
  JOIN event_log.log_objects O ON O.object_id = L.object_id
  LEFT JOIN passport.users U ON U.user_id = L.user_id AND L.user_id <> 0
  LEFT JOIN subdivisions.subdivisions S
         ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id
 ORDER BY L.log_id DESC)",
                                      kEntryFilter),
                          page_params);
    if (!fetched) {
      logger::Stdout(fmt::format("Error getting logs {} {}", ObjectIdsText(filter.object_ids), fetched.error().Text()));
      return std::unexpected(base::Error(fetched.error()));
    }
    for (const auto& r : *fetched) {
      LogEntry e;
      e.LogID = ParseUint(r["log_id"]);
      e.LogType = r.Text("log_type");
      // Unreadable tags are logged and do not cost the page: the entry stays, with an empty tag
      // list.
      if (auto tags = ScanTags(r["log_tags"], e.LogTags); !tags)
        logger::Stdout(fmt::format("Error scanning log entry {}", tags.error().Text()));
      e.Comment = r.Text("comment");
      // Entries without changed fields have no rows.
      if (!ScanRows(r["rows"], e.Rows)) e.Rows.clear();
      e.UserFirstname = r.Text("user_firstname");
      e.UserLastname = r.Text("user_lastname");
      e.UserMiddlename = r.Text("user_middlename");
      e.SubdivisionName = r.Text("subdivision_name");
      // Computed in the query as user_id = 0; such entries join no user, so their name fields are
      // empty strings.
      e.IsSystem = ParseBool(r["is_system"]);
      e.CreatedAt = r.Text("created_at");
      e.ReadablePath = r.Text("readable_path");
      out.entries.push_back(std::move(e));
    }
    return {};
  });
  // Entries are cleared on every failure, so a caller never shows a partial page; out.meta keeps
  // what was decoded.
  if (!done) {
    out.entries.clear();
    return {std::move(out), std::unexpected(done.error())};
  }
  return {std::move(out), base::Result<>()};
}

}  // namespace components::event_log
