// What a document's approvals look like to a user: the actions offered now, the earlier
// approvals, the latest approval's state and an approval read by id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "services/approval_views_fixture.h"
#include "support/matchers.h"

namespace {

using approvaltest::ApprovalViewsTest;
using approvaltest::E;
using approvaltest::FixtureLink;
using approvaltest::Person;
using approvaltest::S;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::IsError;
using testsupport::IsOk;
namespace ao = services::approval_object;

// Flattens the actions to "key=value" strings. A std::map iterates in key order, so expected lists
// put approval-fail before approval-next regardless of the order in which the service added them.
std::vector<std::string> EventKeys(const std::map<std::string, std::string>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k + "=" + v);
  return out;
}

// The order in which actions are to be shown, not the list of those allowed: the case table below
// expects all five even for a user who gets no action. A document that was never sent has a
// shorter order, with the start alone.
const std::vector<std::string> kFiveActions = {"approval-next", "approval-next-comment", "approval-fail",
                                               "approval-withdraw", "approval-start"};

TEST_F(ApprovalViewsTest, NeverSentDocumentOffersOnlyTheStart) {
  const auto events = client_->ListEvents(Person(approvaltest::kDecider), "demand", 1001);
  ASSERT_THAT(events, IsOk());
  EXPECT_THAT(EventKeys(events->Event.Events), ElementsAre("approval-start=Начать согласование"));
  EXPECT_THAT(events->Event.Workflow, IsEmpty());
  EXPECT_THAT(events->Event.Order, ElementsAre("approval-start"));

  const auto [view, ok] = client_->ApprovalView(Person(approvaltest::kDecider), "demand", 1001);
  ASSERT_THAT(ok, IsOk());
  EXPECT_THAT(view.History, IsEmpty());
  // Route id 0 with an empty history is how the view says that there is no current approval; the
  // call itself still succeeds.
  EXPECT_EQ(view.Current.ArchiveApproval.RouteId, 0u);
  EXPECT_THAT(view.Current.History, IsEmpty());

  lib::rpc::client::Stub<ao::api::Api> rpc(services_.Rpc("approval-object"));
  ao::ApprovalObjectParams p;
  p.Object = "demand";
  p.Id = 1001;
  const auto state = rpc.Call<ao::api::GetCurrentState>(p);
  ASSERT_THAT(state, IsOk());
  // The state of a document without approvals is an answer and not an error: id 0, a text asking
  // for approval, and a null Meta_info.
  EXPECT_EQ(state->Id, 0u);
  EXPECT_EQ(state->State, "Требуется согласование");
  EXPECT_FALSE(state->Meta_info.Valid);
}

// Who gets which actions on a running approval waiting at stage "a".
TEST_F(ApprovalViewsTest, ActionsFollowTheUsersRowsOfTheCurrentStages) {
  struct Case {
    std::string name;
    FixtureLink link;
    lib::auth::User user;
    std::vector<std::string> events;
    std::vector<std::string> workflow;
  };
  // Each case adds one link out of "a" and expects the resulting actions and the guids of the
  // stages the user may decide. In the fourth case the object id equals the user's id but the
  // entity is a subdivision, so a match on the number alone would wrongly offer a decision. In the
  // last one the stage also lists approval-sign, which is not expected among the actions.
  const std::vector<Case> cases = {
      {"no row names the user",
       {"a", E, 1, "ev_user", approvaltest::kOtherUser},
       Person(approvaltest::kVera, 70),
       {},
       {}},
      {"the starter may withdraw though no stage names him",
       {"a", E, 1, "ev_user", approvaltest::kOtherUser},
       Person(approvaltest::kDecider, 70),
       {"approval-withdraw=Отозвать согласование"},
       {}},
      {"a member of the stage's subdivision decides",
       {"a", E, 1, "ev_organization", approvaltest::kUnit},
       Person(approvaltest::kUnitMember, approvaltest::kUnit),
       {"approval-fail=Отклонить", "approval-next=Согласовать"},
       {"a"}},
      {"a subdivision id is no user id",
       {"a", E, 1, "ev_organization", approvaltest::kUnitMember},
       Person(approvaltest::kUnitMember, approvaltest::kUnit),
       {},
       {}},
      {"a stage that offers no decline",
       {"a", E, 1, "ev_user", approvaltest::kAnna, R"(["approval-next","approval-sign"])"},
       Person(approvaltest::kAnna, 70),
       {"approval-next=Согласовать"},
       {"a"}},
  };
  // Every case gets a document of its own, 1101 to 1105, so that no case sees an approval left by
  // the one before it.
  std::uint64_t doc = 1100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++doc;
    NewApproval("demand", doc, {{S, "a"}, c.link}, {"a"});
    const auto events = client_->ListEvents(c.user, "demand", doc);
    ASSERT_THAT(events, IsOk());
    EXPECT_EQ(EventKeys(events->Event.Events), c.events);
    std::vector<std::string> guids;
    for (const auto& m : events->Event.Workflow) guids.push_back(m.Guid);
    // The starter's withdrawal comes from having started the approval, so it appears in the events
    // while the workflow list stays empty.
    EXPECT_EQ(guids, c.workflow);
    EXPECT_EQ(events->Event.Order, kFiveActions);
  }
}

