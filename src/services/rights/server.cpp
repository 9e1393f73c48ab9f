/*
 * Answers the methods of the rights service from PostgreSQL. Most are a single statement; adding
 * or changing a group takes a transaction, because the roles it names are checked first. Every
 * statement carries the organisation's id, which keeps one organisation's groups, roles and users
 * out of another's reach. Nested lists mostly travel as JSON array columns, whose short keys must
 * match those of the record types that read them. Methods ties the member functions to the wire
 * methods, and InitServer serves them.
 */
#include "services/rights/server.h"

#include <string>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::rights {

namespace response {

base::Result<> Groups::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Group", Items);
}
// Groups describes no fields of its own, so this function gives it its JSON form: the bare array
// of Items. A page therefore goes out as {"t":2,"r":[...]}, with no object around the list.
void JsonEncode(json::Writer& w, const Groups& v) { record::Encode(w, v.Items); }
// The counterpart of the encoder: it expects the bare array, and "Groups" is the name handed to
// the decoder.
base::Result<> JsonDecode(const nlohmann::json& j, Groups& v) { return record::Decode(j, v.Items, "Groups"); }

base::Result<> Roles::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Roles", Items);
}
void JsonEncode(json::Writer& w, const Roles& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Roles& v) { return record::Decode(j, v.Items, "Roles"); }

}  // namespace response

namespace {

// A JSON array column into a list of records; NULL is refused (the queries never answer it).
template <class T>
base::Result<> JsonList(const db::Row& row, std::string_view column, std::vector<T>& out) {
  // The column's name becomes part of the error text, for example "Incompatible type for
  // organization_roles".
  return lib::sql::Json(row[column], "Incompatible type for " + std::string(column), out);
}

// A group holds roles of its own organisation only: an id of another organisation's role
// or of none refuses the whole change, naming up to ten such ids.
base::Result<> CheckGroupRoles(db::Conn& conn, const types::Group& g) {
  // A group without roles has nothing to look up, so the query is spared.
  if (g.Roles.empty()) return {};
  // unnest turns the id array into rows, DISTINCT drops repeats and NOT EXISTS keeps the ids that
  // are no role of this organisation. If it has roles 1 and 2 and the group asks for 2, 9, 7 and
  // 7, the answer is "7, 9". With nothing unknown string_agg gives NULL, which coalesce turns into
  // the empty text tested below. The aggregate has no GROUP BY, so there is exactly one row either
  // way.
  auto rows = conn.Exec(
      "SELECT coalesce(string_agg(U.id::text, ', ' ORDER BY U.id), '') AS unknown FROM"
      " (SELECT DISTINCT id FROM unnest($2::bigint[]) id WHERE NOT EXISTS (SELECT 1 FROM rights.roles R"
      " WHERE R.organization_id = $1 AND R.role_id = id) ORDER BY id LIMIT 10) U",
      db::Args(g.OrganizationID, lib::sql::Ids(g.Roles)));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  const std::string unknown = row->Text("unknown");
  if (!unknown.empty())
    return base::Fail(base::Code::kInvalid, std::string("Invalid params: ") + std::string(types::Group::kTypeName) +
                                                ": no such roles " + unknown);
  return {};
}

}  // namespace

base::Result<response::GroupsPaginator> Server::GetGroups(const request::GetGroups& p) const {
  // Total and page come from one statement and so from one snapshot. The count ignores the limit:
  // a page past the end still reports the full total, with an empty list, since json_agg over no
  // rows gives NULL and coalesce makes it '[]'. The inner ORDER BY decides which rows fall on the
  // page, the one inside json_agg the order of the array. The column aliases match the names in
  // GroupsPaginator.
  return lib::sql::One<response::GroupsPaginator>(Db().Exec(
      "SELECT (SELECT count(*) FROM rights.groups WHERE organization_id = $1) AS total,"
      " coalesce((SELECT json_agg(json_build_object('i', G.group_id, 'n', G.group_name, 'd', G.group_description)"
      " ORDER BY G.group_id) FROM (SELECT group_id, group_name, group_description FROM rights.groups"
      " WHERE organization_id = $1 ORDER BY group_id LIMIT $2 OFFSET $3) G), '[]') AS groups",
      db::Args(p.OrganizationID, p.Limiter.Limit(), p.Limiter.Offset())));
}

base::Result<response::RolesPaginator> Server::GetRoles(const request::GetRoles& p) const {
  // Built like GetGroups, over the roles table. The rights of each role are left out of the list;
  // GetRole reads them.
  return lib::sql::One<response::RolesPaginator>(Db().Exec(
      "SELECT (SELECT count(*) FROM rights.roles WHERE organization_id = $1) AS total,"
      " coalesce((SELECT json_agg(json_build_object('i', R.role_id, 'n', R.role_name, 'd', R.role_description)"
      " ORDER BY R.role_id) FROM (SELECT role_id, role_name, role_description FROM rights.roles"
      " WHERE organization_id = $1 ORDER BY role_id LIMIT $2 OFFSET $3) R), '[]') AS roles",
      db::Args(p.OrganizationID, p.Limiter.Limit(), p.Limiter.Offset())));
}

