// An approval held in memory and moved by a planner, for the model check and the replay
// against the service.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "services/approval_object/plan.h"

namespace approvaltest {

namespace ao = services::approval_object;

struct HistoryRow {
  std::string guid;
  std::uint64_t state = 0;
  bool operator==(const HistoryRow&) const = default;
  bool operator<(const HistoryRow& o) const { return guid != o.guid ? guid < o.guid : state < o.state; }
};

struct Model {
  std::vector<std::string> current{std::string(ao::kStartBlock)};
  std::vector<HistoryRow> history{{std::string(ao::kStartBlock), 0}};
  std::uint64_t finished = 0;

  bool Running() const { return finished == 0; }
  std::vector<std::string> Waiting() const {
    std::vector<std::string> w;
    for (const HistoryRow& r : history)
      if (r.state == 0) w.push_back(r.guid);
    return w;
  }
  // Order-free: two models that hold the same rows and stages are one state.
  std::string Key() const {
    auto c = current;
    std::sort(c.begin(), c.end());
    auto h = history;
    std::sort(h.begin(), h.end());
    std::string k = std::to_string(finished) + "|";
    for (const auto& s : c) k += s + ",";
    k += "|";
    for (const auto& r : h) k += r.guid + ":" + std::to_string(r.state) + ",";
    return k;
  }
};

// A declined approval started again at its declined stage: that stage waits again, and so do
// the stages that still waited at the decline.
inline void Resume(Model& m, const std::string& declined) {
  std::vector<std::string> waiting;
  for (HistoryRow& r : m.history) {
    if (r.guid == declined && r.state == 3) r.state = 0;
    if (r.state == 0 && r.guid != declined && r.guid != ao::kAcceptBlock) waiting.push_back(r.guid);
  }
  std::sort(waiting.begin(), waiting.end());
  waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
  m.current = {declined};
  m.current.insert(m.current.end(), waiting.begin(), waiting.end());
  m.finished = 0;
}

using Planner = std::function<ao::MovePlan(const ao::MoveInput&)>;

inline ao::MovePlan Plan(const Planner& planner, const std::vector<ao::ApprovalMap>& wf, const Model& m,
                         const std::string& stage, const std::string& action) {
  return planner({.workflow = &wf, .waiting = m.Waiting(), .current = m.current, .decided = stage, .action = action});
}

// Applies a plan as the service's statements do.
inline void Apply(Model& m, const ao::MovePlan& p) {
  for (HistoryRow& r : m.history)
    if (r.state == 0 && std::find(p.decide.begin(), p.decide.end(), r.guid) != p.decide.end()) r.state = p.code;
  for (const ao::Opening& o : p.open) m.history.push_back({o.target, 0});
  m.current = p.current;
  if (p.finish) {
    m.finished = *p.finish;
    m.current.clear();
  }
}

// A route of n stages "s1".."sn" with links i->j (i<j) for the bits of mask over the pairs
// in order; the start leads into every stage with no link into it, every stage with no link
// out of it leads to the end. Reversed lists the rows backwards.
inline std::vector<ao::ApprovalMap> Route(int n, std::uint64_t mask, bool reversed) {
  std::vector<ao::ApprovalMap> wf;
  std::vector<bool> has_in(n + 1), has_out(n + 1);
  auto name = [](int i) { return "s" + std::to_string(i); };
  auto link = [&](std::string from, std::string to, std::uint64_t days) {
    ao::ApprovalMap m;
    m.Guid = std::move(from);
    m.Target = std::move(to);
    m.Name = "stage " + m.Guid;
    m.Deadline = days;
    m.Routes_id = 1;
    wf.push_back(std::move(m));
  };
  int bit = 0;
  std::vector<std::pair<int, int>> pairs;
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j, ++bit)
      if (mask >> bit & 1) {
        pairs.emplace_back(i, j);
        has_in[j] = has_out[i] = true;
      }
  for (int i = 1; i <= n; ++i)
    if (!has_in[i]) link(std::string(ao::kStartBlock), name(i), 1);
  for (auto [i, j] : pairs) link(name(i), name(j), static_cast<std::uint64_t>(i % 3 + 1));
  for (int i = 1; i <= n; ++i)
    if (!has_out[i]) link(name(i), std::string(ao::kAcceptBlock), static_cast<std::uint64_t>(i % 3 + 1));
  for (auto& m : wf)
    if (m.Guid == ao::kStartBlock) m.Name = "Начало согласования";
  if (reversed) std::reverse(wf.begin(), wf.end());
  return wf;
}

inline std::string Describe(const std::vector<ao::ApprovalMap>& wf) {
  std::string s;
  for (const auto& m : wf) s += m.Guid + "->" + m.Target + " ";
  return s;
}

}  // namespace approvaltest
