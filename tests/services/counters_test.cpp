#include "services/counters/counters.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "support/pg.h"

namespace {

namespace counters = services::counters;

nlohmann::json Params(std::optional<std::uint64_t> user, std::string_view counter) {
  nlohmann::json p = {{"Counter", counter}};
  if (user) p["user"] = {{"i", *user}, {"g", "login"}, {"o", 1}};
  return p;
}

// The service started as the launcher starts it, on a free loopback port.
class CountersTest : public testsupport::PgSuite {
 protected:
  void Start() {
    auto l = rpc::TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().Text();
    listener_ = std::move(*l);
    locator_ = discovery::local::Locator::New();
    locator_->Init();
    locator_->Set("counters", listener_->Addr());
    locator_->Set("calendar", "127.0.0.1:1");
    calendar_ = std::make_shared<services::calendar::Client>(rpc::client::New("calendar", *locator_));
    auto firer = business_events::Firer::New([] { return std::shared_ptr<redismq::Queue>(); });
    serving_ = std::thread([this, firer] { counters::InitServer(Pool(), *listener_, firer, calendar_); });
    rpc_ = rpc::client::New("counters", *locator_);
  }

  void TearDown() override {
    if (listener_) listener_->Close();
    if (serving_.joinable()) serving_.join();
    counters::SetScheduler(nullptr);
  }

  base::Result<> Send(const nlohmann::json& params, nlohmann::json* answer) {
    rpc::client::ResultSink sink{answer, [](void* t, const nlohmann::json& r) -> base::Result<> {
                                   *static_cast<nlohmann::json*>(t) = r;
                                   return {};
                                 }};
    return rpc_->Call("counters.Counter", params.dump(), &sink);
  }

  std::unique_ptr<rpc::TcpListener> listener_;
  std::unique_ptr<discovery::local::Locator> locator_;
  std::shared_ptr<services::calendar::Client> calendar_;
  std::shared_ptr<rpc::client::Client> rpc_;
  std::thread serving_;
};

TEST_F(CountersTest, AnswersAFixedValueAndRefusesInvalidParams) {
  Start();
  nlohmann::json answer;
  ASSERT_TRUE(Send(Params(5, "x"), &answer));
  EXPECT_EQ(answer.dump(), R"({"Title":"","Value":10})");

  for (const auto& bad : {Params(std::nullopt, "x"), Params(0, "x"), Params(5, "")}) {
    auto refused = Send(bad, &answer);
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error().Text(), "Invalid params: request.RequestParams");
  }
}

TEST_F(CountersTest, TheSchedulerRunsBesideTheServiceWithItsHandles) {
  std::promise<bool> started;
  std::promise<void> stopped;
  counters::SetScheduler([&](counters::SchedulerHandles h, std::stop_token stop) {
    auto one = h.pool.Exec("SELECT 1 AS one");
    started.set_value(h.calendar != nullptr && one && (*one)[0].Text("one") == "1");
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    stopped.set_value();
  });
  Start();
  auto got = started.get_future();
  ASSERT_TRUE(got.get());

  nlohmann::json answer;
  ASSERT_TRUE(Send(Params(7, "tasks"), &answer));
  EXPECT_EQ(answer["Value"], 10);

  // When serving ends the scheduler is asked to stop.
  auto done = stopped.get_future();
  listener_->Close();
  serving_.join();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
