#include "tools/standins/common/queue.h"

#include <algorithm>
#include <string>
#include <utility>

namespace standins {

base::Result<std::optional<std::string>> Queue::Take(std::chrono::seconds wait) const {
  // Producers push on the left, so the right end holds the oldest envelope.
  const std::string seconds = std::to_string(std::max<long long>(1, wait.count()));
  auto reply = redis_->Do({"BRPOP", key_, seconds});
  if (!reply) return std::unexpected(reply.error());
  if (reply->kind != redis::Reply::Kind::kArray || reply->elements.size() != 2) return std::optional<std::string>();
  return std::optional<std::string>(std::move(reply->elements[1].str));
}

}  // namespace standins
