#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "services/approval_object/plan.h"
#include "services/approval_object_fixture.h"
#include "services/approval_object_model.h"
#include "support/matchers.h"

namespace {

using ReplayTest = approvaltest::ApprovalObjectTest;
using approvaltest::FixtureLink;
using testsupport::IsOk;

// The service and the in-memory model take the same random decisions and agree after each.
TEST_F(ReplayTest, ReplayMatchesTheModel) {
  std::mt19937_64 rng(2026);
  for (int trace = 0; trace < 200; ++trace) {
    const int n = 1 + static_cast<int>(rng() % 5);
    const std::uint64_t mask = rng() % (std::uint64_t{1} << (n * (n - 1) / 2));
    const auto wf = approvaltest::Route(n, mask, trace % 2 == 1);
    std::vector<FixtureLink> links;
    for (const auto& m : wf) links.push_back({m.Guid, m.Target, m.Deadline});
    const std::uint64_t doc = 10'000 + static_cast<std::uint64_t>(trace);
    const auto id = NewApproval("procedure", doc, links, {approvaltest::S});
    approvaltest::Model model;
    std::string steps;
    while (model.Running()) {
      const std::string stage = model.current[rng() % model.current.size()];
      const int pick = static_cast<int>(rng() % 20);
      const std::string action = pick < 14   ? "approval-next"
                                 : pick < 18 ? "approval-next-comment"
                                 : pick < 19 ? "approval-fail"
                                             : "approval-withdraw";
      const std::string guid = action == "approval-withdraw" ? "" : stage;
      steps += action + "@" + guid + " ";
      approvaltest::Apply(model, approvaltest::Plan(services::approval_object::PlanMove, wf, model, guid, action));
      ASSERT_THAT(Decide("procedure", doc, guid, action), IsOk()) << approvaltest::Describe(wf) << steps;
      std::string expected_current;
      for (const auto& s : model.current) expected_current += (expected_current.empty() ? "" : ",") + s;
      auto rows = model.history;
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
  const std::vector<FixtureLink> links = {
      {approvaltest::S, "a"}, {approvaltest::S, "b"}, {"a", "j"}, {"b", "j"}, {"j", approvaltest::E}};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t doc = 20'000 + static_cast<std::uint64_t>(round);
    const auto id = NewApproval("demand", doc, links, {"a", "b"});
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
    EXPECT_THAT(ra, IsOk());
    EXPECT_THAT(rb, IsOk());
    EXPECT_EQ(Current(id), "j");
    EXPECT_EQ(History(id), "a:1 b:1 j:0 started-block:1");
  }
}

}  // namespace
