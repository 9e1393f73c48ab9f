/*
 * Sends Redis commands over a bounded pool of connections and replaces the whole pool when a PING
 * fails. A client call builds its arguments, fetches the current pool, borrows a connection for
 * the command and gives it back before the reply is interpreted. A background thread pings through
 * the same pool, swaps in a new one under mu_ and closes the old, which running calls keep alive
 * through their shared_ptr. Within a pool, open_ counts idle and borrowed connections together, so
 * every successful Take must be matched by one Give.
 */
#include "lib/redis2/redis2.h"

#include <fmt/format.h>

#include "platform/base/blocking.h"
#include "platform/logger/log.h"

namespace lib::redis2 {

namespace {

redis::DialOptions ToDial(const Options& o) {
  redis::DialOptions d;
  // The last colon separates the port: "db:6380" gives host "db" and port 6380. Without a colon
  // the port keeps the default of DialOptions.
  auto colon = o.Address.rfind(':');
  if (colon == std::string::npos) {
    d.host = o.Address;
  } else {
    d.host = o.Address.substr(0, colon);
    try {
      d.port = std::stoi(o.Address.substr(colon + 1));
    } catch (const std::exception&) {
      d.port = 0;  // the connect reports it
    }
  }
  d.password = o.Password;
  d.db = o.Database;
  d.io_timeout = o.io_timeout;
  return d;
}

// The result holds views only, so the strings behind head and tail must live until the command has
// been sent.
std::vector<std::string_view> Args(std::initializer_list<std::string_view> head,
                                   const std::vector<std::string>& tail = {}) {
  std::vector<std::string_view> out(head);
  for (const auto& t : tail) out.emplace_back(t);
  return out;
}

}  // namespace

// dial_ is built from options_, not from the moved-from parameter, so options_ must stay declared
// before dial_.
Pool::Pool(Options options) : options_(std::move(options)), dial_(ToDial(options_)) {}

Pool::~Pool() { Close(); }

void Pool::Close() {
  // Declared outside the locked block, so the connections are destroyed after mu_ is released.
  std::vector<std::unique_ptr<redis::Conn>> drop;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    drop.swap(idle_);
    // Borrowed connections stay counted until Give drops them: with 10 open and 7 idle, 3 remain.
    open_ -= drop.size();
  }
  cv_.notify_all();
}

// Prefers an idle connection and dials a new one only when none is left. It waits up to pool_wait
// for an idle connection, a free slot or the closing of the pool.
base::Result<std::unique_ptr<redis::Conn>> Pool::Take() {
  std::unique_lock lock(mu_);
  auto ready = [&] { return closed_ || !idle_.empty() || open_ < options_.pool_size; };
  if (!cv_.wait_for(lock, options_.pool_wait, ready))
    return base::Fail(base::Code::kUnavailable, "redis: connection pool timeout");
  if (closed_) return base::Fail(base::Code::kUnavailable, "redis: client is closed");
  while (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    if (!conn->Pending()) return conn;
    // The answer to a command sent without waiting is read first, outside the lock.
    lock.unlock();
    if (!conn->Drain()) conn.reset();
    // The pool may have changed while unlocked, so closed_ and idle_ are looked at again before
    // going on. A connection that failed to drain gives up its slot.
    lock.lock();
    if (conn) return conn;
    --open_;
    if (closed_) return base::Fail(base::Code::kUnavailable, "redis: client is closed");
  }
  // The slot is reserved before unlocking, so parallel callers cannot exceed pool_size while this
  // one dials; a failed dial returns the slot and wakes one waiter.
  ++open_;
  lock.unlock();
  auto conn = redis::Conn::Dial(dial_);
  if (!conn) {
    lock.lock();
    --open_;
    lock.unlock();
    cv_.notify_one();
    return std::unexpected(conn.error());
  }
  return std::move(*conn);
}

// Wakes a waiter in both cases, since a freed slot lets it dial just as an idle connection lets it
// proceed.
void Pool::Give(std::unique_ptr<redis::Conn> conn) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || conn->Broken()) {
      --open_;
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  cv_.notify_one();
}

base::Result<redis::Reply> Pool::Do(const std::vector<std::string_view>& args) {
  base::WillWait();
  auto conn = Take();
  if (!conn) return std::unexpected(conn.error());
  auto reply = (*conn)->Command(args);
  // Given back even when the command failed; Give discards the connection if it is broken.
  Give(std::move(*conn));
  return reply;
}

