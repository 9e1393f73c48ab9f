/*
 * Answers the integration service's calls from PostgreSQL tables of catalogs, message schemas and
 * exchange tasks. InitServer builds a Server on the pool, Methods ties the API entries to its
 * methods, and the helpers in the unnamed namespace turn requests into SQL and rows into response
 * records. Catalogs and schemas are replaced by versioned rows: a writer encodes its data, opens a
 * transaction, takes an advisory lock, retires the current rows and inserts the new ones, in that
 * order. Readers pick rows marked '0', and for schemas 'manual' as well. Tasks are inserted as
 * 'new' and listed here, while their status is never updated. ImportSchemaCommand reaches the same
 * schema table from the command line through StoreManualSchema.
 */
#include "services/integration/server.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_messages/sb_ast/tender/tender.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "lib/sql/sqltypes.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::integration {

namespace response {

// A name outside the three compared here gets an empty label, not an error, so a caller has to
// cope with an empty string. TaskStatusLabel treats an unknown status the same way.
std::string TaskNameLabel(std::string_view name) {
  if (name == kImportCounteragents) return "Импорт контрагентов";
  if (name == kReplyCounteragents) return "Ответ об успешном импорте контрагентов";
  if (name == kExportContract) return "Экспорт договора";
  return {};
}

std::string TaskStatusLabel(std::string_view status) {
  if (status == "new") return "Новое";
  if (status == "in_progress") return "Выполняется";
  if (status == "fail") return "Не выполнено";
  if (status == "cancel") return "Отменено";
  if (status == "done") return "Выполнено";
  return {};
}

}  // namespace response

namespace {

using lib::rpc::NoResult;

constexpr std::string_view kEIS = "EIS";
constexpr std::string_view kSBAST = "SB-AST";
// The single quotes belong to the value: it is formatted into the SQL text as a literal, not bound
// as a parameter. The pattern yields the 19 characters that LocalTime expects, so the two must
// change together.
constexpr std::string_view kTimeText = "'YYYY-MM-DD HH24:MI:SS'";

// Advisory lock classes: refreshes of one organisation's schemas, of one catalog, and the
// queueing of one organisation's imports each wait for one another inside their transaction.
constexpr int kSchemasLock = 1'930'001;
constexpr int kClassifiersLock = 1'930'002;
constexpr int kTasksLock = 1'930'003;

// The lock lasts until the surrounding transaction ends and has no explicit release, so it must be
// taken on the transaction's own connection, before the statements it guards. The key is reduced
// to a 32-bit hash; two keys that collide merely wait for each other. The kind keeps the schema
// refresh and the task queue of one organisation from blocking one another.
db::Result<db::Rows> Lock(db::Conn& conn, int kind, std::string_view key) {
  return conn.Exec("SELECT pg_advisory_xact_lock($1::int, hashtext($2)) AS locked", db::Args(kind, key));
}

// Carries the database's code and text over as they are. Tasks and CreateImportCounteragentsTask
// convert with lib::sql::Error instead, so the choice of converter decides what the caller sees.
base::Error Unchanged(const db::Error& e) { return base::Error(e.code(), e.Text()); }

base::Result<std::uint64_t> Id(std::optional<std::string_view> v) {
  std::uint64_t out = 0;
  if (auto read = lib::sql::Column(v, out); !read) return std::unexpected(read.error());
  return out;
}

// One stored catalog row into its record; elements_meta null is a catalog without items.
template <class C>
base::Result<C> ReadClassifier(const db::Row& row) {
  C out;
  auto id = Id(row["classifier_id"]);
  if (!id) return std::unexpected(id.error());
  out.ID = *id;
  out.Name = row.Text("classifier_name");
  out.Version = row.Text("classifier_version");
  // Two kinds of null are met here: an SQL NULL leaves the optional empty, while a stored JSON
  // null arrives as the text "null". Both skip the decoding and leave Items as constructed.
  if (auto meta = row["elements_meta"]; meta && *meta != "null") {
    if (auto read = record::Unmarshal(*meta, out.Items); !read) return std::unexpected(read.error());
  }
  if (auto read = out.Created_at.ScanTime(row["created_at"]); !read) return std::unexpected(read.error());
  if (auto read = out.Updated_at.ScanTime(row["updated_at"]); !read) return std::unexpected(read.error());
  return out;
}

// The current row of catalog `name` stored under the organisation as both owner and unit. A
// failure is written to standard output after `log_prefix` and answered with the database's error.
template <class C>
base::Result<C> GetClassifier(db::Pool pool, std::string_view name, const request::GetClassifier& p,
                              std::string_view log_prefix) {
  // $1 is compared with both columns, so a row written with organisation 5 and subdivision 5 is
  // found for organisation 5, but one written with 5 and 9 is not. The source is not part of the
  // filter; should several current rows share a name, the highest id wins.
  auto rows = pool.Exec(
      "SELECT classifier_id, classifier_name, classifier_version, elements_meta, created_at, updated_at"
      " FROM integration.classifiers WHERE organization_id = $1 AND subdivision_id = $1 AND classifier_name = $2"
      " AND classifier_version = '0' ORDER BY classifier_id DESC LIMIT 1",
      db::Args(p.OrganizationID, name));
  // The lambda gathers the three ways to fail, a failed query, no row and an unreadable row, into
  // one result, so that a single log statement covers them all. The emptiness check must precede
  // the access to row 0.
  base::Result<C> out = [&]() -> base::Result<C> {
    if (!rows) return std::unexpected(Unchanged(rows.error()));
    if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
    return ReadClassifier<C>((*rows)[0]);
  }();
  if (!out) logger::Stdout(fmt::format("{} {}", log_prefix, out.error().Text()));
  return out;
}

// Orders items by ascending Code; the sort is stable, so items with equal codes keep the order in
// which they were stored.
template <class Item>
void SortByCode(std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.Code < b.Code; });
}

