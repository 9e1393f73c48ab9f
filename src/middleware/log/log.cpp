#include "middleware/log/log.h"

#include <vector>

#include <atomic>
#include <utility>

#include "lib/net/ip/ip.h"
#include "middleware/authentication/authentication.h"

namespace middleware::log {

void Queue::Put(Log record) {
  std::unique_lock lock(mu_);
  if (items_.size() >= capacity_ && !closed_) {
    ++waiting_;
    room_.wait(lock, [this] { return items_.size() < capacity_ || closed_; });
    --waiting_;
  }
  if (closed_) return;
  items_.push_back(std::move(record));
  ready_.notify_one();
}

std::optional<Log> Queue::Take() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return !items_.empty() || closed_; });
  if (closed_) return std::nullopt;
  Log record = std::move(items_.front());
  items_.pop_front();
  room_.notify_one();
  return record;
}

void Queue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
  }
  room_.notify_all();
  ready_.notify_all();
}

std::size_t Queue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::size_t Queue::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

Sink ClientSink(std::shared_ptr<const services::accesslogs::Client> client) {
  return [client = std::move(client)](const Log& l) {
    if (client) client->Add(l.OrganizationID, l.UserID, l.IP, l.UA, l.RequestURI);
  };
}

Writer::Writer(Queue& queue, Sink sink)
    : queue_(queue), thread_([&queue, sink = std::move(sink)] {
        while (auto record = queue.Take()) sink(*record);
      }) {}

Writer::~Writer() {
  queue_.Close();
  // The jthread joins; a sink call in progress finishes first.
}

void Record(Queue& queue, diverere::Context& c) {
  const http::Request& r = c.Request.HTTP;
  for (std::string_view prefix : kSkippedPrefixes)
    if (std::string_view(r.target).starts_with(prefix)) return;

  c.Next();

  // Read after the chain: a request a guard refused is logged, the sign-in itself is not.
  auto user = authentication::CurrentUser(c);
  if (!user || user->UserID == 0) return;
  queue.Put(Log{.OrganizationID = user->OrganizationID,
                .UserID = user->UserID,
                .IP = ip::Get(r),
                .UA = r.header.Get("User-Agent"),
                .RequestURI = r.target});
}

namespace {

// The access-log service answers three calls at a time; three writers keep it busy, so the
// queue drains as fast as the service allows.
constexpr int kWriters = 3;

struct Package {
  Queue queue;
  std::vector<std::unique_ptr<Writer>> writers;
  explicit Package(const Sink& sink) {
    for (int i = 0; i < kWriters; ++i) writers.push_back(std::make_unique<Writer>(queue, sink));
  }
};

// Set once by Init and kept for the life of the process.
std::atomic<Package*> installed{nullptr};

}  // namespace

void Init(std::shared_ptr<const services::accesslogs::Client> client) {
  static std::once_flag once;
  std::call_once(once, [&] {
    static Package package(ClientSink(std::move(client)));
    installed.store(&package, std::memory_order_release);
  });
}

void Use(diverere::Context& c) {
  Package* p = installed.load(std::memory_order_acquire);
  if (p == nullptr) return;  // the chain goes on by itself
  Record(p->queue, c);
}

}  // namespace middleware::log
