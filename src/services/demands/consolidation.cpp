// The consolidation of demands into a plan position. Every call that changes a session locks
// its row first, so calls on one position run one after another; the stored functions check
// again, under the same lock, what they rely on.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/decimal.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "services/demands/consolidation.h"
#include "services/demands/server.h"

namespace services::demands {

namespace {

constexpr std::string_view kGpzItem = "gpz_item";
// The two actions MoveAll sends to the demands: this one when a session starts or a demand is
// appended, the next one when the session stops.
constexpr std::string_view kToPlanned = "item-to-planned";
constexpr std::string_view kConsolidated = "item-consolidated";
// Sent as the text of a conflict error, so it is part of what the callers receive and not just a
// log message.
constexpr std::string_view kSessionClosed = "SESSION_CLOSED";
constexpr std::string_view kLinesComment = "Следующие позиции спецификации включены в позицию плана по консолидации";

// The demand columns of a listing over demand.items d; the reader's rights are its entry of
// the rights map ($3 the reader's id), "[]" without one.
constexpr std::string_view kListedDemand =
    "d.id, d.template_id, d.user_id, d.organization_id, d.subdivision_id, d.group_id, d.pos_number,"
    " d.meta_info::text AS meta_info, coalesce(d.current_rights -> $3::text, '[]'::jsonb)::text AS current_rights,"
    " d.current_approval_state, d.last_approval_id";

// Passes a failed statement's error through the shared SQL translation before it leaves this
// service. Errors from reading a column are returned as they are.
base::Error Failed(const base::Error& e) { return lib::sql::Error(e); }

// The plan position of the organisation, undeleted: its state alias and approval state.
struct Position {
  // "state_initial" when the stored meta data names no state, so the reader gets a usable alias
  // instead of NULL.
  std::string state;
  // Empty when the position has no approval state yet.
  std::string approval;
};

// Serves as the access check at the start of the transactions below. A position that is deleted or
// belongs to another organisation gives no row and so ends in an error, before a session is
// touched. It takes no lock; that is the task of LockSession.
base::Result<Position> ReadPosition(db::Conn& conn, std::uint64_t id, std::uint64_t organization_id) {
  auto row =
      lib::sql::One(conn.Exec("SELECT coalesce(meta_info ->> 'state', 'state_initial') AS state,"
                              " coalesce(current_approval_state, '') AS approval"
                              " FROM gpz.gpz_items WHERE id = $1 AND organization_id = $2 AND NOT deleted",
                              db::Args(id, organization_id)));
  if (!row) return std::unexpected(Failed(row.error()));
  return Position{.state = row->Text("state"), .approval = row->Text("approval")};
}

// The position's session row, locked; no value when the position never had one.
struct SessionRow {
  // The id of the session itself, not of the plan position; ConsolidationStop closes the row by
  // it.
  std::uint64_t id = 0;
  bool active = false;
  std::vector<std::uint64_t> demands;  // in the order they were appended
};

// Has three outcomes to tell apart: an error, an empty optional when there is no row, and the row.
// The row lock lasts until the transaction ends, so it must be called with a connection that is
// inside one; outside, the lock would be gone as soon as the statement finished. With no row there
// is nothing to lock.
base::Result<std::optional<SessionRow>> LockSession(db::Conn& tx, std::uint64_t gpz_item_id) {
  auto rows = tx.Exec(
      "SELECT id, active, included_demands::text AS demands FROM consolidation.sessions WHERE gpz_item_id = $1"
      " FOR UPDATE",
      db::Args(gpz_item_id));
  if (!rows) return std::unexpected(Failed(rows.error()));
  if (rows->Empty()) return std::optional<SessionRow>();
  const db::Row row = (*rows)[0];
  SessionRow s;
  if (auto read = lib::sql::Column(row["id"], s.id); !read) return std::unexpected(read.error());
  if (auto read = lib::sql::Column(row["active"], s.active); !read) return std::unexpected(read.error());
  if (auto read = lib::sql::Column(row["demands"], s.demands); !read) return std::unexpected(read.error());
  return std::optional<SessionRow>(std::move(s));
}

// The open session, locked, or the refusal of a call that needs one.
base::Result<SessionRow> LockOpenSession(db::Conn& tx, std::uint64_t gpz_item_id) {
  auto s = LockSession(tx, gpz_item_id);
  if (!s) return std::unexpected(s.error());
  // The first star opens the result and the second the optional, so a missing row is tested before
  // its flag is read. A session never opened and one already closed get the same refusal.
  if (!*s || !(*s)->active) return base::Fail(base::Code::kConflict, std::string(kSessionClosed));
  return std::move(**s);
}

// A demand line of the organisation: its demand and nomenclature label.
struct Owner {
  std::uint64_t demand = 0;
  std::string label;
};

// A line knows its specification object, and the object knows what it belongs to; the join follows
// that path to the demand. The entity filter makes the id of a line from a plan position fail
// here, as does a line of another organisation.
base::Result<Owner> ReadOwner(db::Conn& conn, std::uint64_t line, std::uint64_t organization_id) {
  auto row =
      lib::sql::One(conn.Exec("SELECT o.entity_id, i.stock_list_label FROM specification.items i"
                              " JOIN specification.objects o ON o.object_id = i.object"
                              " WHERE i.item_id = $1 AND o.entity = 'demand' AND o.organization_id = $2",
                              db::Args(line, organization_id)));
  if (!row) return std::unexpected(Failed(row.error()));
  Owner owner;
  if (auto read = lib::sql::Column((*row)["entity_id"], owner.demand); !read) return std::unexpected(read.error());
  owner.label = row->Text("stock_list_label");
  return owner;
}

// What is left of an undeleted line of the organisation to pass on.
base::Result<helper::Decimal> Rest(db::Conn& conn, std::uint64_t line, std::uint64_t organization_id) {
  // Subtracts what has been distributed from the line's quantity: 10 with distributions of 3 and 4
  // leaves 3. The sum covers distributions into all positions, not just one. With no distributions
  // the sum is NULL, and without the coalesce the whole difference would be NULL as well. The
  // value travels as text and is scanned into a decimal, which avoids binary rounding.
  auto row =
      lib::sql::One(conn.Exec("SELECT (i.quantity - coalesce((SELECT sum(d.quantity) FROM specification.distribution d"
                              " WHERE d.left_id = i.item_id), 0))::text AS rest"
                              " FROM specification.items i JOIN specification.objects o ON o.object_id = i.object"
                              " WHERE i.item_id = $1 AND NOT i.deleted AND o.organization_id = $2",
                              db::Args(line, organization_id)));
  if (!row) return std::unexpected(Failed(row.error()));
  helper::Decimal rest;
  if (auto read = rest.Scan((*row)["rest"]); !read) return std::unexpected(read.error());
  return rest;
}

}  // namespace

// Moves the demands in the given order and stops at the first refusal. Moves already made are
// undone just because the caller returns the error from inside its transaction, so this must not
// be called outside one. An empty list succeeds without doing anything.
base::Result<> Server::MoveAll(db::Conn& tx, const lib::auth::User& user, std::uint64_t gpz_item_id,
                               const std::vector<std::uint64_t>& demands, std::string_view action, Effects& fx) const {
  // One event serves the whole list. Its object is the plan position that causes the move, while
  // the demand being moved is named by the request's own id.
  lib::business_events::Event e{.Object = std::string(kGpzItem),
                                .ObjectId = gpz_item_id,
                                .BusinessEvent = std::string(action),
                                .EventData = std::map<std::string, nlohmann::json>{}};
  e.SetUser(user);
  for (std::uint64_t demand : demands) {
    // Follow-up work is collected in fx and not carried out here; the callers run it after the
    // transaction has succeeded.
    auto moved =
        Move(tx, request::ItemFSMRequest{.User = user, .Id = demand, .Action = std::string(action), .E = e}, fx);
    if (!moved) return std::unexpected(moved.error());
  }
  return {};
}

// Called after the transaction has succeeded. The lines are already moved by then, so a failed log
// entry is printed and the call still reports success.
void Server::LogLines(const lib::auth::User& user, std::uint64_t gpz_item_id,
                      const components::event_log::Rows& rows) const {
  if (rows.empty()) return;  // a call that moved nothing leaves no entry
  if (auto logged = log_.LogAdd(user.OrganizationID, user.UserID, "create", kGpzItem, gpz_item_id, kLinesComment,
                                {"Консолидация", "Спецификация"}, rows);
      !logged)
    logger::Print("consolidation log entry failed: " + logged.error().Text());
}

base::Result<request::ConsolidationStartResponse> Server::ConsolidationStart(
    const request::ConsolidationStartRequest& p) const {
  // Declared outside the transaction so that it outlives it: the moves fill it inside, and Run
  // comes after the commit.
  Effects fx;
  auto started = Db().Transaction([&](db::Conn& tx) -> base::Result<request::ConsolidationStartResponse> {
    if (auto pos = ReadPosition(tx, p.GpzItemId, p.User.OrganizationID); !pos) return std::unexpected(pos.error());
    // The opener makes or reopens the row inside this transaction: a refused move below leaves
    // the session as it was, and a second start waits for this one.
    auto opened =
        lib::sql::One(tx.Exec("SELECT consolidation.init($1, $2) AS init", db::Args(p.GpzItemId, p.User.UserID)));
    if (!opened) return std::unexpected(Failed(opened.error()));
    // Reads the row again after the opening to learn which demands it lists, and holds the lock
    // while they are moved.
    auto session = LockSession(tx, p.GpzItemId);
    if (!session) return std::unexpected(session.error());
    if (!*session) return base::Fail(base::Code::kInternal, "the opened session is not there");
    if (auto moved = MoveAll(tx, p.User, p.GpzItemId, (*session)->demands, kToPlanned, fx); !moved)
      return std::unexpected(moved.error());
    request::ConsolidationStartResponse out;
    // The answer carries the id that the opener returned.
    if (auto read = lib::sql::Column((*opened)["init"], out.ID); !read) return std::unexpected(read.error());
    return out;
  });
  if (!started) return started;
  // Reached after a successful transaction alone, so a start that was rolled back triggers no
  // follow-up work.
  fx.Run();
  return started;
}

// Works in two stages. The transaction moves the demands, trims the session's list, closes it and
// rebuilds the position's rights, and any failure there undoes all of it. Carrying over the work
// groups comes after the commit and is best effort: its failures are printed and the stop still
// counts as done.
base::Result<lib::rpc::NoResult> Server::ConsolidationStop(const request::ConsolidationStartRequest& p) const {
  Effects fx;
  // Filled inside the transaction but needed after it, when the work groups are carried over.
  std::vector<std::uint64_t> kept;
  auto stopped = Db().Transaction([&](db::Conn& tx) -> base::Result<lib::rpc::NoResult> {
    auto pos = ReadPosition(tx, p.GpzItemId, p.User.OrganizationID);
    if (!pos) return std::unexpected(pos.error());
    auto session = LockSession(tx, p.GpzItemId);
    if (!session) return std::unexpected(session.error());
    // A position without a session row is not an error: the closing is skipped and the rights are
    // still rebuilt. A row that is there but inactive is refused, so a second stop gets a
    // conflict.
    if (*session) {
      if (!(*session)->active) return base::Fail(base::Code::kConflict, std::string(kSessionClosed));
      const std::vector<std::uint64_t>& demands = (*session)->demands;
      // The whole list is moved, including the demands that the query below goes on to drop from
      // the session.
      if (auto moved = MoveAll(tx, p.User, p.GpzItemId, demands, kConsolidated, fx); !moved)
        return std::unexpected(moved.error());
      // A demand stays when some of it passed into this position; a failed check fails the stop.
      auto rows = tx.Exec(
          "SELECT x.id FROM unnest($1::bigint[]) WITH ORDINALITY AS x(id, n)"
          " WHERE EXISTS (SELECT 1 FROM specification.objects l"
          "  JOIN specification.distribution dd ON dd.left_object_id = l.object_id"
          "  JOIN specification.objects r ON r.object_id = dd.right_object_id"
          "  WHERE l.entity = 'demand' AND l.entity_id = x.id AND l.organization_id = $3"
          "    AND r.entity = 'gpz' AND r.entity_id = $2 AND r.organization_id = $3)"
          " ORDER BY x.n",
          db::Args(lib::sql::Ids(demands), p.GpzItemId, p.User.OrganizationID));
      if (!rows) return std::unexpected(Failed(rows.error()));
      // The ordinality keeps the order of appending. With demands 7, 3 and 9, of which 7 and 9
      // have lines distributed into this position, kept becomes 7, 9.
      for (const db::Row& row : *rows) {
        std::uint64_t id = 0;
        if (auto read = lib::sql::Column(row["id"], id); !read) return std::unexpected(read.error());
        kept.push_back(id);
      }
      // The row is updated and not deleted, so the position keeps its session id and the demands
      // that contributed to it.
      auto closed = tx.Exec(
          "UPDATE consolidation.sessions SET active = false, included_demands = $2::bigint[]"
          " WHERE id = $1",
          db::Args((*session)->id, lib::sql::Ids(kept)));
      if (!closed) return std::unexpected(Failed(closed.error()));
    }
    // Uses the state and approval read at the start of the transaction, so that read has to stay
    // ahead of this step.
    auto rebuilt =
        tx.Exec("SELECT gpz.rebuild_item_rights($1, $2, $3)", db::Args(p.GpzItemId, pos->state, pos->approval));
    if (!rebuilt) return std::unexpected(Failed(rebuilt.error()));
    return lib::rpc::NoResult{};
  });
  if (!stopped) return stopped;
  fx.Run();

  auto type =
      lib::sql::One(Db().Exec("SELECT gpz.item_template(meta_info) AS template_id FROM gpz.gpz_items"
                              " WHERE id = $1",
                              db::Args(p.GpzItemId)));
  std::uint64_t template_id = 0;
  // Without a template id the work groups cannot be carried over, so the function ends here. It
  // returns the successful stop, because the session is already closed.
  if (!type || !lib::sql::Column((*type)["template_id"], template_id)) {
    logger::Print("Failed to get gpz_item template");
    return stopped;
  }
  // Starts out as a failure, so a server with no append_by_refs hook takes the same logging path
  // as one whose hook fails.
  base::Result<> carried = base::Fail(base::Code::kUnavailable, "work groups are not available");
  if (h_.append_by_refs) carried = h_.append_by_refs("demand", kGpzItem, kept, p.GpzItemId, template_id, p.User);
  if (!carried) logger::Print("Failed to import workgroup data " + carried.error().Text());
  return stopped;
}

base::Result<ConsolidationSession> Server::ConsolidationSessionByGpzId(
    const request::ConsolidationStartRequest& p) const {
  // The join to the plan position is what ties the session to the caller's organisation, since the
  // session is looked up by position id alone. Closed sessions are returned too; the active field
  // tells them apart. No lock is taken, so the answer may be outdated by the time it is used.
  return lib::sql::One<ConsolidationSession>(
      Db().Exec("SELECT s.id, s.gpz_item_id, s.creator_id, s.active FROM consolidation.sessions s"
                " JOIN gpz.gpz_items g ON g.id = s.gpz_item_id AND g.organization_id = $2"
                " WHERE s.gpz_item_id = $1",
                db::Args(p.GpzItemId, p.User.OrganizationID)));
}

base::Result<lib::demands::DemandItem> Server::AppendItemToConsolidationSession(
    const request::ConsolidationItemRequest& p) const {
  // The connection is taken as a separate step, so a failure to get one is reported with its own
  // prefix and keeps its error code.
  auto conn = Db().Acquire();
  if (!conn) return base::Fail(conn.error().code(), "Transaction error, " + conn.error().Text());
  Effects fx;
  auto appended = conn->Transaction([&](db::Conn& tx) -> base::Result<> {
    if (auto pos = ReadPosition(tx, p.GpzItemId, p.User.OrganizationID); !pos) return std::unexpected(pos.error());
    // Only a demand of the acting user's organisation joins.
    auto demand =
        lib::sql::One(tx.Exec("SELECT id FROM demand.items WHERE id = $1 AND organization_id = $2 AND NOT deleted",
                              db::Args(p.DemandItemId, p.User.OrganizationID)));
    if (!demand) return std::unexpected(Failed(demand.error()));
    auto added = tx.Exec("SELECT consolidation.add_demand_item($1, $2)", db::Args(p.GpzItemId, p.DemandItemId));
    if (!added) return std::unexpected(Failed(added.error()));
    // A list of one goes through the same path as a start, so an appended demand gets the same
    // action and event as those moved by ConsolidationStart. A refused move also undoes the
    // append.
    return MoveAll(tx, p.User, p.GpzItemId, {p.DemandItemId}, kToPlanned, fx);
  });
  if (!appended) return std::unexpected(appended.error());
  fx.Run();
  // Read after the commit and the follow-up work, so the answer shows the demand in its new state,
  // with the rights of the acting user.
  return GetItem(
      request::GetItem{.ID = p.DemandItemId, .UserID = p.User.UserID, .OrganizationID = p.User.OrganizationID});
}

// Lists demands in three states, filtered by a search over the subject followed by the number. The
// search "Pipe 50%" becomes the pattern %pipe%50\%%, so the words must occur in that order with
// anything between them. Backslashes are escaped before % and _, or the escapes just added would
// be doubled. With Complete set, a demand needs at least one undeleted line and none with a zero
// or empty field, so a demand without lines is left out. Doubled braces in the text are how fmt
// writes a single one.
base::Result<std::vector<lib::demands::DemandItem>> Server::ListItemsSelection(
    const request::ListItemsRequest& p) const {
  // The words in their order, each taken literally.
  const std::string sql = fmt::format(
      "SELECT {} FROM demand.items d"
      " WHERE d.organization_id = $1 AND NOT d.deleted"
      "   AND d.meta_info #>> '{{cs,Alias}}' IN"
      "       ('state_consolidation_required', 'state_distributed_partially', 'state_excluded')"
      "   AND ($2 = '' OR lower(coalesce(d.meta_info #>> '{{form_values,tender_object,v}}', '') || ' ' ||"
      "       coalesce(d.meta_info ->> 'n', '')) LIKE"
      "       '%' || array_to_string(ARRAY(SELECT replace(replace(replace(w, '\\', '\\\\'), '%', '\\%'), '_', '\\_')"
      "         FROM regexp_split_to_table(lower($2), ' ') AS w), '%') || '%')"
      "   AND (NOT $4::boolean OR (EXISTS (SELECT 1 FROM specification.objects o"
      "         JOIN specification.items i ON i.object = o.object_id AND NOT i.deleted"
      "         WHERE o.entity = 'demand' AND o.entity_id = d.id AND o.organization_id = $1)"
      "     AND NOT EXISTS (SELECT 1 FROM specification.objects o"
      "         JOIN specification.items i ON i.object = o.object_id AND NOT i.deleted"
      "         WHERE o.entity = 'demand' AND o.entity_id = d.id AND o.organization_id = $1"
      "           AND (i.stock_list_id = 0 OR i.okei_id = 0 OR i.quantity = 0 OR cardinality(i.okved_id) = 0"
      "                OR cardinality(i.okdp_id) = 0))))"
      " ORDER BY d.id DESC LIMIT $5",
      kListedDemand);
  // The argument order must match the placeholders, including the $3 inside kListedDemand that
  // picks the reader's rights. The sort is by descending id, so the limit cuts off the demands
  // with the lowest ids.
  auto items = lib::sql::All<lib::demands::DemandItem>(
      Db().Exec(sql, db::Args(p.User.OrganizationID, p.Substr, p.User.UserID, p.Complete, h_.pick_limit)));
  if (!items) logger::Print("Demands.ListItemsSelection error " + items.error().Text());
  return items;
}

// Does not look at the active flag, so after a stop it still lists the demands that were kept.
base::Result<std::vector<DemandItemWithConsolidation>> Server::ListItemsSelected(
    const request::ConsolidationStartRequest& p) const {
  // Built in steps: the session's demand ids, the position's specification object, the demands
  // themselves, then totals per demand. For lines of 10 and 5 with 4 already distributed, q is 15
  // and a is 11. Left joins keep a demand that has no lines, with empty lists and zeros. IS
  // DISTINCT FROM matters when the position has no specification object: the subselect is then
  // NULL, and a plain inequality would miss distributions made elsewhere. As in the other listing,
  // $3 must be the reader's id.
  const std::string sql = fmt::format(
      "WITH ids AS (SELECT DISTINCT unnest(s.included_demands) AS id FROM consolidation.sessions s"
      "   WHERE s.gpz_item_id = $1),"
      " pos AS (SELECT o.object_id FROM specification.objects o"
      "   WHERE o.entity = 'gpz' AND o.entity_id = $1 AND o.organization_id = $2),"
      " dem AS (SELECT d.*, o.object_id AS obj FROM demand.items d JOIN ids ON ids.id = d.id"
      "   LEFT JOIN specification.objects o ON o.entity = 'demand' AND o.entity_id = d.id AND o.organization_id = $2"
      "   WHERE d.organization_id = $2),"
      " lines AS (SELECT dem.id AS demand_id, array_agg(i.item_id ORDER BY i.item_id) AS ids,"
      "   sum(i.quantity) AS q, sum(i.quantity - coalesce((SELECT sum(dd.quantity)"
      "     FROM specification.distribution dd WHERE dd.left_id = i.item_id), 0)) AS a"
      "   FROM dem JOIN specification.items i ON i.object = dem.obj AND NOT i.deleted GROUP BY dem.id)"
      " SELECT {},"
      "  coalesce((SELECT array_agg(DISTINCT dd.right_id ORDER BY dd.right_id) FROM specification.distribution dd, pos"
      "    WHERE dd.left_object_id = d.obj AND dd.right_object_id = pos.object_id), '{{}}')::text AS linked_to,"
      "  coalesce((SELECT array_agg(DISTINCT dd.left_id ORDER BY dd.left_id) FROM specification.distribution dd, pos"
      "    WHERE dd.left_object_id = d.obj AND dd.right_object_id = pos.object_id), '{{}}')::text AS used_current,"
      "  coalesce(l.ids, '{{}}')::text AS demand_included,"
      "  json_build_object('a', trim_scale(coalesce(l.a, 0)), 'q', trim_scale(coalesce(l.q, 0)))::text"
      "    AS consolidation_state,"
      "  EXISTS (SELECT 1 FROM specification.distribution dd WHERE dd.left_object_id = d.obj"
      "    AND dd.right_object_id IS DISTINCT FROM (SELECT object_id FROM pos)) AS has_foreign_distributions"
      " FROM dem d LEFT JOIN lines l ON l.demand_id = d.id ORDER BY d.id",
      kListedDemand);
  auto items = lib::sql::All<DemandItemWithConsolidation>(
      Db().Exec(sql, db::Args(p.GpzItemId, p.User.OrganizationID, p.User.UserID)));
  if (!items) logger::Print("Demands.ListItemsSelected error " + items.error().Text());
  return items;
}

base::Result<helper::Decimal> Server::GetUndistributedAmount(const request::ConsolidationAmountRequest& p) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(Failed(conn.error()));
  // Runs without a session lock, so the figure is for display; Consolidate calls Rest again under
  // its own locks when it needs the amount.
  return Rest(*conn, p.SpecItemId, p.User.OrganizationID);
}

