#include "lib/discovery/resource/resource.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace lib::discovery::resource {

namespace {

template <class T>
T Scalar(const YAML::Node& node, const char* key, T fallback = T{}) {
  const YAML::Node v = node[key];
  if (!v || v.IsNull()) return fallback;
  return v.as<T>();
}

// A libpq value in single quotes with backslash and quote escaped.
std::string Quoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string PostgreSQL::ConnectString() const {
  std::string host = Address;
  std::string port;
  // "host:port", but not a bare IPv6 address.
  if (auto colon = Address.rfind(':'); colon != std::string::npos && Address.find(':') == colon) {
    host = Address.substr(0, colon);
    port = Address.substr(colon + 1);
  }
  std::string out = fmt::format("host={} user={} password={} dbname={} sslmode=disable connect_timeout=1", Quoted(host),
                                Quoted(Username), Quoted(Password), Quoted(Database));
  if (!port.empty()) out += " port=" + Quoted(port);
  return out;
}

base::Result<Config> ParseConfig(std::string_view yaml) {
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    Config c;
    if (!root.IsDefined() || root.IsNull()) return c;
    if (!root.IsMap()) return base::Fail("yaml: the configuration is not a map");
    for (const auto& it : root["redis"]) {
      const YAML::Node& e = it.second;
      c.Redis[it.first.as<std::string>()] = RedisEntry{Scalar<std::string>(e, "host"), Scalar<int>(e, "port"),
                                                       Scalar<std::string>(e, "password"), Scalar<long long>(e, "db")};
    }
    for (const auto& it : root["redismq"]) {
      const YAML::Node& e = it.second;
      c.RedisMQ[it.first.as<std::string>()] =
          RedisMQEntry{Scalar<std::string>(e, "host"), Scalar<int>(e, "port"), Scalar<std::string>(e, "password"),
                       Scalar<long long>(e, "db"), Scalar<std::string>(e, "name")};
    }
    for (const auto& it : root["postgres"]) {
      const YAML::Node& e = it.second;
      c.Postgres[it.first.as<std::string>()] = PostgreSQL{
          Scalar<std::string>(e, "address"), Scalar<std::string>(e, "username"), Scalar<std::string>(e, "password"),
          Scalar<std::string>(e, "database"), Scalar<std::int16_t>(e, "shard_id")};
    }
    for (const auto& it : root["general"]) c.General[it.first.as<std::string>()] = it.second.as<std::string>();
    return c;
  } catch (const YAML::Exception& e) {
    return base::Fail(e.what());
  }
}

base::Result<std::shared_ptr<Provider>> Provider::FromConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(fmt::format("open {}: no such file or directory", path));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(fmt::format("read {}: input/output error", path));
  auto config = ParseConfig(text.str());
  if (!config) return std::unexpected(config.error());
  return FromConfig(std::move(*config));
}

std::shared_ptr<Provider> Provider::FromConfig(lib::discovery::resource::Config config) {
  return std::shared_ptr<Provider>(new Provider(std::move(config)));
}

bool Provider::HasRedisMQ(std::string_view name) const { return config_.RedisMQ.contains(std::string(name)); }

Getter<lib::redis2::Client> Provider::Redis(std::string_view name) {
  std::string key(name);
  {
    std::lock_guard lock(mu_);
    if (!redis_.contains(key)) {
      RedisEntry e;
      if (auto it = config_.Redis.find(key); it != config_.Redis.end()) e = it->second;
      lib::redis2::Options o;
      o.Address = fmt::format("{}:{}", e.Host, e.Port);
      o.Database = e.DB;
      o.Password = e.Password;
      // A server that is down now is reached by the pinger later.
      redis_[key] = lib::redis2::RedisClient::Open(std::move(o));
    }
  }
  return [self = shared_from_this(), key]() -> std::shared_ptr<lib::discovery::resource::Redis> {
    std::lock_guard lock(self->mu_);
    return self->redis_.find(key)->second;
  };
}

Getter<lib::redis2::mq::Queue> Provider::RedisMQ(std::string_view name) {
  std::string key(name);
  {
    std::lock_guard lock(mu_);
    if (!redismq_.contains(key)) {
      RedisMQEntry e;
      if (auto it = config_.RedisMQ.find(key); it != config_.RedisMQ.end()) e = it->second;
      redismq_[key] = lib::redis2::mq::Queue::New(lib::redis2::mq::Options{e.Host, e.Port, e.Password, e.DB, e.Name});
    }
  }
  return [self = shared_from_this(), key]() -> std::shared_ptr<lib::redis2::mq::Queue> {
    std::lock_guard lock(self->mu_);
    return self->redismq_.find(key)->second;
  };
}

std::function<base::Result<db::Pool>()> Provider::Postgres(std::string_view name) {
  return [self = shared_from_this(), key = std::string(name)]() -> base::Result<db::Pool> {
    std::lock_guard lock(self->mu_);
    if (auto it = self->postgres_.find(key); it != self->postgres_.end()) return it->second;
    PostgreSQL e;
    if (auto it = self->config_.Postgres.find(key); it != self->config_.Postgres.end()) e = it->second;
    auto pool = db::Pool::Open(e.ConnectString());
    if (!pool) return std::unexpected(base::Error(pool.error().Text()));
    self->postgres_.emplace(key, *pool);
    return *pool;
  };
}

Getter<lib::discovery::resource::Listener> Provider::PostgresListener(
    std::string_view name, lib::discovery::resource::EventCallback callback) {
  std::string key(name);
  {
    std::lock_guard lock(mu_);
    if (!listeners_.contains(key)) {
      PostgreSQL e;
      if (auto it = config_.Postgres.find(key); it != config_.Postgres.end()) e = it->second;
      listeners_[key] = std::make_shared<lib::discovery::resource::Listener>(
          e.ConnectString(), std::chrono::seconds(1), std::chrono::seconds(5), std::move(callback));
    }
  }
  return [self = shared_from_this(), key]() -> std::shared_ptr<lib::discovery::resource::Listener> {
    std::lock_guard lock(self->mu_);
    return self->listeners_.find(key)->second;
  };
}

}  // namespace lib::discovery::resource