// Makes the rows the one current row of the catalog: every current row of that catalog, of
// whatever organisation and unit, is retired in the same transaction.
template <class Rows>
base::Result<NoResult> RefreshClassifier(db::Pool pool, std::string_view name, std::string_view source,
                                         std::uint64_t organization_id, std::uint64_t subdivision_id,
                                         const Rows& rows) {
  // Encoding comes before the transaction, so rows that cannot be encoded neither take the lock
  // nor retire the catalog in use.
  auto encoded = record::Marshal(rows);
  if (!encoded) return std::unexpected(encoded.error());
  return pool.Transaction([&](db::Conn& conn) -> base::Result<NoResult> {
    // Without the lock two simultaneous refreshes could each miss the other's uncommitted row and
    // both leave a row with version '0'. The key is the catalog name alone, so refreshes from
    // different organisations wait for each other too, as they must, since they retire each
    // other's rows.
    if (auto locked = Lock(conn, kClassifiersLock, name); !locked) return std::unexpected(Unchanged(locked.error()));
    auto retired = conn.Exec(
        "UPDATE integration.classifiers SET classifier_version = 'outdated', updated_at = now()"
        " WHERE classifier_name = $1 AND classifier_source = $2 AND classifier_version = '0'",
        db::Args(name, source));
    if (!retired) return std::unexpected(Unchanged(retired.error()));
    // The insert has to follow the update, which would otherwise retire the new row as well. If it
    // fails, PostgreSQL aborts the transaction, so the retirement cannot be committed alone and
    // the former row stays current.
    auto inserted = conn.Exec(
        "INSERT INTO integration.classifiers (classifier_name, classifier_version, classifier_source,"
        " organization_id, subdivision_id, elements_meta) VALUES ($1, '0', $2, $3, $4, $5::jsonb)",
        db::Args(name, source, organization_id, subdivision_id, *encoded));
    if (!inserted) return std::unexpected(Unchanged(inserted.error()));
    return NoResult{};
  });
}

// Shared by GetSchema and GetOrganizationSchemas; it must hold each column that ReadSchema looks
// up by name.
constexpr std::string_view kSchemaColumns =
    "schema_id, schema_name, schema_version, schema_context, created_at, updated_at";

// Expects a row selected with kSchemaColumns. Unlike a catalog's null elements_meta, a null
// schema_context is an error here: a schema without content is not a usable answer.
base::Result<response::Schema> ReadSchema(const db::Row& row) {
  response::Schema out;
  auto id = Id(row["schema_id"]);
  if (!id) return std::unexpected(id.error());
  out.ID = *id;
  out.Name = row.Text("schema_name");
  out.Version = row.Text("schema_version");
  auto context = row["schema_context"];
  if (!context) return base::Fail("Incompatible type for schema");
  if (auto read = record::Unmarshal(*context, out.Schema); !read) return std::unexpected(read.error());
  if (auto read = out.Created_at.ScanTime(row["created_at"]); !read) return std::unexpected(read.error());
  if (auto read = out.Updated_at.ScanTime(row["updated_at"]); !read) return std::unexpected(read.error());
  return out;
}

