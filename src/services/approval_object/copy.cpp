/*
 * Prepares the rows of an approval's workflow, where each row is an edge from the stage Guid to
 * the stage Target with one participant, given by Entity and Object_id. ParseStageSettings reads
 * the users chosen per stage, and Expand uses them to replace roles, commissions and undefined
 * participants with users. RebuildSrc takes stages out and joins their neighbours, and CheckGraph
 * reports whether every path ends at the final block. All of them leave their input unchanged and
 * share no state, so the caller carries the rows from one to the next.
 */
#include "services/approval_object/copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "platform/record/json_decode.h"
#include "services/approval_object/types.h"

namespace services::approval_object {

namespace {

std::unexpected<base::Error> Invalid(std::string text) { return base::Fail(base::Code::kInvalid, std::move(text)); }

// Keeps the first of equal rows and their order. Name is not part of the key, so rows differing
// only in name count as one. The separator stops neighbouring fields from running together: guid
// "a" with id 12 must not equal guid "a1" with id 2. The set passed in must belong to the same
// output list.
void AddOnce(std::vector<WorkflowItem>& out, std::set<std::string>& seen, WorkflowItem row) {
  // Rows of one copy differ in guid, participant or target only where it matters.
  std::string key = fmt::format("{}\x1f{}\x1f{}\x1f{}", row.Guid, row.Object_id, row.Target, row.Entity);
  if (seen.insert(std::move(key)).second) out.push_back(std::move(row));
}

}  // namespace

base::Result<StageChoices> ParseStageSettings(const std::vector<std::string>& ss) {
  // Only the first text is read, and no text at all means no choices. The text
  // [{"g1":[5,7]},{"g2":[9]}] gives g1 the users 5 and 7, and g2 the user 9.
  const std::string text = ss.empty() ? "[]" : ss.front();
  if (text.size() > kMaxStageSettingsBytes)
    return Invalid(fmt::format("WF_SETTINGS_INVALID: stage settings larger than {} bytes", kMaxStageSettingsBytes));
  auto parsed = record::detail::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return Invalid("WF_SETTINGS_INVALID");
  StageChoices out;
  for (const auto& object : *parsed) {
    if (!object.is_object()) return Invalid("WF_SETTINGS_INVALID");
    for (const auto& [guid, users] : object.items()) {
      // Expand relies on a chosen stage having at least one user: a commission without members
      // would make every row leading to it disappear.
      if (!users.is_array() || users.empty()) return Invalid("WF_SETTINGS_INVALID");
      if (users.size() > kMaxStageUsers)
        return Invalid(fmt::format("WF_SETTINGS_INVALID: more than {} users for a stage", kMaxStageUsers));
      if (guid.find('\0') != std::string::npos) return Invalid("WF_SETTINGS_INVALID");
      std::vector<std::uint64_t> ids;
      for (const auto& u : users) {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // The parser stores only non-negative whole numbers as unsigned, so -5, 5.0 and "5" all
        // fail the first test. The upper bound keeps each id within a signed 64-bit integer.
        if (!u.is_number_unsigned() || u.get<std::uint64_t>() == 0 || u.get<std::uint64_t>() > kMax)
          return Invalid("WF_SETTINGS_INVALID: a user id is not a positive whole number");
        ids.push_back(u.get<std::uint64_t>());
      }
      // A stage named again in a later object takes the later list: [{"g":[1]},{"g":[2]}] leaves
      // only user 2.
      out[guid] = std::move(ids);
    }
  }
  return out;
}

// Every kept row aimed at a dropped stage is led on to the kept stages behind it. With A to B, B
// to C and B to D, dropping B leaves A to C and A to D.
std::vector<WorkflowItem> RebuildSrc(const std::vector<WorkflowItem>& rows, const std::set<std::string>& dropped) {
  std::map<std::string, std::set<std::string>, std::less<>> targets_of;
  for (const WorkflowItem& r : rows)
    if (dropped.contains(r.Guid)) targets_of[r.Guid].insert(r.Target);
  // The kept stages a target stands for, through chains of dropped stages.
  auto resolve = [&](const std::string& target) {
    std::set<std::string> out, seen;
    std::vector<std::string> stack{target};
    while (!stack.empty()) {
      std::string at = std::move(stack.back());
      stack.pop_back();
      if (!dropped.contains(at)) {
        out.insert(std::move(at));
        continue;
      }
      // Dropped stages may point at each other in a ring; visiting each one once ends the walk. If
      // no kept stage lies behind them, the result is empty and the row leading there vanishes.
      if (!seen.insert(at).second) continue;
      if (auto it = targets_of.find(at); it != targets_of.end())
        for (const auto& next : it->second) stack.push_back(next);
    }
    return out;
  };
  std::vector<WorkflowItem> out;
  std::set<std::string> seen;
  for (const WorkflowItem& r : rows) {
    if (dropped.contains(r.Guid)) continue;
    for (const std::string& t : resolve(r.Target)) {
      // The copy keeps the participant and name and changes only the target. Two ways to the same
      // stage, such as A to C directly and through a dropped B, end up as one row.
      WorkflowItem copy = r;
      copy.Target = t;
      AddOnce(out, seen, std::move(copy));
    }
  }
  return out;
}

base::Result<> CheckGraph(const std::vector<WorkflowItem>& rows) {
  std::map<std::string, std::set<std::string>, std::less<>> next;
  // Rows of one stage that differ only in participant collapse into one edge here.
  for (const WorkflowItem& r : rows) next[r.Guid].insert(r.Target);
  if (!next.contains(kStartBlock)) return Invalid("WF_SETTINGS_GRAPH_INVALID");
  // Depth-first: grey on the path, black when every way from it ends at the final block.
  enum class Colour { kWhite, kGrey, kBlack };
  std::map<std::string, Colour, std::less<>> colour;
  struct Frame {
    std::string node;
    std::set<std::string>::const_iterator it;
  };
  // Every stage serves as a root, not just the start block, so a ring or dead end that the start
  // never reaches is refused as well.
  for (const auto& entry : next) {
    const std::string& root = entry.first;
    if (colour[root] != Colour::kWhite) continue;
    std::vector<Frame> stack{{root, next.at(root).begin()}};
    colour[root] = Colour::kGrey;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.it == next.at(f.node).end()) {
        colour[f.node] = Colour::kBlack;
        stack.pop_back();
        continue;
      }
      // The target is copied and the iterator advanced before anything is pushed: push_back may
      // move the frames, after which f must not be used. The iterators stay valid because next is
      // no longer changed.
      const std::string t = *f.it++;
      // The final block needs no rows of its own; any other target without rows is a dead end.
      if (t == kAcceptBlock) continue;
      if (!next.contains(t)) return Invalid("WF_SETTINGS_GRAPH_INVALID");  // ends nowhere
      const Colour c = colour[t];
      if (c == Colour::kGrey) return Invalid("WF_SETTINGS_GRAPH_INVALID");  // a cycle
      // A black stage is already proven, so its edges are not walked again when several paths meet
      // in it.
      if (c == Colour::kBlack) continue;
      colour[t] = Colour::kGrey;
      stack.push_back({t, next.at(t).begin()});
    }
  }
  return {};
}

