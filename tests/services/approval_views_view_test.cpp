// The approval sheet's picture of the latest approval: the stage order along the workflow
// and one line per stage, its decision or its plan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "services/approval_object/view.h"
#include "services/approval_views_fixture.h"
#include "support/matchers.h"

namespace {

using approvaltest::ApprovalViewsTest;
using approvaltest::E;
using approvaltest::FixtureLink;
using approvaltest::Person;
using approvaltest::S;
using ::testing::ElementsAre;
using testsupport::IsOk;
namespace ao = services::approval_object;

// StagePath lists the stages reachable from the start, and SortWFGuids then brings copies of one
// stage together. The cases check the two as a pair, because the sheet needs both steps.
TEST(ApprovalStageOrder, EveryReachableStageOnceInFirstVisitOrder) {
  struct Case {
    std::string name;
    std::vector<ao::Link> links;
    std::vector<std::string> order;
  };
  // The walk follows a branch down before it takes the next: with equal branches "j" comes right
  // after "a" and is not repeated under "b". The final block E is left out everywhere. In the last
  // case "ef-gh" is reached through the first copy, but both copies share the base "ab-cd", so the
  // second is pulled up in front of it.
  const std::vector<Case> cases = {
      {"one path", {{S, "a"}, {"a", "b"}, {"b", E}}, {S, "a", "b"}},
      {"equal branches", {{S, "a"}, {S, "b"}, {"a", "j"}, {"b", "j"}, {"j", E}}, {S, "a", "j", "b"}},
      {"unequal branches keep the short one", {{S, "a"}, {S, "b"}, {"a", E}, {"b", "c"}, {"c", E}}, {S, "a", "b", "c"}},
      {"a loop ends the walk", {{S, "a"}, {"a", "b"}, {"b", "a"}}, {S, "a", "b"}},
      {"unreachable stages are left out", {{S, "a"}, {"a", E}, {"x", "a"}}, {S, "a"}},
      {"without a start row, from the stages nothing leads to", {{"a", "b"}, {"b", E}}, {"a", "b"}},
      {"copies of a split stage kept together",
       {{S, "ab-cd-1"}, {S, "ab-cd-2"}, {"ab-cd-1", "ef-gh"}, {"ab-cd-2", "ef-gh"}, {"ef-gh", E}},
       {S, "ab-cd-1", "ab-cd-2", "ef-gh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ao::SortWFGuids(ao::StagePath(c.links)), c.order);
  }
}

// Forty forks in a row: the longest-path walk this replaces took 2^40 steps.
TEST(ApprovalStageOrder, RepeatedForksStayLinear) {
  std::vector<ao::Link> links;
  std::string at(S);
  // Each round splits into "l" and "r" and joins again in "j", which is where the next round
  // starts, so the number of paths doubles with every round while the links grow by four.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    links.push_back({at, "l" + n});
    links.push_back({at, "r" + n});
    links.push_back({"l" + n, "j" + n});
    links.push_back({"r" + n, "j" + n});
    at = "j" + n;
  }
  links.push_back({at, E});
  // The start block plus three stages per round makes 121; the final block is not counted.
  EXPECT_EQ(ao::StagePath(links).size(), 1u + 40 * 3);
}

// The base joins copies of a split stage: "ab12-cd34-7" loses its third group and equals
// "ab12-cd34". Text without two full groups, such as "Stage" or "ab-", comes back unchanged.
// Upper-case letters do not form a group, so "AB-cd-ef-2" yields the first pair after them,
// "cd-ef".
TEST(ApprovalStageOrder, GuidBaseIsTheFirstTwoGroups) {
  EXPECT_EQ(ao::GuidBase("ab12-cd34-7"), "ab12-cd34");
  EXPECT_EQ(ao::GuidBase("ab12-cd34"), "ab12-cd34");
  EXPECT_EQ(ao::GuidBase("started-block"), "started-block");
  EXPECT_EQ(ao::GuidBase("Stage"), "Stage");
  EXPECT_EQ(ao::GuidBase("AB-cd-ef-2"), "cd-ef");
  EXPECT_EQ(ao::GuidBase("ab-"), "ab-");
}

std::vector<std::string> LineGuids(const ao::ApprovalsArchive& a) {
  std::vector<std::string> out;
  for (const auto& line : a.History) out.push_back(line.Guid);
  return out;
}

// Joins last and first name, keeping the order of the line's users so that tests can check that
// too.
std::vector<std::string> UserNames(const ao::Approval_history& line) {
  std::vector<std::string> out;
  for (const auto& u : line.Meta.Users) out.push_back(u.UserLastname + " " + u.UserFirstname);
  return out;
}

TEST_F(ApprovalViewsTest, FreshApprovalShowsThePlan) {
  const std::uint64_t doc = 2001;
  NewApproval("demand", doc, {{S, "a"}, {"a", "b"}, {"b", E, 2, "ev_user", approvaltest::kAnna}}, {"a"});
  // The key and entity carry trailing blanks, so they match stage "b" only once trimmed. The
  // workflow row already names the same user, and the line below must still list her once.
  Sql("INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES ('b  ', 11, 'ev_user ')");
  const auto view = client_->CurrentApproval("demand", doc, Person(approvaltest::kDecider));
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->ArchiveApproval.RouteId, 1u);
  EXPECT_EQ(view->ArchiveApproval.Meta.RouteName, "Маршрут закупки");
  EXPECT_EQ(view->ArchiveApproval.ResultText, "На согласовании");
  ASSERT_THAT(LineGuids(*view), ElementsAre("a", "b")) << "the start and final blocks are never lines";
  const auto& a = view->History[0];
  EXPECT_TRUE(a.Current);
  // State 4 stands on every line without a decision, open or merely planned; the Current flag
  // tells the two apart.
  EXPECT_EQ(a.State, 4);
  EXPECT_EQ(a.StateName, "Требуется согласование");
  EXPECT_FALSE(a.Deadline.IsZero()) << "an open stage shows its deadline";
  // Id 0 marks a line without a decision; a decided line has a non-zero id.
  EXPECT_EQ(a.Id, 0u);
  EXPECT_EQ(a.Meta_info, R"({"StageName":"stage a"})");
  const auto& b = view->History[1];
  EXPECT_FALSE(b.Current);
  EXPECT_EQ(b.State, 4);
  // The workflow row gives "b" a deadline of 2, but no date exists until the stage is opened.
  EXPECT_TRUE(b.Deadline.IsZero());
  EXPECT_EQ(b.User_id, approvaltest::kAnna);
  EXPECT_THAT(b.InvolvedUsers, ElementsAre(approvaltest::kAnna));
  EXPECT_THAT(UserNames(b), ElementsAre("Белова Анна"));
  EXPECT_EQ(b.Meta.Entity, "ev_user");
  EXPECT_EQ(b.Meta.StageName, "stage b");
  EXPECT_FALSE(b.Urgent);
}

TEST_F(ApprovalViewsTest, ThreeParticipantsShareOneLine) {
  const std::uint64_t doc = 2002;
  // Three workflow rows share the guid "a" and differ in the participant alone; the sheet has to
  // fold them into one line, with the users in ascending id order.
  NewApproval("demand", doc,
              {{S, "a"},
               {"a", E, 1, "ev_user", approvaltest::kAnna},
               {"a", E, 1, "ev_user", approvaltest::kBoris},
               {"a", E, 1, "ev_user", approvaltest::kVera}},
              {"a"});
  const auto view = client_->CurrentApproval("demand", doc, Person(approvaltest::kDecider));
  ASSERT_THAT(view, IsOk());
  ASSERT_THAT(LineGuids(*view), ElementsAre("a"));
  EXPECT_THAT(view->History[0].InvolvedUsers,
              ElementsAre(approvaltest::kAnna, approvaltest::kBoris, approvaltest::kVera));
  EXPECT_THAT(UserNames(view->History[0]), ElementsAre("Белова Анна", "Волков Борис", "Громова Вера"));
}

TEST_F(ApprovalViewsTest, SplitCopiesShowAsConsecutiveLines) {
  const std::uint64_t doc = 2003;
  // Both copies lead to "ef-gh", so a plain walk would list it between them.
  NewApproval("demand", doc, {{S, "ab-cd-1"}, {S, "ab-cd-2"}, {"ab-cd-1", "ef-gh"}, {"ab-cd-2", "ef-gh"}, {"ef-gh", E}},
              {"ab-cd-1", "ab-cd-2"});
  const auto view = client_->CurrentApproval("demand", doc, Person(approvaltest::kDecider));
  ASSERT_THAT(view, IsOk());
  EXPECT_THAT(LineGuids(*view), ElementsAre("ab-cd-1", "ab-cd-2", "ef-gh"));
}

// The decided stage of the shorter branch stays on the sheet with its decision.
TEST_F(ApprovalViewsTest, UnequalBranchesAreBothListed) {
  const std::uint64_t doc = 2004;
  const auto id = NewApproval("demand", doc, {{S, "a"}, {S, "b"}, {"a", E}, {"b", "c"}, {"c", E}}, {"a", "b"});
  // Decided touches the history row and nothing else. The array of current states has to be cut
  // down to "b" by hand in the next step, or "a" would still count as open.
  Decided(id, "a", 2, "с замечаниями");
  Sql("UPDATE approval.approvals SET current_states = '{b}' WHERE id = $1", db::Args(id));
  const auto view = client_->CurrentApproval("demand", doc, Person(approvaltest::kDecider));
  ASSERT_THAT(view, IsOk());
  ASSERT_THAT(LineGuids(*view), ElementsAre("a", "b", "c"));
  const auto& a = view->History[0];
  EXPECT_EQ(a.State, 2);
  EXPECT_EQ(a.StateName, "Согласовано с замечаниями");
  EXPECT_NE(a.Id, 0u);
  EXPECT_EQ(a.Meta.Comment, "с замечаниями");
  // A decided line shows its decision instead of the plan, so the planned participants give way to
  // a single 0.
  EXPECT_THAT(a.InvolvedUsers, ElementsAre(0u));
  EXPECT_FALSE(a.Current);
  EXPECT_TRUE(view->History[1].Current);
  // Stage "c" follows "b" and has not been opened, so it appears as a plan with state 4.
  EXPECT_EQ(view->History[2].State, 4);
}

// A route started through the runtime, then decided: the sheet and the actions follow.
TEST_F(ApprovalViewsTest, StartedApprovalShowsOnTheSheet) {
  const std::uint64_t doc = 2005;
  // A route of its own leaves routes 1 and 2 of the fixture as other tests expect them.
  Sql("INSERT INTO approval.routes (id, organization_id, name, active, object_list_json)"
      " VALUES (3, 1, 'Проверка', 1, '[\"demand\"]') ON CONFLICT DO NOTHING");
  Sql("INSERT INTO approval.route_stages (guid, routes_id, name, entity, deadline, meta_info) VALUES"
      " ('st-a', 3, 'Юрист', 'ev_user', 2, '{\"decisions\":[\"approval-next\",\"approval-fail\"]}'),"
      " ('st-b', 3, 'Бухгалтер', 'ev_user', 1, '{\"decisions\":[\"approval-next\"]}')");
  Sql("INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES"
      " ('st-a', 11, 'ev_user'), ('st-a', 12, 'ev_user'), ('st-b', 13, 'ev_user')");
  // The connections form one chain from started-block through "st-a" and "st-b" to accepted-block,
  // so exactly one stage is open at a time.
  Sql("INSERT INTO approval.connections (out, \"in\", route_id) VALUES"
      " ('started-block', 'st-a', 3), ('st-a', 'st-b', 3), ('st-b', 'accepted-block', 3)");
  ASSERT_THAT(
      client_->Approve(Person(approvaltest::kDecider, 70), "demand", doc, "3", "approval-start", "начали", "", {}, {}),
      IsOk());

  const auto started = client_->CurrentApproval("demand", doc, Person(approvaltest::kDecider));
  ASSERT_THAT(started, IsOk());
  EXPECT_EQ(started->ArchiveApproval.RouteId, 3u);
  EXPECT_EQ(started->ArchiveApproval.Meta.RouteName, "Проверка");
  EXPECT_EQ(started->ArchiveApproval.ApprovalComment, "начали");
  ASSERT_THAT(LineGuids(*started), ElementsAre("st-a", "st-b"));
  EXPECT_TRUE(started->History[0].Current);
  EXPECT_FALSE(started->History[0].Deadline.IsZero());
  EXPECT_THAT(UserNames(started->History[0]), ElementsAre("Белова Анна", "Волков Борис"));
  // The second stage already shows its user from the route, but no deadline, because it has not
  // been reached.
  EXPECT_TRUE(started->History[1].Deadline.IsZero());
  EXPECT_THAT(UserNames(started->History[1]), ElementsAre("Громова Вера"));

  const auto anna = client_->ListEvents(Person(approvaltest::kAnna, 70), "demand", doc);
  ASSERT_THAT(anna, IsOk());
  // Stage "st-a" allows approval-next and approval-fail, which makes two actions for its user.
  EXPECT_EQ(anna->Event.Events.size(), 2u);
  const auto starter = client_->ListEvents(Person(approvaltest::kDecider, 70), "demand", doc);
  ASSERT_THAT(starter, IsOk());
  EXPECT_TRUE(starter->Event.Events.contains("approval-withdraw"));

  // One of the two users of "st-a" decides and the other never answers; that is enough to settle
  // the stage with state 1 and open "st-b", which receives its deadline at that moment.
  ASSERT_THAT(Decide("demand", doc, "st-a", "approval-next", Person(approvaltest::kAnna, 70)), IsOk());
  const auto decided = client_->CurrentApproval("demand", doc, Person(approvaltest::kDecider));
  ASSERT_THAT(decided, IsOk());
  ASSERT_THAT(LineGuids(*decided), ElementsAre("st-a", "st-b"));
  EXPECT_EQ(decided->History[0].State, 1);
  EXPECT_FALSE(decided->History[0].Current);
  EXPECT_TRUE(decided->History[1].Current);
  EXPECT_FALSE(decided->History[1].Deadline.IsZero());
}

}  // namespace
