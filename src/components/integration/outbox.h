// Business events of the status polls go through an outbox: written in the transaction that
// applies an answer, so an event exists exactly when its answer was stored, and relayed to
// their Redis queue after commit. The relay pushes an event and its Redis dedupe key in one
// MULTI and marks it delivered afterwards: when it dies between the two, the key tells the
// next relay that the push happened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>

#include "lib/business_events/event.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/redis/redis.h"

namespace components::integration {

// The outbox key of an event: one per event, object, id and request id.
std::string OutboxKey(const lib::business_events::Event& e, std::string_view request_id);

// Inside the caller's transaction: whether the event is new (an event of the same key is
// never written twice).
base::Result<bool> Enqueue(db::Conn& conn, std::string_view queue, const lib::business_events::Event& e,
                           std::string_view request_id);

struct RelayOptions {
  std::size_t batch = 100;                      // events per transaction
  std::chrono::milliseconds retry_first{1000};  // after a Redis failure, doubling
  std::chrono::milliseconds retry_most{60000};  // up to this
  std::chrono::milliseconds idle{500};          // wait when nothing is due, unless woken
  std::chrono::seconds dedupe_ttl{7 * 24 * 3600};
};

class Relay {
 public:
  Relay(db::Pool pool, redis::DialOptions redis, RelayOptions options = {});
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Delivers one batch: how many events were handled; a Redis or database failure.
  base::Result<std::size_t> DeliverOnce();
  // Starts the thread that delivers until Stop, retrying after failures.
  void Start();
  void Stop();
  // Wakes the thread: new events were committed.
  void Wake();
  // The delay before the next attempt after `failures` failures in a row.
  static std::chrono::milliseconds RetryDelay(const RelayOptions& options, std::uint64_t failures);

 private:
  base::Result<redis::Conn*> Connection();
  void Run(std::stop_token stop);

  db::Pool pool_;
  redis::DialOptions dial_;
  RelayOptions options_;
  std::mutex conn_mu_;
  std::unique_ptr<redis::Conn> conn_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool woken_ = false;
  std::jthread thread_;
};

}  // namespace components::integration