base::Result<> Pool::Send(const std::vector<std::string_view>& args) {
  auto conn = Take();
  if (!conn) return std::unexpected(conn.error());
  auto sent = (*conn)->Send(args);
  Give(std::move(*conn));
  return sent;
}

base::Result<std::vector<redis::Reply>> Pool::Pipeline(const std::vector<std::vector<std::string_view>>& commands) {
  base::WillWait();
  auto conn = Take();
  if (!conn) return std::unexpected(conn.error());
  auto replies = (*conn)->Pipeline(commands);
  Give(std::move(*conn));
  return replies;
}

// The connection stays idle in the pool, ready for the next command.
base::Result<> Pool::Warm() {
  auto conn = Take();
  if (!conn) return std::unexpected(conn.error());
  Give(std::move(*conn));
  return {};
}

RedisClient::RedisClient(Options options, std::shared_ptr<Pool> pool)
    : options_(std::move(options)), dial_(std::move(pool)) {
  // Started in the body, once every member the thread uses has been built.
  pinger_ = std::jthread([this](std::stop_token stop) { PingLoop(stop); });
}

// pinger_ is the last member, so it is destroyed and joined first, while the pool, mutexes and
// condition variable still exist. The destructor may therefore wait for a PING or a dial in
// progress.
RedisClient::~RedisClient() {
  pinger_.request_stop();
  wait_cv_.notify_all();
}

base::Result<std::shared_ptr<RedisClient>> RedisClient::NewClient(Options options) {
  auto pool = std::make_shared<Pool>(options);
  if (auto warm = pool->Warm(); !warm) return std::unexpected(warm.error());
  // The constructor is private, which rules out make_shared here.
  return std::shared_ptr<RedisClient>(new RedisClient(std::move(options), std::move(pool)));
}

// first_error is written only on failure, and the pool is kept either way.
std::shared_ptr<RedisClient> RedisClient::Open(Options options, base::Error* first_error) {
  auto pool = std::make_shared<Pool>(options);
  if (auto warm = pool->Warm(); !warm && first_error != nullptr) *first_error = warm.error();
  return std::shared_ptr<RedisClient>(new RedisClient(std::move(options), std::move(pool)));
}

// Returns a shared copy taken under the lock, so a swap cannot destroy the pool in the middle of a
// command.
std::shared_ptr<Pool> RedisClient::Current() const {
  std::lock_guard lock(mu_);
  return dial_;
}

std::uint64_t RedisClient::Swaps() const {
  std::lock_guard lock(mu_);
  return swaps_;
}

void RedisClient::PingLoop(std::stop_token stop) {
  // Remembers across rounds that the current pool has failed, so later rounds skip the PING and go
  // straight to connecting a new pool.
  bool failing = false;
  while (true) {
    {
      std::unique_lock lock(wait_mu_);
      // The predicate is constantly false, so only the interval's end or a stop request ends the
      // wait.
      wait_cv_.wait_for(lock, stop, options_.ping_interval, [] { return false; });
      if (stop.stop_requested()) return;
    }
    if (!failing) {
      // A PING that gets no connection within pool_wait counts as a failure too.
      auto pong = Current()->Do({"PING"});
      if (pong) continue;
      failing = true;
    }
    // The current pool may hold more connections to a server that went away:
    // replace it as a whole once a fresh one connects.
    auto fresh = std::make_shared<Pool>(options_);
    if (!fresh->Warm()) continue;
    std::shared_ptr<Pool> old;
    {
      std::lock_guard lock(mu_);
      old = std::exchange(dial_, std::move(fresh));
      ++swaps_;
    }
    // Commands already running on the old pool can finish, and Give then drops their connections;
    // callers still waiting for one fail.
    old->Close();
    failing = false;
  }
}

base::Result<redis::Reply> RedisClient::Do(const std::vector<std::string_view>& args) { return Current()->Do(args); }

// Only asks the pinger to stop; the join happens in the destructor.
void RedisClient::Close() {
  pinger_.request_stop();
  wait_cv_.notify_all();
  Current()->Close();
}

