// Starting an approval: resuming a declined one, or closing the document's earlier approvals,
// copying the route and opening its first stages, all in one transaction.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "components/fsm_conditions/conditions.h"
#include "lib/sql/pq.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/approval/approval/lib/store.h"
#include "services/approval/approval/lib/types.h"
#include "services/approval_object/filters.h"
#include "services/approval_object/server.h"

namespace services::approval_object {

namespace {

using detail::DbFailed;
using detail::Failed;

// One text answers three refusals in Start: no matching route row, a plan-position filter that
// says no, and an insert that selected nothing. The caller cannot tell them apart.
constexpr std::string_view kNotAvailable = "Db error s1, route not available";

// from_chars takes digits only, with no leading space or sign, and the whole text must be used up:
// "12" gives 12, "12a" stops at the letter and is refused, and "4294967296" is out of range for 32
// bits.
base::Result<std::uint32_t> ParseRouteId(std::string_view text) {
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return base::Fail(base::Code::kInvalid,
                      fmt::format("Unknown route id, parsing \"{}\": not a 32-bit unsigned number", text));
  return id;
}

// Writes a PostgreSQL array literal, {7,9} for 7 and 9 and {} for an empty list, to be cast to
// bigint[] in the statement. The column type is signed, so a value above 9223372036854775807 makes
// the statement fail.
std::string Numbers(const std::vector<std::uint64_t>& v) {
  std::string s = "{";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "}";
}

// The approval's meta_info: the starting user and a route name left to readers.
struct ApprovalMeta {
  lib::auth::User User;
  // Start sets only User, so this is stored empty.
  std::string RouteName;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalMeta;
    // The short keys are the stored format: HistoryMeta reads the user back under "u", so renaming
    // that key would cut readers off from rows already written.
    return record::Describe(TOLM_FIELD(User).Json("u"), TOLM_FIELD(RouteName).Json("rn"));
  }
};

}  // namespace

