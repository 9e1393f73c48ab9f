// A plan position through the whole chain: approved through "approval-object", then moved
// by the approval's business event through the plan client, the stand-in and "GoGpz".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "components/fsm_conditions/deps.h"
#include "lib/business_events/event.h"
#include "services/approval_object_fixture.h"
#include "services/gogpz/client.h"
#include "services/gogpz/server.h"
#include "services/gpz/client/client.h"
#include "support/backend_peer.h"
#include "support/matchers.h"
#include "tools/standins/backend/standin.h"

namespace backend_standin_flow_test {
namespace {

using approvaltest::E;
using approvaltest::S;
using testsupport::IsErrorCode;
using testsupport::IsOk;

// The SQL in SetUp and ApprovalState repeats this id as a literal, so the constant and those
// statements have to change together.
constexpr std::uint64_t kPosition = 4300;
constexpr std::uint64_t kMover = 4301;

class BackendFlowTest : public approvaltest::ApprovalObjectTest {
 protected:
  void SetUp() override {
    ApprovalObjectTest::SetUp();
    // A fatal assertion or a skip in the base only returns from the base's SetUp. Without this
    // check the seeding would go on over a fixture that is not ready.
    if (HasFatalFailure() || IsSkipped()) return;
    Sql("INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path)"
        " VALUES (4302, 4303, 'Отдел', '4302') ON CONFLICT DO NOTHING");
    Sql("INSERT INTO passport.users (user_id, organization_id, subdivision_id, user_login) VALUES"
        " (4301, 4303, 4302, 'flow4301') ON CONFLICT DO NOTHING");
    Sql("INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (4301, 4303, '{43}')"
        " ON CONFLICT DO NOTHING");
    // Role 43 may edit in state_initial but only view in state_planned. The two lists differ so
    // that the rights read after the move show which state they belong to.
    Sql(R"(INSERT INTO configurator.procedure_templates (id, template_name, organization_id, meta_info) VALUES
        (4304, 'Тип', 4303, '{"access_gpz": {"state_initial": ["43_gpz_edit"], "state_planned": ["43_gpz_view"]}}')
        ON CONFLICT DO NOTHING)");
    Sql("INSERT INTO gpz.gpz (id, organization_id, number, year, use_in_eis) VALUES (4305, 4303, 'ПЗ', 2026, false)"
        " ON CONFLICT DO NOTHING");
    Sql(R"(INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, pos_number, meta_info) VALUES
        (4300, 4305, 4303, 1, '{"state": "state_initial", "template_id": 4304, "gpz_number": "ПЗ",
                                "form_values": {}}') ON CONFLICT DO NOTHING)");
    // The rows above are written directly, so the rights are built here, once the role, the
    // template and the position all exist.
    Sql("SELECT gpz.rebuild_item_rights(4300, NULL, '')");

    auto guards =
        std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = Pool()});
    services::gogpz::Handles moves{.pool = Pool(), .guards = guards};
    ASSERT_TRUE(
        services_.Serve("gogpz", [moves](lib::rpc::Listener& l) { services::gogpz::InitServer(moves, l, {}); }));
    auto ids = *lib::crypto::url::Scrambler::New("backend-flow-test-key");
    standin_ = std::make_shared<standins::backend::Standin>(standins::backend::Handles{
        .pool = Pool(), .ids = ids, .gogpz = std::make_shared<const services::gogpz::Client>(services_.Rpc("gogpz"))});
    peer_.Answer([s = standin_](http::Response& w, const http::Request& r) { s->Serve(w, r); });
    gpz_ = std::make_unique<services::gpz::client::Client>(
        std::make_shared<const lib::backend::Transport>(peer_.Locator(), lib::backend::Family::kPlan, ""), ids);
  }

  // Returns the client's result untouched, so a case can tell a refused move (kConflict) from an
  // unknown event (kInvalid).
  base::Result<> Move(const std::string& alias) {
    lib::auth::User mover;
    mover.UserID = kMover;
    mover.OrganizationID = 4303;
    lib::business_events::Event e{.Object = "gpz_item", .ObjectId = kPosition, .BusinessEvent = alias};
    e.SetUser(mover);
    return gpz_->MoveObjectState(std::any(e), kPosition);
  }

  // The approval runtime hands the approval state over after the decision's commit.
  std::string ApprovalState() {
    // Polls up to 500 times, 10 ms apart, so about five seconds at least. On a timeout it returns
    // the last value read, and the caller's assertion then shows the state that was reached.
    std::string state;
    for (int i = 0; i < 500; ++i) {
      state = Value("SELECT current_approval_state FROM gpz.gpz_items WHERE id = 4300");
      if (state == "approved") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return state;
  }

  testsupport::BackendPeer peer_;
  std::shared_ptr<standins::backend::Standin> standin_;
  std::unique_ptr<services::gpz::client::Client> gpz_;
};

TEST_F(BackendFlowTest, ApprovedPositionIsMovedByTheApprovalsEvent) {
  // Not yet approved: the guard refuses and the position stays a draft.
  EXPECT_THAT(Move("approval_finished_success_gpz_item"), IsErrorCode(base::Code::kConflict));
  EXPECT_EQ(gpz_->GetObject(kPosition, kMover)->StateAlias, "state_initial");

  NewApproval("gpz", kPosition, {{S, "a"}, {"a", E}}, {"a"});
  ASSERT_THAT(Decide("gpz", kPosition, "a", "approval-next"), IsOk());
  // Waiting here matters: a move sent straight after the decision could still find the position
  // unapproved and be refused like the first one.
  ASSERT_EQ(ApprovalState(), "approved");

  // The same alias was refused above; what differs now is the position's approval state.
  ASSERT_THAT(Move("approval_finished_success_gpz_item"), IsOk());
  auto moved = gpz_->GetObject(kPosition, kMover);
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(moved->StateAlias, "state_planned");
  EXPECT_EQ(moved->ApprovalState, "approved");
  // The rights follow the new state.
  EXPECT_THAT(moved->Rights, ::testing::ElementsAre("gpz_view"));

  // The automatic move leaves only a draft; an event that names no move is refused.
  EXPECT_THAT(Move("approval_finished_success_gpz_item"), IsErrorCode(base::Code::kConflict));
  EXPECT_THAT(Move("no_such_event"), IsErrorCode(base::Code::kInvalid));
  // Neither refused move has changed the state reached before them.
  EXPECT_EQ(gpz_->GetObject(kPosition, kMover)->StateAlias, "state_planned");
}

}  // namespace
}  // namespace backend_standin_flow_test