// Retires the rows `where` picks of the organisation with the highest id of the whole table:
// lower than every id inserted after it.
db::Result<db::Rows> RetireSchemas(db::Conn& conn, std::uint64_t organization_id, std::string_view version,
                                   std::string_view name = {}) {
  // With 41 as the highest id in the table, the picked rows move from version '0' or 'manual' to
  // '41' and so drop out of both schema readers, which accept only those two markers. An empty
  // name switches the name filter off and retires all rows of that version for the organisation.
  // Run it before InsertSchema, or the new row is retired too.
  return conn.Exec(
      "UPDATE integration.schemas SET schema_version = (SELECT coalesce(max(schema_id), 0) FROM "
      "integration.schemas)::text"
      " WHERE organization_id = $1 AND schema_version = $2 AND ($3 = '' OR schema_name = $3)",
      db::Args(organization_id, version, name));
}

// Adds a row without looking for an existing one. Both callers hold kSchemasLock and have already
// retired the rows this one replaces; that is what keeps a single current row per name and
// version.
db::Result<db::Rows> InsertSchema(db::Conn& conn, std::uint64_t organization_id, std::string_view name,
                                  std::string_view version, std::string_view context) {
  return conn.Exec(
      "INSERT INTO integration.schemas (schema_name, schema_version, schema_context, organization_id, created_at,"
      " updated_at) VALUES ($1, $2, $3::jsonb, $4, now(), now())",
      db::Args(name, version, context, organization_id));
}

// One page of tasks: the total and the rows in one statement. `object` empty: every object.
// The page's ids come from the index alone (a far page skips thousands of entries); only the
// page's own rows are read from the table.
base::Result<response::TasksPaginator> Tasks(db::Pool pool, std::uint64_t organization_id, std::uint64_t limit,
                                             std::uint64_t offset, const std::vector<std::string>& names,
                                             std::string_view object, std::uint64_t object_id) {
  // Only placeholders are added to the SQL text; the values themselves stay bound. The fragment is
  // used in both the count and the page query, so the two agree on the object.
  const std::string of_object = object.empty() ? "" : " AND object = $5 AND object_id = $6";
  // The inner query fixes the page, for example entries 41 to 60 for limit 20 and offset 40. A
  // join does not keep its order, so json_agg sorts again by the same keys. The task_id breaks
  // ties between equal creation times; without it a task could show up on two pages or on none. An
  // empty names array accepts every name. json_agg over no rows is NULL, hence the fallback to
  // '[]', which lets a page past the end still return its total.
  const std::string sql = fmt::format(
      "SELECT (SELECT count(*) FROM import.tasks WHERE organization_id = $1{0}) AS total,"
      " coalesce((SELECT json_agg(json_build_object('i', T.task_id, 's', T.task_status, 'n', T.task_name,"
      " 'c', to_char(T.created_at, {1}), 'u', to_char(T.updated_at, {1})) ORDER BY T.created_at DESC, T.task_id DESC)"
      " FROM (SELECT task_id FROM import.tasks"
      " WHERE organization_id = $1{0} AND (cardinality($4::text[]) = 0 OR task_name = ANY($4::text[]))"
      " ORDER BY created_at DESC, task_id DESC LIMIT $2 OFFSET $3) P JOIN import.tasks T USING (task_id)), '[]')"
      " AS tasks",
      of_object, kTimeText);
  db::Params params = db::Args(organization_id, limit, offset, lib::sql::SliceString(names).Value());
  // $5 and $6 exist in the statement only when an object is given, so the two values are added
  // under the same condition and in that order. A mismatch in the parameter count would make the
  // query fail.
  if (!object.empty()) params.Text(object).Uint(object_id);
  auto row = lib::sql::One(pool.Exec(sql, params));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  response::TasksPaginator out;
  auto total = Id((*row)["total"]);
  if (!total) return std::unexpected(total.error());
  out.Total = *total;
  if (auto read = lib::sql::Json((*row)["tasks"], "Incompatible type for Tasks", out.Tasks); !read)
    return std::unexpected(read.error());
  // The text from the database carries no zone, so it is read in this process's zone. A value that
  // LocalTime cannot read gives a zero date and does not fail the page.
  for (auto& task : out.Tasks) {
    task.CreatedDt = LocalTime(task.CreatedAt);
    task.UpdatedDt = LocalTime(task.UpdatedAt);
  }
  return out;
}

