/*
 * Checks how business events are encoded and how they reach a Redis queue after a delay. A Firer
 * encodes the event at once and hands the push to a DelayedExecutor, so the caller doesn't wait;
 * the tests then read the Redis list directly. The Redis tests use uniquely named queues that the
 * fixture deletes afterwards, while the encoding and executor tests need no server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "lib/business_events/business_events.h"
#include "redis_support.h"
#include "support/matchers.h"

namespace {

using testsupport::IsOk;

using namespace std::chrono_literals;

// A user type with one renamed field and one excluded field: Id travels as "i" and Session must
// not appear in the output.
struct SomeUser {
  std::uint64_t Id = 0;
  std::string Session;
  template <class = void>
  static constexpr auto Fields() {
    using Self = SomeUser;
    return record::Describe(TOLM_FIELD(Id).Json("i"), TOLM_FIELD(Session).NoJson());
  }
};

TEST(Event, WireFormKeepsFieldNamesAndNulls) {
  lib::business_events::Event e{"demand", 12, "document_changed_state", std::nullopt, {}};
  EXPECT_EQ(
      record::MarshalString(e),
      R"({"Object":"demand","ObjectId":12,"BusinessEvent":"document_changed_state","EventData":null,"User":null})");
  e.EventData = std::map<std::string, nlohmann::json>{{"prevState", "draft"}, {"newState", "<sent>"}};
  e.SetUser(SomeUser{7, "never-sent"});
  EXPECT_EQ(record::MarshalString(e),
            R"({"Object":"demand","ObjectId":12,"BusinessEvent":"document_changed_state",)"
            R"("EventData":{"newState":"\u003csent\u003e","prevState":"draft"},"User":{"i":7}})");
}

// Holds one Redis client, one executor and the keys to clean up. gtest builds a new fixture object
// for each test, so none of this carries over.
class FirerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opts = redistest::SharedRedis();
    // Without a configured server the test is skipped if running without one is allowed, and fails
    // otherwise, so a missing setup can't pass unnoticed.
    if (!opts) {
      if (redistest::AllowNoDb()) GTEST_SKIP() << "no TOLM_TEST_REDIS_HOST/PORT";
      FAIL() << "TOLM_TEST_REDIS_HOST/PORT are not set";
    }
    auto c = lib::redis2::RedisClient::NewClient(*opts);
    ASSERT_THAT(c, IsOk());
    redis_ = *c;
  }
  lib::business_events::QueueGetter Getter(std::shared_ptr<lib::redis2::mq::Queue> q) {
    // The lambda captures the shared pointer by value, which keeps the queue alive as long as the
    // getter.
    return [q] { return q; };
  }
  std::shared_ptr<lib::redis2::mq::Queue> NewQueue(std::string_view prefix) {
    auto q = std::make_shared<lib::redis2::mq::Queue>(redistest::UniqueName(prefix), redis_);
    // Recording the key here is what lets TearDown remove the list.
    keys_.push_back(q->Key());
    return q;
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp skipped or failed, so redis_ may still be null. DEL
    // also needs at least one key.
    if (redis_ && !keys_.empty()) [[maybe_unused]]
      auto d = redis_->Del(keys_);
  }

  std::shared_ptr<lib::redis2::RedisClient> redis_;
  std::vector<std::string> keys_;
  std::shared_ptr<lib::business_events::DelayedExecutor> executor_ =
      std::make_shared<lib::business_events::DelayedExecutor>();
};

TEST_F(FirerTest, FireQueuesOneEnvelopeNoSoonerThanOneSecondLater) {
  auto q = NewQueue("business-events");
  // Firer::New prints a start line to stdout; it is captured so that its text can be compared.
  testing::internal::CaptureStdout();
  auto firer = lib::business_events::Firer::New(Getter(q), executor_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "starting firer " + q->Name() + "...\n");

  // Taken before Fire, so that the measured time can't come out shorter than the delay itself.
  auto fired = std::chrono::steady_clock::now();
  ASSERT_TRUE(firer.Fire(lib::business_events::Event{"contract", 5, "task_complete", std::nullopt, {}}));
  EXPECT_LT(std::chrono::steady_clock::now() - fired, 100ms) << "the caller waited";
  auto got = redis_->BLPop({q->Key()}, 3);
  auto arrived = std::chrono::steady_clock::now();
  ASSERT_THAT(got, IsOk());
  EXPECT_GE(arrived - fired, 1s);
  auto env = nlohmann::json::parse(got->second);
  // Payload is a string that holds encoded JSON, not a nested object, so it is compared as text.
  EXPECT_EQ(env["Payload"],
            R"({"Object":"contract","ObjectId":5,"BusinessEvent":"task_complete","EventData":null,"User":null})");
  // Redis removes a list once its last element is popped, so a result of 0 means nothing else was
  // queued.
  EXPECT_EQ(redis_->Del({q->Key()}).value(), 0) << "more than one envelope";
}

TEST_F(FirerTest, EventsKeepTheirOrderAndStayOnTheirOwnQueue) {
  auto main_q = NewQueue("business-events");
  auto commission_q = NewQueue("commission-session-events");
  testing::internal::CaptureStdout();
  auto main = lib::business_events::Firer::New(Getter(main_q), executor_, 50ms);
  auto commission = lib::business_events::Firer::New(Getter(commission_q), executor_, 50ms);
  testing::internal::GetCapturedStdout();
  for (std::uint64_t i = 1; i <= 20; ++i)
    ASSERT_TRUE(main.Fire(lib::business_events::Event{"demand", i, "e", std::nullopt, {}}));
  ASSERT_TRUE(commission.Fire(lib::business_events::Event{"procedure", 99, "session_start", std::nullopt, {}}));

  // Read the list as the outside readers do, oldest (rightmost) first.
  redis::DialOptions d;
  // Splits at the last colon, leaving the port after it.
  auto colon = redistest::SharedRedis()->Address.rfind(':');
  d.host = redistest::SharedRedis()->Address.substr(0, colon);
  d.port = std::stoi(redistest::SharedRedis()->Address.substr(colon + 1));
  d.password = redistest::SharedRedis()->Password;
  auto raw = redis::Conn::Dial(d);
  ASSERT_TRUE(raw);
  auto until = std::chrono::steady_clock::now() + 5s;
  // Waits up to 5 s for all 20 events. If they don't come, the size check below reports it.
  while ((*raw)->Command({"LLEN", main_q->Key()})->integer < 20 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  std::vector<std::uint64_t> ids;
  while (auto got = (*raw)->Command({"RPOP", main_q->Key()})) {
    // RPOP on an empty list answers nil rather than a string, which ends the loop.
    if (got->kind != redis::Reply::Kind::kString) break;
    // Two parses are needed: one for the envelope, one for the text inside Payload.
    ids.push_back(nlohmann::json::parse(nlohmann::json::parse(got->str)["Payload"].get<std::string>())["ObjectId"]);
  }
  ASSERT_EQ(ids.size(), 20u);
  // Popping from the right gives 1 first, so newer events were pushed on the left.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
  auto other = redis_->BLPop({commission_q->Key()}, 3);
  ASSERT_TRUE(other);
  EXPECT_NE(other->second.find("session_start"), std::string::npos);
  EXPECT_EQ(redis_->Del({main_q->Key(), commission_q->Key()}).value(), 0);
}

TEST_F(FirerTest, EncodingFailureIsReturnedAndNothingIsQueued) {
  auto q = NewQueue("business-events");
  testing::internal::CaptureStdout();
  auto firer = lib::business_events::Firer::New(Getter(q), executor_, 10ms);
  testing::internal::GetCapturedStdout();
  // NaN has no JSON representation, so encoding has to fail.
  lib::business_events::Event e{"demand", 1, "x", std::map<std::string, nlohmann::json>{{"v", std::nan("")}}, {}};
  testing::internal::CaptureStdout();
  auto r = firer.Fire(e);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  // The error is both returned to the caller and printed as one line.
  EXPECT_EQ(out, r.error().Text() + "\n");
  EXPECT_EQ(executor_->Pending(), 0u);
}

TEST(DelayedExecutor, BoundedAndOrderedByDueTime) {
  lib::business_events::DelayedExecutor ex(3);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  auto now = lib::business_events::DelayedExecutor::Clock::now();
  auto add = [&](int n) {
    std::lock_guard lock(mu);
    order.push_back(n);
    cv.notify_all();
  };
  ASSERT_TRUE(ex.Schedule(now + 60ms, [&] { add(3); }));
  ASSERT_TRUE(ex.Schedule(now + 20ms, [&] { add(1); }));
  // Same due time as the task above, so the order in which they were scheduled decides: 1, then 2.
  ASSERT_TRUE(ex.Schedule(now + 20ms, [&] { add(2); }));
  // The three pending tasks fill the limit of 3, so a fourth is refused even though it is due
  // first.
  EXPECT_FALSE(ex.Schedule(now, [&] { add(9); }));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
