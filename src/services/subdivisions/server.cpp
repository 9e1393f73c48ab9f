/*
 * Answers the calls of the subdivisions service, each with one SQL statement whose rows are
 * scanned into the response records. Statements that share fragments are put together by Fill on
 * first use and kept for the life of the process. The lists of the forms and user pages are built
 * as JSON by the database, kept as text by Scan and written out by JsonEncode, while JsonDecode
 * fills the items on the receiving side. No member calls IsValid, so params must be checked before
 * they get here. InitServer makes the Server and hands it to Serve, and Methods ties each call to
 * its member.
 */
#include "services/subdivisions/server.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "lib/sql/scan.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::subdivisions {

namespace response {

namespace {

// Takes the column's text without parsing it. NULL fails before out is touched, which is why the
// statements wrap each json_agg in coalesce: json_agg over no rows gives NULL, not an empty array.
// The text is copied because source is only a view.
base::Result<> Keep(std::optional<std::string_view> source, std::string_view name, std::string& out) {
  if (!source) return base::Fail("Incompatible type for " + std::string(name));
  out.assign(*source);
  return {};
}

// The column as it came, or the items of a list built here.
template <class Item>
void Write(json::Writer& w, const DbList<Item>& v) {
  // An empty Json means no column was scanned, so the items are written instead. A scanned list
  // without rows is the text "[]", which is not empty and still goes out as it came.
  if (!v.Json.empty())
    w.Raw(v.Json);
  else
    record::Encode(w, v.Items);
}

}  // namespace

// Fills Json alone; Items stays empty on the service's side, so code here cannot count or walk the
// units of a scanned list.
base::Result<> Subdivisions::Scan(std::optional<std::string_view> source) { return Keep(source, "Subdivisions", Json); }
void JsonEncode(json::Writer& w, const Subdivisions& v) { Write(w, v); }
// The counterpart on the receiving side: it fills Items and leaves Json alone. A decoded list
// whose Json is empty is therefore encoded from its items if it is written again.
base::Result<> JsonDecode(const nlohmann::json& j, Subdivisions& v) {
  return record::Decode(j, v.Items, "Subdivisions");
}

base::Result<> Types::Scan(std::optional<std::string_view> source) { return Keep(source, "Types", Json); }
void JsonEncode(json::Writer& w, const Types& v) { Write(w, v); }
base::Result<> JsonDecode(const nlohmann::json& j, Types& v) { return record::Decode(j, v.Items, "Types"); }

base::Result<> Users::Scan(std::optional<std::string_view> source) { return Keep(source, "Users", Json); }
void JsonEncode(json::Writer& w, const Users& v) { Write(w, v); }
base::Result<> JsonDecode(const nlohmann::json& j, Users& v) { return record::Decode(j, v.Items, "Users"); }

}  // namespace response

namespace {

// The statements. $1 is always the organisation. A unit's level is the length of its path; a
// unit without a type (the head) reports type 0, "HEAD" and "-"; a unit without a head person
// reports 0 and empty names. is_dir: a row below the unit, found as a child by the index on the
// parent part of the path (GetChild counts live rows only); can_delete: no live user works in
// the unit or in a live unit below it, asked of the unit itself first.

constexpr std::string_view kSubdivisions = R"SQL(
SELECT S.subdivision_id, coalesce(S.subdivision_type_id, 0) AS subdivision_type_id,
       coalesce(T.type_name, 'HEAD') AS type_name, coalesce(T.subdivision_type, '-') AS subdivision_type,
       S.subdivision_name, S.subdivision_full_name, S.organization_id, S.is_head,
       nlevel(S.subdivision_path) AS level
  FROM subdivisions.subdivisions S
  LEFT JOIN subdivisions.types T ON T.organization_id = S.organization_id AND T.type_id = S.subdivision_type_id
 WHERE S.organization_id = $1 AND NOT S.is_deleted
 ORDER BY S.subdivision_path
)SQL";

// Whether unit S may be deleted: no live user in it or in a live unit below it.
constexpr std::string_view kCanDelete = R"SQL(NOT EXISTS (SELECT 1 FROM passport.users U
                    WHERE U.organization_id = S.organization_id AND U.subdivision_id = S.subdivision_id
                      AND NOT U.is_deleted
                   UNION ALL
                   SELECT 1 FROM subdivisions.subdivisions B
                     JOIN passport.users U ON U.organization_id = B.organization_id
                                          AND U.subdivision_id = B.subdivision_id
                    WHERE B.organization_id = S.organization_id AND B.subdivision_path <@ S.subdivision_path
                      AND NOT B.is_deleted AND NOT U.is_deleted) AS can_delete)SQL";

// The head and the units of level 2, with their tokens.
constexpr std::string_view kTop = R"SQL(
SELECT S.subdivision_id, coalesce(S.subdivision_type_id, 0) AS subdivision_type_id,
       coalesce(T.type_name, 'HEAD') AS type_name, coalesce(T.subdivision_type, '-') AS subdivision_type,
       S.subdivision_name, S.subdivision_full_name, S.organization_id, S.is_head,
       nlevel(S.subdivision_path) AS level, S.bridge_token,
       coalesce(S.shef_id, 0) AS shef_id, coalesce(H.user_firstname, '') AS shef_firstname,
       coalesce(H.user_lastname, '') AS shef_lastname, coalesce(H.user_middlename, '') AS shef_middlename,
       EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                WHERE B.organization_id = S.organization_id
                  AND subpath(B.subdivision_path, 0, -1) = S.subdivision_path) AS is_dir,
       %CANDELETE%
  FROM subdivisions.subdivisions S
  LEFT JOIN subdivisions.types T ON T.organization_id = S.organization_id AND T.type_id = S.subdivision_type_id
  LEFT JOIN passport.users H ON H.user_id = S.shef_id
 WHERE S.organization_id = $1 AND NOT S.is_deleted AND nlevel(S.subdivision_path) <= 2
 ORDER BY S.subdivision_path
)SQL";