// The parameters must come in the order name, context, organisation, changer, object, object id.
// There is no check for an equal task already waiting, so each successful call adds another row.
base::Result<NoResult> InsertTask(db::Pool pool, const db::Params& params) {
  return lib::sql::Done(pool.Exec(
      "INSERT INTO import.tasks (task_status, task_name, task_context, organization_id, changer_id, object, object_id)"
      " VALUES ('new', $1, $2, $3, $4, $5, $6)",
      params));
}

}  // namespace

// Reads fixed positions instead of searching for separators. For "2024-03-05 07:08:09" the fields
// start at 0, 5, 8, 11, 14 and 17 and give 2024, 3, 5, 7, 8 and 9, which become tm_year 124 and
// tm_mon 2 because tm counts years from 1900 and months from zero. The length check comes first,
// so the indexed characters exist.
lib::sql::Date LocalTime(std::string_view text) {
  int parts[6] = {};
  static constexpr std::size_t kAt[6] = {0, 5, 8, 11, 14, 17};
  static constexpr std::size_t kLen[6] = {4, 2, 2, 2, 2, 2};
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return {};
  for (int i = 0; i < 6; ++i) {
    const char* from = text.data() + kAt[i];
    auto [end, ec] = std::from_chars(from, from + kLen[i], parts[i]);
    // A field must be used up to its full width: "7 " stops after one character and is refused,
    // although from_chars itself reports success.
    if (ec != std::errc() || end != from + kLen[i]) return {};
  }
  std::tm tm{};
  tm.tm_year = parts[0] - 1900;
  tm.tm_mon = parts[1] - 1;
  tm.tm_mday = parts[2];
  tm.tm_hour = parts[3];
  tm.tm_min = parts[4];
  tm.tm_sec = parts[5];
  // A negative value lets mktime decide whether daylight saving applies on that date; a fixed 0
  // would put summer times an hour off in zones that have it.
  tm.tm_isdst = -1;
  // mktime rewrites its argument, so the requested fields are kept for comparison: 2023-02-31
  // comes back as 3 March, differs in day and month, and gives the zero date. Hour 24 is refused
  // likewise, because it moves the day.
  const std::tm asked = tm;
  const std::time_t at = std::mktime(&tm);
  // mktime moves fields that do not exist (31 February) instead of refusing them.
  if (at == static_cast<std::time_t>(-1) || tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon ||
      tm.tm_year != asked.tm_year)
    return {};
  // The second conversion is made for tm_gmtoff, the offset in force at that very instant, such as
  // 10800 seconds in a zone three hours ahead of UTC. The result thus holds both the instant and
  // its local offset.
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) return {};
  return lib::sql::Date(lib::sql::Micros(std::chrono::seconds(at)), static_cast<int>(local.tm_gmtoff));
}

base::Result<NoResult> Server::UpdatePurchaseMethodsClassifier(
    const request::UpdatePurchaseMethodsClassifier& p) const {
  // The catalog name is the only link between a refresh and its getter: both must use exactly the
  // same string, or the getter finds no row. The same holds for the other catalog pairs below.
  return RefreshClassifier(Db(), "PurchaseMethods", kEIS, p.OrganizationID, p.SubdivisionID, p.ClassifierData);
}

base::Result<response::PurchaseMethodsClassifier> Server::GetPurchaseMethodsClassifier(
    const request::GetClassifier& p) const {
  return GetClassifier<response::PurchaseMethodsClassifier>(Db(), "PurchaseMethods", p,
                                                            "Purchase Methods classifier Get Error:");
}

base::Result<NoResult> Server::UpdateProtocolTypesClassifier(const request::UpdateProtocolTypesClassifier& p) const {
  return RefreshClassifier(Db(), "ProtocolTypes", kEIS, p.OrganizationID, p.SubdivisionID, p.ClassifierData);
}