base::Result<lib::specification::List> Server::CheckCombinations(
    const request::ConsolidationCombinationsRequest& p) const {
  // Finds the position's lines that match the asked demand lines one to one by nomenclature and
  // unit. The join yields a row for each asked and listed line sharing the pair, and the count
  // must be 1: one asked line against two listed ones gives 2, as do two asked against one listed,
  // and both drop out. Repeating an id in the request also raises the count.
  return lib::sql::All<lib::specification::ListItem>(Db().Exec(
      "WITH asked AS (SELECT i.stock_list_id, i.okei_id FROM unnest($3::bigint[]) AS x(id)"
      "   JOIN specification.items i ON i.item_id = x.id"
      "   JOIN specification.objects o ON o.object_id = i.object AND o.entity = 'demand' AND o.organization_id = $1),"
      " listed AS (SELECT * FROM specification.items_list($1, 'gpz', $2)),"
      " pairs AS (SELECT l.stock_list_id, l.okei_id FROM asked a"
      "   JOIN listed l ON l.stock_list_id = a.stock_list_id AND l.okei_id = a.okei_id),"
      " single AS (SELECT stock_list_id, okei_id FROM pairs GROUP BY stock_list_id, okei_id HAVING count(*) = 1)"
      " SELECT l.* FROM listed l JOIN single s ON s.stock_list_id = l.stock_list_id AND s.okei_id = l.okei_id"
      " ORDER BY l.id",
      db::Args(p.User.OrganizationID, p.GpzItemId, lib::sql::Ids(p.SpecItemId))));
}

