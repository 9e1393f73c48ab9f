// The access log: after a request has been answered, its signed-in user, client address,
// browser and address go on a bounded queue; writer threads drain the queue into the
// access-log service, so a page never waits for the service. A writer takes what has queued
// up while it was busy and sends it in one go, one call per record on one connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "diverere/context.h"
#include "lib/net/ip/ip.h"
#include "services/accesslogs/client.h"

namespace middleware::log {

// One logged request.
struct Log {
  std::uint64_t OrganizationID = 0;
  std::uint64_t UserID = 0;
  std::string IP;
  std::string UA;
  std::string RequestURI;  // path and query as the client sent them
};

// Addresses that are never logged: viewing a user's activity must not add to it, and the
// page scripts' calls would drown the pages. Plain byte prefixes of the raw address.
inline constexpr std::string_view kSkippedPrefixes[] = {"/configurator/users/activity", "/xhr"};
// Requests logged by their path alone: their query holds a token.
inline constexpr std::string_view kQuerylessPrefixes[] = {"/simple_approval/"};

// Records waiting for the writer.
inline constexpr std::size_t kQueueCapacity = 200;
// The most records a writer takes at once.
inline constexpr std::size_t kTakenAtOnce = 64;
// How long a writer that found records waits for more to send with them.
inline constexpr std::chrono::milliseconds kGather{2};

// A bounded first-in first-out queue for many writers and one reader. A full queue makes
// writers wait; that holds requests back rather than letting memory grow.
class Queue {
 public:
  explicit Queue(std::size_t capacity = kQueueCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Waits for room; after Close the record is dropped.
  void Put(Log record);
  // Waits for a record, then takes it and those after it, at most `most` (at least one), in
  // queue order; none once the queue is closed. With `gather`, waits that long after the
  // first record for more, unless `most` are there first.
  std::vector<Log> Take(std::size_t most = kTakenAtOnce, std::chrono::milliseconds gather = {});
  // Wakes every waiter; later records are dropped and queued ones are not handed out.
  void Close();

  std::size_t Size() const;
  // Writers waiting for room.
  std::size_t Waiting() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::deque<Log> items_;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

// Where the writer hands the records it took, in queue order; the outcome is not looked at.
using Sink = std::function<void(std::span<const Log>)>;

// Each record's five values to one Add of the access-log service, the records' calls on one
// connection.
Sink ClientSink(std::shared_ptr<const services::accesslogs::Client> client);

// The one thread that drains a queue into a sink, in queue order. Destruction closes the
// queue (records still in it are lost) and joins the thread.
class Writer {
 public:
  Writer(Queue& queue, Sink sink);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

 private:
  Queue& queue_;
  std::jthread thread_;
};

// The middleware over a queue: runs the rest of the chain, then queues a record of the
// request when a signed-in user made it, with the client address under the trusted proxies.
void Record(Queue& queue, const lib::net::ip::TrustedProxies& proxies, diverere::Context& c);

// The access-log service answers three calls at a time; three writers keep it busy, so the
// queue drains as fast as the service allows.
inline constexpr int kWriters = 3;

// The running access log: one queue and its writers, built at start-up before the web
// application serves. Destruction drops what is still queued and joins the writers.
class AccessLog {
 public:
  AccessLog(Sink sink, lib::net::ip::TrustedProxies proxies, int writers = kWriters);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // The global middleware (installed after the session middleware); it keeps the log alive.
  static diverere::Handler Middleware(std::shared_ptr<AccessLog> log);

 private:
  Queue queue_;
  lib::net::ip::TrustedProxies proxies_;
  std::vector<std::unique_ptr<Writer>> writers_;
};

}  // namespace middleware::log