// The type columns are constants and the join to the types is left out, because the WHERE clause
// takes only a unit without a type; the coalesce of the other statements would give the same
// values. Should several units match, the first by path is taken.
constexpr std::string_view kHead = R"SQL(
SELECT S.subdivision_id, 0 AS subdivision_type_id, 'HEAD' AS type_name, '-' AS subdivision_type,
       S.subdivision_name, S.subdivision_full_name, S.organization_id, S.is_head,
       nlevel(S.subdivision_path) AS level, S.bridge_token,
       coalesce(S.shef_id, 0) AS shef_id, coalesce(H.user_firstname, '') AS shef_firstname,
       coalesce(H.user_lastname, '') AS shef_lastname, coalesce(H.user_middlename, '') AS shef_middlename,
       EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                WHERE B.organization_id = S.organization_id
                  AND subpath(B.subdivision_path, 0, -1) = S.subdivision_path) AS is_dir,
       %CANDELETE%
  FROM subdivisions.subdivisions S
  LEFT JOIN passport.users H ON H.user_id = S.shef_id
 WHERE S.organization_id = $1 AND NOT S.is_deleted AND nlevel(S.subdivision_path) = 1
   AND S.subdivision_type_id IS NULL
 ORDER BY S.subdivision_path
 LIMIT 1
)SQL";

// $2: the parent. No live unit lies below a deleted one, so a live row below is a live child.
constexpr std::string_view kChild = R"SQL(
SELECT S.subdivision_id, coalesce(S.subdivision_type_id, 0) AS subdivision_type_id,
       coalesce(T.type_name, 'HEAD') AS type_name, coalesce(T.subdivision_type, '-') AS subdivision_type,
       S.subdivision_name, S.subdivision_full_name, S.organization_id, S.is_head,
       nlevel(S.subdivision_path) AS level,
       coalesce(S.shef_id, 0) AS shef_id, coalesce(H.user_firstname, '') AS shef_firstname,
       coalesce(H.user_lastname, '') AS shef_lastname, coalesce(H.user_middlename, '') AS shef_middlename,
       EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                WHERE B.organization_id = S.organization_id
                  AND subpath(B.subdivision_path, 0, -1) = S.subdivision_path AND NOT B.is_deleted) AS is_dir,
       %CANDELETE%
  FROM subdivisions.subdivisions S
  LEFT JOIN subdivisions.types T ON T.organization_id = S.organization_id AND T.type_id = S.subdivision_type_id
  LEFT JOIN passport.users H ON H.user_id = S.shef_id
 WHERE S.organization_id = $1 AND NOT S.is_deleted
   AND subpath(S.subdivision_path, 0, -1) = (SELECT P.subdivision_path FROM subdivisions.subdivisions P
                                              WHERE P.organization_id = $1 AND P.subdivision_id = $2
                                                AND NOT P.is_deleted)
 ORDER BY S.subdivision_path
)SQL";

// $2: the top of the subtree.
constexpr std::string_view kSubdivisionsDown = R"SQL(
SELECT S.subdivision_id, S.subdivision_name, S.subdivision_full_name, S.is_head,
       nlevel(S.subdivision_path) AS level
  FROM subdivisions.subdivisions R
  JOIN subdivisions.subdivisions S ON S.organization_id = R.organization_id
                                  AND S.subdivision_path <@ R.subdivision_path
 WHERE R.organization_id = $1 AND R.subdivision_id = $2 AND NOT R.is_deleted AND NOT S.is_deleted
 ORDER BY S.subdivision_path
)SQL";

// Ordering by path puts a unit ahead of those below it, and level tells a picker how deep to
// indent: path 1.4.9 has level 3. Labels compare as text, so 1.10 comes before 1.9.
constexpr std::string_view kElementOptions = R"SQL(
SELECT subdivision_id, subdivision_name, nlevel(subdivision_path) AS level
  FROM subdivisions.subdivisions
 WHERE organization_id = $1 AND NOT is_deleted
 ORDER BY subdivision_path
)SQL";

// $2: the unit, live, with its codes row.
constexpr std::string_view kInfo = R"SQL(
SELECT S.organization_id, S.subdivision_id, coalesce(T.type_name, 'HEAD') AS type_name,
       coalesce(T.subdivision_type, '-') AS subdivision_type, S.subdivision_name, S.subdivision_full_name,
       S.is_head, coalesce(S.shef_id, 0) AS shef_id, S.legal_form_id, S.small_medium_businesses_id,
       S.configuration_property_id, S.bridge_token, C.code_inn, C.code_kpp, C.code_ogrn, C.code_iko
  FROM subdivisions.subdivisions S
  JOIN passport.codes C ON C.organization_id = S.organization_id AND C.subdivision_id = S.subdivision_id
  LEFT JOIN subdivisions.types T ON T.organization_id = S.organization_id AND T.type_id = S.subdivision_type_id
 WHERE S.organization_id = $1 AND S.subdivision_id = $2 AND NOT S.is_deleted
)SQL";