base::Result<lib::rpc::NoResult> Server::Consolidate(const request::ConsolidationSingleRequest& p) const {
  // Collected inside the transaction and written after it, so a call that was rolled back leaves
  // no log entry.
  components::event_log::Rows rows;
  auto done = Db().Transaction([&](db::Conn& tx) -> base::Result<lib::rpc::NoResult> {
    if (auto pos = ReadPosition(tx, p.GpzItemId, p.User.OrganizationID); !pos) return std::unexpected(pos.error());
    // The row's content is not used; what counts is that the session is open and stays locked
    // until the transaction ends.
    if (auto session = LockOpenSession(tx, p.GpzItemId); !session) return std::unexpected(session.error());
    // The lines in one order for every caller, so two positions taking the same lines wait
    // for each other instead of deadlocking.
    auto locked = tx.Exec(
        "SELECT item_id FROM specification.items WHERE item_id = ANY ($1::bigint[])"
        " ORDER BY item_id FOR UPDATE",
        db::Args(lib::sql::Ids(p.SpecItemId)));
    if (!locked) return std::unexpected(Failed(locked.error()));
    // Follows the caller's order, which is fine because the locks above were already taken in id
    // order. A failure on one line returns from the transaction and undoes the lines before it.
    for (std::uint64_t line : p.SpecItemId) {
      auto owner = ReadOwner(tx, line, p.User.OrganizationID);
      if (!owner) {
        logger::Print("Get object error: " + owner.error().Text());
        return std::unexpected(owner.error());
      }
      helper::Decimal quantity = p.Quantity;
      // In silent mode the request's quantity is replaced by what is left: a line of 10 with 7
      // passed on gives 3. Reading it after the line locks keeps two silent calls from counting
      // the same remainder.
      if (p.Silent) {
        auto rest = Rest(tx, line, p.User.OrganizationID);
        if (!rest) {
          logger::Print("GetUndistributedAmount error: " + rest.error().Text());
          return std::unexpected(rest.error());
        }
        // The skipped line gets no log row either, so a call that finds nothing left in its lines
        // succeeds without a log entry.
        if (rest->Sign() <= 0) continue;  // nothing left of it
        quantity = *rest;
      }
      // The quantity goes over as text and is cast to numeric in the statement, so the decimal
      // arrives exactly as it was.
      auto passed = tx.Exec(
          "SELECT specification.demand_to_gpz_consolidate_single($1, $2, $3, $4::numeric, $5, $6, $7)",
          db::Args(line, owner->demand, p.GpzItemId, quantity.Text(), p.User.OrganizationID, p.User.UserID, p.Combine));
      if (!passed) {
        logger::Print("specification.demand_to_gpz_consolidate_single error: " + passed.error().Text());
        return std::unexpected(Failed(passed.error()));
      }
      rows.push_back({.Label = owner->label, .CurrentValue = quantity.Fixed(), .LastValue = ""});
    }
    return lib::rpc::NoResult{};
  });
  if (!done) return done;
  LogLines(p.User, p.GpzItemId, rows);
  return done;
}

