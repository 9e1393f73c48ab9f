// Commissions with their members, special roles, form groups, demand groups and the
// condition catalogue.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/configurator/server.h"

namespace services::configurator {

// An empty list is written as null, not as an empty array, so a reader of the JSON must accept
// both; GetFormGroups over an empty table takes this path. With one group or more, the bare list
// is written without an enclosing object.
void JsonEncode(json::Writer& w, const FormGroups& g) {
  if (g.Items.empty()) {
    w.Null();
    return;
  }
  record::Encode(w, g.Items);
}

// Reads straight into Items, matching the encoder above, which also puts no object around the
// list.
base::Result<> JsonDecode(const nlohmann::json& j, FormGroups& g) { return record::Decode(j, g.Items, "FormGroups"); }

void JsonEncode(json::Writer& w, const ProcedureTemplateP& t) { lib::procedure::JsonEncode(w, t.Template); }

// Reading is narrower than writing: the encoder hands the whole Template to its own encoder, while
// here the JSON fills only Template.Meta_info. The other fields of Template keep the values they
// had before the call.
base::Result<> JsonDecode(const nlohmann::json& j, ProcedureTemplateP& t) {
  return record::Decode(j, t.Template.Meta_info, "ProcedureTemplateP");
}

namespace {

// Every name carries the alias C, so a statement built with this list must call
// commissions.commissions C in its FROM clause.
constexpr std::string_view kCommissionColumns =
    "C.id, C.commission_name, C.organization_id, C.subdivision_id, C.active, C.quorum_votes_percent,"
    " C.quorum_chairman, C.date_create";
// Needs the alias M for commission_members in the statement. The role is a database enum and is
// cast to text under its own name, and Members looks up vote_count by name, so neither name can
// change here alone.
constexpr std::string_view kMemberColumns =
    "M.id, M.commission_id, M.user_id, M.user_meta, M.role::text AS role, M.can_vote, M.vote_count, M.resolving_vote,"
    " M.veto, M.can_be_chairman";

// A failure also printed as one line.
template <class T>
base::Result<T> Printed(base::Result<T> result) {
  // Success prints nothing. The result is passed on unchanged in both cases, so the caller still
  // has to test it and chooses what error to return.
  if (!result) logger::Print(result.error().Text());
  return result;
}

// Members with their vote weight and user data; user data that does not parse stays empty.
base::Result<std::vector<lib::commission::Member>> Members(const db::Result<db::Rows>& rows) {
  auto members = lib::sql::All<lib::commission::Member>(rows);
  if (!members) return members;
  // Member i is matched with row i by position, since the weight is converted from the row's own
  // text and not by the general column scan.
  for (std::size_t i = 0; i < members->size(); ++i) {
    auto& m = (*members)[i];
    const std::string votes = (*rows)[i].Text("vote_count");
    // The whole text has to be a number: "2" gives 2, while "2x" stops one character early and an
    // empty text reads nothing, and both are refused. One bad weight fails the complete list,
    // unlike bad user data, which costs only that member's User.
    if (auto [end, ec] = std::from_chars(votes.data(), votes.data() + votes.size(), m.Votes);
        ec != std::errc() || end != votes.data() + votes.size())
      return base::Fail("converting column value \"" + votes + "\" to a number");
    // The reset drops whatever a failed parse may have left half filled in User. The rest of the
    // member is kept and the list goes on.
    if (!m.Unmarshal()) m.User = {};
  }
  return members;
}

// Shared by GetFormGroups and GetFormGroup, so both must select group_id, group_name and
// group_order under exactly these names. The name is taken as text; an id or order that does not
// convert is returned as an error.
base::Result<lib::procedure::meta::form::Group> GroupOf(const db::Row& row) {
  lib::procedure::meta::form::Group g;
  g.Name = row.Text("group_name");
  if (auto read = lib::sql::Column(row["group_id"], g.GroupID); !read) return std::unexpected(read.error());
  if (auto read = lib::sql::Column(row["group_order"], g.Order); !read) return std::unexpected(read.error());
  return g;
}

}  // namespace

// --- commissions

base::Result<std::vector<std::string>> Server::ListMemberRoles(const ListCommissionRequestParams&) const {
  // The same list against which SaveCommissionMember checks a role, so a role offered here is also
  // accepted there. The request's fields play no part in the answer.
  return member_roles_;
}

base::Result<std::vector<lib::commission::Commission>> Server::ListCommissions(
    const ListCommissionRequestParams& p) const {
  // The test "$2 OR C.active" makes one statement serve both cases: with All true it holds for
  // every row of the organisation, with All false it leaves the active commissions.
  return lib::sql::All<lib::commission::Commission>(
      Db().Exec("SELECT " + std::string(kCommissionColumns) +
                    " FROM commissions.commissions C WHERE C.organization_id = $1 AND ($2 OR C.active) ORDER BY C.id",
                db::Args(p.User.OrganizationID, p.All)));
}

base::Result<lib::commission::Commission> Server::GetCommission(const GetCommissionRequestParams& p) const {
  // The organisation is part of the condition, so another organisation's commission gives the same
  // outcome as an id that does not exist.
  return lib::sql::One<lib::commission::Commission>(
      Db().Exec("SELECT " + std::string(kCommissionColumns) +
                    " FROM commissions.commissions C WHERE C.id = $1 AND C.organization_id = $2",
                db::Args(p.CommissionID, p.User.OrganizationID)));
}

base::Result<std::uint64_t> Server::SaveCommission(const SaveCommissionRequestParams& p) const {
  const auto& c = p.Commission;
  // A new commission belongs to the acting user's organisation and unit; an existing one is
  // changed only within his organisation.
  const std::uint64_t subdivision = c.ID == 0 ? p.User.SubdivisionID : c.SubdivisionID;
  // Example: a user of unit 12 sends a commission with SubdivisionID 30. With ID 0 the statement
  // gets 12, with ID 7 it gets 30. The organisation comes from the user in both cases, whatever
  // the commission itself says.
  auto row = lib::sql::One(Db().Exec(
      "SELECT commissions.save_commission($1, $2, $3, $4, $5, $6, $7)",
      db::Args(c.ID, c.Name, p.User.OrganizationID, subdivision, c.Active, c.QuorumPercent, c.QuorumChairman)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  std::uint64_t id = 0;
  // The function's result has no alias in the statement, so its single column is read by position;
  // it becomes the id given back to the caller.
  if (auto read = lib::sql::Column((*row)[0], id); !read) return std::unexpected(read.error());
  return id;
}

base::Result<std::vector<lib::commission::Member>> Server::ListCommissionMembers(
    const GetCommissionRequestParams& p) const {
  // The member rows are tied to an organisation only through their commission, hence the join.
  // Asking for another organisation's commission yields an empty list, not an error.
  return Members(Db().Exec("SELECT " + std::string(kMemberColumns) +
                               " FROM commissions.commission_members M JOIN commissions.commissions C"
                               " ON C.id = M.commission_id WHERE M.commission_id = $1 AND C.organization_id = $2"
                               " ORDER BY M.id",
                           db::Args(p.CommissionID, p.User.OrganizationID)));
}

base::Result<lib::commission::Member> Server::CommissionMember(const GetCommissionMemberRequestParams& p) const {
  // Uses the same join as ListCommissionMembers, with the member's id in place of the
  // commission's.
  auto rows = Db().Exec("SELECT " + std::string(kMemberColumns) +
                            " FROM commissions.commission_members M JOIN commissions.commissions C"
                            " ON C.id = M.commission_id WHERE M.id = $1 AND C.organization_id = $2",
                        db::Args(p.MemberID, p.User.OrganizationID));
  // The row is checked before the conversion because front() below needs a non-empty vector. The
  // record found here is used for the test alone; Members reads the rows again to add the vote
  // weight and user data.
  if (auto found = lib::sql::One(rows); !found) return std::unexpected(lib::sql::Error(found.error()));
  auto members = Members(rows);
  if (!members) return std::unexpected(members.error());
  return std::move(members->front());
}

base::Result<lib::rpc::NoResult> Server::SaveCommissionMember(const SaveCommissionMemberRequest& p) const {
  // A copy, because the request is const and UserMeta may have to be filled in before the save.
  lib::commission::Member m = p.Member;
  // Checked before the statement casts the role to the database enum, so an unknown role is
  // answered as invalid parameters that name it, not as a database error.
  if (std::find(member_roles_.begin(), member_roles_.end(), m.Role) == member_roles_.end())
    return base::Fail(base::Code::kInvalid, "Invalid params: unknown member role \"" + m.Role + "\"");
  // UserMeta is the text that gets stored. Left empty, it is built from User; given, it is only
  // tried as a user record and then stored exactly as sent, so in that case the request's User is
  // not used.
  if (m.UserMeta.empty()) {
    m.UserMeta = record::MarshalString(m.User);
  } else if (lib::commission::User check; !record::Unmarshal(m.UserMeta, check)) {
    return base::Fail(base::Code::kInvalid, "Invalid params: member user data is not a user record");
  }
  // The ownership check and the save share one transaction, so the commission found in the first
  // statement is still there for the second.
  auto done = Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    // FOR SHARE locks the commission row until the transaction ends: others can read it but cannot
    // change or delete it in between. If the user's organisation has no such commission, the
    // function returns here and nothing is saved.
    auto own = lib::sql::One(
        conn.Exec("SELECT id FROM commissions.commissions WHERE id = $1 AND organization_id = $2 FOR SHARE",
                  db::Args(m.CommissionID, p.User.OrganizationID)));
    if (!own) return std::unexpected(lib::sql::Error(own.error()));
    return lib::sql::Done(conn.Exec(
        "SELECT commissions.save_commission_member($1, $2, $3, $4, $5::commissions.member_role, $6, $7::real, $8,"
        " $9, $10)",
        db::Args(m.ID, m.CommissionID, m.UserID, m.UserMeta, m.Role, m.CanVote, static_cast<double>(m.Votes),
                 m.ResolvingVote, m.Veto, m.CanBeChairman)));
  });
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return *done;
}

base::Result<lib::rpc::NoResult> Server::DeleteCommissionMember(const GetCommissionMemberRequestParams& p) const {
  // The commission is joined in through USING, as a member row is selected here by its
  // commission's organisation as well as its own id.
  return lib::sql::Done(
      Db().Exec("DELETE FROM commissions.commission_members M USING commissions.commissions C"
                " WHERE M.id = $1 AND C.id = M.commission_id AND C.organization_id = $2",
                db::Args(p.MemberID, p.User.OrganizationID)));
}

// --- roles

base::Result<RoleList> Server::GetRoles(const RoleRequest& p) const {
  // All roles of the organisation are returned in one list, ordered by id. RoleID is not read, so
  // the same request type serves GetRole too.
  auto roles = Printed(lib::sql::All<Role>(
      Db().Exec("SELECT role_id, organization_id, changer_id, role_name, role_description FROM configurator.roles"
                " WHERE organization_id = $1 ORDER BY role_id",
                db::Args(p.OrganizationID))));
  if (!roles) return std::unexpected(roles.error());
  return RoleList{std::move(*roles), 0};
}

base::Result<Role> Server::GetRole(const RoleRequest& p) const {
  return Printed(lib::sql::One<Role>(
      Db().Exec("SELECT role_id, organization_id, changer_id, role_name, role_description FROM configurator.roles"
                " WHERE organization_id = $1 AND role_id = $2",
                db::Args(p.OrganizationID, p.RoleID))));
}

base::Result<std::vector<services::passport::types::User>> Server::UsersWithRole(const UsersWithRoleRequest& p) const {
  // A user's roles are an array in user_roles, so holders are found by testing each array of the
  // organisation for the role. The inner join leaves out entries whose user no longer exists in
  // passport.users.
  return Printed(lib::sql::All<services::passport::types::User>(Db().Exec(
      "SELECT U.user_id, U.organization_id, U.subdivision_id, U.user_login, U.user_email, U.user_firstname,"
      " U.user_lastname, U.user_middlename, U.user_job_title, U.user_phone, U.is_admin, U.timezone_id, U.changer_id"
      " FROM configurator.user_roles R JOIN passport.users U ON U.user_id = R.user_id"
      " WHERE R.organization_id = $1 AND $2 = ANY (R.roles) ORDER BY U.user_id",
      db::Args(p.OrganizationID, p.RoleID))));
}

base::Result<SetResult> Server::SaveRole(const SaveRoleRequest& p) const {
  const Role& r = p.Role;
  // Printed logs the error before lib::sql::Error converts it for the caller two lines below.
  auto row = Printed(
      lib::sql::One(Db().Exec("SELECT configurator.save_role($1, $2, $3, $4, $5)",
                              db::Args(r.RoleID, r.OrganizationID, r.ChangerID, r.RoleName, r.RoleDescription))));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  SetResult out;
  if (auto read = lib::sql::Column((*row)[0], out.Result); !read) return std::unexpected(read.error());
  return out;
}

base::Result<UserRolesResult> Server::UserRoles(const UserRolesRequest& p) const {
  // WITH ORDINALITY numbers the array's elements so that the stored order survives: roles {7,3}
  // come out as 7, 3. The request names no organisation, so the roles of all the user's
  // organisations are joined, lower organisation id first, and an id is not removed if it appears
  // twice. A user without roles gets an empty Result, not an error.
  auto rows = Db().Exec(
      "SELECT R.id FROM configurator.user_roles U CROSS JOIN unnest(U.roles) WITH ORDINALITY R(id, n)"
      " WHERE U.user_id = $1 ORDER BY U.organization_id, R.n",
      db::Args(p.UserID));
  if (!rows) {
    const base::Error failed = lib::sql::Error(rows.error());
    logger::Print(failed.Text());
    return std::unexpected(failed);
  }
  UserRolesResult out;
  for (const db::Row& row : *rows) {
    std::uint64_t id = 0;
    if (auto read = lib::sql::Column(row["id"], id); !read) return std::unexpected(read.error());
    out.Result.push_back(id);
  }
  return out;
}

base::Result<SetResult> Server::SetUserRoles(const SetUserRolesRequest& p) const {
  // Only the organisation's own roles may be given; another's or none refuses the change.
  auto done = Db().Transaction([&](db::Conn& conn) -> base::Result<SetResult> {
    // Collects requested ids that are not roles of this organisation. With roles 1 and 2 present,
    // a request for 2, 5, 5, 9 gives "5, 9": DISTINCT drops the repeat and LIMIT 10 keeps the
    // message short. string_agg over no rows is NULL, which coalesce turns into the empty text
    // tested below.
    auto unknown = lib::sql::One(conn.Exec(
        "SELECT coalesce(string_agg(U.id::text, ', ' ORDER BY U.id), '') AS unknown FROM"
        " (SELECT DISTINCT id FROM unnest($2::bigint[]) id WHERE NOT EXISTS (SELECT 1 FROM configurator.roles R"
        " WHERE R.organization_id = $1 AND R.role_id = id) ORDER BY id LIMIT 10) U",
        db::Args(p.OrganizationID, lib::sql::Ids(p.Roles))));
    if (!unknown) return std::unexpected(lib::sql::Error(unknown.error()));
    // Empty text means that every id was found. An empty role list passes as well, since it has
    // nothing unknown in it, and is then saved as the user's new list.
    if (const std::string ids = unknown->Text("unknown"); !ids.empty())
      return base::Fail(base::Code::kInvalid,
                        "Invalid params: " + std::string(SetUserRolesRequest::kTypeName) + ": no such roles " + ids);
    auto saved = conn.Exec("SELECT configurator.save_user_role($1, $2, $3)",
                           db::Args(p.UserID, p.OrganizationID, lib::sql::Ids(p.Roles)));
    if (!saved) return std::unexpected(lib::sql::Error(saved.error()));
    // The 1 is a fixed success value, not an id taken from the saved row.
    return SetResult{1, ""};
  });
  // Failures of any step inside the transaction, the refusal of unknown roles included, are logged
  // at this one place.
  if (!done) logger::Print(done.error().Text());
  return done;
}

base::Result<lib::rpc::NoResult> Server::DeleteRole(const DeleteRoleRequest& p) const {
  auto done = Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    // The delete comes first and is limited to the organisation, so the arrays below are touched
    // only after it has succeeded.
    auto removed =
        lib::sql::Changed(conn.Exec("DELETE FROM configurator.roles WHERE role_id = $1 AND organization_id = $2",
                                    db::Args(p.RoleID, p.OrganizationID)));
    if (!removed) return removed;
    // Role ids sit inside arrays, so they are removed by value: {4,7,9} without 7 becomes {4,9}.
    // The WHERE clause spares rows that do not hold the role.
    return lib::sql::Done(
        conn.Exec("UPDATE configurator.user_roles SET roles = array_remove(roles, $1) WHERE $1 = ANY (roles)",
                  db::Args(p.RoleID)));
  });
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return *done;
}