base::Result<response::AddGroupFormData> Server::GetAddGroupFormData(const request::GetAddGroupFormData& p) const {
  // Only id and name are selected, which is all the form shows, so the other fields of each Role
  // keep their defaults.
  auto rows = Db().Exec("SELECT role_id, role_name FROM rights.roles WHERE organization_id = $1 ORDER BY role_id",
                        db::Args(p.OrganizationID));
  auto roles = lib::sql::All<types::Role>(rows);
  if (!roles) return std::unexpected(roles.error());
  return response::AddGroupFormData{std::move(*roles)};
}

base::Result<response::EditGroupFormData> Server::GetEditGroupFormData(const request::GetEditGroupFormData& p) const {
  // The roles on offer come from a subquery tied to the group's own organisation, so an
  // organisation without roles still yields the group, with '[]' beside it.
  auto rows = Db().Exec(
      "SELECT G.group_id, G.organization_id, G.group_name, G.group_description, G.group_roles,"
      " coalesce((SELECT json_agg(json_build_object('i', R.role_id, 'n', R.role_name) ORDER BY R.role_id)"
      " FROM rights.roles R WHERE R.organization_id = G.organization_id), '[]') AS organization_roles"
      " FROM rights.groups G WHERE G.organization_id = $1 AND G.group_id = $2",
      db::Args(p.OrganizationID, p.GroupID));
  auto out = lib::sql::One<response::EditGroupFormData>(rows);
  if (!out) return out;
  // One has already succeeded, so the result holds a row and index 0 is valid; this step must stay
  // after that check. The role list is read separately from its JSON column.
  if (auto read = JsonList((*rows)[0], "organization_roles", out->OrganizationRoles); !read)
    return std::unexpected(read.error());
  return out;
}

base::Result<types::Role> Server::GetRole(const request::GetRole& p) const {
  // Both ids must match, so another organisation's role gives the same answer as a role that does
  // not exist.
  return lib::sql::One<types::Role>(Db().Exec(
      "SELECT role_id, organization_id, role_name, role_description, role_rights, changer_id FROM rights.roles"
      " WHERE organization_id = $1 AND role_id = $2",
      db::Args(p.OrganizationID, p.RoleID)));
}

base::Result<lib::rpc::NoResult> Server::AddGroup(const types::Group& p) const {
  // The check and the insert use the same conn, which puts them in one transaction. Calling Db()
  // inside the lambda would step outside it.
  auto done = Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    if (auto checked = CheckGroupRoles(conn, p); !checked) return std::unexpected(checked.error());
    return lib::sql::Done(
        conn.Exec("INSERT INTO rights.groups (organization_id, group_name, group_description, group_roles, changer_id)"
                  " VALUES ($1, $2, $3, $4::bigint[], $5)",
                  db::Args(p.OrganizationID, p.Name, p.Description, lib::sql::Ids(p.Roles), p.ChangerID)));
  });
  // The error may be a refusal by CheckGroupRoles or a failure of the transaction itself; both
  // pass through the same conversion.
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return *done;
}

base::Result<lib::rpc::NoResult> Server::UpdateGroup(const types::Group& p) const {
  // The order matters: find and lock the group, check the roles, then write. FOR UPDATE holds the
  // row until the transaction ends, so a concurrent change or deletion of this group waits and the
  // row found is still there for the UPDATE.
  auto done = Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    // Another organisation's group, or none, is not found whatever roles it is given.
    auto group = conn.Exec("SELECT group_id FROM rights.groups WHERE organization_id = $1 AND group_id = $2 FOR UPDATE",
                           db::Args(p.OrganizationID, p.GroupID));
    if (auto found = lib::sql::One(group); !found) return std::unexpected(lib::sql::Error(found.error()));
    if (auto checked = CheckGroupRoles(conn, p); !checked) return std::unexpected(checked.error());
    // Name, description and roles are all overwritten, so a field the caller left empty empties
    // the stored one. The organisation only selects the row and is never changed.
    return lib::sql::Changed(conn.Exec(
        "UPDATE rights.groups SET group_name = $3, group_description = $4, group_roles = $5::bigint[], changer_id = $6,"
        " updated_at = now() WHERE organization_id = $1 AND group_id = $2",
        db::Args(p.OrganizationID, p.GroupID, p.Name, p.Description, lib::sql::Ids(p.Roles), p.ChangerID)));
  });
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return *done;
}

// Another organisation's group, or none, is not found.
base::Result<lib::rpc::NoResult> Server::DeleteGroup(const request::DeleteGroup& p) const {
  return lib::sql::Changed(Db().Exec("DELETE FROM rights.groups WHERE organization_id = $1 AND group_id = $2",
                                     db::Args(p.OrganizationID, p.GroupID)));
}

