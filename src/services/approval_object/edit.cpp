// Replacing the users of one stage of an approval's own copy of its route.
#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "services/approval_object/server.h"

namespace services::approval_object {

namespace {

constexpr std::size_t kMaxGuidBytes = 200;

// Refuses bad parameters before a transaction opens; EditApprovalStep relies on the non-empty,
// duplicate-free user list this guarantees.
base::Result<> CheckStep(const SetStepParams& p) {
  auto invalid = [](std::string text) { return base::Fail(base::Code::kInvalid, "Invalid params: " + text); };
  // PostgreSQL's bigint is signed, so ids above 9223372036854775807 fit std::uint64_t but no
  // bigint column.
  constexpr auto kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!p.User.IsActing()) return invalid("no acting user");
  if (p.ID > kMaxId || p.User.OrganizationID > kMaxId) return invalid("an id out of range");
  // PostgreSQL text cannot hold a zero byte, so such a guid is refused here and not by the query.
  if (p.GUID.size() > kMaxGuidBytes || p.GUID.find('\0') != std::string::npos) return invalid("bad stage guid");
  // With no users the cross join below would yield no rows, so the stage's old rows would be
  // deleted with nothing put in their place.
  if (p.UserIDs.empty() || p.UserIDs.size() > kMaxStepUsers)
    return invalid("from 1 to " + std::to_string(kMaxStepUsers) + " users");
  std::set<std::uint64_t> seen;
  for (std::uint64_t id : p.UserIDs) {
    if (id == 0 || id > kMaxId) return invalid("a user id out of range");
    if (!seen.insert(id).second) return invalid("a user given twice");
  }
  return {};
}

}  // namespace

base::Result<lib::rpc::NoResult> Server::EditApprovalStep(const SetStepParams& p) const {
  if (auto ok = CheckStep(p); !ok) return std::unexpected(ok.error());
  const std::string ids = lib::sql::Ids(p.UserIDs);
  auto not_found = [] { return base::Fail(base::Code::kNotFound, std::string(base::kNotFound)); };
  return Db().Transaction([&](db::Conn& tx) -> base::Result<lib::rpc::NoResult> {
    // The approval's row lock orders edits after decisions on it, and the reverse.
    auto locked = tx.Exec(
        "SELECT A.id FROM approval.approvals A JOIN approval.routes R ON R.id = A.route_id"
        " WHERE A.id = $1 AND R.organization_id = $2 FOR UPDATE OF A",
        db::Args(p.ID, p.User.OrganizationID));
    if (!locked) return std::unexpected(lib::sql::Error(locked.error()));
    // Another organisation's approval gives the same answer as one that does not exist.
    if (locked->Empty()) return not_found();
    auto known = lib::sql::One(
        tx.Exec("SELECT count(*) AS n FROM passport.users WHERE user_id = ANY ($1::bigint[]) AND organization_id = $2"
                " AND NOT is_deleted",
                db::Args(ids, p.User.OrganizationID)));
    if (!known) return std::unexpected(lib::sql::Error(known.error()));
    // ANY counts a user row once however often its id is listed, so the sizes can be compared only
    // because CheckStep refused duplicates. Asking for 7, 8 and 9 with 8 deleted counts 2 against
    // 3, and nothing is edited.
    if (std::stoull(known->Text("n")) != p.UserIDs.size()) return not_found();
    // One row per new user for every distinct link of the stage, so no branch is lost; the
    // ids are users whatever kind the stage had.
    auto replaced = tx.Exec(
        "WITH old AS (DELETE FROM approval.approval_workflow WHERE approval_id = $1 AND btrim(guid) = btrim($2) "
        "RETURNING *),"
        " link AS (SELECT DISTINCT ON (btrim(target), btrim(type)) * FROM old ORDER BY btrim(target), btrim(type), id)"
        " INSERT INTO approval.approval_workflow"
        " (guid, deadline, entity, routes_id, name, object_id, target, type, meta_info, approval_id)"
        " SELECT L.guid, L.deadline, 'ev_user', L.routes_id, L.name, U.id, L.target, L.type, L.meta_info, $1"
        " FROM link L CROSS JOIN unnest($3::bigint[]) WITH ORDINALITY AS U (id, n) ORDER BY L.id, U.n",
        db::Args(p.ID, p.GUID, ids));
    if (!replaced) return std::unexpected(lib::sql::Error(replaced.error()));
    // The count is of inserted rows. A stage with links to A and B and new users 7 and 9 inserts
    // 4; 0 means no row had this guid, since the user list cannot be empty here.
    if (replaced->Affected() == 0) return not_found();
    return lib::rpc::NoResult{};
  });
}

}  // namespace services::approval_object