// --- form groups

base::Result<FormGroups> Server::GetFormGroups(const lib::rpc::EmptyParams&) const {
  // Several groups may share an order value, and group_id then decides, which keeps the list the
  // same from call to call.
  auto rows = Db().Exec(
      "SELECT group_id, group_name, group_order FROM configurator.form_groups ORDER BY group_order, group_id");
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  FormGroups out;
  for (const db::Row& row : *rows) {
    auto g = GroupOf(row);
    if (!g) return std::unexpected(g.error());
    out.Items.push_back(std::move(*g));
  }
  return out;
}

base::Result<lib::procedure::meta::form::Group> Server::GetFormGroup(const configurator::GetFormGroup& p) const {
  auto row = lib::sql::One(
      Db().Exec("SELECT group_id, group_name, group_order FROM configurator.form_groups WHERE group_id = $1",
                db::Args(p.GroupID)));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return GroupOf(*row);
}

base::Result<lib::rpc::NoResult> Server::AddFormGroup(const configurator::AddFormGroup& p) const {
  // The id is not passed in or returned; a caller that needs it reads the list again.
  return lib::sql::Done(Db().Exec("INSERT INTO configurator.form_groups (group_name, group_order) VALUES ($1, $2)",
                                  db::Args(p.Name, p.Order)));
}

