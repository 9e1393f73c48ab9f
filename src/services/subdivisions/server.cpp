#include "services/subdivisions/server.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "lib/sql/scan.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::subdivisions {

namespace response {

base::Result<> Subdivisions::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Subdivisions", Items);
}
void JsonEncode(json::Writer& w, const Subdivisions& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Subdivisions& v) {
  return record::Decode(j, v.Items, "Subdivisions");
}

base::Result<> Types::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Types", Items);
}
void JsonEncode(json::Writer& w, const Types& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Types& v) { return record::Decode(j, v.Items, "Types"); }

base::Result<> Users::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Users", Items);
}
void JsonEncode(json::Writer& w, const Users& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Users& v) { return record::Decode(j, v.Items, "Users"); }

}  // namespace response

namespace {

// The statements. $1 is always the organisation. A unit's level is the length of its path; a
// unit without a type (the head) reports type 0, "HEAD" and "-"; a unit without a head person
// reports 0 and empty names. is_dir: a row below the unit (GetChild counts live rows only);
// can_delete: no live user works in the unit or in a live unit below it.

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

// $2: the levels taken (2: the head and its units; 1 with the head alone, see kHead).
constexpr std::string_view kTop = R"SQL(
SELECT S.subdivision_id, coalesce(S.subdivision_type_id, 0) AS subdivision_type_id,
       coalesce(T.type_name, 'HEAD') AS type_name, coalesce(T.subdivision_type, '-') AS subdivision_type,
       S.subdivision_name, S.subdivision_full_name, S.organization_id, S.is_head,
       nlevel(S.subdivision_path) AS level, S.bridge_token,
       coalesce(S.shef_id, 0) AS shef_id, coalesce(H.user_firstname, '') AS shef_firstname,
       coalesce(H.user_lastname, '') AS shef_lastname, coalesce(H.user_middlename, '') AS shef_middlename,
       EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                WHERE B.organization_id = S.organization_id AND B.subdivision_path <@ S.subdivision_path
                  AND B.subdivision_id <> S.subdivision_id) AS is_dir,
       NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                     JOIN passport.users U ON U.organization_id = B.organization_id
                                          AND U.subdivision_id = B.subdivision_id
                    WHERE B.organization_id = S.organization_id AND B.subdivision_path <@ S.subdivision_path
                      AND NOT B.is_deleted AND NOT U.is_deleted) AS can_delete
  FROM subdivisions.subdivisions S
  LEFT JOIN subdivisions.types T ON T.organization_id = S.organization_id AND T.type_id = S.subdivision_type_id
  LEFT JOIN passport.users H ON H.user_id = S.shef_id
 WHERE S.organization_id = $1 AND NOT S.is_deleted AND nlevel(S.subdivision_path) <= 2
 ORDER BY S.subdivision_path
)SQL";

constexpr std::string_view kHead = R"SQL(
SELECT S.subdivision_id, 0 AS subdivision_type_id, 'HEAD' AS type_name, '-' AS subdivision_type,
       S.subdivision_name, S.subdivision_full_name, S.organization_id, S.is_head,
       nlevel(S.subdivision_path) AS level, S.bridge_token,
       coalesce(S.shef_id, 0) AS shef_id, coalesce(H.user_firstname, '') AS shef_firstname,
       coalesce(H.user_lastname, '') AS shef_lastname, coalesce(H.user_middlename, '') AS shef_middlename,
       EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                WHERE B.organization_id = S.organization_id AND B.subdivision_path <@ S.subdivision_path
                  AND B.subdivision_id <> S.subdivision_id) AS is_dir,
       NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                     JOIN passport.users U ON U.organization_id = B.organization_id
                                          AND U.subdivision_id = B.subdivision_id
                    WHERE B.organization_id = S.organization_id AND B.subdivision_path <@ S.subdivision_path
                      AND NOT B.is_deleted AND NOT U.is_deleted) AS can_delete
  FROM subdivisions.subdivisions S
  LEFT JOIN passport.users H ON H.user_id = S.shef_id
 WHERE S.organization_id = $1 AND NOT S.is_deleted AND nlevel(S.subdivision_path) = 1
   AND S.subdivision_type_id IS NULL
 ORDER BY S.subdivision_path
 LIMIT 1
)SQL";