// Input is parsed before a connection is taken, the work runs in one transaction, and the effects
// gathered in fx run only once it has succeeded. Each layer puts its prefix before the error, so
// an unavailable route is answered "Approval start error , Db error s1, route not available". The
// call's p is rewritten on the way: a new start changes ApprovalId, Urgent, Guid and Action, a
// resumption only ApprovalId.
base::Result<ApprovalResponse> Server::Start(ApprovalObjectParams& p) const {
  auto fail = [](const base::Error& e) { return Failed(e, "Approval start error , "); };
  auto route = ParseRouteId(p.Route_id);
  if (!route) {
    logger::Print("error: " + route.error().Text());
    return fail(route.error());
  }
  auto choices = ParseStageSettings(p.StageSettings);
  if (!choices) return fail(Failed(choices.error(), "setupWF error, ").error());

  // Declared outside the transaction because the effects outlive it. They must not run inside,
  // where a later failure could still undo the change they announce.
  Effects fx;
  bool resumed = false;
  auto conn = Db().Acquire();
  if (!conn) return fail(Failed(conn.error(), "Transaction error, ").error());
  auto done = conn->Transaction([&](db::Conn& tx) -> base::Result<> {
    // One start of a document at a time: the second sees the first's approval.
    auto locked =
        tx.Exec("SELECT pg_advisory_xact_lock(hashtextextended(format('approval-start %s %s', $1::text, $2::text), 0))",
                db::Args(p.Object, p.Id));
    // The lock belongs to the transaction and ends with it, so no path below releases it. Should
    // two documents hash to one key, their starts merely wait for each other.
    if (!locked) return DbFailed(locked.error(), "Transaction error, ");
    // The route must belong to the user's organisation, be active and list the document's kind.
    // FOR SHARE keeps the route row from being changed or deleted until the transaction ends, so
    // the later insert can read it by id alone.
    auto offered = tx.Exec(
        "SELECT urgent, object_settings_json FROM approval.routes WHERE id = $1 AND organization_id = $2"
        " AND active = 1 AND object_list_json::jsonb ? $3 FOR SHARE",
        db::Args(*route, p.User.OrganizationID, p.Object));
    if (!offered) return DbFailed(offered.error(), "Db error s1, ");
    if (offered->Empty()) return base::Fail(base::Code::kNotFound, std::string(kNotAvailable));
    // Without the document in the call there is nothing to filter on and the check is skipped.
    // With it, only a definite no refuses the route; a result that holds no value lets the start
    // go on.
    if (p.ObjectData) {
      auto usable = RouteUsable(h_.guards.get(), (*offered)[0].Text("object_settings_json"), *p.ObjectData, p.Object);
      if (usable && !*usable) return base::Fail(base::Code::kNotFound, std::string(kNotAvailable));
    }

    // This must come before the closing update below. That update blanks current on ended
    // approvals too, and a declined approval can be resumed only while current is still the start
    // block.
    auto resume = ContinueIfPossible(tx, p, *route, fx);
    if (!resume) return Failed(resume.error(), "continueIfPossible error, ");
    // The declined approval carries on with its own row and its own copy of the route, so nothing
    // is closed, inserted or moved.
    if (*resume) {
      resumed = true;
      return {};
    }

    // The rows this close changes are the ones whose rights are refreshed after the new one's.
    auto closed = tx.Exec(
        "UPDATE approval.approvals SET current = '', current_states = CASE WHEN finished = 0 THEN '{}'"
        " ELSE current_states END, date_finished = CASE WHEN finished = 0 THEN now() ELSE date_finished END,"
        " finished = CASE WHEN finished = 0 THEN 5 ELSE finished END"
        " WHERE btrim(object) = $1 AND object_id = $2 AND (btrim(current) <> '' OR finished = 0) RETURNING id",
        db::Args(p.Object, p.Id));
    if (!closed) return DbFailed(closed.error(), "Db error s0, ");
    // The update returned two sorts of rows. A running approval (finished 0) became 5, kWithdrawn,
    // with no current stages and today's date; an ended one kept its outcome and date and lost
    // only current. The ids are sorted because UPDATE returns rows in no promised order.
    std::vector<std::uint64_t> earlier;
    for (const db::Row& r : *closed) earlier.push_back(std::stoull(r.Text("id")));
    std::sort(earlier.begin(), earlier.end());

    logger::Print("inserting new approval row");
    const std::string meta_info = record::MarshalString(ApprovalMeta{.User = p.User});
    // Urgency and the two on_approval settings are copied from the route at this moment, so later
    // edits of the route do not reach this approval.
    auto inserted = tx.Exec(
        "INSERT INTO approval.approvals (date_create, finished, object, object_id, route_id, meta_info, current,"
        " current_states, approval_comment, urgent, on_approval_success, on_approval_fail)"
        " SELECT now(), 0, $1, $2, id, $3, $4, ARRAY[$4::text], $5, urgent, on_approval_success, on_approval_fail"
        " FROM approval.routes WHERE id = $6 RETURNING id, urgent",
        db::Args(p.Object, p.Id, meta_info, kStartBlock, p.Comment, *route));
    if (!inserted) return DbFailed(inserted.error(), "Db error s0.1, ");
    if (inserted->Empty()) return base::Fail(base::Code::kNotFound, std::string(kNotAvailable));
    // Filled by hand to match the row just inserted, so that ApproveNext can take it without a
    // second read. Fields not set here keep their defaults, among them Finished = 0.
    Approvals a;
    a.Id = std::stoull((*inserted)[0].Text("id"));
    a.Object = p.Object;
    a.Object_id = p.Id;
    a.Route_id = *route;
    // The database writes a true boolean as the text "t".
    a.Urgent = (*inserted)[0].Text("urgent") == "t";
    // As a decision reads it: a route that ends at once sends it whole as its context.
    a.Meta_info = meta_info;
    a.Current = std::string(kStartBlock);
    a.Current_states = std::string(kStartBlock);
    a.Current_states_a = {std::string(kStartBlock)};

    logger::Print("setting up wf");
    auto wf = SetupWF(tx, p, *route, *choices);
    if (!wf) return Failed(wf.error(), "setupWF error, ");

    logger::Print("done setting up wf, inserting");
    // One array per column, so the whole copy goes in with one statement: element k of each array
    // forms row k. The arrays must stay equally long, since unnest fills a shorter one with nulls.
    // A new column needs its vector, its cast and its alias at the same position.
    std::vector<std::string> guids, entities, names, targets, types, metas;
    std::vector<std::uint64_t> deadlines, routes, objects;
    for (const WorkflowItem& w : *wf) {
      guids.push_back(w.Guid);
      deadlines.push_back(w.Deadline);
      entities.push_back(w.Entity);
      routes.push_back(w.Routes_id);
      names.push_back(w.Name);
      objects.push_back(w.Object_id);
      targets.push_back(w.Target);
      types.push_back(w.Type);
      metas.push_back(w.MetaInfo);
    }
    auto rows = tx.Exec(
        "INSERT INTO approval.approval_workflow (approval_id, guid, deadline, entity, routes_id, name, object_id,"
        " target, type, meta_info) SELECT $1, g, d, e, r, n, o, t, ty, m FROM unnest($2::text[], $3::bigint[],"
        " $4::text[], $5::bigint[], $6::text[], $7::bigint[], $8::text[], $9::text[], $10::text[])"
        " WITH ORDINALITY AS w (g, d, e, r, n, o, t, ty, m, k) ORDER BY k",
        db::Args(a.Id, lib::sql::ArrayLiteral(guids), Numbers(deadlines), lib::sql::ArrayLiteral(entities),
                 Numbers(routes), lib::sql::ArrayLiteral(names), Numbers(objects), lib::sql::ArrayLiteral(targets),
                 lib::sql::ArrayLiteral(types), lib::sql::ArrayLiteral(metas)));
    if (!rows) return DbFailed(rows.error(), "Db error s2, ");

    // The start block gets a history row like any stage, waiting (state 0) and due at once. Its
    // user_id records who started the approval, and its guid is the one the first move below acts
    // on.
    ApprovalHistoryMeta start;
    start.User = HistoryUser::Of(p.User);
    start.StageName = "Начало согласования";
    logger::Print("inserting history");
    auto history = tx.Exec(
        "INSERT INTO approval.approval_history (routes_id, guid, user_id, meta_info, state, deadline, approval_id)"
        " VALUES ($1, $2, $3, $4, 0, now(), $5)",
        db::Args(*route, kStartBlock, p.User.UserID, record::MarshalString(start), a.Id));
    if (!history) return DbFailed(history.error(), "Db error s3, ");

    // The new approval's rights are refreshed in the transaction (below); the closed ones' after it.
    fx.after.push_back([this, earlier] {
      for (std::uint64_t old : earlier) RefreshLater(old);
    });
    // p is held by reference on purpose: the entry is written after the commit and so sees the
    // ApprovalId set below. This is sound because the effects run before Start returns.
    fx.after.push_back([this, &p] { Log(p, "Документ отправлен на согласование", {}, false); });

    // The first move opens the first stages; it commits with the start or neither stays.
    p.ApprovalId = a.Id;
    // From here the call looks as if the user had sent "next" on the start block of the new
    // approval.
    p.Urgent = a.Urgent;
    p.Guid = std::string(kStartBlock);
    p.Action = std::string(kNext);
    auto moved = ApproveNext(tx, p, a, fx);
    if (!moved) return Failed(moved.error(), "Approve next error , ");
    // A document whose rights cannot follow its approval does not start one.
    if (auto rights = UpdateObjectsIn(tx, a.Id); !rights) return std::unexpected(rights.error());
    return {};
  });
  if (!done) return fail(done.error());
  // The order is the order of pushing: for a new approval, refreshes of the closed ones, then the
  // log entry, then whatever the first move added.
  for (auto& f : fx.after) f();
  if (resumed) return ApprovalResponse{.Result = std::map<std::string, nlohmann::json>{{"result", "success"}}};
  return ApprovalResponse{};
}

