// The sessions that were used, renewed in Redis together: the first use wakes the sender, which
// waits a moment for more and renews them all in one round trip. EXPIRE renews the time alone,
// so a session ended or moved on meanwhile stays as it became.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "lib/redis2/redis2.h"

namespace services::auth {

// The service's Redis client, asked for at each use (it may be swapped or missing).
using RedisGetter = std::function<std::shared_ptr<lib::redis2::Client>()>;

class Renewals {
 public:
  static constexpr std::chrono::milliseconds kGather{2};
  // Sessions waiting at most; past it a use renews its own session at once.
  static constexpr std::size_t kMaxWaiting = 65536;

  Renewals(RedisGetter redis, long long seconds, std::chrono::milliseconds gather = kGather);
  // Renews what is waiting, then stops the sender.
  ~Renewals();
  Renewals(const Renewals&) = delete;
  Renewals& operator=(const Renewals&) = delete;

  void Add(const std::string& session_id);

 private:
  void Run();
  void Renew(const std::unordered_set<std::string>& ids) const;

  RedisGetter redis_;
  long long seconds_;
  std::chrono::milliseconds gather_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_set<std::string> waiting_;
  bool stopping_ = false;
  std::thread sender_;
};

}  // namespace services::auth