base::Result<lib::rpc::NoResult> Server::UpdateFormGroup(const configurator::UpdateFormGroup& p) const {
  // Name and order are both overwritten on each call, so the request has to carry the value that
  // should stay as well as the new one.
  return lib::sql::Done(
      Db().Exec("UPDATE configurator.form_groups SET group_name = $2, group_order = $3, updated_at = now()"
                " WHERE group_id = $1",
                db::Args(p.GroupID, p.Name, p.Order)));
}

// --- demand groups

// Newest first, so that a group just added is on the first page.
base::Result<lib::demands::DemandGroupList> Server::GetDemandGroupsPaginator(
    const GetDemandGroupsPaginatorRequest& p) const {
  // The total is counted apart from the page, so it covers all groups of the organisation. LIMIT
  // and OFFSET act in the inner query before the joins; json_agg repeats the ordering because a
  // join need not keep it. The left joins keep groups whose user or subdivision is missing, with
  // empty names, and a page past the end gives '[]'. Example: Limit 20 and Current 3 skip 40
  // groups. Current must be at least 1, as Current - 1 is unsigned.
  return lib::sql::One<lib::demands::DemandGroupList>(
      Db().Exec("SELECT (SELECT count(*) FROM demand.groups WHERE organization_id = $1) AS total,"
                " coalesce((SELECT json_agg(json_build_object('demand_group_id', G.demand_group_id, 'Name', G.name,"
                " 'period', G.period, 'user_id', G.user_id, 'subdivision_id', G.subdivision_id,"
                " 'OrganizationID', G.organization_id, 'is_active', G.is_active,"
                " 'ud', json_build_object('user_id', G.user_id, 'user_firstname', coalesce(U.user_firstname, ''),"
                " 'user_lastname', coalesce(U.user_lastname, ''), 'user_middlename', coalesce(U.user_middlename, '')),"
                " 'sdn', coalesce(S.subdivision_name, '')) ORDER BY G.demand_group_id DESC)"
                " FROM (SELECT * FROM demand.groups WHERE organization_id = $1 ORDER BY demand_group_id DESC"
                " LIMIT $2 OFFSET $3) G"
                " LEFT JOIN passport.users U ON U.user_id = G.user_id"
                " LEFT JOIN subdivisions.subdivisions S ON S.organization_id = G.organization_id"
                " AND S.subdivision_id = G.subdivision_id), '[]') AS groups",
                db::Args(p.User.OrganizationID, p.Limit, p.Limit * (p.Current - 1))));
}