// The user lists: $2 the unit, $3 rows, $4 offset. Users come by user id, so pages never
// overlap; each row carries its unit's short name and whether the user heads that unit. The
// lists of this file are built from ordered subqueries, whose column names are the keys.
constexpr std::string_view kUserColumns = R"SQL(
U.user_id AS u, U.user_firstname AS f, U.user_lastname AS l, U.user_middlename AS m, U.is_admin AS a,
U.is_blocked AS b, U.is_deleted AS d, U.user_email AS e, U.email_is_confirmed AS c, U.user_job_title AS j,
U.user_phone AS p, U.subdivision_id AS s, N.subdivision_name AS sn, N.shef_id IS NOT DISTINCT FROM U.user_id AS h
)SQL";

// The unit's own users: the page of ids is cut before the unit is joined, so a deleted unit
// gives an empty page with its total.
constexpr std::string_view kSubdivisionUsers = R"SQL(
WITH page AS (
  SELECT U.user_id FROM passport.users U
   WHERE U.organization_id = $1 AND U.subdivision_id = $2
   ORDER BY U.user_id LIMIT $3 OFFSET $4
)
SELECT (SELECT count(*) FROM passport.users U WHERE U.organization_id = $1 AND U.subdivision_id = $2) AS total,
       coalesce((SELECT json_agg(x ORDER BY x.u) FROM (
                   SELECT %USER%
                     FROM page P
                     JOIN passport.users U ON U.user_id = P.user_id
                     JOIN subdivisions.subdivisions N ON N.organization_id = U.organization_id
                                                     AND N.subdivision_id = U.subdivision_id
                    WHERE NOT N.is_deleted) x), '[]') AS users
)SQL";

// %UNITS%: the live units below the live unit $2 or above it, the unit itself included.
constexpr std::string_view kTreeUsers = R"SQL(
WITH units AS (%UNITS%), found AS (
  SELECT U.user_id FROM passport.users U JOIN units N ON N.subdivision_id = U.subdivision_id
   WHERE U.organization_id = $1
)
SELECT (SELECT count(*) FROM found) AS total,
       coalesce((SELECT json_agg(x ORDER BY x.u) FROM (
                   SELECT %USER%
                     FROM (SELECT user_id FROM found ORDER BY user_id LIMIT $3 OFFSET $4) P
                     JOIN passport.users U ON U.user_id = P.user_id
                     JOIN units N ON N.subdivision_id = U.subdivision_id) x), '[]') AS users
)SQL";

// A path runs through the ids of the units above, so the label $2 marks the units below; as a
// constant pattern it also tells the planner how many there are (all of them, below the head).
constexpr std::string_view kUnitsBelow = R"SQL(
SELECT N.subdivision_id, N.subdivision_name, N.shef_id
  FROM subdivisions.subdivisions N
 WHERE N.organization_id = $1 AND NOT N.is_deleted
   AND N.subdivision_path ~ ('*.' || $2::bigint::text || '.*')::lquery
   AND EXISTS (SELECT 1 FROM subdivisions.subdivisions R
                WHERE R.organization_id = $1 AND R.subdivision_id = $2 AND NOT R.is_deleted)
)SQL";

// The operator @> holds for equal paths too, so a unit at 1.4.9 gives the units at 1, 1.4 and
// 1.4.9, less the deleted ones. The three columns must stay the same as in kUnitsBelow, since
// kTreeUsers and kUserColumns read them from either. If $2 is deleted there are no units, and so
// no users and a total of 0.
constexpr std::string_view kUnitsAbove = R"SQL(
SELECT N.subdivision_id, N.subdivision_name, N.shef_id
  FROM subdivisions.subdivisions R
  JOIN subdivisions.subdivisions N ON N.organization_id = R.organization_id
                                  AND N.subdivision_path @> R.subdivision_path
 WHERE R.organization_id = $1 AND R.subdivision_id = $2 AND NOT R.is_deleted AND NOT N.is_deleted
)SQL";

// $2: the unit. The deepest live unit of the organisation at or above it that has a head person.
constexpr std::string_view kShef = R"SQL(
SELECT U.user_id, U.user_firstname, U.user_lastname, U.user_middlename, U.is_admin, U.is_blocked, U.is_deleted,
       U.user_email, U.email_is_confirmed, U.user_job_title, U.user_phone, U.subdivision_id,
       coalesce(O.subdivision_name, '') AS subdivision_name
  FROM subdivisions.subdivisions S
  JOIN subdivisions.subdivisions A ON A.organization_id = S.organization_id
                                  AND A.subdivision_path @> S.subdivision_path
  JOIN passport.users U ON U.user_id = A.shef_id
  LEFT JOIN subdivisions.subdivisions O ON O.organization_id = U.organization_id
                                       AND O.subdivision_id = U.subdivision_id
 WHERE S.organization_id = $1 AND S.subdivision_id = $2 AND NOT A.is_deleted
 ORDER BY nlevel(A.subdivision_path) DESC
 LIMIT 1
)SQL";

