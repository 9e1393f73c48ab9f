#include "services/auth/renewals.h"

#include <utility>
#include <vector>

namespace services::auth {

Renewals::Renewals(RedisGetter redis, long long seconds, std::chrono::milliseconds gather)
    : redis_(std::move(redis)), seconds_(seconds), gather_(gather), sender_([this] { Run(); }) {}

Renewals::~Renewals() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  sender_.join();
}

void Renewals::Add(const std::string& session_id) {
  std::unique_lock lock(mu_);
  if (waiting_.size() >= kMaxWaiting && !waiting_.contains(session_id)) {
    lock.unlock();
    return Renew({session_id});
  }
  const bool first = waiting_.empty();
  waiting_.insert(session_id);
  lock.unlock();
  if (first) cv_.notify_one();
}

void Renewals::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, with nothing left
    // A moment for the uses that come with this one, unless the service is stopping.
    if (!stopping_) cv_.wait_for(lock, gather_, [&] { return stopping_; });
    std::unordered_set<std::string> ids;
    ids.swap(waiting_);
    lock.unlock();
    Renew(ids);
    lock.lock();
  }
}

// A failed renewal only shortens a session: nothing is told.
void Renewals::Renew(const std::unordered_set<std::string>& ids) const {
  auto redis = redis_();
  if (!redis) return;
  (void)redis->ExpireEach(std::vector<std::string>(ids.begin(), ids.end()), seconds_);
}

}  // namespace services::auth