TEST_F(ApprovalViewsTest, WorkflowRowsCarryTheirStageSettings) {
  // The link sets a deadline of 3 but no decisions, so the two decisions expected at the end are
  // the ones NewApproval fills in by default, and "stage a" is the name it builds from the guid.
  NewApproval("demand", 1200, {{S, "a"}, {"a", E, 3, "ev_user", approvaltest::kAnna}}, {"a"});
  const auto events = client_->ListEvents(Person(approvaltest::kAnna, 70), "demand", 1200);
  ASSERT_THAT(events, IsOk());
  ASSERT_EQ(events->Event.Workflow.size(), 1u);
  const ao::ApprovalMap& m = events->Event.Workflow[0];
  EXPECT_EQ(m.Target, E);
  EXPECT_EQ(m.Entity, "ev_user");
  EXPECT_EQ(m.Object_id, "11");
  EXPECT_EQ(m.Deadline, 3u);
  EXPECT_EQ(m.Name, "stage a");
  EXPECT_THAT(m.MetaInfo.Decisions, ElementsAre("approval-next", "approval-fail"));
}

TEST_F(ApprovalViewsTest, EarlierApprovalsShowHowTheyEnded) {
  const std::uint64_t doc = 1300;
  const auto first = NewApproval("demand", doc, {{S, "a"}, {"a", "b"}, {"b", E}}, {"a"});
  // The new meta_info carries no route name text, so the name expected below has to come from the
  // row of route 1.
  Sql("UPDATE approval.approvals SET meta_info = '{\"u\":{\"i\":7,\"f\":\"Иван\"},\"rn\":\"\"}',"
      " approval_comment = 'срочно' WHERE id = $1",
      db::Args(first));
  // Closing comes before the second NewApproval, the order a real restart follows. Closed writes 5
  // because finished is still 0, and 5 is what reads as withdrawn by the initiator below.
  Closed(first, 5);
  const auto second = NewApproval("demand", doc, {{S, "a"}, {"a", E}}, {"a"});

  const auto [view, ok] = client_->ApprovalView(Person(approvaltest::kDecider), "demand", doc);
  ASSERT_THAT(ok, IsOk());
  ASSERT_EQ(view.History.size(), 1u);
  const ao::ApprovalsArchive& old = view.History[0];
  // RouteId has two meanings in one view: in History it is the approval's own id, in Current it is
  // the id of the route, 1 here.
  EXPECT_EQ(old.ArchiveApproval.RouteId, first) << "an earlier approval is named by its own id";
  EXPECT_EQ(old.ArchiveApproval.ResultText, "Отозвано инициатором");
  EXPECT_EQ(old.ArchiveApproval.Meta.RouteName, "Маршрут закупки");
  EXPECT_EQ(old.ArchiveApproval.Meta.User["f"], "Иван");
  EXPECT_EQ(old.ArchiveApproval.ApprovalComment, "срочно");
  // An earlier approval lists the history rows it has, the start block and "a". Stage "b" was not
  // opened, so it has no row and, unlike on the current sheet, no planned line either.
  ASSERT_EQ(old.History.size(), 2u);
  EXPECT_EQ(old.History[0].Guid, S);
  EXPECT_EQ(old.History[0].State, 1);
  EXPECT_EQ(old.History[0].StateName, "Согласовано");
  EXPECT_EQ(old.History[0].Meta_info, R"({"user":{"i":7}})");
  EXPECT_EQ(old.History[1].Guid, "a");
  // The row itself still holds state 0; the 5 is taken over from the approval's finished column,
  // and the state name stays empty.
  EXPECT_EQ(old.History[1].State, 5) << "a row still waiting shows how its approval ended";
  EXPECT_EQ(old.History[1].StateName, "");
  // The latest approval is the current one, never an earlier one.
  EXPECT_EQ(view.Current.ArchiveApproval.RouteId, 1u);
  EXPECT_NE(second, first);
}

