// The resources a resource manager hands out: PostgreSQL databases, sharded PostgreSQL
// databases and Redis servers. The JSON keys are also the keys of the local YAML tables.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace services::manager::resource {

// What the three records have in common: a fingerprint that changes when the resource
// does. Fingerprints hold passwords: they are compared, never logged.
template <class R>
concept Resource = std::copyable<R> && requires(const R& r) {
  { r.GetHash() } -> std::same_as<std::string>;
};

struct PostgreSQL {
  std::string Address;  // "host", "host:port" or "[v6]:port"
  std::string Username;
  std::string Password;
  std::string Database;
  std::int64_t ShardID = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PostgreSQL;
    return record::Describe(TOLM_FIELD(Address).Json("address"), TOLM_FIELD(Username).Json("username"),
                            TOLM_FIELD(Password).Json("password"), TOLM_FIELD(Database).Json("database"),
                            TOLM_FIELD(ShardID).Json("shard_id").OmitEmpty());
  }

  // Address, user name, password, database and shard number joined with "_".
  std::string GetHash() const;
  // A libpq keyword/value text with every value quoted, so any character may stand in a
  // password; TLS off, a one-second connect limit.
  std::string ConnectString() const;
};

// One PostgreSQL record per shard; travels as a JSON list.
struct PostgreSQLShards {
  std::vector<PostgreSQL> Shards;

  // The shards' fingerprints sorted as texts and joined with ":".
  std::string GetHash() const;
};

void JsonEncode(::json::Writer& w, const PostgreSQLShards& v);
base::Result<> JsonDecode(const nlohmann::json& j, PostgreSQLShards& v);

struct Redis {
  std::string Address;
  std::string MasterName;
  std::vector<std::string> SentinelAddrs;
  std::int64_t DB = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Redis;
    return record::Describe(TOLM_FIELD(Address).Json("address"), TOLM_FIELD(MasterName).Json("master_name"),
                            TOLM_FIELD(SentinelAddrs).Json("sentinel_addrs").NullEmpty(), TOLM_FIELD(DB).Json("db"));
  }

  // Address, master name and the sentinel addresses (sorted, joined with ",") joined with
  // "_"; the database number is left out.
  std::string GetHash() const;
  // Whether the record names a sentinel group: a master name and at least one sentinel.
  bool IsFailover() const;
};

// The body of a request to the manager.
struct RequestResource {
  std::string ResourceName;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RequestResource;
    return record::Describe(TOLM_FIELD(ResourceName).Json("r"));
  }
};

}  // namespace services::manager::resource