base::Result<response::ProtocolTypesClassifier> Server::GetProtocolTypesClassifier(
    const request::GetClassifier& p) const {
  return GetClassifier<response::ProtocolTypesClassifier>(Db(), "ProtocolTypes", p,
                                                          "ProtocolTypes classifier Get Error:");
}

base::Result<NoResult> Server::UpdateContractDocumentTypesClassifier(const request::UpdateSimpleClassifier& p) const {
  return RefreshClassifier(Db(), "contractDocumentTypes", kEIS, p.OrganizationID, p.SubdivisionID, p.ClassifierData);
}

base::Result<response::SimpleClassifier> Server::GetContractDocumentTypesClassifier(
    const request::GetClassifier& p) const {
  auto out = GetClassifier<response::SimpleClassifier>(Db(), "contractDocumentTypes", p,
                                                       "contractDocumentTypes classifier Get Error:");
  // Items are stored in the order the refresh supplied them, so the sorting happens on reading. A
  // failed result is passed on untouched.
  if (out) SortByCode(out->Items);
  return out;
}

base::Result<NoResult> Server::UpdatesbPurchaseGroupsClassifier(const request::UpdateSimpleClassifier& p) const {
  return RefreshClassifier(Db(), "sbPurchaseGroups", kSBAST, p.OrganizationID, p.SubdivisionID, p.ClassifierData);
}

base::Result<response::SimpleClassifier> Server::GetsbPurchaseGroupsClassifier(const request::GetClassifier& p) const {
  auto out =
      GetClassifier<response::SimpleClassifier>(Db(), "sbPurchaseGroups", p, "sbPurchaseGroups classifier Get Error:");
  if (out) SortByCode(out->Items);
  return out;
}

// Built from the type table in the bridge messages and not from the database, so the request is
// ignored and the answer is the same for all organisations. Name and Version are set by hand to
// resemble a stored catalog, while the id and both timestamps keep their initial values.
base::Result<response::SimpleClassifier> Server::GetsbPurchaseTypesClassifier(const request::GetClassifier&) const {
  response::SimpleClassifier out;
  out.Name = "sbPurchaseTypes";
  out.Version = "0";
  for (const auto& [code, name] : bridge_messages::sb_ast::tender::typeNames())
    out.AddItem({.Code = static_cast<std::uint64_t>(code), .Name = name});
  SortByCode(out.Items);
  return out;
}

// Replaces the organisation's whole fetched set: a name absent from the request loses its current
// row, and an empty request leaves no fetched schema at all. Hand-entered rows are not touched,
// since only version "0" is retired.
base::Result<NoResult> Server::StoreSchemas(const request::StoreSchemas& p) const {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(p.Schemas.size());
  for (const auto& [name, schema] : p.Schemas) {
    // Names and contents are checked for the full set before the transaction opens, so one bad
    // entry leaves the stored set as it was.
    if (name.empty()) return base::Fail(base::Code::kInvalid, "a schema without a name");
    auto json = record::Marshal(schema);
    if (!json) return std::unexpected(json.error());
    encoded.emplace_back(name, std::move(*json));
  }
  return Db().Transaction([&](db::Conn& conn) -> base::Result<NoResult> {
    // Two refreshes of one organisation at once would each retire nothing of the other's set.
    if (auto locked = Lock(conn, kSchemasLock, std::to_string(p.OrganizationID)); !locked)
      return std::unexpected(Unchanged(locked.error()));
    if (auto retired = RetireSchemas(conn, p.OrganizationID, "0"); !retired)
      return std::unexpected(Unchanged(retired.error()));
    for (const auto& [name, context] : encoded)
      if (auto inserted = InsertSchema(conn, p.OrganizationID, name, "0", context); !inserted)
        return std::unexpected(Unchanged(inserted.error()));
    return NoResult{};
  });
}

base::Result<response::Schema> Server::GetSchema(const request::GetSchema& p) const {
  // A hand-entered row answers before a fetched one of the same name.
  auto rows = Db().Exec(fmt::format("SELECT {} FROM integration.schemas WHERE organization_id = $1 AND schema_name = $2"
                                    " AND schema_version IN ('0', 'manual')"
                                    " ORDER BY (schema_version = 'manual') DESC, schema_id DESC LIMIT 1",
                                    kSchemaColumns),
                        db::Args(p.OrganizationID, p.SchemaName));
  // With a fetched row 12 and a hand-entered row 7 of one name, the query returns row 7, because
  // true sorts before false in descending order. As in GetClassifier, the lambda lets one
  // statement log a failure of any kind, a missing schema included.
  base::Result<response::Schema> out = [&]() -> base::Result<response::Schema> {
    if (!rows) return std::unexpected(Unchanged(rows.error()));
    if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
    return ReadSchema((*rows)[0]);
  }();
  if (!out) logger::Stdout("Schema Get Error: " + out.error().Text());
  return out;
}