// $2: the parent.
constexpr std::string_view kChild = R"SQL(
SELECT S.subdivision_id, coalesce(S.subdivision_type_id, 0) AS subdivision_type_id,
       coalesce(T.type_name, 'HEAD') AS type_name, coalesce(T.subdivision_type, '-') AS subdivision_type,
       S.subdivision_name, S.subdivision_full_name, S.organization_id, S.is_head,
       nlevel(S.subdivision_path) AS level,
       coalesce(S.shef_id, 0) AS shef_id, coalesce(H.user_firstname, '') AS shef_firstname,
       coalesce(H.user_lastname, '') AS shef_lastname, coalesce(H.user_middlename, '') AS shef_middlename,
       EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                WHERE B.organization_id = S.organization_id AND B.subdivision_path <@ S.subdivision_path
                  AND B.subdivision_id <> S.subdivision_id AND NOT B.is_deleted) AS is_dir,
       NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions B
                     JOIN passport.users U ON U.organization_id = B.organization_id
                                          AND U.subdivision_id = B.subdivision_id
                    WHERE B.organization_id = S.organization_id AND B.subdivision_path <@ S.subdivision_path
                      AND NOT B.is_deleted AND NOT U.is_deleted) AS can_delete
  FROM subdivisions.subdivisions P
  JOIN subdivisions.subdivisions S ON S.organization_id = P.organization_id
                                  AND S.subdivision_path <@ P.subdivision_path
                                  AND nlevel(S.subdivision_path) = nlevel(P.subdivision_path) + 1
  LEFT JOIN subdivisions.types T ON T.organization_id = S.organization_id AND T.type_id = S.subdivision_type_id
  LEFT JOIN passport.users H ON H.user_id = S.shef_id
 WHERE P.organization_id = $1 AND P.subdivision_id = $2 AND NOT P.is_deleted AND NOT S.is_deleted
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
// overlap; each row carries its unit's short name and whether the user heads that unit.
constexpr std::string_view kUserColumns = R"SQL(
json_build_object('u', U.user_id, 'f', U.user_firstname, 'l', U.user_lastname, 'm', U.user_middlename,
                  'a', U.is_admin, 'b', U.is_blocked, 'd', U.is_deleted, 'e', U.user_email,
                  'c', U.email_is_confirmed, 'j', U.user_job_title, 'p', U.user_phone, 's', U.subdivision_id,
                  'sn', N.subdivision_name, 'h', N.shef_id IS NOT DISTINCT FROM U.user_id)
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
       coalesce((SELECT json_agg(%USER% ORDER BY U.user_id)
                   FROM page P
                   JOIN passport.users U ON U.user_id = P.user_id
                   JOIN subdivisions.subdivisions N ON N.organization_id = U.organization_id
                                                   AND N.subdivision_id = U.subdivision_id
                  WHERE NOT N.is_deleted), '[]') AS users
)SQL";

// %REL%: "<@" for the live units below the live unit $2, "@>" for those above it.
constexpr std::string_view kTreeUsers = R"SQL(
WITH units AS (
  SELECT N.subdivision_id, N.subdivision_name, N.shef_id
    FROM subdivisions.subdivisions R
    JOIN subdivisions.subdivisions N ON N.organization_id = R.organization_id
                                    AND N.subdivision_path %REL% R.subdivision_path
   WHERE R.organization_id = $1 AND R.subdivision_id = $2 AND NOT R.is_deleted AND NOT N.is_deleted
), found AS (
  SELECT U.user_id FROM passport.users U JOIN units N ON N.subdivision_id = U.subdivision_id
   WHERE U.organization_id = $1
)
SELECT (SELECT count(*) FROM found) AS total,
       coalesce((SELECT json_agg(%USER% ORDER BY U.user_id)
                   FROM (SELECT user_id FROM found ORDER BY user_id LIMIT $3 OFFSET $4) P
                   JOIN passport.users U ON U.user_id = P.user_id
                   JOIN units N ON N.subdivision_id = U.subdivision_id), '[]') AS users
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