// The lists of the unit forms: units in tree order (an ordered subquery keeps its order through
// the aggregate, which then sorts nothing), types by id, and at most kMaxFormUsers users by id,
// the unit's own chief always among them.
constexpr std::string_view kFormUser =
    "U.user_id AS u, U.user_firstname AS f, U.user_lastname AS l, U.user_middlename AS m";
// The user heads no live unit but S (the edit form), or no unit at all but S (the head form).
constexpr std::string_view kFreeOfLiveUnits =
    "NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions O WHERE O.organization_id = S.organization_id"
    " AND O.shef_id = U.user_id AND NOT O.is_deleted AND O.subdivision_id <> S.subdivision_id)";
// Reads the aliases S and U of the statement it is put into. Deleted units count here: a user who
// heads only a deleted unit 12 is left out of the head form, while kFreeOfLiveUnits still offers
// that user. Leaving S itself out of the test keeps its present chief from being refused for
// heading S.
constexpr std::string_view kFreeOfAnyUnit =
    "NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions O WHERE O.organization_id = S.organization_id"
    " AND O.shef_id = U.user_id AND O.subdivision_id <> S.subdivision_id)";

// $2: the most users.
constexpr std::string_view kAddFormData = R"SQL(
SELECT coalesce((SELECT json_agg(x) FROM (
                   SELECT S.subdivision_id AS w, S.subdivision_name AS y, nlevel(S.subdivision_path) AS p
                     FROM subdivisions.subdivisions S
                    WHERE S.organization_id = $1 AND NOT S.is_deleted
                    ORDER BY S.subdivision_path) x), '[]') AS subdivisions,
       coalesce((SELECT json_agg(x) FROM (
                   SELECT T.type_id AS q, T.type_name AS e
                     FROM subdivisions.types T
                    WHERE T.organization_id = $1 AND NOT T.is_deleted
                    ORDER BY T.type_id) x), '[]') AS types,
       coalesce((SELECT json_agg(x ORDER BY x.u) FROM (
                   SELECT %FORMUSER%
                     FROM passport.users U
                    WHERE U.organization_id = $1
                      AND NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions O
                                       WHERE O.organization_id = $1 AND O.shef_id = U.user_id
                                         AND NOT O.is_deleted)
                    ORDER BY U.user_id LIMIT $2) x), '[]') AS users
)SQL";

// $2: the unit, deleted or not; $3: the most users. The parents offered leave out the unit's
// whole subtree.
constexpr std::string_view kEditFormData = R"SQL(
SELECT S.subdivision_id, coalesce(S.subdivision_type_id, 0) AS subdivision_type_id, S.subdivision_name,
       S.subdivision_full_name, coalesce(S.shef_id, 0) AS shef_id, S.legal_form_id, S.small_medium_businesses_id,
       S.configuration_property_id, S.parent_id, S.bridge_token, S.organization_id, S.email,
       coalesce((SELECT json_agg(x) FROM (
                   SELECT P.subdivision_id AS w, P.subdivision_name AS y, nlevel(P.subdivision_path) AS p
                     FROM subdivisions.subdivisions P
                    WHERE P.organization_id = S.organization_id AND NOT P.is_deleted
                      AND NOT P.subdivision_path <@ S.subdivision_path
                    ORDER BY P.subdivision_path) x), '[]') AS subdivisions,
       coalesce((SELECT json_agg(x) FROM (
                   SELECT T.type_id AS q, T.type_name AS e
                     FROM subdivisions.types T
                    WHERE T.organization_id = S.organization_id AND NOT T.is_deleted AND NOT T.is_head
                    ORDER BY T.type_id) x), '[]') AS types,
       coalesce((SELECT json_agg(x ORDER BY x.u) FROM (
                   SELECT y.u, y.f, y.l, y.m FROM (
                     SELECT true AS chief, %FORMUSER%
                       FROM passport.users U
                      WHERE U.organization_id = S.organization_id AND U.user_id = S.shef_id AND %FREE%
                     UNION ALL
                     (SELECT false, %FORMUSER%
                        FROM passport.users U
                       WHERE U.organization_id = S.organization_id AND U.user_id IS DISTINCT FROM S.shef_id
                         AND %FREE%
                       ORDER BY U.user_id LIMIT $3)) y
                    ORDER BY y.chief DESC, y.u LIMIT $3) x), '[]') AS users
  FROM subdivisions.subdivisions S
 WHERE S.organization_id = $1 AND S.subdivision_id = $2
)SQL";

// The head, deleted or not; its users leave out the head persons of every other unit. $2: the
// most users.
constexpr std::string_view kHeadFormData = R"SQL(
SELECT S.subdivision_id, S.subdivision_name, S.subdivision_full_name, coalesce(S.shef_id, 0) AS shef_id,
       S.legal_form_id, S.small_medium_businesses_id, S.configuration_property_id, S.organization_id,
       S.bridge_token, S.is_head, S.email,
       coalesce((SELECT json_agg(x ORDER BY x.u) FROM (
                   SELECT y.u, y.f, y.l, y.m FROM (
                     SELECT true AS chief, %FORMUSER%
                       FROM passport.users U
                      WHERE U.organization_id = S.organization_id AND U.user_id = S.shef_id AND %FREE%
                     UNION ALL
                     (SELECT false, %FORMUSER%
                        FROM passport.users U
                       WHERE U.organization_id = S.organization_id AND U.user_id IS DISTINCT FROM S.shef_id
                         AND %FREE%
                       ORDER BY U.user_id LIMIT $2)) y
                    ORDER BY y.chief DESC, y.u LIMIT $2) x), '[]') AS users
  FROM subdivisions.subdivisions S
 WHERE S.organization_id = $1 AND S.is_head
)SQL";

