// What a service suite needs to fire business events and read them back: the catalogue of
// conditions, and a queue of its own on the shared Redis with the firer that puts on it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "components/event_lib/event_lib.h"
#include "components/fsm_conditions/conditions.h"
#include "components/fsm_conditions/deps.h"
#include "lib/business_events/business_events.h"
#include "lib/business_events/delayed.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "platform/db/db.h"
#include "support/matchers.h"
#include "support/redis.h"

namespace testsupport {

// Without a shared Redis only the catalogue is set; queue, executor and firer stay empty.
// The queue's key goes with the record.
struct EventsPipe {
  EventsPipe() = default;
  EventsPipe(const EventsPipe&) = delete;
  EventsPipe& operator=(const EventsPipe&) = delete;
  ~EventsPipe() {
    if (queue) [[maybe_unused]]
      auto d = redis->Del({queue->Key()});
  }

  // Binds every condition over the pool; call with ASSERT_NO_FATAL_FAILURE.
  void BindCatalogue(const db::Pool& pool) {
    catalogue = std::make_shared<components::event_lib::Conditions>();
    guards = std::make_shared<const components::fsm_conditions::Deps>(components::fsm_conditions::Deps{.pool = pool});
    ASSERT_THAT(components::fsm_conditions::BindAll(*catalogue, guards), IsOk());
  }

  // Opens "<name>-events-<pid>-<random>", so that parallel runs never share a queue; call with
  // ASSERT_NO_FATAL_FAILURE.
  void OpenQueue(std::string_view name) {
    auto options = SharedRedis();
    if (!options) return;
    auto client = lib::redis2::RedisClient::NewClient(*options);
    ASSERT_THAT(client, IsOk());
    redis = *client;
    queue = std::make_shared<lib::redis2::mq::Queue>(
        std::string(name) + "-events-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()),
        redis);
    executor = std::make_shared<lib::business_events::DelayedExecutor>();
    firer = lib::business_events::Firer::New([q = queue] { return q; }, executor, std::chrono::milliseconds(1));
  }

  // The business events fired so far, oldest first; they leave the queue.
  std::vector<nlohmann::json> Drain() {
    std::vector<nlohmann::json> out;
    if (!queue) return out;
    for (int i = 0; i < 200 && executor->Pending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (true) {
      auto got = redis->BLPop({queue->Key()}, 1);
      if (!got) break;
      out.insert(out.begin(), nlohmann::json::parse(nlohmann::json::parse(got->second)["Payload"].get<std::string>()));
    }
    return out;
  }

  std::shared_ptr<components::event_lib::Conditions> catalogue;
  std::shared_ptr<const components::fsm_conditions::Deps> guards;
  std::shared_ptr<lib::redis2::RedisClient> redis;
  std::shared_ptr<lib::redis2::mq::Queue> queue;
  std::shared_ptr<lib::business_events::DelayedExecutor> executor;
  std::optional<lib::business_events::Firer> firer;
};

}  // namespace testsupport