// The lists of the unit forms, each an array under the short keys.
constexpr std::string_view kFormUser =
    "json_build_object('u', U.user_id, 'f', U.user_firstname, 'l', U.user_lastname, 'm', U.user_middlename)";

constexpr std::string_view kAddFormData = R"SQL(
SELECT coalesce((SELECT json_agg(json_build_object('w', S.subdivision_id, 'y', S.subdivision_name,
                                                   'p', nlevel(S.subdivision_path)) ORDER BY S.subdivision_path)
                   FROM subdivisions.subdivisions S
                  WHERE S.organization_id = $1 AND NOT S.is_deleted), '[]') AS subdivisions,
       coalesce((SELECT json_agg(json_build_object('q', T.type_id, 'e', T.type_name) ORDER BY T.type_id)
                   FROM subdivisions.types T
                  WHERE T.organization_id = $1 AND NOT T.is_deleted), '[]') AS types,
       coalesce((SELECT json_agg(%FORMUSER% ORDER BY U.user_id)
                   FROM passport.users U
                  WHERE U.organization_id = $1
                    AND NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions O
                                     WHERE O.organization_id = $1 AND O.shef_id = U.user_id
                                       AND NOT O.is_deleted)), '[]') AS users
)SQL";

// $2: the unit, deleted or not. The parents offered leave out the unit's whole subtree.
constexpr std::string_view kEditFormData = R"SQL(
SELECT S.subdivision_id, coalesce(S.subdivision_type_id, 0) AS subdivision_type_id, S.subdivision_name,
       S.subdivision_full_name, coalesce(S.shef_id, 0) AS shef_id, S.legal_form_id, S.small_medium_businesses_id,
       S.configuration_property_id, S.parent_id, S.bridge_token, S.organization_id, S.email,
       coalesce((SELECT json_agg(json_build_object('w', P.subdivision_id, 'y', P.subdivision_name,
                                                   'p', nlevel(P.subdivision_path)) ORDER BY P.subdivision_path)
                   FROM subdivisions.subdivisions P
                  WHERE P.organization_id = S.organization_id AND NOT P.is_deleted
                    AND NOT P.subdivision_path <@ S.subdivision_path), '[]') AS subdivisions,
       coalesce((SELECT json_agg(json_build_object('q', T.type_id, 'e', T.type_name) ORDER BY T.type_id)
                   FROM subdivisions.types T
                  WHERE T.organization_id = S.organization_id AND NOT T.is_deleted AND NOT T.is_head), '[]')
         AS types,
       coalesce((SELECT json_agg(%FORMUSER% ORDER BY U.user_id)
                   FROM passport.users U
                  WHERE U.organization_id = S.organization_id
                    AND NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions O
                                     WHERE O.organization_id = S.organization_id AND O.shef_id = U.user_id
                                       AND NOT O.is_deleted AND O.subdivision_id <> S.subdivision_id)), '[]')
         AS users
  FROM subdivisions.subdivisions S
 WHERE S.organization_id = $1 AND S.subdivision_id = $2
)SQL";