// Gives no precedence to hand-entered rows: a name that has both kinds appears twice, ordered by
// id. An organisation without schemas gets an empty list, where GetSchema reports an error, but a
// single unreadable row fails the entire list.
base::Result<std::vector<response::Schema>> Server::GetOrganizationSchemas(
    const request::GetOrganizationSchemas& p) const {
  auto rows = Db().Exec(fmt::format("SELECT {} FROM integration.schemas WHERE organization_id = $1"
                                    " AND schema_version IN ('0', 'manual') ORDER BY schema_name, schema_id",
                                    kSchemaColumns),
                        db::Args(p.OrganizationID));
  if (!rows) return std::unexpected(Unchanged(rows.error()));
  std::vector<response::Schema> out;
  out.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    auto schema = ReadSchema(row);
    if (!schema) return std::unexpected(schema.error());
    out.push_back(std::move(*schema));
  }
  return out;
}

base::Result<NoResult> Server::CreateImportCounteragentsTask(const request::CreateImportCounteragentsTask& p) const {
  // The insert itself tests for a 'new' or 'in_progress' import, and zero affected rows means one
  // is already waiting. The lock is needed because two simultaneous inserts would not see each
  // other's uncommitted row and both would pass the test. Finished, failed and cancelled tasks do
  // not block a new one. The lambda returns false as a plain value, which becomes the TASK_EXISTS
  // conflict only after the transaction.
  auto queued = Db().Transaction([&](db::Conn& conn) -> base::Result<bool> {
    if (auto locked = Lock(conn, kTasksLock, std::to_string(p.OrganizationID)); !locked)
      return std::unexpected(lib::sql::Error(locked.error()));
    auto inserted = conn.Exec(
        "INSERT INTO import.tasks (task_status, task_name, task_context, organization_id, changer_id, object)"
        " SELECT 'new', $3, '', $1, $2, 'counteragent' WHERE NOT EXISTS (SELECT 1 FROM import.tasks"
        " WHERE organization_id = $1 AND task_name = $3 AND task_status IN ('new', 'in_progress'))",
        db::Args(p.OrganizationID, p.ChangerID, response::kImportCounteragents));
    if (!inserted) return std::unexpected(lib::sql::Error(inserted.error()));
    return inserted->Affected() == 1;
  });
  if (!queued) return std::unexpected(queued.error());
  if (!*queued) return base::Fail(base::Code::kConflict, "TASK_EXISTS");
  return NoResult{};
}

// The context is the external id written as decimal text, and the object id is bound as null
// because the counteragent is identified by that context alone.
base::Result<NoResult> Server::CreateImportCounteragentTask(const request::CreateImportCounteragentTask& p) const {
  return InsertTask(Db(), db::Args(response::kImportCounteragent, std::to_string(p.ExternalID), p.OrganizationID,
                                   p.ChangerID, "counteragent", std::nullopt));
}

base::Result<NoResult> Server::CreateExportContractTask(const request::CreateExportContractTask& p) const {
  std::string context;
  try {
    // The context is stored as a JSON array with one element. dump throws on a string that is not
    // valid UTF-8; the catch turns this into an invalid-request error, so the exception does not
    // leave the method.
    context = nlohmann::json::array({p.Context}).dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Code::kInvalid, e.what());
  }
  return InsertTask(
      Db(), db::Args(response::kExportContract, context, p.OrganizationID, p.ChangerID, "contract", p.ObjectID));
}

// Copies the task into a new row with the requester as changer; the old row and its status remain
// as they were. The organisation is part of the condition, so another organisation's task id
// selects nothing to copy.
base::Result<NoResult> Server::Requeue(const request::Requeue& p) const {
  return lib::sql::Done(
      Db().Exec("INSERT INTO import.tasks (task_status, task_name, task_context, organization_id, changer_id)"
                " SELECT 'new', task_name, task_context, organization_id, $3 FROM import.tasks"
                " WHERE task_id = $2 AND organization_id = $1",
                db::Args(p.OrganizationID, p.TaskID, p.ChangerID)));
}