base::Result<lib::rpc::NoResult> Server::AddDemandGroup(const AddDemandGroupParams& p) const {
  const auto& g = p.Group;
  // The organisation is taken from the acting user, not from the group sent. DemandGroupID and
  // IsActive are not passed on, so the table's defaults decide them.
  return lib::sql::Done(Db().Exec(
      "INSERT INTO demand.groups (user_id, name, period, subdivision_id, organization_id) VALUES ($1, $2, $3, $4, $5)",
      db::Args(g.UserID, g.Name, g.PeriodID, g.SubdivisionID, p.User.OrganizationID)));
}

base::Result<lib::rpc::NoResult> Server::EditDemandGroup(const AddDemandGroupParams& p) const {
  const auto& g = p.Group;
  // Overwrites all editable columns at once, so the caller sends the complete group. The rights
  // are not among them; they are changed through DemandGroupSaveRights.
  return lib::sql::Done(Db().Exec(
      "UPDATE demand.groups SET user_id = $3, name = $4, period = $5, subdivision_id = $6, is_active = $7"
      " WHERE demand_group_id = $1 AND organization_id = $2",
      db::Args(g.DemandGroupID, p.User.OrganizationID, g.UserID, g.Name, g.PeriodID, g.SubdivisionID, g.IsActive)));
}

