/*
 * Stores business events as outbox rows and moves them to Redis lists from a background thread.
 * Enqueue inserts a row on the caller's connection; later DeliverOnce locks a batch of undelivered
 * rows, asks Redis which were pushed already, pushes the others and marks the whole batch, all
 * inside one database transaction. Run repeats that, pausing on cv_ when nothing is due or a
 * delivery failed. conn_mu_ guards the Redis connection and mu_ guards woken_.
 */
#include "components/integration/outbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/redis2/queue.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace components::integration {

// An event document_published_oos for contract 42 and request r1 gives
// "document_published_oos|contract|42|r1". The relay builds its Redis dedupe key from this text
// too.
std::string OutboxKey(const lib::business_events::Event& e, std::string_view request_id) {
  return fmt::format("{}|{}|{}|{}", e.BusinessEvent, e.Object, e.ObjectId, request_id);
}

base::Result<bool> Enqueue(db::Conn& conn, std::string_view queue, const lib::business_events::Event& e,
                           std::string_view request_id) {
  auto payload = record::Marshal(e);
  if (!payload) return std::unexpected(payload.error());
  auto done = conn.Exec(
      "INSERT INTO integration.outbox (event_key, queue, payload) VALUES ($1, $2, $3)"
      " ON CONFLICT (event_key) DO NOTHING",
      db::Args(OutboxKey(e, request_id), queue, *payload));
  // A conflict on event_key is no error: it affects 0 rows, and the caller gets false.
  if (!done) return std::unexpected(done.error());
  return done->Affected() == 1;
}

Relay::Relay(db::Pool pool, redis::DialOptions redis, RelayOptions options)
    : pool_(std::move(pool)), dial_(std::move(redis)), options_(options) {}

Relay::~Relay() { Stop(); }

// With the default options 1 failure waits 1000 ms, 2 wait 2000 ms, and 7 would reach 64000 ms and
// are cut to 60000 ms. Doubling ends at the cap, so a long row of failures cannot overflow.
std::chrono::milliseconds Relay::RetryDelay(const RelayOptions& options, std::uint64_t failures) {
  if (failures == 0) return std::chrono::milliseconds(0);
  auto delay = options.retry_first;
  for (std::uint64_t i = 1; i < failures && delay < options.retry_most; ++i) delay *= 2;
  return std::min(delay, options.retry_most);
}

// Call with conn_mu_ held. The pointer stays owned by conn_ and is valid until a broken connection
// is replaced here.
base::Result<redis::Conn*> Relay::Connection() {
  if (conn_ && !conn_->Broken()) return conn_.get();
  conn_.reset();
  auto dialed = redis::Conn::Dial(dial_);
  if (!dialed) return std::unexpected(dialed.error());
  conn_ = *std::move(dialed);
  return conn_.get();
}

base::Result<std::size_t> Relay::DeliverOnce() {
  std::lock_guard conn_lock(conn_mu_);
  return pool_.Transaction([&](db::Conn& db) -> base::Result<std::size_t> {
    auto rows = db.Exec(
        "SELECT id, event_key, queue, payload FROM integration.outbox WHERE delivered_at IS NULL ORDER BY id"
        " LIMIT $1 FOR UPDATE SKIP LOCKED",
        db::Args(options_.batch));
    if (!rows) return std::unexpected(rows.error());
    // Returning before Connection means an empty outbox needs no Redis.
    if (rows->Empty()) return std::size_t{0};
    auto conn = Connection();
    if (!conn) return std::unexpected(conn.error());
    redis::Conn& r = **conn;
    const std::string ttl = std::to_string(options_.dedupe_ttl.count());
    struct Event {
      std::string id;
      std::string list;
      std::string dedupe;
      std::string envelope;
    };
    std::vector<Event> events;
    // The commands below hold string views into events and ttl, so events must be filled
    // completely before the first view is taken and must not grow afterwards.
    events.reserve(rows->Size());
    std::vector<std::vector<std::string_view>> checks;
    checks.reserve(rows->Size());
    for (const db::Row& row : *rows) {
      Event e{.id = row.Text("id"), .list = lib::redis2::mq::Queue(row.Text("queue"), nullptr).Key()};
      e.dedupe = e.list + ":sent:" + row.Text("event_key");
      e.envelope = lib::redis2::mq::Envelope(row.Text("payload"));
      events.push_back(std::move(e));
    }
    for (const Event& e : events) checks.push_back({"EXISTS", e.dedupe});
    // Events a relay before this one pushed but did not live to mark have their key.
    auto seen = r.Pipeline(checks);
    if (!seen) return std::unexpected(seen.error());
    // The batch's new events and their keys in one MULTI: every push with its key, or none.
    std::vector<std::vector<std::string_view>> pushes = {{"MULTI"}};
    for (std::size_t i = 0; i < events.size(); ++i) {
      // An event whose key exists is not pushed again, but its id is still marked delivered below.
      if ((*seen)[i].integer != 0) continue;
      pushes.push_back({"SET", events[i].dedupe, "1", "EX", ttl});
      pushes.push_back({"LPUSH", events[i].list, events[i].envelope});
    }
    if (pushes.size() > 1) {
      pushes.push_back({"EXEC"});
      auto replies = r.Pipeline(pushes);
      if (!replies) return std::unexpected(replies.error());
      // EXEC answers with an array when the transaction ran. Any other reply fails the batch, and
      // its rows stay undelivered for the next attempt.
      if (replies->back().kind != redis::Reply::Kind::kArray)
        return base::Fail(base::Code::kUnavailable, "redis: EXEC aborted");
    }
    std::vector<std::string> done;
    done.reserve(events.size());
    for (Event& e : events) done.push_back(std::move(e.id));
    auto marked = db.Exec("UPDATE integration.outbox SET delivered_at = now() WHERE id = ANY($1::bigint[])",
                          db::Args("{" + fmt::format("{}", fmt::join(done, ",")) + "}"));
    if (!marked) return std::unexpected(marked.error());
    return done.size();
  });
}

void Relay::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// A delivery under way finishes first, because Run looks at the stop request between deliveries.
// After the join, Start may be called again.
void Relay::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  cv_.notify_all();
  thread_.join();
}

void Relay::Wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void Relay::Run(std::stop_token stop) {
  std::uint64_t failures = 0;
  while (!stop.stop_requested()) {
    auto delivered = DeliverOnce();
    std::chrono::milliseconds wait = options_.idle;
    if (!delivered) {
      ++failures;
      wait = RetryDelay(options_, failures);
      logger::Printf("integration outbox: delivery failed, next try in {} ms: {}", wait.count(),
                     delivered.error().Text());
    } else {
      failures = 0;
      // More rows may be waiting, so the loop pauses only after an empty batch.
      if (*delivered > 0) continue;
    }
    std::unique_lock lock(mu_);
    // A wake-up cuts an idle wait short, never a retry delay.
    cv_.wait_for(lock, stop, wait, [&] { return failures == 0 && woken_; });
    // A wake-up that arrives during a delivery leaves woken_ set, so the wait above returns at
    // once and the outbox is read again.
    woken_ = false;
  }
}

}  // namespace components::integration