// The id is not among the inserted columns, so the database has to supply it.
base::Result<lib::rpc::NoResult> Server::AddRole(const types::Role& p) const {
  return lib::sql::Done(
      Db().Exec("INSERT INTO rights.roles (organization_id, role_name, role_description, role_rights, changer_id)"
                " VALUES ($1, $2, $3, $4::bigint[], $5)",
                db::Args(p.OrganizationID, p.Name, p.Description, lib::sql::Ids(p.Rights), p.ChangerID)));
}

base::Result<lib::rpc::NoResult> Server::UpdateRole(const types::Role& p) const {
  // Rights are replaced as a whole list, not merged. Changed reports a statement that touched no
  // row as not found, which covers a wrong id and another organisation's role alike.
  return lib::sql::Changed(Db().Exec(
      "UPDATE rights.roles SET role_name = $3, role_description = $4, role_rights = $5::bigint[], changer_id = $6,"
      " updated_at = now() WHERE organization_id = $1 AND role_id = $2",
      db::Args(p.OrganizationID, p.RoleID, p.Name, p.Description, lib::sql::Ids(p.Rights), p.ChangerID)));
}

base::Result<lib::rpc::NoResult> Server::DeleteRole(const request::DeleteRole& p) const {
  return lib::sql::Changed(Db().Exec("DELETE FROM rights.roles WHERE organization_id = $1 AND role_id = $2",
                                     db::Args(p.OrganizationID, p.RoleID)));
}

base::Result<response::EditUserRightsFormData> Server::GetEditUserRightsFormData(
    const request::GetEditUserRightsFormData& p) const {
  // One row brings the user's present groups and roles together with everything the organisation
  // offers. A user marked as deleted, or one whose organisation or subdivision does not match,
  // gives no row and the call fails.
  auto rows = Db().Exec(
      "SELECT U.user_id, U.organization_id, U.subdivision_id, U.user_groups, U.user_roles,"
      " coalesce((SELECT json_agg(json_build_object('i', G.group_id, 'n', G.group_name, 'd', G.group_description)"
      " ORDER BY G.group_id) FROM rights.groups G WHERE G.organization_id = U.organization_id), '[]')"
      " AS organization_groups,"
      " coalesce((SELECT json_agg(json_build_object('i', R.role_id, 'n', R.role_name, 'd', R.role_description)"
      " ORDER BY R.role_id) FROM rights.roles R WHERE R.organization_id = U.organization_id), '[]')"
      " AS organization_roles"
      " FROM passport.users U"
      " WHERE U.user_id = $1 AND U.organization_id = $2 AND U.subdivision_id = $3 AND NOT U.is_deleted",
      db::Args(p.UserID, p.OrganizationID, p.SubdivisionID));
  auto out = lib::sql::One<response::EditUserRightsFormData>(rows);
  if (!out) return out;
  // Taken only after One has succeeded, as an empty result has no row 0. Both lists below are read
  // from this row.
  const db::Row row = (*rows)[0];
  if (auto read = JsonList(row, "organization_groups", out->OrganizationGroups); !read)
    return std::unexpected(read.error());
  if (auto read = JsonList(row, "organization_roles", out->OrganizationRoles); !read)
    return std::unexpected(read.error());
  return out;
}

base::Result<lib::rpc::NoResult> Server::UpdateUserRights(const types::UserRights& p) const {
  // Both arrays are replaced in one statement. A user in groups 3 and 5 who is to join 8 must be
  // sent with 3, 5 and 8; sending 8 alone drops the other two.
  return lib::sql::Changed(
      Db().Exec("UPDATE passport.users SET user_groups = $4::bigint[], user_roles = $5::bigint[], changer_id = $6,"
                " updated_at = now() WHERE user_id = $1 AND organization_id = $2 AND subdivision_id = $3",
                db::Args(p.UserID, p.OrganizationID, p.SubdivisionID, lib::sql::Ids(p.Groups), lib::sql::Ids(p.Roles),
                         p.ChangerID)));
}

// Each entry names its method type beside the function that serves it, so the pairing does not
// rest on position; the list is alphabetical while Api has its own order.
lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::AddGroup>(*this, &Server::AddGroup),
      Bind<api::AddRole>(*this, &Server::AddRole),
      Bind<api::DeleteGroup>(*this, &Server::DeleteGroup),
      Bind<api::DeleteRole>(*this, &Server::DeleteRole),
      Bind<api::GetAddGroupFormData>(*this, &Server::GetAddGroupFormData),
      Bind<api::GetEditGroupFormData>(*this, &Server::GetEditGroupFormData),
      Bind<api::GetEditUserRightsFormData>(*this, &Server::GetEditUserRightsFormData),
      Bind<api::GetGroups>(*this, &Server::GetGroups),
      Bind<api::GetRole>(*this, &Server::GetRole),
      Bind<api::GetRoles>(*this, &Server::GetRoles),
      Bind<api::UpdateGroup>(*this, &Server::UpdateGroup),
      Bind<api::UpdateRole>(*this, &Server::UpdateRole),
      Bind<api::UpdateUserRights>(*this, &Server::UpdateUserRights),
  };
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The service is a local object and takes over the pool, so it exists only until Serve returns.
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::rights