TEST_F(ApprovalViewsTest, DeclinedLatestApprovalOffersAStartAgain) {
  const std::uint64_t doc = 1400;
  NewApproval("demand", doc, {{S, "a"}, {"a", E}}, {"a"});
  // The decline goes through the service, not through the Decided helper, so the finished code and
  // the current stage checked below are the service's own writes.
  ASSERT_THAT(Decide("demand", doc, "a", "approval-fail"), IsOk());

  lib::rpc::client::Stub<ao::api::Api> rpc(services_.Rpc("approval-object"));
  ao::ApprovalObjectParams p;
  p.Object = "demand";
  p.Id = doc;
  const auto state = rpc.Call<ao::api::GetCurrentState>(p);
  ASSERT_THAT(state, IsOk());
  EXPECT_EQ(state->State, "Отклонено");
  EXPECT_EQ(state->Finished, 3u);
  // A decline puts the approval back at the start block, which is why the same user is then
  // offered a start and no withdrawal.
  EXPECT_EQ(state->Guid, S);
  EXPECT_TRUE(state->Meta_info.Valid);

  const auto events = client_->ListEvents(Person(approvaltest::kDecider), "demand", doc);
  ASSERT_THAT(events, IsOk());
  EXPECT_THAT(EventKeys(events->Event.Events), ElementsAre("approval-start=Начать согласование"));
}

TEST_F(ApprovalViewsTest, ApprovalByIdStaysInsideTheOrganisation) {
  // Two links leave the start block, so two stages wait at once: Current stays at the start block
  // and the array of current states names both.
  const auto id = NewApproval("demand", 1500, {{S, "a"}, {S, "b"}, {"a", E}, {"b", E}}, {"a", "b"});
  const auto own = client_->GetApprovalByID(id, Person(approvaltest::kDecider));
  ASSERT_THAT(own, IsOk());
  EXPECT_EQ(own->Object, "demand");
  EXPECT_EQ(own->Object_id, 1500u);
  EXPECT_EQ(own->Current, S);
  EXPECT_THAT(own->Current_states_a, ElementsAre("a", "b"));

  auto foreign = Person(approvaltest::kOutsideUser);
  foreign.OrganizationID = approvaltest::kForeignOrg;
  EXPECT_THAT(client_->GetApprovalByID(id, foreign), IsError("NOT_FOUND"));
  // An unknown id gives the same error as a foreign one, so a caller cannot learn from the reply
  // that an approval exists elsewhere.
  EXPECT_THAT(client_->GetApprovalByID(id + 1000, Person(approvaltest::kDecider)), IsError("NOT_FOUND"));
  // Moving the approval to route 2, which belongs to organisation 2, hides it from its former
  // organisation: the route counts in deciding who may read it. This has to stay the last step,
  // since the id is no longer readable afterwards.
  Sql("UPDATE approval.approvals SET route_id = 2 WHERE id = $1", db::Args(id));
  EXPECT_THAT(client_->GetApprovalByID(id, Person(approvaltest::kDecider)), IsError("NOT_FOUND"));
}

TEST_F(ApprovalViewsTest, FailedHistoryCallEndsTheView) {
  const std::uint64_t doc = 1600;
  const auto first = NewApproval("demand", doc, {{S, "a"}, {"a", E}}, {"a"});
  // Only the earlier approval gets unreadable JSON; the one created after it is intact, so the
  // error can come from nothing but the history half of the view.
  Sql("UPDATE approval.approvals SET meta_info = 'not json' WHERE id = $1", db::Args(first));
  Closed(first, 5);
  NewApproval("demand", doc, {{S, "a"}, {"a", E}}, {"a"});
  const auto [view, ok] = client_->ApprovalView(Person(approvaltest::kDecider), "demand", doc);
  EXPECT_THAT(ok, testsupport::IsErrorMatching(::testing::StartsWith("Json approval meta error , ")));
  // The current approval could have been read, yet it stays empty too: the view is either complete
  // or just an error, not a half-filled sheet that looks valid.
  EXPECT_EQ(view.Current.ArchiveApproval.RouteId, 0u);
  EXPECT_THAT(view.Current.History, IsEmpty());
  EXPECT_THAT(view.History, IsEmpty());
}

}  // namespace