// Looks for an approval of the same document and route that ended in a decline (finished 3), was
// declined on a stage whose settings have can_be_paused true, and has not been closed by a later
// start. The most recent decline wins. With none it returns false and has changed nothing;
// otherwise it reopens the declined stage and leaves the other decisions as they are.
base::Result<bool> Server::ContinueIfPossible(db::Conn& tx, ApprovalObjectParams& p, std::uint32_t route,
                                              Effects& fx) const {
  auto found = tx.Exec(
      "SELECT A.id, btrim(W.guid) AS guid, W.deadline FROM approval.approvals A"
      " JOIN approval.approval_workflow W ON W.approval_id = A.id"
      " JOIN approval.approval_history H ON H.approval_id = A.id AND btrim(H.guid) = btrim(W.guid)"
      " WHERE btrim(A.object) = $1 AND A.object_id = $2 AND A.route_id = $3 AND A.finished = 3"
      " AND btrim(A.current) = $4 AND btrim(A.current) <> '' AND H.state = 3 AND W.meta_info::jsonb -> 'can_be_paused' "
      "= 'true'::jsonb"
      " ORDER BY H.date_decision DESC, H.id DESC LIMIT 1 FOR UPDATE OF A",
      db::Args(p.Object, p.Id, route, kStartBlock));
  if (!found) {
    logger::Print("Get possible continuing approval error " + found.error().Text());
    return std::unexpected(lib::sql::Error(found.error()));
  }
  if (found->Empty()) return false;
  // The deadline of a workflow row is a number of work days, not a date.
  const std::uint64_t id = std::stoull((*found)[0].Text("id"));
  const std::string guid = (*found)[0].Text("guid");
  const std::uint64_t days = std::stoull((*found)[0].Text("deadline"));

  // Stages that still waited when the decline ended the approval wait again beside it.
  auto waiting = tx.Exec(
      "SELECT guid FROM (SELECT DISTINCT btrim(guid) AS guid FROM approval.approval_history WHERE approval_id = $1"
      " AND state = 0) W WHERE guid <> $2 AND guid <> $3 ORDER BY guid COLLATE \"C\"",
      db::Args(id, guid, kAcceptBlock));
  if (!waiting) return DbFailed(waiting.error(), "Db error c0, ");
  // The declined stage comes first, then the waiting ones in guid order: with b declined and a and
  // c waiting, current_states becomes {b,a,c}.
  std::vector<std::string> current{guid};
  for (const db::Row& r : *waiting) current.push_back(r.Text("guid"));

  // The date in year 1 stands for "not yet", here and for date_decision below. current needs no
  // change, as the search has just required it to be the start block.
  auto reopened = tx.Exec(
      "UPDATE approval.approvals SET current_states = $2::text[], finished = 0,"
      " date_finished = '0001-01-01 00:00:00+00' WHERE id = $1",
      db::Args(id, lib::sql::ArrayLiteral(current)));
  if (!reopened) return DbFailed(reopened.error(), "Db error c0, ");

  // The stage gets its full time again, counted from now and not from the old deadline. With 0
  // days it is due at once and no calendar is needed.
  lib::sql::Date deadline = h_.now();
  if (days > 0) {
    if (!h_.calendar) return base::Fail(base::Code::kUnavailable, "calendar: no client");
    auto [at, ok] = h_.calendar->AddWorkdays(days, deadline);
    if (!ok) return Failed(ok.error(), "deadline not counted, ");
    deadline = at;
  }
  // Only the declined rows of this stage wait again; approvals already given on it stand.
  auto reset = tx.Exec(
      "UPDATE approval.approval_history SET state = 0, user_id = 0, date_decision = '0001-01-01 00:00:00+00',"
      " deadline = $3::timestamptz WHERE approval_id = $1 AND btrim(guid) = $2 AND state = 3",
      db::Args(id, guid, deadline.Value()));
  if (!reset) return DbFailed(reset.error(), "Db error c1, ");

  auto stage = lib::sql::One(
      tx.Exec("SELECT btrim(guid) AS guid, btrim(target) AS target, routes_id, name, deadline"
              " FROM approval.approval_workflow WHERE approval_id = $1 AND btrim(guid) = $2 ORDER BY id LIMIT 1",
              db::Args(id, guid)));
  if (!stage) return DbFailed(stage.error(), "Db error c2, ");
  // Guid and Target both name the reopened stage, whichever links lead out of it.
  ApprovalMap link{.Guid = guid,
                   .Deadline = days,
                   .Routes_id = std::stoull(stage->Text("routes_id")),
                   .Name = stage->Text("name"),
                   .Target = guid,
                   .Approval_id = id};

  p.ApprovalId = id;
  // link is local and is therefore copied into the effect, which runs after this function has
  // returned; p belongs to the caller and lives longer.
  fx.after.push_back([this, &p, link] { SendEvent("approval_new_step", p, link.Name, detail::AsJson(link)); });
  // Done inside the transaction, so a failure here also takes back the reopening.
  if (auto rights = UpdateObjectsIn(tx, id); !rights) return std::unexpected(rights.error());
  fx.after.push_back(
      [id, guid] { logger::Print(fmt::format("Old approval [{}] restarted from guid [{}]", id, guid)); });
  return true;
}

