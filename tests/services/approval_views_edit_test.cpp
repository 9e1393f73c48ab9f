// Giving a stage of a running approval new users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "services/approval_views_fixture.h"
#include "support/matchers.h"

namespace {

using approvaltest::ApprovalViewsTest;
using approvaltest::E;
using approvaltest::Person;
using approvaltest::S;
using testsupport::IsError;
using testsupport::IsErrorCode;
using testsupport::IsOk;

class ApprovalViewsEditTest : public ApprovalViewsTest {
 protected:
  // Stage "a" leads to "x" and "y"; it names a user and a subdivision.
  std::uint64_t ForkedStage(std::uint64_t doc) {
    // The stage gets four rows, two targets times two participants, so a test can tell a change of
    // participants from a change of links. The last argument leaves the approval waiting at "a".
    return NewApproval("demand", doc,
                       {{S, "a"},
                        {"a", "x", 2, "ev_user", approvaltest::kOtherUser},
                        {"a", "x", 2, "ev_organization", approvaltest::kUnit},
                        {"a", "y", 2, "ev_user", approvaltest::kOtherUser},
                        {"a", "y", 2, "ev_organization", approvaltest::kUnit},
                        {"x", E},
                        {"y", E}},
                       {"a"});
  }
};

TEST_F(ApprovalViewsEditTest, NewUsersTakeEveryLinkOfTheStage) {
  const auto id = ForkedStage(3001);
  ASSERT_THAT(client_->EditApprovalStep(id, "a", {approvaltest::kAnna, approvaltest::kBoris, approvaltest::kVera},
                                        Person(approvaltest::kDecider)),
              IsOk());
  // RowsOf prints target/type/entity:object/name/deadline, and the type is empty here, hence the
  // double slash. Three users times two targets give six rows: the old user and subdivision rows
  // are gone, while both links, the stage name and the deadline of 2 carry over.
  EXPECT_EQ(RowsOf(id, "a"),
            "x//ev_user:11/stage a/2 x//ev_user:12/stage a/2 x//ev_user:13/stage a/2 "
            "y//ev_user:11/stage a/2 y//ev_user:12/stage a/2 y//ev_user:13/stage a/2");
  // The waiting row is the stage's: a new user decides at once, a former one no longer can.
  const auto events = client_->ListEvents(Person(approvaltest::kVera, 70), "demand", 3001);
  ASSERT_THAT(events, IsOk());
  EXPECT_TRUE(events->Event.Events.contains("approval-next"));
  // Before the edit the ev_organization rows let this member of kUnit decide; with those rows
  // replaced, no action is left.
  const auto unit = client_->ListEvents(Person(approvaltest::kUnitMember, approvaltest::kUnit), "demand", 3001);
  ASSERT_THAT(unit, IsOk());
  EXPECT_TRUE(unit->Event.Events.empty());
}

TEST_F(ApprovalViewsEditTest, RefusedEditsChangeNothing) {
  const auto id = ForkedStage(3002);
  const std::string before = RowsOf(id, "a");
  // Actor and requested user both belong to organisation 2, so the NOT_FOUND expected for this
  // actor has to come from the approval, not from the user list.
  auto foreign = Person(approvaltest::kOutsideUser);
  foreign.OrganizationID = approvaltest::kForeignOrg;
  // The ids run from 1 to 200 without a repeat, so the duplicate rule cannot be what refuses them.
  // Expecting kInvalid rather than kNotFound also means the length of the list counts before the
  // lookup of its users.
  std::vector<std::uint64_t> too_many(200);
  std::iota(too_many.begin(), too_many.end(), 1);
  struct Case {
    std::string name;
    std::uint64_t approval;
    std::string guid;
    std::vector<std::uint64_t> users;
    lib::auth::User actor;
    base::Code code;
  };
  // Two kinds of refusal: kNotFound for a stage, user or approval the actor's organisation does
  // not have, kInvalid for a request that is malformed whatever the tables hold.
  const std::vector<Case> cases = {
      {"a guid that names no stage",
       id,
       "nope",
       {approvaltest::kAnna},
       Person(approvaltest::kDecider),
       base::Code::kNotFound},
      {"a user of another organisation",
       id,
       "a",
       {approvaltest::kAnna, approvaltest::kOutsideUser},
       Person(approvaltest::kDecider),
       base::Code::kNotFound},
      {"a user that does not exist",
       id,
       "a",
       {approvaltest::kAnna, 999},
       Person(approvaltest::kDecider),
       base::Code::kNotFound},
      {"an approval of another organisation", id, "a", {approvaltest::kOutsideUser}, foreign, base::Code::kNotFound},
      {"no users", id, "a", {}, Person(approvaltest::kDecider), base::Code::kInvalid},
      {"a user twice",
       id,
       "a",
       {approvaltest::kAnna, approvaltest::kAnna},
       Person(approvaltest::kDecider),
       base::Code::kInvalid},
      {"two hundred users", id, "a", too_many, Person(approvaltest::kDecider), base::Code::kInvalid},
      {"no acting user", id, "a", {approvaltest::kAnna}, lib::auth::User{}, base::Code::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(client_->EditApprovalStep(c.approval, c.guid, c.users, c.actor), IsErrorCode(c.code));
    // The cases share one approval, and the snapshot is taken once before the loop, so a case that
    // did write rows would also fail the ones after it.
    EXPECT_EQ(RowsOf(id, "a"), before);
  }
  // The loop compares codes; this call pins the error text as well.
  EXPECT_THAT(client_->EditApprovalStep(id, "nope", {approvaltest::kAnna}, Person(approvaltest::kDecider)),
              IsError("NOT_FOUND"));
}

}  // namespace
