// The outside consumers' end of a Redis list queue (see lib/redis2/queue.h for the producers').
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "lib/redis2/redis2.h"
#include "platform/base/error.h"

namespace standins {

// The queue's taker: the oldest envelope, waiting at most `wait` (whole seconds, at least 1)
// for one; none when the wait ended empty.
class Queue {
 public:
  Queue(std::shared_ptr<lib::redis2::Pool> redis, std::string key) : redis_(std::move(redis)), key_(std::move(key)) {}
  base::Result<std::optional<std::string>> Take(std::chrono::seconds wait) const;

 private:
  std::shared_ptr<lib::redis2::Pool> redis_;
  std::string key_;
};

}  // namespace standins
