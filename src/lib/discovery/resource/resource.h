// The resource provider: named Redis connections, Redis queues and PostgreSQL
// resources from the "redis", "redismq" and "postgres" sections of the
// configuration, each made on the first request for its name and cached.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/discovery/resource/pglistener.h"
#include "lib/redis2/queue.h"
#include "lib/redis2/redis2.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace lib::discovery::resource {

// The Redis client that services are handed.
using Redis = lib::redis2::Client;

struct RedisEntry {
  std::string Host;
  int Port = 0;
  std::string Password;
  long long DB = 0;
};

struct RedisMQEntry {
  std::string Host;
  int Port = 0;
  std::string Password;
  long long DB = 0;
  std::string Name;
};

struct PostgreSQL {
  std::string Address;
  std::string Username;
  std::string Password;
  std::string Database;
  std::int16_t ShardID = 0;  // read, not used

  // A libpq keyword/value text: every value is quoted, so passwords with
  // "@", ":", "/" or quotes need no care from whoever writes the file.
  std::string ConnectString() const;
};

struct Config {
  std::map<std::string, RedisEntry> Redis;
  std::map<std::string, RedisMQEntry> RedisMQ;
  std::map<std::string, PostgreSQL> Postgres;
  std::map<std::string, std::string> General;
};

// Reads the four sections; other keys are ignored. The error is the parser's text.
base::Result<Config> ParseConfig(std::string_view yaml);

template <class T>
using Getter = std::function<std::shared_ptr<T>()>;

class Provider : public std::enable_shared_from_this<Provider> {
 public:
  // Reads the file; the error is the read error's or the parser's text.
  static base::Result<std::shared_ptr<Provider>> FromConfigFile(const std::string& path);
  static std::shared_ptr<Provider> FromConfig(Config config);

  // A name absent from its section gives a resource built from empty values:
  // it fails when first used.
  Getter<lib::redis2::Client> Redis(std::string_view name);
  Getter<lib::redis2::mq::Queue> RedisMQ(std::string_view name);
  // The pool is opened on the first call that succeeds; until then each call
  // reports the opening error.
  std::function<base::Result<db::Pool>()> Postgres(std::string_view name);
  Getter<lib::discovery::resource::Listener> PostgresListener(std::string_view name,
                                                              lib::discovery::resource::EventCallback callback);

  bool HasRedisMQ(std::string_view name) const;
  const lib::discovery::resource::Config& Config() const { return config_; }

 private:
  explicit Provider(lib::discovery::resource::Config config) : config_(std::move(config)) {}

  lib::discovery::resource::Config config_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<lib::discovery::resource::Redis>, std::less<>> redis_;
  std::map<std::string, std::shared_ptr<lib::redis2::mq::Queue>, std::less<>> redismq_;
  std::map<std::string, std::shared_ptr<lib::discovery::resource::Listener>, std::less<>> listeners_;
  std::map<std::string, db::Pool, std::less<>> postgres_;
};

}  // namespace lib::discovery::resource