// Works in two passes. The first turns participants into users and records which member stages
// replace each commission; the second redirects the rows that led to a commission. They cannot be
// merged, because a row may point at a commission that comes later in the list.
base::Result<std::vector<WorkflowItem>> Expand(const std::vector<WorkflowItem>& rows, const StageChoices& choices,
                                               const Expansion& x) {
  std::vector<WorkflowItem> expanded;
  std::set<std::string> seen;
  std::map<std::string, std::vector<std::string>, std::less<>> split;  // commission stage to member stages
  std::map<std::uint64_t, std::vector<std::uint64_t>> role_cache;
  // Returns a pointer into choices instead of a copy, and fails when the stage has no entry there.
  auto chosen = [&](const WorkflowItem& r) -> base::Result<const std::vector<std::uint64_t>*> {
    auto it = choices.find(r.Guid);
    if (it == choices.end()) return Invalid(fmt::format("Нет настроек для динамического этапа {}", r.Name));
    return &it->second;
  };
  auto name_of = [&](std::uint64_t id) -> base::Result<std::string> {
    auto it = x.names.find(id);
    if (it == x.names.end()) return base::Fail(base::Code::kNotFound, fmt::format("user {} not found", id));
    return it->second;
  };
  for (const WorkflowItem& r : rows) {
    if (r.Entity.empty() || r.Entity == "ev_user" || r.Entity == "ev_organization") {
      AddOnce(expanded, seen, r);
    } else if (r.Entity == "ev_role") {
      // A role is queried once per call, however many rows name it.
      auto cached = role_cache.find(r.Object_id);
      if (cached == role_cache.end()) {
        std::vector<WorkGroupOption> options;
        if (x.role_users) {
          auto got = x.role_users(r.Object_id);
          if (got) options = std::move(*got);  // a failed query is the same as no users
        }
        if (options.empty()) return Invalid("Нет пользователей для этапа");
        std::vector<std::uint64_t> ids;
        for (const auto& o : options) {
          if (!o.Value.is_number_integer()) return Invalid("ev_role user id not int64");
          // The stored kind decides which comparison is valid, and the range must be settled
          // before the conversions below. Zero ids are then skipped: options 0 and 15 give one
          // row, for user 15.
          if (o.Value.is_number_unsigned()
                  ? o.Value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  : o.Value.get<std::int64_t>() < 0)
            return Invalid("ev_role user id not int64");
          if (o.Value.get<std::int64_t>() != 0) ids.push_back(o.Value.get<std::uint64_t>());
        }
        if (ids.empty()) return Invalid("Не найден пользователь для этапа");
        cached = role_cache.emplace(r.Object_id, std::move(ids)).first;
      }
      // The users of a role share the row's guid and target, so they stay participants of one
      // stage.
      for (std::uint64_t id : cached->second) {
        WorkflowItem row = r;
        row.Entity = "ev_user";
        row.Object_id = id;
        AddOnce(expanded, seen, std::move(row));
      }
    } else if (r.Entity == "ev_commission") {
      auto users = chosen(r);
      if (!users) return std::unexpected(users.error());
      auto& members = split[r.Guid];
      // A commission with several targets has several rows, and each builds the same member list;
      // clearing keeps the list from growing with every row.
      members.clear();
      for (std::size_t i = 0; i < (*users)->size(); ++i) {
        const std::uint64_t id = (**users)[i];
        auto name = name_of(id);
        if (!name) return std::unexpected(name.error());
        WorkflowItem row = r;
        row.Entity = "ev_user";
        row.Object_id = id;
        row.Name = fmt::format("Согласование с пользователем - членом комиссии {}", *name);
        // Members become parallel stages: commission g with users 5 and 7 yields g-0 and g-1, both
        // leading to g's own target.
        row.Guid = fmt::format("{}-{}", r.Guid, i);
        members.push_back(row.Guid);
        AddOnce(expanded, seen, std::move(row));
      }
    } else if (r.Entity == "ev_not_defined") {
      auto users = chosen(r);
      if (!users) return std::unexpected(users.error());
      const auto& ids = **users;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto name = name_of(ids[i]);
        if (!name) return std::unexpected(name.error());
        WorkflowItem row = r;
        row.Entity = "ev_user";
        row.Object_id = ids[i];
        row.Name = fmt::format("Согласование с пользователем {}", *name);
        // These users decide one after another: stage g with users 5, 7 and 9 becomes g, then g-1,
        // then g-2, and only the last keeps the original target. The first keeps the guid g, so
        // rows leading to the stage need no change.
        if (i > 0) row.Guid = fmt::format("{}-{}", r.Guid, i);
        if (i + 1 < ids.size()) row.Target = fmt::format("{}-{}", r.Guid, i + 1);
        AddOnce(expanded, seen, std::move(row));
      }
    }
    // Any other kind has no one to decide: the row is left out.
  }
  std::vector<WorkflowItem> out;
  std::set<std::string> kept;
  // Rows made by the first pass are redirected too, so two members of one commission followed by a
  // commission of two give four rows.
  for (const WorkflowItem& r : expanded) {
    auto it = split.find(r.Target);
    if (it == split.end()) {
      AddOnce(out, kept, r);
      continue;
    }
    for (const std::string& member : it->second) {
      WorkflowItem row = r;
      row.Target = member;
      AddOnce(out, kept, std::move(row));
    }
  }
  return out;
}

}  // namespace services::approval_object