base::Result<lib::demands::DemandGroup> Server::DemandGroup(const DemandGroupParams& p) const {
  // The rights are selected as text here but are left out of the paged list, so this is the call
  // that reads them.
  return lib::sql::One<lib::demands::DemandGroup>(
      Db().Exec("SELECT demand_group_id, name, period, user_id, subdivision_id, is_active, rights::text AS rights"
                " FROM demand.groups WHERE demand_group_id = $1 AND organization_id = $2",
                db::Args(p.GroupID, p.User.OrganizationID)));
}

base::Result<lib::rpc::NoResult> Server::DemandGroupSaveRights(const DemandGroupRightsParams& p) const {
  // The stored rights are replaced as a whole, not merged with the earlier ones.
  return lib::sql::Done(
      Db().Exec("UPDATE demand.groups SET rights = $3::jsonb WHERE demand_group_id = $1 AND organization_id = $2",
                db::Args(p.GroupID, p.User.OrganizationID, record::MarshalString(p.Rights))));
}

base::Result<std::vector<Condition>> Server::ListConditions(const ListConditionsRequestParams& p) const {
  std::vector<Condition> out;
  // Reads the catalogue held by the server, without a query. With IsApproval false the first half
  // of the test lets every condition through; with it true, only those marked for approval remain.
  // Their order is that of the catalogue.
  for (const auto& c : conditions_.All())
    if (!p.IsApproval || c.IsApproval) out.push_back(Condition{c.Alias, c.Title});
  return out;
}

}  // namespace services::configurator
