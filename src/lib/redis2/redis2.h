// The Redis client that services are handed: a bounded connection pool, a
// pinger that swaps in a fresh pool after a failed PING, and "NOT_FOUND" for a
// missing or empty value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/redis/redis.h"

namespace lib::redis2 {

struct Options {
  std::string Address;  // host:port
  long long Database = 0;
  std::string Password;
  std::size_t pool_size = 10;                 // connections at most
  std::chrono::milliseconds pool_wait{5000};  // wait for a free connection
  std::chrono::milliseconds ping_interval{1000};
  std::chrono::milliseconds io_timeout{5000};
};

// A bounded set of connections to one server. Commands on a closed pool fail.
class Pool {
 public:
  explicit Pool(Options options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  base::Result<redis::Reply> Do(const std::vector<std::string_view>& args);
  // Writes the command and gives the connection back without waiting for the answer, which
  // the connection's next user reads and drops.
  base::Result<> Send(const std::vector<std::string_view>& args);
  // Every command, then every reply, over one connection: one round trip for all.
  base::Result<std::vector<redis::Reply>> Pipeline(const std::vector<std::vector<std::string_view>>& commands);
  // Opens one connection now, so that a pool is known to reach its server.
  base::Result<> Warm();
  void Close();

 private:
  base::Result<std::unique_ptr<redis::Conn>> Take();
  void Give(std::unique_ptr<redis::Conn> conn);

  Options options_;
  redis::DialOptions dial_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<redis::Conn>> idle_;
  std::size_t open_ = 0;
  bool closed_ = false;
};

// The operations of a Redis connection, as services use them.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<std::pair<std::string, std::string>> BLPop(const std::vector<std::string>& keys,
                                                                  long long timeout_seconds) = 0;
  virtual void Close() = 0;
  virtual base::Result<long long> Del(const std::vector<std::string>& keys) = 0;
  virtual base::Result<std::string> Get(std::string_view key) = 0;
  virtual base::Result<> HDel(std::string_view key, const std::vector<std::string>& fields) = 0;
  virtual base::Result<std::string> HGet(std::string_view key, std::string_view field) = 0;
  virtual base::Result<std::map<std::string, std::string>> HGetAll(std::string_view key) = 0;
  virtual base::Result<bool> HSet(std::string_view key, std::string_view field, std::string_view value) = 0;
  virtual base::Result<long long> Publish(std::string_view channel, std::string_view message) = 0;
  virtual base::Result<long long> RPush(std::string_view key, const std::vector<std::string>& values) = 0;
  virtual base::Result<> Set(std::string_view key, std::string_view value) = 0;
  virtual base::Result<> SetEx(std::string_view key, std::string_view value, long long seconds) = 0;
  // SETEX written without waiting for the answer: a failure the server reports is not seen.
  virtual base::Result<> SetExNoWait(std::string_view key, std::string_view value, long long seconds) = 0;
  // Beyond the service operations: the message queues push on the left.
  virtual base::Result<long long> LPush(std::string_view key, std::string_view value) = 0;
  // EXPIRE of every key, in one round trip: a key that is gone stays gone.
  virtual base::Result<> ExpireEach(const std::vector<std::string>& keys, long long seconds) = 0;
};

class RedisClient final : public Client {
 public:
  // Connects a pool and starts the pinger; the error is the connection error.
  static base::Result<std::shared_ptr<RedisClient>> NewClient(Options options);
  // Like NewClient, but a client is returned even when the server cannot be
  // reached yet: its pinger connects as soon as the server answers.
  static std::shared_ptr<RedisClient> Open(Options options, base::Error* first_error = nullptr);
  ~RedisClient() override;

  base::Result<std::pair<std::string, std::string>> BLPop(const std::vector<std::string>& keys,
                                                          long long timeout_seconds) override;
  void Close() override;
  base::Result<long long> Del(const std::vector<std::string>& keys) override;
  base::Result<std::string> Get(std::string_view key) override;
  base::Result<> HDel(std::string_view key, const std::vector<std::string>& fields) override;
  base::Result<std::string> HGet(std::string_view key, std::string_view field) override;
  base::Result<std::map<std::string, std::string>> HGetAll(std::string_view key) override;
  base::Result<bool> HSet(std::string_view key, std::string_view field, std::string_view value) override;
  base::Result<long long> Publish(std::string_view channel, std::string_view message) override;
  base::Result<long long> RPush(std::string_view key, const std::vector<std::string>& values) override;
  base::Result<> Set(std::string_view key, std::string_view value) override;
  base::Result<> SetEx(std::string_view key, std::string_view value, long long seconds) override;
  base::Result<> SetExNoWait(std::string_view key, std::string_view value, long long seconds) override;
  base::Result<long long> LPush(std::string_view key, std::string_view value) override;
  base::Result<> ExpireEach(const std::vector<std::string>& keys, long long seconds) override;

  // How many times the pinger has swapped in a new pool.
  std::uint64_t Swaps() const;

 private:
  explicit RedisClient(Options options, std::shared_ptr<Pool> pool);
  std::shared_ptr<Pool> Current() const;
  base::Result<redis::Reply> Do(const std::vector<std::string_view>& args);
  void PingLoop(std::stop_token stop);

  Options options_;
  mutable std::mutex mu_;
  std::shared_ptr<Pool> dial_;
  std::uint64_t swaps_ = 0;
  std::mutex wait_mu_;
  std::condition_variable_any wait_cv_;
  std::jthread pinger_;
};

}  // namespace lib::redis2