// Builds the copy without writing anything: reads the route, drops stages whose conditions fail,
// checks the graph that is left, and only then looks up people and expands the stages. Start
// inserts the result.
base::Result<std::vector<WorkflowItem>> Server::SetupWF(db::Conn& tx, const ApprovalObjectParams& p,
                                                        std::uint32_t route, const StageChoices& choices) const {
  // Ordered, so that every start of a route copies alike.
  auto read = tx.Exec(
      "SELECT guid, deadline, entity, routes_id, name, object_id, target, type, meta_info FROM ("
      " SELECT DISTINCT btrim(S.guid) AS guid, S.deadline, btrim(S.entity) AS entity, S.routes_id::bigint AS routes_id,"
      " S.name, coalesce(U.object_id, 0) AS object_id, coalesce(btrim(C.\"in\"), '') AS target,"
      " coalesce(btrim(C.type), '') AS type, S.meta_info"
      " FROM approval.route_stages S"
      " LEFT JOIN approval.route_stage_users U ON btrim(U.route_stages_id) = btrim(S.guid)"
      " LEFT JOIN approval.connections C ON C.route_id = S.routes_id AND btrim(C.out) = btrim(S.guid)"
      " WHERE S.routes_id = $1"
      " UNION SELECT $2, 0, '', route_id::bigint, $3, 0, btrim(\"in\"), btrim(type), '{}' FROM approval.connections"
      " WHERE route_id = $1 AND btrim(out) = $2) R"
      " ORDER BY guid COLLATE \"C\", target COLLATE \"C\", object_id",
      db::Args(route, kStartBlock, "Начало согласования"));
  if (!read) {
    logger::Print("Error getting route " + read.error().Text());
    return std::unexpected(lib::sql::Error(read.error()));
  }
  // There is one row per stage, user and outgoing link: a stage with two users and two links gives
  // four. A stage without users has Object_id 0, one without links an empty Target. The start
  // block has a row for each link that leaves it.
  std::vector<WorkflowItem> rows;
  rows.reserve(read->Size());
  for (const db::Row& r : *read)
    rows.push_back({.Guid = r.Text("guid"),
                    .Deadline = std::stoull(r.Text("deadline")),
                    .Entity = r.Text("entity"),
                    .Routes_id = std::stoull(r.Text("routes_id")),
                    .Name = r.Text("name"),
                    .Object_id = std::stoull(r.Text("object_id")),
                    .Target = r.Text("target"),
                    .Type = r.Text("type"),
                    .MetaInfo = r.Text("meta_info")});

  // Judge each stage once, by its settings' conditions.
  std::set<std::string> dropped, judged;
  for (const WorkflowItem& row : rows) {
    // A stage's rows share its settings, so insert() reporting a known guid skips the repeats. The
    // start block has no settings to judge.
    if (row.Guid == kStartBlock || !judged.insert(row.Guid).second) continue;
    services::approval::approval::lib::RouteStageMeta meta;
    // Unreadable or oversized settings fail the start; dropping the stage instead would let the
    // approval pass without it.
    if (row.MetaInfo.size() > services::approval::approval::lib::kMaxMeta || !record::Unmarshal(row.MetaInfo, meta))
      return base::Fail(base::Code::kInvalid, "WF_SETTINGS_CONTEXT_INVALID");
    for (const auto& cond : meta.Conditions) {
      // An alias missing from the catalogue, or the lack of a catalogue, also fails the start.
      auto known = h_.conditions ? h_.conditions->GetByAlias(cond.Alias) : std::nullopt;
      if (!known || !known->Func)
        return base::Fail(base::Code::kInvalid, fmt::format("Unknown condition {}", cond.Alias));
      components::event_lib::Context c;
      c.Object = c.ParentObject = p.Object;
      c.ObjectId = c.ParentObjectId = p.Id;
      c.User = &p.User;
      if (p.ObjectData) c.Data["object"] = components::fsm_conditions::ObjectOf(*p.ObjectData);
      c.ConditionContext = cond.Context;
      // All conditions must hold. The first error is taken as a no: it is logged, the stage is
      // dropped and its remaining conditions are not asked.
      if (auto holds = known->Func(c); !holds) {
        logger::Print(fmt::format("Step {} {} Will not be included in approval by condition, reason: {}", row.Guid,
                                  row.Name, holds.error().Text()));
        dropped.insert(row.Guid);
        break;
      }
    }
  }
  std::vector<WorkflowItem> kept = RebuildSrc(rows, dropped);
  // The least that can run is a row for the start block and one for a stage.
  if (kept.size() < 2) return base::Fail(base::Code::kInvalid, "WF_SETTINGS_EMPTY_BY_CONDITIONS");
  if (auto ok = CheckGraph(kept); !ok) return std::unexpected(ok.error());

  Expansion x;
  std::vector<std::uint64_t> chosen;
  bool roles = false;
  // Choices count only for these two entities. A stage's choices are added once per row, so ids
  // may repeat, which neither ANY nor the names map minds.
  for (const WorkflowItem& r : kept) {
    roles = roles || r.Entity == "ev_role";
    if (r.Entity != "ev_commission" && r.Entity != "ev_not_defined") continue;
    if (auto it = choices.find(r.Guid); it != choices.end())
      chosen.insert(chosen.end(), it->second.begin(), it->second.end());
  }
  if (!chosen.empty()) {
    // Ids of deleted users or of another organisation get no entry in names. format() writes a
    // null as empty text, so a missing middle name leaves two spaces and not a null name.
    auto users = tx.Exec(
        "SELECT user_id, format('%s %s %s', user_firstname, user_middlename, user_lastname) AS name"
        " FROM passport.users WHERE user_id = ANY ($1::bigint[]) AND organization_id = $2 AND NOT is_deleted",
        db::Args(Numbers(chosen), p.User.OrganizationID));
    if (!users) return std::unexpected(lib::sql::Error(users.error()));
    for (const db::Row& r : *users) x.names[std::stoull(r.Text("user_id"))] = r.Text("name");
  }
  if (roles) {
    std::string kind = p.Object;
    std::uint64_t id = p.Id;
    // A container's role users are those of the document that owns it, so kind and id are replaced
    // by the owner's. The lookup runs only when a role stage was kept.
    if (kind == "doc_container") {
      if (!h_.top_parent) return base::Fail(base::Code::kUnavailable, "the owner of a document container is unknown");
      auto top = h_.top_parent(id);
      if (!top) return std::unexpected(top.error());
      kind = top->Object;
      id = top->ID;
    }
    // Comes after the container step so that an owner of kind "gpz" is renamed as well.
    if (kind == "gpz") kind = "gpz_item";
    // Handed over as a function, so the work group is asked per role and only if Expand calls it.
    x.role_users = [this, kind, id](std::uint64_t role) -> base::Result<std::vector<WorkGroupOption>> {
      if (!h_.work_group) return std::vector<WorkGroupOption>{};
      return h_.work_group(kind, id, role);
    };
  }
  return Expand(kept, choices, x);
}

}  // namespace services::approval_object