// The head, deleted or not; its users leave out the head persons of every other unit.
constexpr std::string_view kHeadFormData = R"SQL(
SELECT S.subdivision_id, S.subdivision_name, S.subdivision_full_name, coalesce(S.shef_id, 0) AS shef_id,
       S.legal_form_id, S.small_medium_businesses_id, S.configuration_property_id, S.organization_id,
       S.bridge_token, S.is_head, S.email,
       coalesce((SELECT json_agg(%FORMUSER% ORDER BY U.user_id)
                   FROM passport.users U
                  WHERE U.organization_id = S.organization_id
                    AND NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions O
                                     WHERE O.organization_id = S.organization_id AND O.shef_id = U.user_id
                                       AND O.subdivision_id <> S.subdivision_id)), '[]') AS users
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
  std::string out(text);
  for (const auto& [name, value] : parts) {
    for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
      out.replace(at, name.size(), value);
  }
  return out;
}

const std::string& SubdivisionUsersSql() {
  static const std::string sql = Fill(kSubdivisionUsers, {{"%USER%", kUserColumns}});
  return sql;
}
const std::string& UsersDownSql() {
  static const std::string sql = Fill(kTreeUsers, {{"%REL%", "<@"}, {"%USER%", kUserColumns}});
  return sql;
}
const std::string& UsersUpSql() {
  static const std::string sql = Fill(kTreeUsers, {{"%REL%", "@>"}, {"%USER%", kUserColumns}});
  return sql;
}
const std::string& AddFormDataSql() {
  static const std::string sql = Fill(kAddFormData, {{"%FORMUSER%", kFormUser}});
  return sql;
}
const std::string& EditFormDataSql() {
  static const std::string sql = Fill(kEditFormData, {{"%FORMUSER%", kFormUser}});
  return sql;
}
const std::string& HeadFormDataSql() {
  static const std::string sql = Fill(kHeadFormData, {{"%FORMUSER%", kFormUser}});
  return sql;
}

}  // namespace

base::Result<std::vector<types::Subdivision>> Server::GetSubdivisions(const request::GetSubdivisions& p) const {
  return lib::sql::All<types::Subdivision>(Db().Exec(kSubdivisions, db::Args(p.OrganizationID)));
}

base::Result<std::vector<types::Subdivision>> Server::GetTop(const request::GetTop& p) const {
  return lib::sql::All<types::Subdivision>(Db().Exec(kTop, db::Args(p.OrganizationID)));
}

base::Result<types::Subdivision> Server::GetHead(const request::GetHead& p) const {
  return lib::sql::One<types::Subdivision>(Db().Exec(kHead, db::Args(p.OrganizationID)));
}

base::Result<std::vector<types::Subdivision>> Server::GetChild(const request::GetChild& p) const {
  return lib::sql::All<types::Subdivision>(Db().Exec(kChild, db::Args(p.OrganizationID, p.SubdivisionID)));
}

base::Result<std::vector<types::Subdivision>> Server::GetSubdivisionsDown(const request::GetSubdivisionsDown& p) const {
  return lib::sql::All<types::Subdivision>(Db().Exec(kSubdivisionsDown, db::Args(p.OrganizationID, p.SubdivisionID)));
}

base::Result<std::vector<response::Option>> Server::GetElementOptions(const request::GetElementOptions& p) const {
  return lib::sql::All<response::Option>(Db().Exec(kElementOptions, db::Args(p.OrganizationID)));
}

