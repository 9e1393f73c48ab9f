#include "services/users/server.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/rows_json.h"
#include "lib/sql/scan.h"
#include "platform/record/json_decode.h"
#include "platform/tmpl/text.h"
#include "services/serve.h"

namespace services::users {

namespace response {

base::Result<> Users::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Users", Items);
}
void JsonEncode(json::Writer& w, const Users& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Users& v) { return record::Decode(j, v.Items, "Users"); }

base::Result<> Subdivisions::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Subdivisions", Items);
}
void JsonEncode(json::Writer& w, const Subdivisions& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Subdivisions& v) {
  return record::Decode(j, v.Items, "Subdivisions");
}

}  // namespace response

std::string SearchPattern(std::string_view query) {
  const std::string lower = tmpl::text::Lower(query);
  std::string pattern;
  bool in_word = false;
  for (char c : lower) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      in_word = false;
      continue;
    }
    if (!in_word) pattern += '%';
    in_word = true;
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  if (!pattern.empty()) pattern += '%';
  return pattern;
}

namespace {

// $1 organisation, $2 root subdivision, $3 deleted flag, $4 filter subdivision (0: the
// whole subtree), $5 search pattern ('' for none), $6 limit, $7 offset. The filter is taken
// only inside the root's subtree. Missing names or e-mail count as empty text, so they never
// hide a user from the search; the searched text is written exactly as the expression of the
// index users_search_organization, so that the search reads the index. Heads of their
// subdivision come after the other users and users of subdivisions without a head last; within
// each, by name so that pages are stable.
constexpr std::string_view kPersonalUsersList = R"SQL(
WITH tree AS (
  SELECT S.subdivision_id, S.subdivision_name, S.subdivision_path, S.shef_id
    FROM subdivisions.subdivisions S
    JOIN subdivisions.subdivisions R ON R.organization_id = S.organization_id
   WHERE R.organization_id = $1 AND R.subdivision_id = $2 AND S.subdivision_path <@ R.subdivision_path
), found AS (
  SELECT U.user_id, U.user_firstname, U.user_lastname, U.user_middlename, U.is_admin, U.is_blocked, U.is_deleted,
         U.user_login, U.user_email, U.email_is_confirmed, U.user_job_title, U.user_phone, U.subdivision_id,
         U.organization_id, U.user_groups, U.user_roles, T.subdivision_name, T.shef_id = U.user_id AS is_shef
    FROM passport.users U
    JOIN tree T ON T.subdivision_id = U.subdivision_id
   WHERE U.organization_id = $1 AND U.is_deleted = $3::boolean
     AND ($4::bigint = 0 OR U.subdivision_id = $4::bigint)
     AND ($5::text = '' OR lower(coalesce(U.user_firstname, '') || ' ' || coalesce(U.user_lastname, '') || ' '
                                 || coalesce(U.user_middlename, '') || ' ' || coalesce(U.user_login, '') || ' '
                                 || coalesce(U.user_email, '')) LIKE lower($5::text))
), page AS (
  SELECT F.*, row_number() OVER () AS n
    FROM (SELECT * FROM found ORDER BY is_shef ASC NULLS LAST, user_lastname, user_firstname, user_id
          LIMIT $6 OFFSET $7) F
)
SELECT (SELECT count(*) FROM found) AS total,
       coalesce((SELECT json_agg(json_build_object(
                   'q', P.user_id, 'o', P.user_firstname, 'p', P.user_lastname, 'a', P.user_middlename,
                   'f', P.is_admin, 'g', P.is_blocked, 'h', P.is_deleted, 'y', P.user_login, 'u', P.user_email,
                   'i', P.email_is_confirmed, 's', P.user_job_title, 'd', P.user_phone, 'e', P.subdivision_id,
                   'r', P.subdivision_name, 'j', coalesce(P.is_shef, false),
                   'k', ARRAY(SELECT G.group_name FROM rights.groups G
                               WHERE G.organization_id = P.organization_id AND G.group_id = ANY (P.user_groups)
                               ORDER BY G.group_id),
                   'l', ARRAY(SELECT R.role_name FROM rights.roles R
                               WHERE R.organization_id = P.organization_id AND R.role_id = ANY (P.user_roles)
                               ORDER BY R.role_id)) ORDER BY P.n)
                   FROM page P), '[]') AS users,
       coalesce((SELECT json_agg(json_build_object('i', T.subdivision_id, 'n', T.subdivision_name,
                                                   'l', nlevel(T.subdivision_path)) ORDER BY T.subdivision_path)
                   FROM tree T), '[]') AS subdivisions
)SQL";

}  // namespace

// With a limit the earliest users are answered, so that a cut list is the same on every call.
// The whole organisation may be thousands of users: the rows go straight into the reply.
base::Result<lib::rpc::server::Encoded<std::vector<response::Option>>> Server::GetElementOptions(
    const request::GetElementOptions& p) const {
  std::string sql =
      "SELECT user_id, organization_id, subdivision_id, user_firstname, user_lastname, user_middlename"
      " FROM passport.users WHERE organization_id = $1";
  if (p.SkipDeleted) sql += " AND NOT is_deleted";
  auto rows = p.Limit == 0 ? Db().Exec(sql, db::Args(p.OrganizationID))
                           : Db().Exec(sql + " ORDER BY user_id LIMIT $2", db::Args(p.OrganizationID, p.Limit));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  auto text = lib::sql::RowsJson<response::Option>(*rows);
  if (!text) return std::unexpected(text.error());
  return lib::rpc::server::Encoded<std::vector<response::Option>>{std::move(*text)};
}

base::Result<response::PersonalUsersList> Server::GetPersonalUsersList(const request::GetPersonalUsersList& p) const {
  auto rows =
      Db().Exec(kPersonalUsersList, db::Args(p.OrganizationID, p.SubdivisionID, p.IsDeleted, p.SubdivisionIDFilter,
                                             SearchPattern(p.Query), p.Limiter.Limit(), p.Limiter.Offset()));
  return lib::sql::One<response::PersonalUsersList>(rows);
}

base::Result<std::vector<response::User>> Server::GetUsersById(const request::GetUsersById& p) const {
  auto rows = Db().Exec(
      "SELECT U.user_id, U.organization_id, U.subdivision_id, U.user_login, U.user_email, U.user_firstname,"
      " U.user_lastname, U.user_middlename, U.user_job_title, U.user_phone, S.subdivision_name,"
      " S.subdivision_full_name FROM passport.users U"
      " JOIN subdivisions.subdivisions S ON S.organization_id = U.organization_id"
      " AND S.subdivision_id = U.subdivision_id WHERE U.user_id = ANY ($1::bigint[])",
      db::Args(lib::sql::Ids(p.IDS)));
  return lib::sql::All<response::User>(rows);
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::GetElementOptions>(*this, &Server::GetElementOptions),
      Bind<api::GetPersonalUsersList>(*this, &Server::GetPersonalUsersList),
      Bind<api::GetUsersById>(*this, &Server::GetUsersById),
  };
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::users