// $2 the user, $3 the target, $4 the changer. Locking the target keeps a deletion of it from
// passing this move unseen.
constexpr std::string_view kMoveUser = R"SQL(
UPDATE passport.users U SET subdivision_id = $3, changer_id = $4, updated_at = now()
 WHERE U.user_id = $2 AND U.organization_id = $1
   AND EXISTS (SELECT 1 FROM subdivisions.subdivisions C
                WHERE C.organization_id = $1 AND C.subdivision_id = U.subdivision_id AND NOT C.is_deleted)
   AND EXISTS (SELECT 1 FROM subdivisions.subdivisions T
                WHERE T.organization_id = $1 AND T.subdivision_id = $3 AND NOT T.is_deleted
                  FOR SHARE)
)SQL";

// The text with each "%NAME%" replaced, done once per statement.
std::string Fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
  // Works on a copy; the constant texts stay as templates for other statements, as kTreeUsers does
  // for two.
  std::string out(text);
  // The parts are applied in the order given, each over the whole text so far. A value put in by
  // an earlier part is thus searched for the names of the later ones.
  for (const auto& [name, value] : parts) {
    // The search goes on behind the inserted value, so a value that held its own name would not be
    // expanded without end. With "a %X% b" and the value "yy", the match at 2 gives "a yy b" and
    // the next search starts at 4. The name must not be empty, as an empty one matches everywhere
    // and the loop would not end.
    for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
      out.replace(at, name.size(), value);
  }
  // A placeholder that no part names stays in the text and would reach the database as it is, so a
  // new placeholder in a statement needs a part in every Fill call that uses the statement.
  return out;
}

// A local static is set up once, even when several threads make the first call together, and the
// reference stays good until the process ends. The columns put in expect the user as U and the
// unit as N.
const std::string& SubdivisionUsersSql() {
  static const std::string sql = Fill(kSubdivisionUsers, {{"%USER%", kUserColumns}});
  return sql;
}
const std::string& UsersDownSql() {
  static const std::string sql = Fill(kTreeUsers, {{"%UNITS%", kUnitsBelow}, {"%USER%", kUserColumns}});
  return sql;
}
// The same template with the other set of units. The total counts the found users before the page
// is cut: with 45 users, a limit of 20 and an offset of 40, the answer holds 5 rows and the total
// 45.
const std::string& UsersUpSql() {
  static const std::string sql = Fill(kTreeUsers, {{"%UNITS%", kUnitsAbove}, {"%USER%", kUserColumns}});
  return sql;
}
// No %FREE% part is needed. That test compares with a unit S, and a unit yet to be made has none,
// so the statement carries its own test against all live units.
const std::string& AddFormDataSql() {
  static const std::string sql = Fill(kAddFormData, {{"%FORMUSER%", kFormUser}});
  return sql;
}
// The chief and the other users are read by separate branches, and %FREE% stands in both. Ranking
// chief first before the last LIMIT keeps a chief with a high id from being cut off: with a limit
// of 1000, a chief with id 5000 and 1000 others, the chief and the 999 lowest ids remain. The
// outer json_agg then sorts by id again, so that chief ends up last.
const std::string& EditFormDataSql() {
  static const std::string sql = Fill(kEditFormData, {{"%FORMUSER%", kFormUser}, {"%FREE%", kFreeOfLiveUnits}});
  return sql;
}
// Uses the same two branches for the chief and the others as the edit form, but with the stricter
// test that counts deleted units too. The limit is $2 here and $3 in the edit form, as this
// statement takes no unit id.
const std::string& HeadFormDataSql() {
  static const std::string sql = Fill(kHeadFormData, {{"%FORMUSER%", kFormUser}, {"%FREE%", kFreeOfAnyUnit}});
  return sql;
}

}  // namespace

// Gives the whole live tree as a flat list, a parent ahead of its units. The statement selects no
// head person, is_dir or can_delete; GetTop and GetChild are the reads that work these out.
base::Result<std::vector<types::Subdivision>> Server::GetSubdivisions(const request::GetSubdivisions& p) const {
  return lib::sql::All<types::Subdivision>(Db().Exec(kSubdivisions, db::Args(p.OrganizationID)));
}

// Stops at level 2: units at 1 and 1.4 are listed, one at 1.4.9 is not, yet it makes is_dir true
// for 1.4 so that a client can ask GetChild for more.
base::Result<std::vector<types::Subdivision>> Server::GetTop(const request::GetTop& p) const {
  // The fragment refers to the unit as S and brings its own column name, can_delete, so a
  // statement that takes it must use that alias and give no second name.
  static const std::string sql = Fill(kTop, {{"%CANDELETE%", kCanDelete}});
  return lib::sql::All<types::Subdivision>(Db().Exec(sql, db::Args(p.OrganizationID)));
}