// Mirrors Consolidate: the same access check, the same need for an open session and the same log
// written after the commit. It differs in taking no quantity and computing no remainder.
base::Result<lib::rpc::NoResult> Server::ExterminateItems(const request::ConsolidationCombinationsRequest& p) const {
  components::event_log::Rows rows;
  // One transaction: a failure on any line leaves every line where it was.
  auto done = Db().Transaction([&](db::Conn& tx) -> base::Result<lib::rpc::NoResult> {
    if (auto pos = ReadPosition(tx, p.GpzItemId, p.User.OrganizationID); !pos) return std::unexpected(pos.error());
    if (auto session = LockOpenSession(tx, p.GpzItemId); !session) return std::unexpected(session.error());
    for (std::uint64_t line : p.SpecItemId) {
      // Looks up the demand from the line, as the request carries line ids and the stored function
      // needs both.
      auto owner = ReadOwner(tx, line, p.User.OrganizationID);
      if (!owner) return std::unexpected(owner.error());
      auto removed = tx.Exec("SELECT specification.demand_to_gpz_exterminate_single($1, $2, $3, $4, $5)",
                             db::Args(line, owner->demand, p.GpzItemId, p.User.OrganizationID, p.User.UserID));
      if (!removed) {
        logger::Print("specification.demand_to_gpz_exterminate_single error: " + removed.error().Text());
        return std::unexpected(Failed(removed.error()));
      }
      // The row names the line by its label and leaves both values empty, since no quantity is
      // known at this point.
      rows.push_back({.Label = owner->label, .CurrentValue = "", .LastValue = ""});
    }
    return lib::rpc::NoResult{};
  });
  if (!done) return done;
  // Logged once for the whole call, with a row per line, and not reached when the transaction
  // failed.
  LogLines(p.User, p.GpzItemId, rows);
  return done;
}

}  // namespace services::demands