base::Result<response::TasksPaginator> Server::GetTasksPaginator(const request::GetTasksPaginator& p) const {
  // The empty object turns the object filter off, and the 0 after it is then never bound.
  return Tasks(Db(), p.OrganizationID, p.RowsLimit, p.Offset(), p.Types, "", 0);
}

base::Result<response::TasksPaginator> Server::GetTasksPaginatorByObject(
    const request::GetTasksPaginatorByObject& p) const {
  return Tasks(Db(), p.OrganizationID, p.RowsLimit, p.Offset(), p.Types, p.Object, p.ObjectID);
}

// The join to tasks serves only to limit the logs to the asking organisation; a foreign task id
// gives an empty list, not an error. Sorting uses the real timestamp through L.created_at rather
// than the formatted text of the same name, with log_id to order entries written at the same
// moment.
base::Result<std::vector<response::Log>> Server::GetTaskLogs(const request::GetTaskLogs& p) const {
  return lib::sql::All<response::Log>(
      Db().Exec(fmt::format("SELECT L.message, L.is_request, L.direction, L.context, L.success,"
                            " to_char(L.created_at, {}) AS created_at FROM import.task_logs L"
                            " JOIN import.tasks T ON T.task_id = L.task_id"
                            " WHERE L.task_id = $2 AND T.organization_id = $1 ORDER BY L.created_at, L.log_id",
                            kTimeText),
                db::Args(p.OrganizationID, p.TaskID)));
}

base::Result<response::ExportContractData> Server::GetContractOnecData(const request::GetContractOnecData& p) const {
  // Only a contract of the asking organisation.
  auto rows = Db().Exec(
      "SELECT E.master_guid, E.updated_at FROM contracts.export E"
      " JOIN contracts.contracts C ON C.contracts_id = E.contract_id"
      " WHERE E.contract_id = $2 AND C.organization_id = $1",
      db::Args(p.OrganizationID, p.ContractID));
  if (!rows) return std::unexpected(Unchanged(rows.error()));
  // A contract of another organisation and one that has no export row give the same answer, so the
  // caller cannot tell them apart.
  if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
  response::ExportContractData out;
  if (auto read = lib::sql::Row((*rows)[0], *rows, out); !read) return std::unexpected(read.error());
  return out;
}

// Pairs each API entry with the method that serves it. A new method needs its own line here as
// well as its declaration, or it does not become part of the bindings.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::UpdatePurchaseMethodsClassifier>(*this, &Server::UpdatePurchaseMethodsClassifier),
      Bind<api::GetPurchaseMethodsClassifier>(*this, &Server::GetPurchaseMethodsClassifier),
      Bind<api::UpdateProtocolTypesClassifier>(*this, &Server::UpdateProtocolTypesClassifier),
      Bind<api::GetProtocolTypesClassifier>(*this, &Server::GetProtocolTypesClassifier),
      Bind<api::UpdateContractDocumentTypesClassifier>(*this, &Server::UpdateContractDocumentTypesClassifier),
      Bind<api::GetContractDocumentTypesClassifier>(*this, &Server::GetContractDocumentTypesClassifier),
      Bind<api::UpdatesbPurchaseGroupsClassifier>(*this, &Server::UpdatesbPurchaseGroupsClassifier),
      Bind<api::GetsbPurchaseGroupsClassifier>(*this, &Server::GetsbPurchaseGroupsClassifier),
      Bind<api::GetsbPurchaseTypesClassifier>(*this, &Server::GetsbPurchaseTypesClassifier),
      Bind<api::StoreSchemas>(*this, &Server::StoreSchemas),
      Bind<api::GetSchema>(*this, &Server::GetSchema),
      Bind<api::GetOrganizationSchemas>(*this, &Server::GetOrganizationSchemas),
      Bind<api::CreateImportCounteragentsTask>(*this, &Server::CreateImportCounteragentsTask),
      Bind<api::CreateImportCounteragentTask>(*this, &Server::CreateImportCounteragentTask),
      Bind<api::CreateExportContractTask>(*this, &Server::CreateExportContractTask),
      Bind<api::Requeue>(*this, &Server::Requeue),
      Bind<api::GetTasksPaginator>(*this, &Server::GetTasksPaginator),
      Bind<api::GetTasksPaginatorByObject>(*this, &Server::GetTasksPaginatorByObject),
      Bind<api::GetTaskLogs>(*this, &Server::GetTaskLogs),
      Bind<api::GetContractOnecData>(*this, &Server::GetContractOnecData),
  };
}