// Finds the head by its place, level 1 and no type, not by the is_head column that
// EditHeadFormData goes by.
base::Result<types::Subdivision> Server::GetHead(const request::GetHead& p) const {
  static const std::string sql = Fill(kHead, {{"%CANDELETE%", kCanDelete}});
  return lib::sql::One<types::Subdivision>(Db().Exec(sql, db::Args(p.OrganizationID)));
}

base::Result<std::vector<types::Subdivision>> Server::GetChild(const request::GetChild& p) const {
  static const std::string sql = Fill(kChild, {{"%CANDELETE%", kCanDelete}});
  return lib::sql::All<types::Subdivision>(Db().Exec(sql, db::Args(p.OrganizationID, p.SubdivisionID)));
}

// The top is joined to its subtree through the paths and is itself included, as <@ holds for equal
// paths. A deleted top gives no rows. Only ids, names, the head flag and the level are selected.
base::Result<std::vector<types::Subdivision>> Server::GetSubdivisionsDown(const request::GetSubdivisionsDown& p) const {
  return lib::sql::All<types::Subdivision>(Db().Exec(kSubdivisionsDown, db::Args(p.OrganizationID, p.SubdivisionID)));
}

// The column names of the statement are those named by Db() in response::Option, so a rename has
// to be made in both.
base::Result<std::vector<response::Option>> Server::GetElementOptions(const request::GetElementOptions& p) const {
  return lib::sql::All<response::Option>(Db().Exec(kElementOptions, db::Args(p.OrganizationID)));
}

// A single name, sent as a list of one. The statement does not test is_deleted, so a unit deleted
// since can still be named.
base::Result<std::vector<std::string>> Server::GetSubdivisionLabels(const request::GetSubdivisionLabels& p) const {
  auto row =
      lib::sql::One(Db().Exec("SELECT subdivision_name FROM subdivisions.subdivisions WHERE organization_id = $1"
                              " AND subdivision_id = $2",
                              db::Args(p.OrganizationID, p.SubdivisionID)));
  // The untyped One gives the row itself instead of a record, so its failure has to be turned into
  // this method's result by hand. The row must not be read before this check.
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return std::vector<std::string>{row->Text("subdivision_name")};
}

// The codes are joined with a plain JOIN, so a live unit without a codes row is not found at all.
// The type is a LEFT JOIN because the head has none, and it would be lost otherwise.
base::Result<response::Info> Server::GetSubdivisionInfo(const request::GetSubdivisionInfo& p) const {
  return lib::sql::One<response::Info>(Db().Exec(kInfo, db::Args(p.OrganizationID, p.SubdivisionID)));
}

