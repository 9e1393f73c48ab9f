/*
 * Checks the planner of approval moves, ao::PlanMove, in memory, by walking whole routes and by a
 * table of single moves. CheckAll generates the routes, CheckRoute walks the states of one route
 * breadth first, and Broken judges each new state. Faults travel up as strings, with "" for none,
 * so a failed expectation prints the route and the actions that led to it. The planner is a
 * parameter, which lets a deliberately weaker one run through the same walk to show that the
 * checker can fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/approval_object/plan.h"
#include "services/approval_object_model.h"

namespace {

namespace ao = services::approval_object;
using approvaltest::Model;
using approvaltest::Planner;

// The actions that name a stage. Withdrawal is tried apart from them because it is planned with an
// empty stage.
const std::vector<std::string> kPlanActions = {std::string(ao::kNext), std::string(ao::kNextComment),
                                               std::string(ao::kFail)};

// The first broken invariant of a state, or "".
std::string Broken(const std::vector<ao::ApprovalMap>& wf, int n, const Model& m) {
  // Rows are counted whatever their state, so a stage that was decided and then opened again is
  // caught as well as one waiting twice.
  std::map<std::string, int> opened;
  for (const auto& r : m.history)
    if (++opened[r.guid] > 1) return "stage " + r.guid + " opened twice";
  if (m.Running()) {
    if (m.current.empty()) return "running without a current stage";
    // Sorted copies, because the order of the two lists is no part of this rule.
    auto c = m.current, w = m.Waiting();
    std::sort(c.begin(), c.end());
    std::sort(w.begin(), w.end());
    if (c != w) return "current stages differ from waiting ones";
    // If one current stage could reach another, the later one was opened before the work leading
    // to it was done. With s1->s2, for example, s1 and s2 must never be current together.
    for (const auto& a : m.current)
      for (const auto& b : m.current)
        if (a != b && ao::Reaches(wf, a, b)) return "current " + a + " reaches current " + b;
  }
  // Codes 1 and 2 are the approving ends. The loop starts at 0 to include the start block, and
  // each of s1..sn needs a row in state 1 or 2. Declined and withdrawn approvals skip this, as
  // they may leave stages undecided.
  if (m.finished == 1 || m.finished == 2) {
    for (int i = 0; i <= n; ++i) {
      const std::string s = i == 0 ? std::string(ao::kStartBlock) : "s" + std::to_string(i);
      bool approved = false;
      for (const auto& r : m.history) approved = approved || (r.guid == s && (r.state == 1 || r.state == 2));
      if (!approved) return "approved with " + s + " undecided";
    }
  }
  return "";
}

// Explores every state reachable from the start; "" or the route, the actions and the fault.
std::string CheckRoute(const Planner& planner, const std::vector<ao::ApprovalMap>& wf, int n) {
  // Keyed by Model::Key, which ignores order, so action sequences that meet in one state are
  // expanded once. This is what keeps the walk finite and small.
  std::map<std::string, std::string> seen;  // state -> trace
  std::deque<std::pair<Model, std::string>> queue{{Model{}, ""}};
  auto fail = [&](const std::string& trace, const std::string& what) {
    return "route " + approvaltest::Describe(wf) + "\nactions " + trace + "\n" + what;
  };
  while (!queue.empty()) {
    auto [m, trace] = std::move(queue.front());
    queue.pop_front();
    // A known state is dropped here. A finished one is still judged by Broken below, but gets no
    // further moves.
    if (!seen.emplace(m.Key(), trace).second) continue;
    if (auto b = Broken(wf, n, m); !b.empty()) return fail(trace, b);
    if (!m.Running()) continue;
    // Works on a copy, so each action is tried from the same state m. The empty stage of a
    // withdrawal shows as "*" in the trace.
    auto step = [&](const std::string& stage, const std::string& action) {
      Model next = m;
      const ao::MovePlan p = approvaltest::Plan(planner, wf, m, stage, action);
      approvaltest::Apply(next, p);
      return std::pair{next, trace + action + "@" + (stage.empty() ? "*" : stage) + " "};
    };
    for (const auto& stage : m.current) {
      for (const auto& action : kPlanActions) {
        auto [next, t] = step(stage, action);
        const bool approve = action != ao::kFail;
        // A finish code up to 2 must come from an approval and a higher one from a decline. A move
        // that leaves the approval running, with finished at 0, is not judged here.
        if (next.finished != 0 && (next.finished <= 2) != approve) return fail(t, "finished by the wrong action");
        queue.emplace_back(std::move(next), t);
      }
    }
    queue.push_back(step("", std::string(ao::kWithdraw)));
    // Two current stages approved in either order end alike.
    for (const auto& a : m.current)
      for (const auto& b : m.current) {
        // Takes each pair once: for s1 and s2 only (s1, s2) passes. The second move is planned on
        // the state left by the first, as two deciders in turn would have it.
        if (a >= b) continue;
        Model ab = m, ba = m;
        approvaltest::Apply(ab, approvaltest::Plan(planner, wf, ab, a, std::string(ao::kNext)));
        approvaltest::Apply(ab, approvaltest::Plan(planner, wf, ab, b, std::string(ao::kNext)));
        approvaltest::Apply(ba, approvaltest::Plan(planner, wf, ba, b, std::string(ao::kNext)));
        approvaltest::Apply(ba, approvaltest::Plan(planner, wf, ba, a, std::string(ao::kNext)));
        if (ab.Key() != ba.Key()) return fail(trace, a + " and " + b + " do not commute");
      }
  }
  return "";
}

// Each bit of mask switches one link i->j on or off: three stages have 3 pairs, so 8 masks. Each
// route is also listed backwards, because the rules must hold whatever the order of the workflow
// rows.
std::string CheckAll(const Planner& planner, int n) {
  const int pairs = n * (n - 1) / 2;
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << pairs); ++mask)
    for (bool reversed : {false, true})
      if (auto f = CheckRoute(planner, approvaltest::Route(n, mask, reversed), n); !f.empty()) return f;
  return "";
}

// The masks number 1, 2, 8, 64 and 1024 for one to five stages, which with both row orders makes
// 2198 routes.
TEST(ApprovalPlanModel, EveryRouteUpToFiveStages) {
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(CheckAll(ao::PlanMove, n), "");
  }
}

// Six stages have 15 pairs and seven have 21, or 32768 and 2097152 masks, so only 40 of each size
// are drawn. The fixed seed draws the same ones on every run, and odd k reverses the rows.
TEST(ApprovalPlanModel, SampledRoutesOfSixAndSevenStages) {
  std::mt19937_64 rng(26);
  for (int n : {6, 7}) {
    const int pairs = n * (n - 1) / 2;
    for (int k = 0; k < 40; ++k) {
      const std::uint64_t mask = rng() & ((std::uint64_t{1} << pairs) - 1);
      const auto f = CheckRoute(ao::PlanMove, approvaltest::Route(n, mask, k % 2 == 1), n);
      ASSERT_EQ(f, "") << "mask " << mask;
    }
  }
}

// A join that waits only on its direct predecessors, opening exactly the decided stage's
// targets: the checker must catch it, or it proves nothing.
ao::MovePlan DirectPredecessorPlan(const ao::MoveInput& in) {
  ao::MovePlan p;
  p.code = ao::EventToDbState(in.action);
  p.decide = {in.decided};
  // An empty decided stage means the action closes all current stages.
  if (in.action == ao::kFail || in.action == ao::kWithdraw) {
    if (in.decided.empty()) p.decide = in.current;
    p.finish = p.code;
    return p;
  }
  const auto& wf = *in.workflow;
  std::string destination;
  for (const auto& m : wf)
    if (m.Guid == in.decided) destination = m.Target;
  // Holds the join only when another waiting stage links straight to the same target. A stage that
  // gets there through a further one goes unnoticed, which is the error the checker has to find.
  for (const auto& w : in.waiting)
    for (const auto& m : wf)
      if (w != in.decided && m.Guid == w && m.Target == destination) {
        for (const auto& c : in.current)
          if (c != in.decided) p.current.push_back(c);
        return p;
      }
  for (std::size_t i = 0; i < wf.size(); ++i)
    if (wf[i].Guid == in.decided) {
      p.open.push_back({i, wf[i].Target, "", 0, wf[i].Target == ao::kAcceptBlock});
      p.current.push_back(wf[i].Target);
    }
  if (p.current.size() == 1 && p.current[0] == ao::kAcceptBlock) p.finish = p.code;
  return p;
}

// Three stages are enough. With s1->s2 and s3 alone, approving s3 first finds that s1 links to s2
// and not to the end, so this planner finishes the approval with s1 undecided.
TEST(ApprovalPlanModel, CatchesTheDirectPredecessorJoin) { EXPECT_NE(CheckAll(DirectPredecessorPlan, 3), ""); }

// One move and its expected plan. The stages in current also serve as the waiting ones, and
// current_after is not compared when finish is set.
struct PlanCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> current;
  std::string decided;
  std::string action;
  std::vector<std::string> opened;
  std::vector<std::string> current_after;
  std::optional<std::uint64_t> finish;
};

TEST(ApprovalPlanMove, ByTable) {
  const std::string S(ao::kStartBlock), A(ao::kAcceptBlock);
  // In "longer branch still reaches the join", a is approved while b waits; b reaches j through c,
  // so nothing opens and only b stays current. In "the end with another target does not finish", a
  // leads both to the end and to b; b itself leads to the end, so only b opens.
  const std::vector<PlanCase> cases = {
      {"start opens both branches",
       {{S, "a"}, {S, "b"}, {"a", A}, {"b", A}},
       {S},
       S,
       "approval-next",
       {"a", "b"},
       {"a", "b"},
       {}},
      {"first branch of a join holds",
       {{S, "a"}, {S, "b"}, {"a", "j"}, {"b", "j"}, {"j", A}},
       {"a", "b"},
       "a",
       "approval-next",
       {},
       {"b"},
       {}},
      {"last branch of a join opens it",
       {{S, "a"}, {S, "b"}, {"a", "j"}, {"b", "j"}, {"j", A}},
       {"b"},
       "b",
       "approval-next-comment",
       {"j"},
       {"j"},
       {}},
      {"longer branch still reaches the join",
       {{S, "a"}, {S, "b"}, {"a", "j"}, {"b", "c"}, {"c", "j"}, {"j", A}},
       {"a", "b"},
       "a",
       "approval-next",
       {},
       {"b"},
       {}},
      {"a sibling target that reaches it holds it",
       {{S, "a"}, {S, "j"}, {"a", "j"}, {"j", A}},
       {S},
       S,
       "approval-next",
       {"a"},
       {"a"},
       {}},
      {"the end waits for another branch",
       {{S, "a"}, {S, "b"}, {"a", A}, {"b", "c"}, {"c", A}},
       {"a", "b"},
       "a",
       "approval-next",
       {},
       {"b"},
       {}},
      {"the end with another target does not finish",
       {{S, "a"}, {"a", A}, {"a", "b"}, {"b", A}},
       {"a"},
       "a",
       "approval-next",
       {"b"},
       {"b"},
       {}},
      {"the last stage finishes", {{S, "a"}, {"a", A}}, {"a"}, "a", "approval-next-comment", {A}, {}, 2},
      {"decline names one stage",
       {{S, "a"}, {S, "b"}, {"a", A}, {"b", A}},
       {"a", "b"},
       "b",
       "approval-fail",
       {},
       {},
       3},
      {"withdrawal closes every stage",
       {{S, "a"}, {S, "b"}, {"a", A}, {"b", A}},
       {"a", "b"},
       "",
       "approval-withdraw",
       {},
       {},
       5},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ao::ApprovalMap> wf;
    for (const auto& [g, t] : c.links) wf.push_back({.Guid = g, .Deadline = 2, .Name = "n-" + g, .Target = t});
    const ao::MovePlan p = ao::PlanMove(
        {.workflow = &wf, .waiting = c.current, .current = c.current, .decided = c.decided, .action = c.action});
    std::vector<std::string> opened;
    for (const auto& o : p.open) opened.push_back(o.target);
    // Compared as lists, so the order of opening counts too: the start's links to a and b must
    // open a before b.
    EXPECT_EQ(opened, c.opened);
    // On a finish the planner must return an empty current list itself; the model's Apply, which
    // would clear it, is not used here.
    EXPECT_EQ(p.current, c.finish ? std::vector<std::string>{} : c.current_after);
    EXPECT_EQ(p.finish, c.finish);
  }
}

}  // namespace
