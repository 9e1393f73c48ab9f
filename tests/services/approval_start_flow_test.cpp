// End to end over loopback: a route drawn through the designer service, started and decided
// through the runtime, with its events on the queue and its event-log entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/business_events/business_events.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "services/approval/init/init.h"
#include "services/approval_start_fixture.h"
#include "support/matchers.h"
#include "support/redis.h"

namespace {

using approvaltest::E;
using approvaltest::Person;
using approvaltest::S;
using nlohmann::json;
using testsupport::IsOk;
namespace ao = services::approval_object;

class ApprovalStartFlow : public approvaltest::ApprovalStartTest {
 protected:
  // The expectation is non-fatal, because a helper that returns a value cannot use ASSERT. A
  // failed call is therefore recorded under its method name and the answer is still returned to
  // the caller.
  json Designer(const std::string& method, const json& params) {
    json answer;
    EXPECT_THAT(testsupport::CallJson(*designer_, "approval." + method, params, &answer), IsOk()) << method;
    return answer;
  }
  // Empty until the test has served the approval service and assigned it, so Designer must not be
  // called before that.
  std::shared_ptr<lib::rpc::client::Client> designer_;
};

TEST_F(ApprovalStartFlow, TwoStagesDecidedInTurn) {
  auto options = testsupport::SharedRedis();
  if (!options) GTEST_SKIP() << testsupport::kNoRedisMessage;
  auto redis = lib::redis2::RedisClient::NewClient(*options);
  ASSERT_THAT(redis, IsOk());
  // The process id and a random number make the key unique, so runs that share one Redis do not
  // read each other's events.
  auto queue = std::make_shared<lib::redis2::mq::Queue>(
      "approval-start-events-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()), *redis);
  // One executor is shared by the firer, the runtime's handles and the test, which later polls its
  // Pending count to learn when the delayed events have gone out.
  auto executor = std::make_shared<lib::business_events::DelayedExecutor>();
  // The services are taken down and brought up again in order: the calendar first, then the new
  // firer, and the runtime last, so that it starts with this test's queue and executor.
  services_.Stop();
  ServeCalendar();
  firer_ = lib::business_events::Firer::New([queue] { return queue; }, executor, std::chrono::milliseconds(10));
  Start([&](ao::Handles& h) { h.executor = executor; });
  ASSERT_TRUE(
      services_.Serve("approval", [](lib::rpc::Listener& l) { services::approval::init::InitServer(Pool(), l, {}); }));
  designer_ = services_.Rpc("approval");

  const auto route = Designer("SaveRoute", {{"conditions",
                                             {{"id", 0},
                                              {"organization_id", "1"},
                                              {"name", "Два этапа"},
                                              {"active", "1"},
                                              {"demand_templates", json::array({"5"})}}}})["result"]["Id"]
                         .get<std::uint32_t>();
  // The stages have different deciders, 7 for a and 9 for b, so that the turn of the stages can be
  // tested separately from the right to decide.
  for (const auto& [stage, user] : std::vector<std::pair<std::string, std::uint64_t>>{{"a", 7}, {"b", 9}})
    Designer("SaveRouteStep", {{"decisions", json::array({"approval-next"})},
                               {"conditions",
                                {{"data",
                                  {{"id", G(stage)},
                                   {"routes_id", route},
                                   {"name", "Этап " + stage},
                                   {"deadline", 2},
                                   {"approval_entity_type", "ev_user"},
                                   {"approval_user", json::array({user})}}}}}});
  // The edges form one line, S to a to b to E. They are sent as a dumped string inside the
  // request, not as nested JSON.
  const json graph = json::array({
      {{"Out", {{"Guid", S}}}, {"In", {{"Guid", G("a")}}}, {"Type", "success"}},
      {{"Out", {{"Guid", G("a")}}}, {"In", {{"Guid", G("b")}}}, {"Type", "success"}},
      {{"Out", {{"Guid", G("b")}}}, {"In", {{"Guid", E}}}, {"Type", "success"}},
  });
  Designer("SaveConnections", {{"conditions", {{"id", route}, {"data", graph.dump()}}}});

  // The route was saved with template "5" as text, while the document carries the number 5. The
  // start succeeds only if the two are matched.
  auto p = StartParams("demand", 1000, std::to_string(route));
  p.Comment = "прошу согласовать";
  p.ObjectData = lib::procedure::ApprovalEntity{};
  p.ObjectData->TemplateId = 5;
  ASSERT_THAT(client_->Approve(p), IsOk());
  // The id is read while the approval still runs, so that the same approval can be asked for its
  // final state after the last decision.
  const auto id = Running("demand", 1000);
  // Person 9 is the right decider for b, but b is not open until a is decided, so the refusal
  // comes from the order of the stages.
  ASSERT_THAT(Decide("demand", 1000, G("b"), "approval-next", Person(9)), testsupport::IsError("FORBIDDEN"));
  ASSERT_THAT(Decide("demand", 1000, G("a"), "approval-next", Person(7)), IsOk());
  ASSERT_THAT(Decide("demand", 1000, G("b"), "approval-next", Person(9)), IsOk());
  EXPECT_EQ(Finished(id), "1");

  // The queue is last in, first out: let every event arrive, then read them all backwards.
  for (int i = 0; i < 200 && executor->Pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The poll above gives up after 200 rounds of 10 ms, about two seconds, so it cannot hang. This
  // pause comes on top of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> names;
  std::vector<std::string> comments;
  // Seven events are expected. The limit of 20 leaves room for surplus ones to show up in the
  // comparison below, and a pop that brings nothing within one second ends the loop.
  while (names.size() < 20) {
    auto got = (*redis)->BLPop({queue->Key()}, 1);
    if (!got) break;
    // The payload is itself JSON text inside the JSON message, hence the two parses.
    const auto event = json::parse(json::parse(got->second)["Payload"].get<std::string>());
    // Inserting at the front turns the order round: the event popped first is the newest and ends
    // up last.
    names.insert(names.begin(), event["BusinessEvent"].get<std::string>());
    comments.insert(comments.begin(), event["EventData"]["comment"].get<std::string>());
  }
  // This must be fatal, since front() on an empty vector is undefined.
  ASSERT_FALSE(comments.empty());
  EXPECT_EQ(comments.front(), "прошу согласовать");
  // Three pairs stand for the three moves, out of the start, out of a and out of b. The success
  // event for the whole document closes the list.
  EXPECT_THAT(names, testing::ElementsAre("approval_finished_step", "approval_new_step", "approval_finished_step",
                                          "approval_new_step", "approval_finished_step", "approval_new_step",
                                          "approval_finished_success_demand"));
  // The log shows the same three moves as three passed stages, between the entry for sending and
  // the entry for approval.
  EXPECT_EQ(Value("SELECT string_agg(E.comment, ' | ' ORDER BY E.log_id) FROM event_log.log_entries E"
                  " JOIN event_log.log_objects O USING (object_id) WHERE O.object_value = 1000"),
            "Документ отправлен на согласование | Пройден этап согласования | Пройден этап согласования |"
            " Пройден этап согласования | Документ утвержден");
  [[maybe_unused]] auto d = (*redis)->Del({queue->Key()});
}

}  // namespace