// Holds one pooled connection for as long as the server blocks. The pair is the key that had an
// element, then the element.
base::Result<std::pair<std::string, std::string>> RedisClient::BLPop(const std::vector<std::string>& keys,
                                                                     long long timeout_seconds) {
  // Kept in a named string because args stores only a view of it.
  std::string timeout = std::to_string(timeout_seconds);
  auto args = Args({"BLPOP"}, keys);
  args.emplace_back(timeout);
  auto r = Do(args);
  if (!r) return std::unexpected(r.error());
  // Nothing arrived within the time-out.
  if (r->kind != redis::Reply::Kind::kArray || r->elements.size() != 2)
    return base::Fail(base::Code::kNotFound, "redis: nil");
  return std::pair{r->elements[0].str, r->elements[1].str};
}

base::Result<long long> RedisClient::Del(const std::vector<std::string>& keys) {
  auto r = Do(Args({"DEL"}, keys));
  if (!r) return std::unexpected(r.error());
  return r->integer;
}

base::Result<std::string> RedisClient::Get(std::string_view key) {
  auto r = Do({"GET", key});
  if (!r) return std::unexpected(r.error());
  if (r->kind != redis::Reply::Kind::kString || r->str.empty())
    return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return std::move(r->str);
}

base::Result<> RedisClient::HDel(std::string_view key, const std::vector<std::string>& fields) {
  auto args = Args({"HDEL", key}, fields);
  auto r = Do(args);
  if (!r) return std::unexpected(r.error());
  return {};
}

base::Result<std::string> RedisClient::HGet(std::string_view key, std::string_view field) {
  auto r = Do({"HGET", key, field});
  if (!r) return std::unexpected(r.error());
  if (r->kind != redis::Reply::Kind::kString || r->str.empty())
    return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return std::move(r->str);
}

// The reply is a flat list of field, value, field, value. A missing key gives an empty map, not an
// error.
base::Result<std::map<std::string, std::string>> RedisClient::HGetAll(std::string_view key) {
  auto r = Do({"HGETALL", key});
  if (!r) return std::unexpected(r.error());
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i + 1 < r->elements.size(); i += 2) out[r->elements[i].str] = r->elements[i + 1].str;
  return out;
}

base::Result<bool> RedisClient::HSet(std::string_view key, std::string_view field, std::string_view value) {
  auto r = Do({"HSET", key, field, value});
  if (!r) return std::unexpected(r.error());
  // Redis answers 1 for a new field and 0 for an overwritten one, so false does not mean failure.
  return r->integer == 1;
}

base::Result<long long> RedisClient::Publish(std::string_view channel, std::string_view message) {
  auto r = Do({"PUBLISH", channel, message});
  if (!r) return std::unexpected(r.error());
  // A message that reached nobody is reported as an error, so a successful result is never 0.
  if (r->integer == 0) return base::Fail(base::Code::kUnavailable, "NO_SUBSCRIBERS");
  return r->integer;
}

base::Result<long long> RedisClient::RPush(std::string_view key, const std::vector<std::string>& values) {
  auto r = Do(Args({"RPUSH", key}, values));
  if (!r) return std::unexpected(r.error());
  return r->integer;
}

base::Result<> RedisClient::Set(std::string_view key, std::string_view value) {
  auto r = Do({"SET", key, value});
  if (!r) return std::unexpected(r.error());
  return {};
}

base::Result<> RedisClient::SetEx(std::string_view key, std::string_view value, long long seconds) {
  std::string s = std::to_string(seconds);
  // SETEX takes the seconds before the value, unlike the parameter order here.
  auto r = Do({"SETEX", key, s, value});
  if (!r) return std::unexpected(r.error());
  return {};
}

base::Result<> RedisClient::SetExNoWait(std::string_view key, std::string_view value, long long seconds) {
  std::string s = std::to_string(seconds);
  return Current()->Send({"SETEX", key, s, value});
}

// Only a failure of the pipeline as a whole is returned; the single replies are not examined. The
// commands hold views of keys and s, which both outlive the call.
base::Result<> RedisClient::ExpireEach(const std::vector<std::string>& keys, long long seconds) {
  if (keys.empty()) return {};
  const std::string s = std::to_string(seconds);
  std::vector<std::vector<std::string_view>> commands;
  commands.reserve(keys.size());
  for (const auto& k : keys) commands.push_back({"EXPIRE", k, s});
  auto replies = Current()->Pipeline(commands);
  if (!replies) return std::unexpected(replies.error());
  return {};
}

base::Result<long long> RedisClient::LPush(std::string_view key, std::string_view value) {
  auto r = Do({"LPUSH", key, value});
  if (!r) return std::unexpected(r.error());
  return r->integer;
}

}  // namespace lib::redis2
