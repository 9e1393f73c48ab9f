/*
 * Carries an approval from a user's decision to its stored result and then to its side effects.
 * Approve checks the input and opens a transaction; Decide locks the running approval, checks
 * rights and hands over to ApproveNext or StopApproval, which take their plan from PlanMove and
 * write the rows. Event sending, logging and rights refreshes are only queued in Effects during
 * the transaction, and run in queue order after it succeeds. The queued functions refer to the
 * parameters held in Approve, so those must outlive them.
 */
#include "services/approval_object/server.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/fsm/fsm.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/approval_object/plan.h"
#include "services/serve.h"

namespace services::approval_object {

namespace {

// Cut to microseconds, the precision of a PostgreSQL timestamptz. The offset is the local zone's
// at this very moment, in seconds east of UTC, so it follows daylight saving time.
lib::sql::Date LocalNow() {
  auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  return lib::sql::Date(now, static_cast<int>(local.tm_gmtoff));
}

// PostgreSQL text cannot hold a NUL byte, so CheckParams looks for one in each text it checks.
bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Outside input is refused whole, never cut.
base::Result<> CheckParams(const ApprovalObjectParams& p) {
  auto invalid = [](std::string text) { return base::Fail(base::Code::kInvalid, "Invalid params: " + text); };
  if (p.Id == 0) return invalid("no document id");
  if (p.User.UserID == 0) return invalid("no user");
  constexpr auto kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (p.Id > kMaxId || p.User.UserID > kMaxId || p.User.SubdivisionID > kMaxId) return invalid("an id out of range");
  if (p.FormValues.size() > kMaxFormValues) return invalid(fmt::format("more than {} form values", kMaxFormValues));
  // Characters, not bytes: comments are mostly Cyrillic.
  std::size_t chars = 0;
  // In UTF-8 each byte after the first of a character has the form 10xxxxxx, which the mask picks
  // out. "Да" is four bytes, D0 94 D0 B0; only the two D0 bytes count, giving 2 characters.
  for (unsigned char c : p.Comment) chars += (c & 0xC0) != 0x80;
  if (chars > kMaxCommentChars) return invalid(fmt::format("comment longer than {} characters", kMaxCommentChars));
  for (std::string_view s :
       {std::string_view(p.Object), std::string_view(p.Action), std::string_view(p.Comment), std::string_view(p.Guid)})
    if (HasNul(s)) return invalid("NUL in text");
  for (const auto& v : p.FormValues)
    for (std::string_view s : {std::string_view(v.Value), std::string_view(v.Label), std::string_view(v.FieldName),
                               std::string_view(v.FieldLabel)})
      if (HasNul(s)) return invalid("NUL in form values");
  return {};
}

// Builds the meta of a history row. A decided row carries the user and the comment; a newly opened
// one passes with_user = false, as nobody has decided on it yet. The form values go into both.
std::string Meta(const ApprovalObjectParams& p, std::string_view stage_name, bool with_user) {
  ApprovalHistoryMeta m;
  if (with_user) m.User = HistoryUser::Of(p.User);
  m.StageName = std::string(stage_name);
  if (with_user) m.Comment = p.Comment;
  m.FormValues = p.FormValues;
  return record::MarshalString(m);
}

std::vector<std::string> Column(const db::Rows& rows, std::string_view column) {
  std::vector<std::string> out;
  for (const db::Row& r : rows) out.push_back(r.Text(column));
  return out;
}

// Whether the approval's start row names the user; on a pool or inside a transaction.
template <class Q>
base::Result<bool> StartedBy(Q& q, std::uint64_t approval_id, std::uint64_t user_id) {
  // EXISTS gives exactly one row, so an absent start row reads as false and not as an error. The
  // ->> operator yields text, hence the user id is bound as a string. PostgreSQL writes a true
  // boolean as "t".
  auto row =
      lib::sql::One(q.Exec("SELECT EXISTS (SELECT 1 FROM approval.approval_history WHERE approval_id = $1"
                           " AND btrim(guid) = 'started-block' AND meta_info::jsonb -> 'user' ->> 'i' = $2) AS may",
                           db::Args(approval_id, std::to_string(user_id))));
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return row->Text("may") == "t";
}

// The kinds whose rights functions exist, by schema.
std::string_view RightsSchema(std::string_view kind) {
  // The schema is not always the kind's own name: "contract" maps to "contracts". AppendRights
  // puts the result into the SQL text itself, so it must stay one of these literals and never come
  // from input.
  if (kind == "gpz") return "gpz";
  if (kind == "demand") return "demand";
  if (kind == "contract") return "contracts";
  if (kind == "procedure") return "procedure_1";
  if (kind == "doc_container") return "document_containers";
  return "";
}

}  // namespace

// The pool is read from h_ because h has already been moved from.
Server::Server(Handles h) : h_(std::move(h)), log_(h_.pool) {
  // ApproveNext calls h_.now without testing it, so an empty clock has to be filled here.
  if (!h_.now) h_.now = LocalNow;
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {Bind<api::Approve>(*this, &Server::Approve),
          Bind<api::GetCurrentState>(*this, &Server::GetCurrentState),
          Bind<api::GetApprovalHistory>(*this, &Server::GetApprovalHistory),
          Bind<api::CurrentApprovalWorkflow>(*this, &Server::CurrentApprovalWorkflow),
          Bind<api::ListEvents>(*this, &Server::ListEvents),
          Bind<api::GetApprovalByID>(*this, &Server::GetApprovalByID),
          Bind<api::EditApprovalStep>(*this, &Server::EditApprovalStep),
          Bind<api::ListRoutes>(*this, &Server::ListRoutes),
          Bind<api::GetRouteByID>(*this, &Server::GetRouteByID),
          Bind<api::GetRouteStepSettings>(*this, &Server::GetRouteStepSettings)};
}

// Works on a copy of the input, since the later steps write the approval id, the urgency and the
// object kind into it. An empty comment is taken from the form field named by comment_field; if
// several values carry that name, the last one wins. A start goes its own way, before the
// transaction is opened.
base::Result<ApprovalResponse> Server::Approve(const ApprovalObjectParams& in) const {
  if (auto ok = CheckParams(in); !ok) return std::unexpected(ok.error());
  ApprovalObjectParams p = in;
  if (p.Comment.empty())
    for (const auto& v : p.FormValues)
      if (v.FieldName == h_.comment_field) p.Comment = v.Value;
  if (p.Action == kStart) return Start(p);

  Effects fx;
  auto conn = Db().Acquire();
  if (!conn) return base::Fail(conn.error().code(), "current approval error, " + conn.error().Text());
  // A failed result from Decide is returned before the effects loop, so a decision that was not
  // stored sends no event and leaves no log entry.
  auto done = conn->Transaction([&](db::Conn& tx) -> base::Result<> { return Decide(tx, p, fx); });
  if (!done) return std::unexpected(done.error());
  for (auto& f : fx.after) f();
  return ApprovalResponse{};
}

// Finds the document's one running approval, checks the right to act on it and picks the path. A
// decline or withdrawal goes straight to StopApproval; an approval goes to ApproveNext, which may
// reach StopApproval itself. A second request that waited on the lock sees finished already set
// and gets NOT_FOUND.
base::Result<> Server::Decide(db::Conn& tx, ApprovalObjectParams& p, Effects& fx) const {
  // The row lock serialises decisions on one approval until the commit.
  // The columns the end of an approval sends as its context, as read here.
  auto rows = tx.Exec(
      "SELECT id, btrim(object) AS object, object_id, meta_info, btrim(current) AS current, date_finished,"
      " current_states, urgent FROM approval.approvals"
      " WHERE btrim(object) = $1 AND object_id = $2 AND finished = 0 LIMIT 1 FOR UPDATE",
      db::Args(p.Object, p.Id));
  if (!rows) return base::Fail(rows.error().code(), "current approval error, " + rows.error().Text());
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  const db::Row row = (*rows)[0];
  Approvals a;
  if (auto read = lib::sql::Row(row, *rows, a); !read)
    return base::Fail(base::Code::kInternal, "current approval error, " + read.error().Text());
  // The array as the database writes it, braces removed, as every reader of approvals gives it.
  std::erase_if(a.Current_states, [](char c) { return c == '{' || c == '}'; });
  // Parsed from the raw column, not from the text stripped of its braces above. NULL elements are
  // skipped and an empty array stays empty, unlike in ReadApprovalRow, so the rights check and the
  // plan get only real guids.
  auto states = lib::sql::ParseArray(row.Text("current_states"));
  if (!states) return base::Fail(base::Code::kInternal, "current approval error, " + states.error().Text());
  for (const auto& s : *states)
    if (s) a.Current_states_a.push_back(*s);
  p.Urgent = a.Urgent;

  const bool decision = p.Action == kNext || p.Action == kNextComment || p.Action == kFail;
  if (decision || p.Action == kWithdraw) {
    // Two different rights: a decision needs a workflow row of a current stage, a withdrawal needs
    // the user to be the one who started the approval. Both are read inside the transaction, after
    // the row lock, so they match the stages about to change.
    auto may = decision ? MayDecide(tx, p, a) : StartedBy(tx, a.Id, p.User.UserID);
    if (!may) return std::unexpected(may.error());
    if (!*may) return base::Fail(base::Code::kForbidden, "FORBIDDEN");
  }
  if (p.Action == kFail || p.Action == kWithdraw) {
    auto stopped = StopApproval(tx, p, a, fx);
    if (!stopped) return base::Fail(stopped.error().code(), "Approve stop error , " + stopped.error().Text());
    return {};
  }
  auto moved = ApproveNext(tx, p, a, fx);
  if (!moved) return base::Fail(moved.error().code(), "Approve next error , " + moved.error().Text());
  return {};
}

// True when a workflow row of a current stage names the user or their subdivision and allows the
// action. An empty guid in the parameters accepts any current stage. A subdivision of 0 matches
// nothing.
base::Result<bool> Server::MayDecide(db::Conn& tx, const ApprovalObjectParams& p, const Approvals& a) const {
  std::vector<std::string> actions{p.Action};
  // A stage that allows kNext also allows approving with a comment, but not the other way round.
  // The ?| operator is satisfied by either name; missing decisions become an empty list, which
  // allows nothing.
  if (p.Action == kNextComment) actions.push_back(std::string(kNext));
  auto rows = tx.Exec(
      "SELECT EXISTS (SELECT 1 FROM approval.approval_workflow W WHERE W.approval_id = $1"
      " AND btrim(W.guid) = ANY ($2::text[]) AND ($3::text = '' OR btrim(W.guid) = $3::text)"
      " AND ((btrim(W.entity) = 'ev_user' AND W.object_id = $4::bigint)"
      " OR (btrim(W.entity) = 'ev_organization' AND $5::bigint <> 0 AND W.object_id = $5::bigint))"
      " AND coalesce(W.meta_info::jsonb -> 'decisions', '[]'::jsonb) ?| $6::text[]) AS may",
      db::Args(a.Id, lib::sql::ArrayLiteral(a.Current_states_a), p.Guid, p.User.UserID, p.User.SubdivisionID,
               lib::sql::ArrayLiteral(actions)));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  return row->Text("may") == "t";
}

// The same test that Decide applies to a withdrawal, run on the pool, so the action offered by
// ListEvents and the one accepted follow one rule.
base::Result<bool> Server::UserCanWithdraw(std::uint64_t approval_id, std::uint64_t user_id) const {
  db::Pool pool = Db();
  return StartedBy(pool, approval_id, user_id);
}

// Loads the approval's links and waiting stages and fires the action on a state machine that
// starts at the decided stage. The before callback plans and records the decision; the leave
// callback opens what the plan lists and ends the approval when it says so.
base::Result<> Server::ApproveNext(db::Conn& tx, ApprovalObjectParams& p, const Approvals& a, Effects& fx) const {
  // The workflow holds a row per approver, and grouping folds them into one link per guid and
  // target: three approvers of one stage with one target give a single link. Ordering by min(id)
  // keeps the links in their first-seen order, and Opening::link is an index into this list.
  auto wrows = tx.Exec(
      "SELECT btrim(guid) AS guid, btrim(target) AS target, routes_id, name, deadline"
      " FROM approval.approval_workflow WHERE approval_id = $1 GROUP BY 1, 2, 3, 4, 5 ORDER BY min(id)",
      db::Args(a.Id));
  if (!wrows) return std::unexpected(lib::sql::Error(wrows.error()));
  std::vector<ApprovalMap> wf;
  for (const db::Row& r : *wrows)
    wf.push_back({.Guid = r.Text("guid"),
                  .Deadline = std::stoull(r.Text("deadline")),
                  .Routes_id = std::stoull(r.Text("routes_id")),
                  .Name = r.Text("name"),
                  .Target = r.Text("target"),
                  .Approval_id = a.Id});
  auto waiting_rows = tx.Exec(
      "SELECT btrim(guid) AS guid FROM approval.approval_history WHERE approval_id = $1 AND state = 0", db::Args(a.Id));
  if (!waiting_rows) return std::unexpected(lib::sql::Error(waiting_rows.error()));

  // An event names a single target, while a stage may lead to several. The machine therefore
  // settles whether the action is possible from the stage, and the stages to open are taken from
  // plan.open.
  std::vector<fsm::EventDesc> events;
  std::vector<std::string> sources;
  for (const ApprovalMap& m : wf) {
    events.push_back({std::string(kNext), {m.Guid}, m.Target});
    events.push_back({std::string(kNextComment), {m.Guid}, m.Target});
    sources.push_back(m.Guid);
  }
  events.push_back({std::string(kFail), sources, "fail"});
  events.push_back({std::string(kWithdraw), sources, "withdraw"});

  // Shared by the two callbacks: before fills the plan and the deadlines, leave reads them. Entry
  // i of deadlines belongs to opening i, so both must be filled in the same order.
  MovePlan plan;
  std::vector<lib::sql::Date> deadlines;
  const lib::sql::Date now = h_.now();
  auto before = [&](const fsm::Move& move) -> base::Result<fsm::Verdict> {
    plan = PlanMove({.workflow = &wf,
                     .waiting = Column(*waiting_rows, "guid"),
                     .current = a.Current_states_a,
                     .decided = move.source,
                     .action = move.event});
    // Deadlines first: a calendar failure leaves nothing written.
    for (const Opening& o : plan.open) {
      // An opening without a term still needs an entry, or the later deadlines would shift to the
      // wrong stage. Openings with terms 3, 0 and 5 give three entries: three workdays ahead, now,
      // and five workdays ahead.
      if (o.final_block || o.deadline == 0) {
        deadlines.push_back(now);
        continue;
      }
      // A calendar is needed only once an opening has a term, so moves without terms work without
      // one.
      if (!h_.calendar) return base::Fail(base::Code::kUnavailable, "calendar: no client");
      auto [at, ok] = h_.calendar->AddWorkdays(o.deadline, now);
      if (!ok) return std::unexpected(ok.error());
      deadlines.push_back(at);
    }
    // The state = 0 condition touches only rows still waiting, so a row decided earlier keeps its
    // code, date and meta.
    auto decided = tx.Exec(
        "UPDATE approval.approval_history SET meta_info = $3, state = $4, date_decision = now()"
        " WHERE approval_id = $1 AND btrim(guid) = $2 AND state = 0",
        db::Args(a.Id, move.source, Meta(p, plan.stage_name, true), plan.code));
    if (!decided) return base::Fail(decided.error().code(), "Error updating history");
    // Written for a held move too: the decided stage may leave the list while parallel stages
    // remain, and later rights checks read this column.
    auto states = tx.Exec("UPDATE approval.approvals SET current_states = $2::text[] WHERE id = $1",
                          db::Args(a.Id, lib::sql::ArrayLiteral(plan.current)));
    if (!states) return base::Fail(states.error().code(), "Error updating approvals, " + states.error().Text());
    // Every event of this call carries the approval, the held move's and the openings' too.
    p.ApprovalId = a.Id;
    fx.after.push_back([this, id = a.Id] { RefreshLater(id); });
    // The name is copied because plan dies with this method, while p is taken by reference and
    // lives in Approve until the effects have run.
    fx.after.push_back([this, &p, name = plan.stage_name] {
      const std::string fio = fmt::format("{} {} {}", p.User.UserLastname, p.User.UserFirstname, p.User.UserMiddlename);
      Log(p, "Пройден этап согласования", {{"Этап", name, ""}, {"Согласующий", fio, ""}}, false);
    });
    fx.after.push_back(
        [this, &p, name = plan.stage_name, guid = move.source] { SendEvent("approval_finished_step", p, name, guid); });
    // With nothing to open, for example while a parallel stage can still reach the target, there
    // is nothing for leave to insert. The decision and the current stages have been written above.
    return plan.open.empty() ? fsm::Verdict::kCancel : fsm::Verdict::kGo;
  };
  auto leave = [&](const fsm::Move&) -> base::Result<fsm::Verdict> {
    for (std::size_t i = 0; i < plan.open.size(); ++i) {
      const Opening& o = plan.open[i];
      const ApprovalMap& link = wf[o.link];
      // State 0 marks the row as waiting and user 0 means nobody has decided yet. The next
      // decision on this stage finds the row by that state.
      auto inserted = tx.Exec(
          "INSERT INTO approval.approval_history (approval_id, guid, routes_id, user_id, meta_info, state, deadline)"
          " VALUES ($1, $2, $3, 0, $4, 0, $5::timestamptz)",
          db::Args(a.Id, o.target, link.Routes_id, Meta(p, o.name, false), deadlines[i].Value()));
      if (!inserted) return base::Fail(inserted.error().code(), "Error inserting history");
      // The link is copied into the effect, since it refers to an element of wf, which is gone
      // when the effect runs.
      fx.after.push_back([this, &p, link] { SendEvent("approval_new_step", p, link.Name, detail::AsJson(link)); });
    }
    // Only the presence of finish matters here; StopApproval derives the stored code from the
    // action. It runs in the same transaction, so the last decision and the end of the approval
    // are stored together.
    if (plan.finish) {
      auto stopped = StopApproval(tx, p, a, fx);
      if (!stopped) return std::unexpected(stopped.error());
    }
    return fsm::Verdict::kGo;
  };

  // The machine starts at the guid from the request, and the events built above are keyed by stage
  // guid, so the guid must be that of a stage in the workflow.
  fsm::Machine machine(p.Guid, std::move(events), {.before_event = before, .leave_state = leave});
  auto fired = machine.Fire(p.Action);
  if (!fired) return std::unexpected(fired.error());
  return {};
}

// Ends an approval for any outcome: called by Decide for a decline or withdrawal, and by
// ApproveNext once the final block opens. Closes the planned waiting rows, marks the approval
// finished and queues the refresh, the event and the log entry, in that order.
base::Result<> Server::StopApproval(db::Conn& tx, ApprovalObjectParams& p, const Approvals& a, Effects& fx) const {
  const MovePlan plan = [&] {
    // The final move closes nothing more: its stage is already decided.
    std::vector<ApprovalMap> none;
    // Only the list of stages to close is used from this plan. The empty workflow dies when the
    // lambda returns, which is fine because MovePlan owns its strings and lists.
    return PlanMove({.workflow = &none, .current = a.Current_states_a, .decided = p.Guid, .action = p.Action});
  }();
  const std::uint64_t code = EventToDbState(p.Action);
  // Codes 1 and 2 are both a successful end; 3 is a decline, and the texts below treat any other
  // code as a withdrawal.
  const bool success = code == 1 || code == 2;
  std::string stage_name(DecisionLabel(code));
  if (!success) {
    // A decline or withdrawal is recorded under the name of the first closed stage in workflow
    // order. If no row matches, the outcome's label stays as the name.
    auto named = tx.Exec(
        "SELECT name FROM approval.approval_workflow WHERE approval_id = $1 AND btrim(guid) = ANY ($2::text[])"
        " ORDER BY id LIMIT 1",
        db::Args(a.Id, lib::sql::ArrayLiteral(plan.decide)));
    if (named && !named->Empty()) stage_name = (*named)[0].Text("name");
  }
  auto closed = tx.Exec(
      "UPDATE approval.approval_history SET meta_info = $3, state = $4, date_decision = now()"
      " WHERE approval_id = $1 AND state = 0 AND btrim(guid) = ANY ($2::text[])",
      db::Args(a.Id, lib::sql::ArrayLiteral(plan.decide), Meta(p, stage_name, true), code));
  if (!closed) return std::unexpected(lib::sql::Error(closed.error()));
  // A non-zero finished takes the approval out of the lookups for a running one, so no further
  // decision finds it and ListEvents offers a start again.
  auto ended =
      tx.Exec("UPDATE approval.approvals SET finished = $2, current_states = '{}', date_finished = now() WHERE id = $1",
              db::Args(a.Id, code));
  if (!ended) return std::unexpected(lib::sql::Error(ended.error()));

  fx.after.push_back([this, id = a.Id] { RefreshLater(id); });
  // Copies the approval, because Decide's own is gone by the time this runs. The id is set here as
  // well, since a decline or withdrawal does not pass through ApproveNext, which sets it
  // otherwise.
  fx.after.push_back([this, &p, a, code, success, stage_name] {
    p.ApprovalId = a.Id;
    // Only a success carries the object kind in its event name: "contract" gives
    // approval_finished_success_contract, while a decline or withdrawal has one name for all
    // kinds.
    const std::string event = success     ? "approval_finished_success_" + p.Object
                              : code == 3 ? std::string("approval_finished_fail")
                                          : std::string("approval_withdrawn");
    SendEvent(event, p, stage_name, detail::AsJson(a));
  });
  fx.after.push_back([this, &p, code, success] {
    const std::string_view comment = success     ? "Документ утвержден"
                                     : code == 3 ? "Документ отклонен"
                                                 : "Документ отозван с согласования";
    Log(p, comment, {}, success);
  });
  return {};
}

// Writes one entry to the event log under the kind's log name, or under the kind itself when it
// has none. A failure is only printed: the decision is already committed and cannot be undone from
// here.
void Server::Log(const ApprovalObjectParams& p, std::string_view comment, const components::event_log::Rows& rows,
                 bool pointer) const {
  std::vector<std::string> tags{"Согласование"};
  if (p.Object == "doc_container") tags.push_back("КонтейнерыДокументов");
  const auto& objects = components::event_log::LogObjects();
  const auto it = objects.find(p.Object);
  const std::string object = it != objects.end() ? it->second : p.Object;
  auto written =
      pointer ? log_.LogAddPointer(p.User.OrganizationID, p.User.UserID, "action", object, p.Id, comment, tags, rows)
              : log_.LogAdd(p.User.OrganizationID, p.User.UserID, "action", object, p.Id, comment, tags, rows);
  if (!written) logger::Print("approval log entry failed, " + written.error().Text());
}

void Server::SendEvent(std::string_view event, ApprovalObjectParams& p, std::string_view stage_name,
                       nlohmann::json context) const {
  // Changes the shared parameters and not a copy, so effects that run later see "gpz_item" as
  // well. It happens even when no firer is set.
  if (p.Object == "gpz") p.Object = "gpz_item";
  if (!h_.firer) return;
  lib::business_events::Event e;
  e.Object = p.Object;
  e.ObjectId = p.Id;
  e.BusinessEvent = std::string(event);
  e.SetUser(p.User);
  // The date marshals to JSON text, which is parsed back so that it enters the event as a value
  // and not as a string with quotes inside. If it cannot be written, the field is null.
  auto now = LocalNow().MarshalJSON();
  e.EventData = std::map<std::string, nlohmann::json>{
      {"decision_dt", now ? nlohmann::json::parse(*now) : nlohmann::json()},
      {"stage_name", std::string(stage_name)},
      {"comment", p.Comment},
      {"approval_id", p.ApprovalId},
      {"urgent", p.Urgent},
      {"context", std::move(context)},
  };
  if (auto fired = h_.firer->Fire(e); !fired) logger::Print("approval event lost, " + fired.error().Text());
}

void Server::RefreshLater(std::uint64_t approval_id) const {
  // One executor thread keeps a document's refreshes in the order they were asked for.
  if (h_.executor) {
    // The task may run after this server is gone, so it captures no this: it carries the pool
    // alone and builds its own Server, which is all UpdateObjects needs.
    auto task = [s = Handles{.pool = h_.pool}, approval_id] { Server(s).UpdateObjects(approval_id); };
    // If the executor does not take the task, control falls through and the refresh runs at once
    // on the calling thread.
    if (h_.executor->Schedule(lib::business_events::DelayedExecutor::Clock::now(), task)) return;
  }
  UpdateObjects(approval_id);
}

namespace {

// The kind's rights function for the approval, run on `conn` (the pool or a transaction). A kind
// without a function, or whose function is not installed in this database, has nothing to refresh.
template <class Conn>
base::Result<> AppendRights(Conn& conn, std::uint64_t approval_id) {
  // Reads the approval afresh instead of taking its state from the caller, so a delayed refresh
  // applies the state as it is when it runs.
  auto row = lib::sql::One(
      conn.Exec("SELECT finished, btrim(object) AS object, object_id FROM approval.approvals WHERE id = $1",
                db::Args(approval_id)));
  if (!row) return base::Fail(row.error().code(), "cannot get approval data: " + row.error().Text());
  const std::string finished = row->Text("finished"), kind = row->Text("object"), doc = row->Text("object_id");
  // Codes 1 and 2 become "approved", 3 and 5 an empty state, and any other code, 0 for a running
  // approval included, "approving".
  const std::string state = finished == "1" || finished == "2"   ? "approved"
                            : finished == "3" || finished == "5" ? ""
                                                                 : "approving";
  const std::string_view schema = RightsSchema(kind);
  if (schema.empty()) return {};
  // to_regprocedure gives NULL for an unknown function instead of raising an error. That matters
  // inside a transaction, where a failed statement would make PostgreSQL reject the ones after it.
  auto installed = conn.Exec(
      "SELECT to_regprocedure(format('%I.append_approval_rights(bigint, approval.approval_state, bigint)', $1::text))"
      " IS NOT NULL AS present",
      db::Args(schema));
  if (!installed) return std::unexpected(installed.error());
  if (installed->Empty() || (*installed)[0].Text("present") != "t") return {};
  // A schema name cannot be a bound parameter, so it is formatted into the text; the values are
  // still bound.
  auto called =
      conn.Exec(fmt::format("SELECT 1 FROM {}.append_approval_rights($1, $2::approval.approval_state, $3)", schema),
                db::Args(approval_id, state, std::stoull(doc)));
  if (!called)
    return base::Fail(called.error().code(),
                      fmt::format("{} {} {} {} {}", called.error().Text(), approval_id, finished, kind, doc));
  return {};
}

}  // namespace

// For use after a commit: there is no caller left to act on a failure, so it is printed and
// dropped.
void Server::UpdateObjects(std::uint64_t approval_id) const {
  db::Pool pool = Db();
  if (auto done = AppendRights(pool, approval_id); !done)
    logger::Print("Update approval rights failed, " + done.error().Text());
}

// The same refresh inside the caller's transaction, so it sees that transaction's uncommitted
// rows. The error is returned, leaving the caller to decide whether to roll back.
base::Result<> Server::UpdateObjectsIn(db::Conn& tx, std::uint64_t approval_id) const {
  if (auto done = AppendRights(tx, approval_id); !done)
    return base::Fail(done.error().code(), "Update approval rights failed, " + done.error().Text());
  return {};
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The server is a local object, so it exists only for the duration of the Serve call.
  Server server(std::move(handles));
  services::Serve(server, listener, options);
}

}  // namespace services::approval_object
