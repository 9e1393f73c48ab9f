/*
 * Starts the counters service on loopback with a database pool and checks its answers over RPC, as
 * raw JSON and through the typed client. Each test calls Start first, because it registers the
 * calendar address, builds what the service depends on and fills rpc_, which the requests go
 * through. A scheduler passed to Start runs beside the service and is asked to stop when serving
 * ends.
 */
#include "services/counters/server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/rpc/client.h"
#include "services/counters/client.h"
#include "support/matchers.h"
#include "support/service.h"

namespace {

namespace counters = services::counters;

// An empty user leaves the whole user object out of the request, while a user of 0 still sends one
// with i set to 0, so both refusals can be tested.
nlohmann::json Params(std::optional<std::uint64_t> user, std::string_view counter) {
  nlohmann::json p = {{"Counter", counter}};
  if (user) p["user"] = {{"i", *user}, {"g", "login"}, {"o", 1}};
  return p;
}

// The service started as the launcher starts it, on a free loopback port.
class CountersTest : public testsupport::PgSuite {
 protected:
  void Start(counters::Scheduler scheduler = nullptr) {
    services_.Locator().Set("calendar", "127.0.0.1:1");
    calendar_ = std::make_shared<services::calendar::Client>(services_.Rpc("calendar"));
    // The queue factory returns a null pointer, so the firer has no queue behind it here.
    auto firer = lib::business_events::Firer::New([] { return std::shared_ptr<lib::redis2::mq::Queue>(); },
                                                  std::make_shared<lib::business_events::DelayedExecutor>());
    auto started = services_.Serve("counters", [this, firer, scheduler](lib::rpc::Listener& l) {
      counters::InitServer({Pool(), firer, calendar_}, scheduler, l, {});
    });
    ASSERT_TRUE(started) << started.error().Text();
    rpc_ = services_.Rpc("counters");
  }

  void TearDown() override { services_.Stop(); }

  base::Result<> Send(const nlohmann::json& params, nlohmann::json* answer) {
    return testsupport::CallJson(*rpc_, "counters.Counter", params, answer);
  }

  testsupport::Loopback services_;
  std::shared_ptr<services::calendar::Client> calendar_;
  std::shared_ptr<lib::rpc::client::Client> rpc_;
};

TEST_F(CountersTest, AnswersAFixedValueAndRefusesInvalidParams) {
  Start();
  nlohmann::json answer;
  ASSERT_TRUE(Send(Params(5, "x"), &answer));
  // nlohmann::json keeps object keys sorted, so the dumped text does not depend on the order the
  // server wrote them in.
  EXPECT_EQ(answer.dump(), R"({"Title":"","Value":10})");

  for (const auto& bad : {Params(std::nullopt, "x"), Params(0, "x"), Params(5, "")}) {
    auto refused = Send(bad, &answer);
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error().Text(), "Invalid params: request.RequestParams");
  }
}

TEST_F(CountersTest, TheClientAsksForACounter) {
  Start();
  const counters::Client client(rpc_);
  auto answer = client.Counter(5, "tasks");
  ASSERT_THAT(answer, testsupport::IsOk());
  EXPECT_EQ(answer->Title, "");
  EXPECT_EQ(answer->Value, 10);
  EXPECT_THAT(client.Counter(0, "tasks"),
              testsupport::IsErrorWith(base::Code::kInvalid, "Invalid params: request.RequestParams"));
  EXPECT_THAT(client.Counter(5, ""),
              testsupport::IsErrorWith(base::Code::kInvalid, "Invalid params: request.RequestParams"));
}

TEST_F(CountersTest, TheSchedulerRunsBesideTheServiceWithItsHandles) {
  std::promise<bool> started;
  std::promise<void> stopped;
  Start([&](counters::SchedulerHandles h, std::stop_token stop) {
    auto one = h.pool.Exec("SELECT 1 AS one");
    started.set_value(h.calendar != nullptr && one && (*one)[0].Text("one") == "1");
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is constantly false, so a stop request is what ends this wait; the overload
    // taking a stop_token belongs to condition_variable_any.
    cv.wait(lock, stop, [] { return false; });
    stopped.set_value();
  });
  auto got = started.get_future();
  ASSERT_TRUE(got.get());

  nlohmann::json answer;
  ASSERT_TRUE(Send(Params(7, "tasks"), &answer));
  EXPECT_EQ(answer["Value"], 10);

  // When serving ends the scheduler is asked to stop.
  auto done = stopped.get_future();
  services_.Stop();
  // A zero wait just looks at the state, so the scheduler must have set stopped before Stop
  // returned.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