// The Server lives in this stack frame, which suffices because Serve returns only once serving has
// ended.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(pool));
  Serve(service, listener, options);
}

base::Result<> StoreManualSchema(db::Pool& pool, std::uint64_t organization_id, std::string_view name,
                                 const bridge_messages::response::SchemaResponse& schema) {
  // The name check also protects the other rows: an empty name would switch off the filter in
  // RetireSchemas and retire every hand-entered schema of the organisation.
  if (organization_id == 0 || name.empty())
    return base::Fail(base::Code::kInvalid, "an organisation and a name are required");
  auto context = record::Marshal(schema);
  if (!context) return std::unexpected(context.error());
  return pool.Transaction([&](db::Conn& conn) -> base::Result<> {
    // This is the same lock that StoreSchemas takes, so a hand entry and a refresh of one
    // organisation run one after the other, and two entries for one name cannot both stay current.
    if (auto locked = Lock(conn, kSchemasLock, std::to_string(organization_id)); !locked)
      return std::unexpected(Unchanged(locked.error()));
    // The earlier hand-entered row is retired as a refresh retires fetched ones, not deleted.
    if (auto retired = RetireSchemas(conn, organization_id, "manual", name); !retired)
      return std::unexpected(Unchanged(retired.error()));
    if (auto inserted = InsertSchema(conn, organization_id, name, "manual", *context); !inserted)
      return std::unexpected(Unchanged(inserted.error()));
    return {};
  });
}

// Returns 2 for wrong arguments, 1 when the file cannot be read, is too large, does not decode or
// is not stored, and 0 on success. Four arguments are expected, counting the command name in
// argv[0].
int ImportSchemaCommand(db::Pool& pool, int argc, char** argv) {
  constexpr std::size_t kMaxFile = std::size_t{16} << 20;
  std::uint64_t organization_id = 0;
  const std::string_view org = argc > 1 ? argv[1] : "";
  // The number must fill the whole argument: "12x" stops early and "-5" does not parse as
  // unsigned, so both lead to the usage text. This runs before the argc check, which is why org
  // falls back to an empty string; argv[2] is examined only once argc is known to be 4.
  auto [end, ec] = std::from_chars(org.data(), org.data() + org.size(), organization_id);
  if (argc != 4 || ec != std::errc() || end != org.data() + org.size() || organization_id == 0 ||
      std::string_view(argv[2]).empty()) {
    std::cerr << "usage: tolm import-schema ORGANIZATION NAME FILE\n";
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::cerr << argv[3] << ": cannot be read\n";
    return 1;
  }
  std::string file;
  // One byte beyond the limit is requested, so a file of exactly 16777216 bytes passes while a
  // longer one shows itself by filling the extra byte, without being read to its end. A shorter
  // file makes read set the stream's fail state, which is expected here; gcount tells how much
  // really arrived.
  file.resize(kMaxFile + 1);
  in.read(file.data(), static_cast<std::streamsize>(file.size()));
  file.resize(static_cast<std::size_t>(in.gcount()));
  if (file.size() > kMaxFile) {
    std::cerr << argv[3] << ": larger than " << kMaxFile << " bytes\n";
    return 1;
  }
  bridge_messages::response::SchemaResponse schema;
  // Decoding first means that a file which is not a valid schema answer never reaches the
  // database. StoreManualSchema encodes the record again, so what is stored comes from the record
  // and not from the file's own bytes.
  if (auto read = record::Unmarshal(file, schema); !read) {
    std::cerr << argv[3] << ": " << read.error().Text() << "\n";
    return 1;
  }
  if (auto stored = StoreManualSchema(pool, organization_id, argv[2], schema); !stored) {
    std::cerr << argv[2] << ": not stored: " << stored.error().Text() << "\n";
    return 1;
  }
  std::cout << argv[2] << ": stored for organisation " << organization_id << "\n";
  return 0;
}

}  // namespace services::integration
