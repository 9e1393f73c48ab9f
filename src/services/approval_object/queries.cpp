// The read methods about a document's approvals: which actions a user may take now, the
// earlier approvals with their rows, the latest approval's state and one approval by id.
#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/approval_object/server.h"
#include "services/approval_object/view.h"

namespace services::approval_object {

namespace {

// Ids are unsigned here but reach PostgreSQL as bigint, which is signed, so the largest id a query
// can take is 2^63 - 1.
constexpr auto kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The button labels of the actions.
std::string_view ActionLabel(std::string_view action) {
  // An action without a branch, kNextComment among them, gets an empty label. ListEvents passes
  // only the four actions named here.
  if (action == kStart) return "Начать согласование";
  if (action == kNext) return "Согласовать";
  if (action == kFail) return "Отклонить";
  if (action == kWithdraw) return "Отозвать согласование";
  return "";
}

}  // namespace

namespace detail {

// Bounds only what the document queries bind: the id must fit a bigint, and the kind must hold no
// NUL because PostgreSQL text cannot store one. A zero id passes this check; the user's ids are
// checked by ListEvents itself.
base::Result<> CheckDocument(const ApprovalObjectParams& p) {
  if (p.Id > kMaxId) return base::Fail(base::Code::kInvalid, "Invalid params: an id out of range");
  if (p.Object.find('\0') != std::string::npos) return base::Fail(base::Code::kInvalid, "Invalid params: NUL in text");
  return {};
}

// Fills two views of one row: the approval as stored and the context built from it for the
// archive. The row must carry the columns of kApprovalColumns, route_name included.
// GetApprovalHistory keeps the context and GetApprovalByID the approval.
base::Result<ReadApproval> ReadApprovalRow(const db::Row& row, const db::Rows& rows) {
  ReadApproval out;
  Approvals& a = out.approval;
  if (auto read = lib::sql::Row(row, rows, a); !read) return std::unexpected(read.error());
  // The array as the database writes it, braces removed; an empty one gives one empty guid.
  std::erase_if(a.Current_states, [](char c) { return c == '{' || c == '}'; });
  // Parsed from the row's own text, because Current_states has already lost the braces that the
  // array parser needs. For example {a,b} gives "a,b" in Current_states and two guids here, while
  // {} gives "" and, through the fallback below, one empty guid. A NULL element becomes an empty
  // guid too.
  auto states = lib::sql::ParseArray(row.Text("current_states"));
  if (!states) return std::unexpected(states.error());
  for (const auto& s : *states) a.Current_states_a.push_back(s.value_or(""));
  if (a.Current_states_a.empty()) a.Current_states_a.emplace_back();

  ApprovalContext& c = out.context;
  // Parsing runs with exceptions off, so broken text comes back as a discarded value and turns
  // into an error result. Empty text counts as broken. Valid JSON without a "u" key is accepted
  // and leaves the user at its default.
  const nlohmann::json meta = nlohmann::json::parse(a.Meta_info, nullptr, false);
  if (meta.is_discarded()) return base::Fail(base::Code::kInternal, "Json approval meta error , invalid JSON");
  if (meta.is_object() && meta.contains("u")) c.Meta.User = meta["u"];
  c.Meta.RouteName = row.Text("route_name");
  c.RouteId = a.Route_id;
  c.DateCreate = a.Date_create;
  c.DateFinished = a.Date_finished;
  c.ResultText = std::string(DecisionLabel(a.Finished));
  c.ApprovalComment = a.ApprovalComment;
  c.Urgent = a.Urgent;
  return out;
}

// Decodes into a local first, so a line whose meta does not decode keeps its old Meta. The caller
// stops at the first such line.
base::Result<> ParseLineMeta(Approval_history& line) {
  DecisionHistoryMeta meta;
  if (auto read = record::Unmarshal(line.Meta_info, meta); !read)
    return base::Fail(base::Code::kInternal, "Json approval history meta error , " + read.error().Text());
  line.Meta = std::move(meta);
  return {};
}

}  // namespace detail

// Builds the answer in layers: no running approval offers only the start; otherwise the decisions
// come from the workflow rows that name the user or their subdivision, and the withdrawal from the
// start row. Order is a fixed display order and may list actions that Events does not hold.
base::Result<Event> Server::ListEvents(const ApprovalObjectParams& p) const {
  if (auto ok = detail::CheckDocument(p); !ok) return std::unexpected(ok.error());
  if (p.User.UserID > kMaxId || p.User.SubdivisionID > kMaxId)
    return base::Fail(base::Code::kInvalid, "Invalid params: an id out of range");
  Event out;
  out.Order = {std::string(kNext), std::string(kNextComment), std::string(kFail), std::string(kWithdraw),
               std::string(kStart)};
  // Only finished = 0 counts as running, so a document whose approvals have all ended is offered a
  // new start.
  auto running = Db().Exec(
      "SELECT id, current_states FROM approval.approvals WHERE btrim(object) = $1 AND object_id = $2 AND finished = 0"
      " LIMIT 1",
      db::Args(p.Object, p.Id));
  if (!running) return detail::DbFailed(running.error(), "Db error , ");
  if (running->Empty()) {
    out.Events.emplace(kStart, ActionLabel(kStart));
    out.Order = {std::string(kStart)};
    return out;
  }
  const std::uint64_t id = std::stoull((*running)[0].Text("id"));
  // The array text of current_states goes back to the database as it was read and is cast there. A
  // subdivision of 0 means none, and the test against 0 keeps it from matching a row whose
  // object_id is 0.
  auto rows = Db().Exec(
      "SELECT btrim(guid) AS guid, deadline, btrim(entity) AS entity, routes_id, name, object_id,"
      " btrim(target) AS target, approval_id, btrim(type) AS type, meta_info FROM approval.approval_workflow"
      " WHERE approval_id = $1 AND btrim(guid) = ANY ($2::text[])"
      " AND ((btrim(entity) = 'ev_user' AND object_id = $3::bigint)"
      " OR (btrim(entity) = 'ev_organization' AND $4::bigint <> 0 AND object_id = $4::bigint)) ORDER BY id",
      db::Args(id, (*running)[0].Text("current_states"), p.User.UserID, p.User.SubdivisionID));
  if (!rows) return detail::DbFailed(rows.error(), "Db error , ");
  for (const db::Row& r : *rows) {
    ApprovalMap m{.Guid = r.Text("guid"),
                  .Deadline = std::stoull(r.Text("deadline")),
                  .Entity = r.Text("entity"),
                  .Routes_id = std::stoull(r.Text("routes_id")),
                  .Name = r.Text("name"),
                  .Object_id = r.Text("object_id"),
                  .Target = r.Text("target"),
                  .Approval_id = id,
                  .Type = r.Text("type")};
    if (auto meta = m.MetaInfo.Scan(r["meta_info"]); !meta) return detail::Failed(meta.error(), "Db error , ");
    // Several rows may grant the same decision, for instance one for the user and one for the
    // subdivision; emplace keeps the first entry. Decisions other than kNext and kFail add no
    // event but stay readable in Workflow.
    for (const std::string& d : m.MetaInfo.Decisions)
      if (d == kNext || d == kFail) out.Events.emplace(d, ActionLabel(d));
    out.Workflow.push_back(std::move(m));
  }
  // Asked apart from the workflow rows, since the right to withdraw belongs to whoever started the
  // approval, even when no current stage names them.
  auto may = UserCanWithdraw(id, p.User.UserID);
  if (!may) return detail::Failed(may.error(), "Db error , ");
  if (*may) out.Events.emplace(kWithdraw, ActionLabel(kWithdraw));
  return out;
}

// Reads the history lines and the approvals in two queries and joins them in memory by approval
// id. The approvals come out newest first, and the lines inside each by decision date. One
// unreadable row or meta fails the whole call.
base::Result<std::vector<ApprovalsArchive>> Server::GetApprovalHistory(const ApprovalObjectParams& p) const {
  if (auto ok = detail::CheckDocument(p); !ok) return std::unexpected(ok.error());
  // Only closed approvals are listed, so only their rows are read.
  auto rows = Db().Exec(
      "SELECT H.id, H.approval_id, btrim(H.guid) AS guid, H.deadline, H.routes_id, H.user_id, H.meta_info, H.state,"
      " H.date_decision, A.urgent FROM approval.approvals A JOIN approval.approval_history H ON H.approval_id = A.id"
      " WHERE btrim(A.object) = $1 AND A.object_id = $2 AND btrim(A.current) = ''"
      " ORDER BY H.approval_id, H.date_decision, H.id",
      db::Args(p.Object, p.Id));
  auto lines = lib::sql::All<Approval_history>(rows);
  if (!lines) return detail::Failed(lines.error(), "Db GetApprovalHistory error , ");
  auto approvals = Db().Exec(std::string(detail::kApprovalColumns) +
                                 " WHERE btrim(A.object) = $1 AND A.object_id = $2 AND btrim(A.current) = ''"
                                 " ORDER BY A.date_create DESC, A.id DESC",
                             db::Args(p.Object, p.Id));
  if (!approvals) return detail::DbFailed(approvals.error(), "Db GetApprovals error , ");

  std::vector<ApprovalsArchive> out;
  out.reserve(approvals->Size());
  // Holds a position in out, which stays valid while the vector is filled, and the numeric
  // outcome, because the archive's context keeps only its label.
  struct Slot {
    std::size_t index;
    std::uint64_t finished;
  };
  std::map<std::uint64_t, Slot> by_id;
  for (const db::Row& row : *approvals) {
    auto read = detail::ReadApprovalRow(row, *approvals);
    if (!read) return std::unexpected(read.error());
    ApprovalsArchive archive;
    archive.ArchiveApproval = std::move(read->context);
    // The sheet names an earlier approval by its own id.
    archive.ArchiveApproval.RouteId = read->approval.Id;
    // Must come before the push_back: out.size() is then the index the new archive is about to
    // take, 0 for the first one.
    by_id.emplace(read->approval.Id, Slot{out.size(), read->approval.Finished});
    out.push_back(std::move(archive));
  }
  for (Approval_history& line : *lines) {
    const auto it = by_id.find(line.Approval_id);
    // The lines and the approvals come from separate statements, so a line may name an approval
    // that the second one did not return. Such a line is dropped.
    if (it == by_id.end()) continue;
    ApprovalsArchive& archive = out[it->second.index];
    const std::uint64_t finished = it->second.finished;
    // A row still waiting when its approval ended shows how the approval ended.
    if (line.State == 0 && finished != 0 && finished != 4) {
      // With finished = 3, a row in state 0 is returned with state 3. StateName is set only in the
      // other branch.
      line.State = static_cast<std::int64_t>(finished);
    } else {
      line.StateName = std::string(DecisionLabel(static_cast<std::uint64_t>(line.State)));
    }
    if (auto meta = detail::ParseLineMeta(line); !meta) return std::unexpected(meta.error());
    archive.History.push_back(std::move(line));
  }
  return out;
}

// Takes the document's latest approval by id, running or ended, and joins the first history row of
// its current block. The LEFT JOIN keeps an approval that has no such row; the coalesced columns
// then give user 0 and an empty guid, which the conversions below can read.
base::Result<ApprovalResult> Server::GetCurrentState(const ApprovalObjectParams& p) const {
  if (auto ok = detail::CheckDocument(p); !ok) return std::unexpected(ok.error());
  auto rows = Db().Exec(
      "SELECT A.id, btrim(A.current) AS current, H.meta_info, H.id IS NOT NULL AS joined,"
      " coalesce(H.user_id, 0) AS user_id, coalesce(btrim(H.guid), '') AS guid, A.finished,"
      " coalesce(A.date_finished, now()) AS date_finished"
      " FROM (SELECT id, current, finished, date_finished FROM approval.approvals"
      " WHERE btrim(object) = $1 AND object_id = $2 ORDER BY id DESC LIMIT 1) A"
      " LEFT JOIN approval.approval_history H ON H.approval_id = A.id AND btrim(H.guid) = btrim(A.current)"
      " ORDER BY H.id LIMIT 1",
      db::Args(p.Object, p.Id));
  if (!rows) return detail::DbFailed(rows.error(), "Db error , ");
  ApprovalResult out;
  // A document that never had an approval is an ordinary answer, not an error: only State is
  // filled.
  if (rows->Empty()) {
    out.State = std::string(DecisionLabel(static_cast<std::uint64_t>(Decision::kNotReached)));
    return out;
  }
  const db::Row row = (*rows)[0];
  out.Id = std::stoull(row.Text("id"));
  out.Current = row.Text("current");
  // Valid tells whether a history row was joined, not whether its meta_info holds anything.
  out.Meta_info = {.String = row.Text("meta_info"), .Valid = row.Text("joined") == "t"};
  out.User_id = std::stoull(row.Text("user_id"));
  out.Guid = row.Text("guid");
  out.Finished = std::stoull(row.Text("finished"));
  if (auto at = out.Date_finished.ScanTime(row["date_finished"]); !at) return detail::Failed(at.error(), "Db error , ");
  out.State = std::string(DecisionLabel(out.Finished));
  // These two overrides must follow the plain label, as they replace it. A row on the accept block
  // reads as label 1 whatever finished says. With finished = 0 and an empty current, the label of
  // 0 is replaced by the label of 4.
  if (out.Guid == kAcceptBlock) out.State = std::string(DecisionLabel(1));
  if (out.Current.empty() && out.State == DecisionLabel(0)) out.State = std::string(DecisionLabel(4));
  return out;
}

// Reads through the same row reader as the archive, then blanks several fields before returning. A
// caller that needs one of the blanked fields has to have its reset removed here.
base::Result<Approvals> Server::GetApprovalByID(const GetRouteParams& p) const {
  if (p.ID > kMaxId || p.OrganizationID > kMaxId)
    return base::Fail(base::Code::kInvalid, "Invalid params: an id out of range");
  // An approval on another organisation's route reads as a missing one.
  auto rows = Db().Exec(std::string(detail::kApprovalColumns) + " WHERE A.id = $1 AND R.organization_id = $2",
                        db::Args(p.ID, p.OrganizationID));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  auto read = detail::ReadApprovalRow(*row, *rows);
  if (!read) return std::unexpected(read.error());
  Approvals out = std::move(read->approval);
  // What the Part reads and no more.
  out.Route_id = 0;
  out.Date_create = {};
  out.Finished = 0;
  out.ApprovalComment.clear();
  return out;
}

}  // namespace services::approval_object
