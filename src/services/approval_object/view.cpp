// The approval sheet's picture of a document's latest approval: one line per stage along the
// workflow, the decision where there is one, else the plan.
#include "services/approval_object/view.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "services/approval_object/server.h"

namespace services::approval_object {

std::vector<std::string> StagePath(const std::vector<Link>& links) {
  // Each stage's targets in stored order, each once; stages in the order first seen.
  std::unordered_map<std::string, std::vector<std::string>> next;
  std::vector<std::string> stages;
  std::unordered_set<std::string> targets;
  for (const auto& [guid, target] : links) {
    auto [it, fresh] = next.try_emplace(guid);
    if (fresh) stages.push_back(guid);
    if (std::find(it->second.begin(), it->second.end(), target) == it->second.end()) it->second.push_back(target);
    targets.insert(target);
  }
  std::vector<std::string> roots;
  if (next.contains(std::string(kStartBlock))) {
    roots.emplace_back(kStartBlock);
  } else {
    for (const auto& s : stages)
      if (!targets.contains(s)) roots.push_back(s);
    if (roots.empty() && !stages.empty()) roots.push_back(stages.front());
  }

  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // An explicit stack of (stage, next link to follow): deep routes never exhaust the call stack.
  std::vector<std::pair<const std::vector<std::string>*, std::size_t>> stack;
  auto visit = [&](const std::string& guid) {
    const auto it = next.find(guid);
    if (it == next.end() || !seen.insert(guid).second) return;
    out.push_back(guid);
    stack.emplace_back(&it->second, 0);
  };
  for (const auto& root : roots) {
    visit(root);
    while (!stack.empty()) {
      auto& [targets_of, i] = stack.back();
      if (i == targets_of->size()) {
        stack.pop_back();
        continue;
      }
      const std::string& t = (*targets_of)[i++];
      visit(t);
    }
  }
  return out;
}

std::string GuidBase(std::string_view guid) {
  // The leftmost match of "[0-9a-z]+-[0-9a-z]+": a run of the class, a hyphen, another run.
  // A match can start only where a run starts, and each run is taken whole.
  auto in_class = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
  std::size_t i = 0;
  while (i < guid.size()) {
    if (!in_class(guid[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < guid.size() && in_class(guid[j])) ++j;
    std::size_t k = j + 1;
    while (k < guid.size() && in_class(guid[k])) ++k;
    if (j < guid.size() && guid[j] == '-' && k > j + 1) return std::string(guid.substr(i, k - i));
    i = j;
  }
  return std::string(guid);
}

std::vector<std::string> SortWFGuids(const std::vector<std::string>& guids) {
  // Groups of one base in the order their first guid came; the guids of a group in order seen.
  std::vector<std::vector<std::string>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  std::unordered_set<std::string> placed;
  for (const auto& g : guids) {
    if (!placed.insert(g).second) continue;
    auto [it, fresh] = group_of.try_emplace(GuidBase(g), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(g);
  }
  std::vector<std::string> out;
  out.reserve(placed.size());
  for (auto& group : groups)
    for (auto& g : group) out.push_back(std::move(g));
  return out;
}

namespace {

std::string PlannedMeta(const std::string& guid, const std::string& name) {
  const std::string stage = guid == kAcceptBlock  ? "Документ утвержден"
                            : guid == kStartBlock ? "Начало согласования"
                                                  : name;
  return nlohmann::json{{"StageName", stage}}.dump();
}

}  // namespace

base::Result<ApprovalsArchive> Server::CurrentApprovalWorkflow(const ApprovalObjectParams& p) const {
  if (auto ok = detail::CheckDocument(p); !ok) return std::unexpected(ok.error());
  auto approvals = Db().Exec(std::string(detail::kApprovalColumns) +
                                 " WHERE btrim(A.object) = $1 AND A.object_id = $2 AND btrim(A.current) <> '' LIMIT 1",
                             db::Args(p.Object, p.Id));
  if (!approvals) return detail::DbFailed(approvals.error(), "Db error , ");
  ApprovalsArchive out;
  if (approvals->Empty()) return out;
  auto read = detail::ReadApprovalRow((*approvals)[0], *approvals);
  if (!read) return detail::Failed(read.error(), "Db error , ");
  const Approvals& a = read->approval;
  out.ArchiveApproval = std::move(read->context);

  auto wf = Db().Exec(
      "SELECT btrim(guid) AS guid, btrim(target) AS target, btrim(entity) AS entity, object_id, routes_id, name"
      " FROM approval.approval_workflow WHERE approval_id = $1 ORDER BY id",
      db::Args(a.Id));
  if (!wf) return detail::DbFailed(wf.error(), "get current guids error, ");
  std::vector<Link> links;
  links.reserve(wf->Size());
  for (const db::Row& r : *wf) links.emplace_back(r.Text("guid"), r.Text("target"));
  const std::vector<std::string> order = SortWFGuids(StagePath(links));
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < order.size(); ++i) position.emplace(order[i], i);

  auto history = Db().Exec(
      "SELECT id, approval_id, btrim(guid) AS guid, deadline, routes_id, user_id, meta_info, state, date_decision"
      " FROM approval.approval_history WHERE approval_id = $1 ORDER BY id",
      db::Args(a.Id));
  auto rows = lib::sql::All<Approval_history>(history);
  if (!rows) return detail::Failed(rows.error(), "Db error , ");

  // One line per stage: its last decision, else its plan from its last workflow row.
  std::vector<std::optional<Approval_history>> lines(order.size());
  std::vector<bool> decided(order.size(), false);
  std::unordered_map<std::string, lib::sql::Date> first_deadline;
  for (Approval_history& h : *rows) {
    first_deadline.try_emplace(h.Guid, h.Deadline);
    const auto at = position.find(h.Guid);
    if (h.State == 0 || at == position.end()) continue;
    h.InvolvedUsers = {0};
    lines[at->second] = std::move(h);
    decided[at->second] = true;
  }
  const lib::sql::Date now = h_.now();
  std::vector<std::vector<std::uint64_t>> involved(order.size());
  for (const db::Row& r : *wf) {
    const std::string guid = r.Text("guid");
    const auto at = position.find(guid);
    if (at == position.end()) continue;
    const std::uint64_t participant = std::stoull(r.Text("object_id"));
    auto& users = involved[at->second];
    if (r.Text("entity") == "ev_user" && std::find(users.begin(), users.end(), participant) == users.end())
      users.push_back(participant);
    if (decided[at->second]) continue;
    Approval_history line;
    line.Guid = guid;
    line.Routes_id = std::stoull(r.Text("routes_id"));
    line.Approval_id = a.Id;
    line.User_id = participant;
    line.Meta_info = PlannedMeta(guid, r.Text("name"));
    line.State = static_cast<std::int64_t>(Decision::kNotReached);
    line.Date_decision = now;
    if (const auto d = first_deadline.find(guid); d != first_deadline.end()) line.Deadline = d->second;
    lines[at->second] = std::move(line);
  }

  // The participant kinds of the stages, from the route store.
  std::vector<std::string> guids;
  std::set<std::uint64_t> user_ids;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!lines[i] || order[i] == kStartBlock || order[i] == kAcceptBlock) continue;
    guids.push_back(order[i]);
    if (!decided[i]) {
      lines[i]->InvolvedUsers = involved[i].empty() ? std::vector<std::uint64_t>{0} : involved[i];
      user_ids.insert(involved[i].begin(), involved[i].end());
    }
  }
  std::unordered_map<std::string, std::string> entity;
  // A failed read leaves the kinds empty.
  if (auto kinds = Db().Exec(
          "SELECT DISTINCT ON (btrim(route_stages_id)) btrim(route_stages_id) AS guid, btrim(entity) AS entity"
          " FROM approval.route_stage_users WHERE btrim(route_stages_id) = ANY ($1::text[])"
          " ORDER BY btrim(route_stages_id), id",
          db::Args(lib::sql::ArrayLiteral(guids)));
      kinds)
    for (const db::Row& r : *kinds) entity.emplace(r.Text("guid"), r.Text("entity"));
  std::unordered_map<std::uint64_t, lib::auth::User> users;
  if (!user_ids.empty()) {
    auto read_users = lib::sql::All<lib::auth::User>(
        Db().Exec("SELECT user_id, user_firstname, user_lastname, user_middlename FROM passport.users"
                  " WHERE user_id = ANY ($1::bigint[])",
                  db::Args(lib::sql::Ids({user_ids.begin(), user_ids.end()}))));
    if (!read_users) return detail::Failed(read_users.error(), "passport users error , ");
    for (auto& u : *read_users) users.emplace(u.UserID, std::move(u));
  }

  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!lines[i] || order[i] == kStartBlock || order[i] == kAcceptBlock) continue;
    Approval_history& line = *lines[i];
    line.StateName = std::string(DecisionLabel(static_cast<std::uint64_t>(line.State)));
    if (auto meta = detail::ParseLineMeta(line); !meta) return std::unexpected(meta.error());
    if (const auto e = entity.find(line.Guid); e != entity.end()) line.Meta.Entity = e->second;
    if (!decided[i])
      for (std::uint64_t id : involved[i])
        if (const auto u = users.find(id); u != users.end()) line.Meta.Users.push_back(u->second);
    line.Current =
        std::find(a.Current_states_a.begin(), a.Current_states_a.end(), line.Guid) != a.Current_states_a.end();
    out.History.push_back(std::move(line));
  }
  return out;
}

}  // namespace services::approval_object