// Like the label, the token is read for a deleted unit too; the organisation in the WHERE clause
// is what keeps out units of others.
base::Result<std::string> Server::GetSubdivisionToken(const request::GetSubdivisionInfo& p) const {
  auto row =
      lib::sql::One(Db().Exec("SELECT bridge_token FROM subdivisions.subdivisions WHERE organization_id = $1"
                              " AND subdivision_id = $2",
                              db::Args(p.OrganizationID, p.SubdivisionID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return row->Text("bridge_token");
}

// Neither the page nor the total leaves out blocked or deleted users; the flags "b" and "d" of
// each row tell them apart. An offset past the last user gives "[]" with the total unchanged. The
// arguments follow $1 to $4, the limit before the offset.
base::Result<response::UsersList> Server::GetSubdivisionUsers(const request::GetSubdivisionUsers& p) const {
  return lib::sql::One<response::UsersList>(Db().Exec(
      SubdivisionUsersSql(), db::Args(p.OrganizationID, p.SubdivisionID, p.Limiter.Limit(), p.Limiter.Offset())));
}

// Covers the unit and its whole live subtree. Asked of the head, that is every live unit of the
// organisation.
base::Result<response::UsersList> Server::GetUsersDown(const request::GetUsersDown& p) const {
  return lib::sql::One<response::UsersList>(
      Db().Exec(UsersDownSql(), db::Args(p.OrganizationID, p.SubdivisionID, p.Limiter.Limit(), p.Limiter.Offset())));
}

// Covers the chain from the unit up to the head and no side branches: asked of 1.4.9, the users of
// 1.4.7 are not included.
base::Result<response::UsersList> Server::GetUsersUp(const request::GetUsersUp& p) const {
  return lib::sql::One<response::UsersList>(
      Db().Exec(UsersUpSql(), db::Args(p.OrganizationID, p.SubdivisionID, p.Limiter.Limit(), p.Limiter.Offset())));
}

// For a unit at 1.4.9 without a head person, the chief of 1.4 is answered, and failing that the
// one of 1. The start unit is not tested for deletion, only those that may supply the chief, so a
// deleted unit gives the nearest live one above. The unit in the answer is the one the user works
// in, which may differ from the one headed.
base::Result<response::User> Server::GetShef(const request::GetShef& p) const {
  return lib::sql::One<response::User>(Db().Exec(kShef, db::Args(p.OrganizationID, p.SubdivisionID)));
}

base::Result<response::AddSubdivisionFormData> Server::AddSubdivisionFormData(
    const request::AddSubdivisionFormData& p) const {
  // The statement has no outer FROM, so it gives exactly one row even for an organisation without
  // units, types or users; each list is then "[]".
  return lib::sql::One<response::AddSubdivisionFormData>(
      Db().Exec(AddFormDataSql(), db::Args(p.OrganizationID, response::kMaxFormUsers)));
}

// The lists hang on the unit's own row, so an unknown unit gives no row at all instead of empty
// lists. A deleted unit is still read. Head types are left out of the offered types, unlike in the
// form for a new unit.
base::Result<response::EditSubdivisionFormData> Server::EditSubdivisionFormData(
    const request::EditSubdivisionFormData& p) const {
  return lib::sql::One<response::EditSubdivisionFormData>(
      Db().Exec(EditFormDataSql(), db::Args(p.OrganizationID, p.SubdivisionID, response::kMaxFormUsers)));
}

// Takes the organisation alone, since the statement finds the head by is_head. No units or types
// are offered, and the record has only the list of users.
base::Result<response::EditHeadFormData> Server::EditHeadFormData(const request::EditHeadFormData& p) const {
  return lib::sql::One<response::EditHeadFormData>(
      Db().Exec(HeadFormDataSql(), db::Args(p.OrganizationID, response::kMaxFormUsers)));
}

// The writes bind by parameter name, in the functions' order; 0 stands for an id left unset.
base::Result<lib::rpc::NoResult> Server::AddSubdivision(const types::Subdivision& p) const {
  // The names tie each $n to a parameter of the function, but the values in db::Args are matched
  // by position, so a change to one list must be made in the other. SubdivisionID and BridgeToken
  // of the record are not sent for a new unit.
  return lib::sql::Done(Db().Exec(
      "SELECT subdivisions.add_subdivision(subdivision_type_id => $1, subdivision_name => $2,"
      " subdivision_full_name => $3, organization_id => $4, shef_id => $5, legal_form_id => $6,"
      " small_medium_businesses_id => $7, configuration_property_id => $8, parent_id => $9, changer_id => $10,"
      " email => $11)",
      db::Args(p.TypeID, p.Name, p.FullName, p.OrganizationID, p.ShefID, p.LegalFormID, p.SmallMediumBusinessesID,
               p.ConfigurationPropertyID, p.ParentID, p.ChangerID, p.Email)));
}

base::Result<lib::rpc::NoResult> Server::UpdateSubdivision(const types::Subdivision& p) const {
  // The unit's id comes first, which moves every number one up from the statement of
  // AddSubdivision. All fields are sent each time, so a caller must fill in those it means to
  // leave alone; an empty name goes out as empty.
  return lib::sql::Done(Db().Exec(
      "SELECT subdivisions.update_subdivision(subdivision_id => $1, subdivision_type_id => $2,"
      " subdivision_name => $3, subdivision_full_name => $4, organization_id => $5, shef_id => $6,"
      " legal_form_id => $7, small_medium_businesses_id => $8, configuration_property_id => $9, parent_id => $10,"
      " changer_id => $11, bridge_token => $12, email => $13)",
      db::Args(p.SubdivisionID, p.TypeID, p.Name, p.FullName, p.OrganizationID, p.ShefID, p.LegalFormID,
               p.SmallMediumBusinessesID, p.ConfigurationPropertyID, p.ParentID, p.ChangerID, p.BridgeToken, p.Email)));
}

base::Result<lib::rpc::NoResult> Server::UpdateHead(const types::Subdivision& p) const {
  // Type and parent are not sent, although the record has both: whatever the caller put there has
  // no effect. Past $1 the numbers therefore differ from those of UpdateSubdivision.
  return lib::sql::Done(Db().Exec(
      "SELECT subdivisions.update_head(subdivision_id => $1, subdivision_name => $2, subdivision_full_name => $3,"
      " organization_id => $4, shef_id => $5, legal_form_id => $6, small_medium_businesses_id => $7,"
      " configuration_property_id => $8, changer_id => $9, bridge_token => $10, email => $11)",
      db::Args(p.SubdivisionID, p.Name, p.FullName, p.OrganizationID, p.ShefID, p.LegalFormID,
               p.SmallMediumBusinessesID, p.ConfigurationPropertyID, p.ChangerID, p.BridgeToken, p.Email)));
}

base::Result<lib::rpc::NoResult> Server::DeleteSubdivision(const request::DeleteSubdivision& p) const {
  // The organisation goes first here, although the record lists the unit first. The can_delete
  // test of the reads is not made again in this method; the function receives the three ids and
  // nothing else.
  return lib::sql::Done(
      Db().Exec("SELECT subdivisions.delete_subdivision(organization_id => $1, subdivision_id => $2,"
                " changer_id => $3)",
                db::Args(p.OrganizationID, p.SubdivisionID, p.ChangerID)));
}

// Deleted types are left out, so a new choice cannot fall on one.
base::Result<std::vector<types::Type>> Server::GetTypes(const request::GetTypes& p) const {
  return lib::sql::All<types::Type>(
      Db().Exec("SELECT type_id, type_name, type_description, subdivision_type, organization_id"
                " FROM subdivisions.types WHERE organization_id = $1 AND NOT is_deleted ORDER BY type_id",
                db::Args(p.OrganizationID)));
}

// Has no test for deletion, unlike GetTypes. Units keep a deleted type, and its details can still
// be read through them.
base::Result<types::Type> Server::GetType(const request::GetType& p) const {
  return lib::sql::One<types::Type>(
      Db().Exec("SELECT type_id, type_name, subdivision_type, type_description, organization_id"
                " FROM subdivisions.types WHERE organization_id = $1 AND type_id = $2",
                db::Args(p.OrganizationID, p.TypeID)));
}

// The statement names no type_id, so a TypeID set in the record is ignored and the column is left
// to the table. The record's Kind is what the column subdivision_type holds.
base::Result<lib::rpc::NoResult> Server::AddType(const types::Type& p) const {
  return lib::sql::Done(
      Db().Exec("INSERT INTO subdivisions.types (type_name, subdivision_type, type_description, organization_id,"
                " changer_id) VALUES ($1, $2, $3, $4, $5)",
                db::Args(p.Name, p.Kind, p.Description, p.OrganizationID, p.ChangerID)));
}

// A type id that matches no type of the organisation changes nothing and is no error.
base::Result<lib::rpc::NoResult> Server::UpdateType(const types::Type& p) const {
  // $1 and $2 pick the row and $3 to $6 are the new values, so the arguments start with the two
  // ids. The is_deleted flag is neither tested nor set: a deleted type can be edited and stays
  // deleted.
  return lib::sql::Done(
      Db().Exec("UPDATE subdivisions.types SET type_name = $3, subdivision_type = $4, type_description = $5,"
                " changer_id = $6, updated_at = now() WHERE organization_id = $1 AND type_id = $2",
                db::Args(p.OrganizationID, p.TypeID, p.Name, p.Kind, p.Description, p.ChangerID)));
}

// The units of a deleted type keep it. Another organisation's type, or none, is not found.
base::Result<lib::rpc::NoResult> Server::DeleteType(const request::DeleteType& p) const {
  // The row is only marked, which is what lets units go on showing its name through their join.
  // Changed, unlike Done in UpdateType, makes a statement that touched no row a failure. A second
  // deletion still matches the row, so it succeeds and overwrites the changer and the time.
  return lib::sql::Changed(
      Db().Exec("UPDATE subdivisions.types SET is_deleted = true, changer_id = $3, updated_at = now()"
                " WHERE organization_id = $1 AND type_id = $2",
                db::Args(p.OrganizationID, p.TypeID, p.ChangerID)));
}

base::Result<lib::rpc::NoResult> Server::MoveUserToSubdivision(const request::MoveUserToSubdivision& p) const {
  // The user must belong to the organisation, and both the unit left and the target must be live
  // there. If one of these fails, no row is updated and Changed reports it, without telling which
  // one it was. A move to the present unit matches as well and sets the changer and the time.
  return lib::sql::Changed(Db().Exec(kMoveUser, db::Args(p.OrganizationID, p.UserID, p.SubdivisionID, p.ChangerID)));
}

// Pairs each call of the api with the member that answers it; a new call needs an entry here
// besides its member. The bound members are all const, so a call leaves nothing behind in the
// Server for the next one.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  // The tags and the members have the same names but live in different scopes, so a slip between
  // two members with alike signatures, such as UpdateSubdivision and UpdateHead, is easy to miss
  // when reading.
  return {
      Bind<api::GetSubdivisions>(*this, &Server::GetSubdivisions),
      Bind<api::GetTop>(*this, &Server::GetTop),
      Bind<api::GetHead>(*this, &Server::GetHead),
      Bind<api::GetChild>(*this, &Server::GetChild),
      Bind<api::GetSubdivisionsDown>(*this, &Server::GetSubdivisionsDown),
      Bind<api::GetElementOptions>(*this, &Server::GetElementOptions),
      Bind<api::GetSubdivisionLabels>(*this, &Server::GetSubdivisionLabels),
      Bind<api::GetSubdivisionInfo>(*this, &Server::GetSubdivisionInfo),
      Bind<api::GetSubdivisionToken>(*this, &Server::GetSubdivisionToken),
      Bind<api::GetSubdivisionUsers>(*this, &Server::GetSubdivisionUsers),
      Bind<api::GetUsersDown>(*this, &Server::GetUsersDown),
      Bind<api::GetUsersUp>(*this, &Server::GetUsersUp),
      Bind<api::GetShef>(*this, &Server::GetShef),
      Bind<api::AddSubdivisionFormData>(*this, &Server::AddSubdivisionFormData),
      Bind<api::EditSubdivisionFormData>(*this, &Server::EditSubdivisionFormData),
      Bind<api::EditHeadFormData>(*this, &Server::EditHeadFormData),
      Bind<api::AddSubdivision>(*this, &Server::AddSubdivision),
      Bind<api::UpdateSubdivision>(*this, &Server::UpdateSubdivision),
      Bind<api::UpdateHead>(*this, &Server::UpdateHead),
      Bind<api::DeleteSubdivision>(*this, &Server::DeleteSubdivision),
      Bind<api::GetTypes>(*this, &Server::GetTypes),
      Bind<api::GetType>(*this, &Server::GetType),
      Bind<api::AddType>(*this, &Server::AddType),
      Bind<api::UpdateType>(*this, &Server::UpdateType),
      Bind<api::DeleteType>(*this, &Server::DeleteType),
      Bind<api::MoveUserToSubdivision>(*this, &Server::MoveUserToSubdivision),
  };
}

// The pool is taken by value and moved into the Server, so a caller that moves its own in gives it
// up.
void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The Server is a local and is destroyed when this function returns, so Serve must not return
  // while calls are still using it.
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::subdivisions
