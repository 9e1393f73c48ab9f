/*
 * Runs the approval service on a real database beside the in-memory Model and compares the two
 * after every random decision. Each step plans and applies the move on the model, sends the same
 * decision to the service, then compares the current stages, the history rows and the finish code.
 * The first fixture inserts running approvals straight into the tables; the second lets the
 * service start them from a stored route, so copying, dropped stages and resumption are covered
 * too. Another test sends two decisions at once to check that a join opens once. The generators
 * have fixed seeds, so a failing trace can be repeated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/approval_object/plan.h"
#include "services/approval_object_fixture.h"
#include "services/approval_object_model.h"
#include "services/approval_start_fixture.h"
#include "support/matchers.h"

namespace {

using ReplayTest = approvaltest::ApprovalObjectTest;
using approvaltest::FixtureLink;
using testsupport::IsError;
using testsupport::IsOk;

// The service and the in-memory model take the same random decisions and agree after each.
TEST_F(ReplayTest, ReplayMatchesTheModel) {
  std::mt19937_64 rng(2026);
  for (int trace = 0; trace < 200; ++trace) {
    const int n = 1 + static_cast<int>(rng() % 5);
    // Draws any subset of the links i->j. One stage has no pairs, so the modulus is 1 and the mask
    // 0; five stages have 10 pairs and 1024 masks.
    const std::uint64_t mask = rng() % (std::uint64_t{1} << (n * (n - 1) / 2));
    const auto wf = approvaltest::Route(n, mask, trace % 2 == 1);
    std::vector<FixtureLink> links;
    for (const auto& m : wf) links.push_back({m.Guid, m.Target, m.Deadline});
    // A document of its own for each trace, so no approval meets the rows of an earlier one.
    const std::uint64_t doc = 10'000 + static_cast<std::uint64_t>(trace);
    const auto id = NewApproval("procedure", doc, links, {approvaltest::S});
    approvaltest::Model model;
    std::string steps;
    while (model.Running()) {
      // Needs a non-empty current list, or the modulus is zero. A running model has at least one
      // current stage.
      const std::string stage = model.current[rng() % model.current.size()];
      // Of 20 values, 14 approve, 4 approve with a comment, one declines and one withdraws. The
      // two that end an approval at once are kept rare so that most decisions go deeper into the
      // route.
      const int pick = static_cast<int>(rng() % 20);
      const std::string action = pick < 14   ? "approval-next"
                                 : pick < 18 ? "approval-next-comment"
                                 : pick < 19 ? "approval-fail"
                                             : "approval-withdraw";
      // A withdrawal closes all current stages and names none, for the model and the service
      // alike.
      const std::string guid = action == "approval-withdraw" ? "" : stage;
      steps += action + "@" + guid + " ";
      // The plan must come from the state before the decision, so the model moves exactly once per
      // call to the service.
      approvaltest::Apply(model, approvaltest::Plan(services::approval_object::PlanMove, wf, model, guid, action));
      ASSERT_THAT(Decide("procedure", doc, guid, action), IsOk()) << approvaltest::Describe(wf) << steps;
      // Joined in the model's own order, unsorted: the service has to store current_states in the
      // order the plan gives.
      std::string expected_current;
      for (const auto& s : model.current) expected_current += (expected_current.empty() ? "" : ",") + s;
      auto rows = model.history;
      // History is compared sorted by guid and then state. The fixture's query sorts with COLLATE
      // "C", which matches the byte order of std::string; a language collation could order the
      // same rows differently.
      std::sort(rows.begin(), rows.end());
      std::string expected_history;
      for (const auto& r : rows)
        expected_history += (expected_history.empty() ? "" : " ") + r.guid + ":" + std::to_string(r.state);
      ASSERT_EQ(Current(id), expected_current) << approvaltest::Describe(wf) << steps;
      ASSERT_EQ(History(id), expected_history) << approvaltest::Describe(wf) << steps;
      ASSERT_EQ(Finished(id), std::to_string(model.finished)) << approvaltest::Describe(wf) << steps;
    }
  }
}

// Both branches of a join decided at the same moment open the join exactly once.
TEST_F(ReplayTest, JoinDecidedAtOnceOpensOnce) {
  // The approval starts with a and b both current, so whichever decision comes second has to open
  // j.
  const std::vector<FixtureLink> links = {
      {approvaltest::S, "a"}, {approvaltest::S, "b"}, {"a", "j"}, {"b", "j"}, {"j", approvaltest::E}};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t doc = 20'000 + static_cast<std::uint64_t>(round);
    const auto id = NewApproval("demand", doc, links, {"a", "b"});
    // Holds each thread until both are running, so that the two calls overlap as closely as
    // possible. The 50 rounds give the race many chances to show.
    std::atomic<int> ready{0};
    base::Result<services::approval_object::ApprovalResponse> ra, rb;
    std::thread ta([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      ra = Decide("demand", doc, "a", "approval-next");
    });
    std::thread tb([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      rb = Decide("demand", doc, "b", "approval-next");
    });
    ta.join();
    tb.join();
    // Both callers must succeed: the one that comes second may not be turned away because the
    // approval has just changed.
    EXPECT_THAT(ra, IsOk());
    EXPECT_THAT(rb, IsOk());
    EXPECT_EQ(Current(id), "j");
    // A join opened twice would show "j:0 j:0", and one that neither decision opened would have no
    // j at all.
    EXPECT_EQ(History(id), "a:1 b:1 j:0 started-block:1");
  }
}

}  // namespace

namespace {

namespace ao = services::approval_object;

// Stage guids in the database carry the fixture's tag_, while the model uses bare names. What is
// read back is untagged before comparing, and stages sent to the service go through G.
class ReplayStartTest : public approvaltest::ApprovalStartTest {
 protected:
  // Removes every occurrence, since the text may be a whole list of guids. The tag must not be
  // empty: an empty string is found at every position and the loop would not end.
  std::string Untag(std::string s) const {
    for (auto at = s.find(tag_); at != std::string::npos; at = s.find(tag_)) s.erase(at, tag_.size());
    return s;
  }
  // The approval's workflow as a move reads it, untagged.
  std::vector<ao::ApprovalMap> Copy(std::uint64_t id) const {
    // The grouping folds repeated rows of one link into one, and min(id) keeps the links in the
    // order they were first written.
    auto rows = Pool().Exec(
        "SELECT btrim(guid) AS guid, btrim(target) AS target, routes_id, name, deadline"
        " FROM approval.approval_workflow WHERE approval_id = $1 GROUP BY 1, 2, 3, 4, 5 ORDER BY min(id)",
        db::Args(id));
    std::vector<ao::ApprovalMap> wf;
    // A failed query gives an empty workflow, which the caller sees as a copy without links.
    if (!rows) return wf;
    for (const db::Row& r : *rows)
      wf.push_back({.Guid = Untag(r.Text("guid")),
                    .Deadline = std::stoull(r.Text("deadline")),
                    .Name = r.Text("name"),
                    .Target = Untag(r.Text("target"))});
    return wf;
  }
};

// Routes copied by the start, with stages dropped by their conditions: the copy is the route
// with those stages contracted; the service and the model then take the same random
// decisions, and a decline at a pausable stage is resumed by starting again.
TEST_F(ReplayStartTest, StartedCopiesAndResumptionsMatchTheModel) {
  // The fixture's set-up has already served the runtime without these conditions. All services are
  // stopped, so the calendar must be served again before the runtime that uses it.
  services_.Stop();
  ServeCalendar();
  auto catalogue = std::make_shared<components::event_lib::Conditions>();
  const std::string alias = catalogue->ApprovalConditions().at(0).Alias;
  // Lets each stage choose its own outcome: the condition passes only if the stage's context has
  // "pass" set to true, and a missing value counts as a refusal.
  ASSERT_TRUE(catalogue->BindAlias(alias, [](const components::event_lib::Context& c) -> base::Result<> {
    if (c.ConditionContext.value("pass", false)) return {};
    return base::Fail(base::Code::kInvalid, "нет");
  }));
  Start([&](ao::Handles& h) { h.conditions = catalogue; });
  std::mt19937_64 rng(2027);
  int resumed = 0;
  for (int trace = 0; trace < 60; ++trace) {
    const int n = 1 + static_cast<int>(rng() % 4);
    const std::uint64_t mask = rng() % (std::uint64_t{1} << (n * (n - 1) / 2));
    const auto route_wf = approvaltest::Route(n, mask, false);
    // Bit i-1 drops stage i. With three stages, a drop of 5 (binary 101) removes s1 and s3 and
    // leaves s2.
    const std::uint64_t drop = rng() % (std::uint64_t{1} << n);
    std::set<std::string> dropped;
    std::vector<approvaltest::StageSpec> stages;
    std::vector<std::string> first;
    for (int i = 1; i <= n; ++i) {
      // The trace number keeps guids of different routes apart, as in "s2-17". The stage number
      // stays at index 1, where the resume check below reads it.
      const std::string g = "s" + std::to_string(i) + "-" + std::to_string(trace);
      approvaltest::StageSpec st{.guid = g, .days = static_cast<std::uint64_t>(i % 3 + 1)};
      st.meta = {{"decisions", {"approval-next", "approval-next-comment", "approval-fail"}},
                 {"can_be_paused", i % 2 == 1},
                 {"cond", {{{"alias", alias}, {"context", {{"pass", !(drop >> (i - 1) & 1)}}}}}}};
      if (drop >> (i - 1) & 1) dropped.insert(g);
      for (const auto& m : route_wf)
        if (m.Guid == "s" + std::to_string(i))
          st.targets.push_back(m.Target == approvaltest::E ? m.Target : m.Target + "-" + std::to_string(trace));
      stages.push_back(std::move(st));
    }
    // The start block is not a stage of its own here, so its targets are passed to NewRoute
    // separately.
    for (const auto& m : route_wf)
      if (m.Guid == approvaltest::S) first.push_back(m.Target + "-" + std::to_string(trace));
    const auto route = NewRoute(stages, first);
    // The expected copy: the drawn route with the dropped stages contracted.
    std::vector<ao::WorkflowItem> drawn;
    for (const auto& m : route_wf) {
      auto tagged = [&](const std::string& g) {
        return g == approvaltest::S || g == approvaltest::E ? g : g + "-" + std::to_string(trace);
      };
      drawn.push_back({.Guid = tagged(m.Guid), .Target = tagged(m.Target)});
    }
    std::set<std::string> want;
    // The expected links come from ao::RebuildSrc, so this checks that the start stores that
    // result, not the contraction itself. For s1->s2->s3 with s2 dropped, the copy should hold
    // s1->s3.
    for (const auto& r : ao::RebuildSrc(drawn, dropped)) want.insert(r.Guid + ">" + r.Target);
    const std::uint64_t doc = 30'000 + static_cast<std::uint64_t>(trace);
    auto started = StartApproval("contract", doc, route);
    // With every stage dropped there is nothing to approve: the start must be refused, and the
    // trace ends here because no approval exists to replay.
    if (dropped.size() == static_cast<std::size_t>(n)) {
      EXPECT_THAT(started, IsError("Approval start error , setupWF error, WF_SETTINGS_EMPTY_BY_CONDITIONS"));
      continue;
    }
    ASSERT_THAT(started, IsOk()) << approvaltest::Describe(route_wf) << " drop " << drop;
    const auto id = Running("contract", doc);
    const auto wf = Copy(id);
    std::set<std::string> got;
    for (const auto& m : wf) got.insert(m.Guid + ">" + m.Target);
    ASSERT_EQ(got, want) << approvaltest::Describe(route_wf) << " drop " << drop;

    // The start already made the first move.
    approvaltest::Model model;
    // A new model still waits at the start block, so it makes that move alone to catch up with the
    // service.
    approvaltest::Apply(model, approvaltest::Plan(ao::PlanMove, wf, model, approvaltest::S, "approval-next"));
    std::string steps;
    // Counts declines at pausable stages. The first three are resumed; a fourth leaves the
    // approval declined and so ends the loop.
    int restarts = 0;
    while (model.Running()) {
      const std::string stage = model.current[rng() % model.current.size()];
      // Four values of 20 decline here, against one in the replay above, so that resumption
      // happens often. Withdrawal is left out.
      const int pick = static_cast<int>(rng() % 20);
      const std::string action = pick < 13 ? "approval-next" : pick < 16 ? "approval-next-comment" : "approval-fail";
      steps += action + "@" + stage + " ";
      approvaltest::Apply(model, approvaltest::Plan(ao::PlanMove, wf, model, stage, action));
      ASSERT_THAT(Decide("contract", doc, G(stage), action), IsOk()) << approvaltest::Describe(wf) << steps;
      // A decline at a pausable stage (odd stages) is resumed by starting again.
      if (action == "approval-fail" && stage[1] % 2 == 1 && restarts++ < 3) {
        // Starting the same document again must continue the old approval: the checks below still
        // read the same id.
        ASSERT_THAT(StartApproval("contract", doc, route), IsOk());
        // Sets finished back to 0, which keeps the loop going, and puts the declined stage first,
        // followed by the other waiting stages sorted by guid. The service must store that same
        // order.
        approvaltest::Resume(model, stage);
        ++resumed;
        steps += "resume ";
      }
      std::string expected_current;
      for (const auto& s : model.current) expected_current += (expected_current.empty() ? "" : ",") + s;
      auto rows = model.history;
      std::sort(rows.begin(), rows.end());
      std::string expected_history;
      for (const auto& r : rows)
        expected_history += (expected_history.empty() ? "" : " ") + r.guid + ":" + std::to_string(r.state);
      ASSERT_EQ(Untag(Current(id)), expected_current) << approvaltest::Describe(wf) << steps;
      ASSERT_EQ(Untag(History(id)), expected_history) << approvaltest::Describe(wf) << steps;
      ASSERT_EQ(Finished(id), std::to_string(model.finished)) << approvaltest::Describe(wf) << steps;
    }
  }
  // Fails if no trace reached a resumption, since the test would then pass without having tried
  // it.
  EXPECT_GT(resumed, 0);
}

}  // namespace