base::Result<std::vector<std::string>> Server::GetSubdivisionLabels(const request::GetSubdivisionLabels& p) const {
  auto row =
      lib::sql::One(Db().Exec("SELECT subdivision_name FROM subdivisions.subdivisions WHERE organization_id = $1"
                              " AND subdivision_id = $2",
                              db::Args(p.OrganizationID, p.SubdivisionID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return std::vector<std::string>{row->Text("subdivision_name")};
}

base::Result<response::Info> Server::GetSubdivisionInfo(const request::GetSubdivisionInfo& p) const {
  return lib::sql::One<response::Info>(Db().Exec(kInfo, db::Args(p.OrganizationID, p.SubdivisionID)));
}

base::Result<std::string> Server::GetSubdivisionToken(const request::GetSubdivisionInfo& p) const {
  auto row =
      lib::sql::One(Db().Exec("SELECT bridge_token FROM subdivisions.subdivisions WHERE organization_id = $1"
                              " AND subdivision_id = $2",
                              db::Args(p.OrganizationID, p.SubdivisionID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return row->Text("bridge_token");
}

base::Result<response::UsersList> Server::GetSubdivisionUsers(const request::GetSubdivisionUsers& p) const {
  return lib::sql::One<response::UsersList>(Db().Exec(
      SubdivisionUsersSql(), db::Args(p.OrganizationID, p.SubdivisionID, p.Limiter.Limit(), p.Limiter.Offset())));
}

base::Result<response::UsersList> Server::GetUsersDown(const request::GetUsersDown& p) const {
  return lib::sql::One<response::UsersList>(
      Db().Exec(UsersDownSql(), db::Args(p.OrganizationID, p.SubdivisionID, p.Limiter.Limit(), p.Limiter.Offset())));
}

base::Result<response::UsersList> Server::GetUsersUp(const request::GetUsersUp& p) const {
  return lib::sql::One<response::UsersList>(
      Db().Exec(UsersUpSql(), db::Args(p.OrganizationID, p.SubdivisionID, p.Limiter.Limit(), p.Limiter.Offset())));
}

base::Result<response::User> Server::GetShef(const request::GetShef& p) const {
  return lib::sql::One<response::User>(Db().Exec(kShef, db::Args(p.OrganizationID, p.SubdivisionID)));
}

base::Result<response::AddSubdivisionFormData> Server::AddSubdivisionFormData(
    const request::AddSubdivisionFormData& p) const {
  return lib::sql::One<response::AddSubdivisionFormData>(Db().Exec(AddFormDataSql(), db::Args(p.OrganizationID)));
}

base::Result<response::EditSubdivisionFormData> Server::EditSubdivisionFormData(
    const request::EditSubdivisionFormData& p) const {
  return lib::sql::One<response::EditSubdivisionFormData>(
      Db().Exec(EditFormDataSql(), db::Args(p.OrganizationID, p.SubdivisionID)));
}

base::Result<response::EditHeadFormData> Server::EditHeadFormData(const request::EditHeadFormData& p) const {
  return lib::sql::One<response::EditHeadFormData>(Db().Exec(HeadFormDataSql(), db::Args(p.OrganizationID)));
}

// The writes bind by parameter name, in the functions' order; 0 stands for an id left unset.
base::Result<lib::rpc::NoResult> Server::AddSubdivision(const types::Subdivision& p) const {
  return lib::sql::Done(Db().Exec(
      "SELECT subdivisions.add_subdivision(subdivision_type_id => $1, subdivision_name => $2,"
      " subdivision_full_name => $3, organization_id => $4, shef_id => $5, legal_form_id => $6,"
      " small_medium_businesses_id => $7, configuration_property_id => $8, parent_id => $9, changer_id => $10,"
      " email => $11)",
      db::Args(p.TypeID, p.Name, p.FullName, p.OrganizationID, p.ShefID, p.LegalFormID, p.SmallMediumBusinessesID,
               p.ConfigurationPropertyID, p.ParentID, p.ChangerID, p.Email)));
}

base::Result<lib::rpc::NoResult> Server::UpdateSubdivision(const types::Subdivision& p) const {
  return lib::sql::Done(Db().Exec(
      "SELECT subdivisions.update_subdivision(subdivision_id => $1, subdivision_type_id => $2,"
      " subdivision_name => $3, subdivision_full_name => $4, organization_id => $5, shef_id => $6,"
      " legal_form_id => $7, small_medium_businesses_id => $8, configuration_property_id => $9, parent_id => $10,"
      " changer_id => $11, bridge_token => $12, email => $13)",
      db::Args(p.SubdivisionID, p.TypeID, p.Name, p.FullName, p.OrganizationID, p.ShefID, p.LegalFormID,
               p.SmallMediumBusinessesID, p.ConfigurationPropertyID, p.ParentID, p.ChangerID, p.BridgeToken, p.Email)));
}

base::Result<lib::rpc::NoResult> Server::UpdateHead(const types::Subdivision& p) const {
  return lib::sql::Done(Db().Exec(
      "SELECT subdivisions.update_head(subdivision_id => $1, subdivision_name => $2, subdivision_full_name => $3,"
      " organization_id => $4, shef_id => $5, legal_form_id => $6, small_medium_businesses_id => $7,"
      " configuration_property_id => $8, changer_id => $9, bridge_token => $10, email => $11)",
      db::Args(p.SubdivisionID, p.Name, p.FullName, p.OrganizationID, p.ShefID, p.LegalFormID,
               p.SmallMediumBusinessesID, p.ConfigurationPropertyID, p.ChangerID, p.BridgeToken, p.Email)));
}

base::Result<lib::rpc::NoResult> Server::DeleteSubdivision(const request::DeleteSubdivision& p) const {
  return lib::sql::Done(
      Db().Exec("SELECT subdivisions.delete_subdivision(organization_id => $1, subdivision_id => $2,"
                " changer_id => $3)",
                db::Args(p.OrganizationID, p.SubdivisionID, p.ChangerID)));
}

base::Result<std::vector<types::Type>> Server::GetTypes(const request::GetTypes& p) const {
  return lib::sql::All<types::Type>(
      Db().Exec("SELECT type_id, type_name, type_description, subdivision_type, organization_id"
                " FROM subdivisions.types WHERE organization_id = $1 AND NOT is_deleted ORDER BY type_id",
                db::Args(p.OrganizationID)));
}

base::Result<types::Type> Server::GetType(const request::GetType& p) const {
  return lib::sql::One<types::Type>(
      Db().Exec("SELECT type_id, type_name, subdivision_type, type_description, organization_id"
                " FROM subdivisions.types WHERE organization_id = $1 AND type_id = $2",
                db::Args(p.OrganizationID, p.TypeID)));
}

base::Result<lib::rpc::NoResult> Server::AddType(const types::Type& p) const {
  return lib::sql::Done(
      Db().Exec("INSERT INTO subdivisions.types (type_name, subdivision_type, type_description, organization_id,"
                " changer_id) VALUES ($1, $2, $3, $4, $5)",
                db::Args(p.Name, p.Kind, p.Description, p.OrganizationID, p.ChangerID)));
}

// A type id that matches no type of the organisation changes nothing and is no error.
base::Result<lib::rpc::NoResult> Server::UpdateType(const types::Type& p) const {
  return lib::sql::Done(
      Db().Exec("UPDATE subdivisions.types SET type_name = $3, subdivision_type = $4, type_description = $5,"
                " changer_id = $6, updated_at = now() WHERE organization_id = $1 AND type_id = $2",
                db::Args(p.OrganizationID, p.TypeID, p.Name, p.Kind, p.Description, p.ChangerID)));
}

// The units of a deleted type keep it.
base::Result<lib::rpc::NoResult> Server::DeleteType(const request::DeleteType& p) const {
  return lib::sql::Done(
      Db().Exec("UPDATE subdivisions.types SET is_deleted = true, changer_id = $3, updated_at = now()"
                " WHERE organization_id = $1 AND type_id = $2",
                db::Args(p.OrganizationID, p.TypeID, p.ChangerID)));
}

base::Result<lib::rpc::NoResult> Server::MoveUserToSubdivision(const request::MoveUserToSubdivision& p) const {
  return lib::sql::Changed(Db().Exec(kMoveUser, db::Args(p.OrganizationID, p.UserID, p.SubdivisionID, p.ChangerID)));
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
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

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::subdivisions
