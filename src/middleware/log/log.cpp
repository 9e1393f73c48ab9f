#include "middleware/log/log.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/net/ip/ip.h"
#include "middleware/authentication/authentication.h"
#include "platform/logger/log.h"
#include "services/accesslogs/request.h"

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
  // A writer woken by the first record gathers what follows for a moment (see Take): only the
  // first of a batch, or a full one, wakes anyone.
  if (items_.size() == 1 || items_.size() % kTakenAtOnce == 0) ready_.notify_one();
}

std::vector<Log> Queue::Take(std::size_t most, std::chrono::milliseconds gather) {
  std::vector<Log> taken;
  most = std::max<std::size_t>(most, 1);
  std::unique_lock lock(mu_);
  while (true) {
    ready_.wait(lock, [this] { return !items_.empty() || closed_; });
    if (closed_) return taken;
    // The records that come meanwhile go in the same batch: one call and one wake-up of the
    // service for them all, rather than one each.
    if (gather.count() > 0 && items_.size() < most)
      ready_.wait_for(lock, gather, [&] { return items_.size() >= most || closed_; });
    if (closed_) return taken;
    if (!items_.empty()) break;  // another writer took them
  }
  const std::size_t n = std::min(items_.size(), most);
  taken.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    taken.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  if (waiting_ > 0) room_.notify_all();
  if (!items_.empty()) ready_.notify_one();  // the rest for another writer
  return taken;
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
  return [client = std::move(client)](std::span<const Log> records) {
    if (!client) return;
    std::vector<services::accesslogs::request::NewLog> visits;
    visits.reserve(records.size());
    for (const Log& l : records)
      visits.push_back({.OrganizationID = l.OrganizationID,
                        .UserID = l.UserID,
                        .UserIP = l.IP,
                        .UserAgent = l.UA,
                        .URL = l.RequestURI});
    client->Add(std::move(visits));
  };
}

Writer::Writer(Queue& queue, Sink sink)
    : queue_(queue), thread_([&queue, sink = std::move(sink)] {
        for (auto records = queue.Take(kTakenAtOnce, kGather); !records.empty();
             records = queue.Take(kTakenAtOnce, kGather))
          sink(records);
      }) {}

Writer::~Writer() {
  queue_.Close();
  // The jthread joins; a sink call in progress finishes first.
}

namespace {

// The address as logged: a decision link of a mail without its query, which holds the link's
// one-time token.
std::string WithoutSecrets(const http::Request& r) {
  for (std::string_view prefix : kQuerylessPrefixes)
    if (std::string_view(r.target).starts_with(prefix)) return r.path;
  return r.target;
}

}  // namespace

void Record(Queue& queue, const lib::net::ip::TrustedProxies& proxies, diverere::Context& c) {
  const http::Request& r = c.Request.HTTP;
  for (std::string_view prefix : kSkippedPrefixes)
    if (std::string_view(r.target).starts_with(prefix)) return;

  c.Next();

  // Read after the chain: a request a guard refused is logged, the sign-in itself is not.
  auto user = middleware::authentication::CurrentUser(c);
  if (!user || user->UserID == 0) return;
  // The browser's texts are log fields like any other: escaped and bounded.
  queue.Put(Log{.OrganizationID = user->OrganizationID,
                .UserID = user->UserID,
                .IP = logger::Field(lib::net::ip::Get(r, proxies)),
                .UA = logger::Field(r.header.Get("User-Agent")),
                .RequestURI = logger::Field(WithoutSecrets(r))});
}

AccessLog::AccessLog(Sink sink, lib::net::ip::TrustedProxies proxies, int writers) : proxies_(std::move(proxies)) {
  for (int i = 0; i < writers; ++i) writers_.push_back(std::make_unique<Writer>(queue_, sink));
}

AccessLog::~AccessLog() {
  // Closing first wakes every writer, so none waits for the others' joins.
  queue_.Close();
}

diverere::Handler AccessLog::Middleware(std::shared_ptr<AccessLog> log) {
  return [log = std::move(log)](diverere::Context& c) { Record(log->queue_, log->proxies_, c); };
}

}  // namespace middleware::log
