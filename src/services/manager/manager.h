// The resource tables: what a manager answers for "/Resources/", and what a client in the
// local mode answers from, loaded from a YAML file:
//
//   postgres:
//     main: {address: "127.0.0.1:5432", username: app, password: "...", database: app}
//   postgres_shard:
//     orders: [{address: ..., shard_id: 1}, {address: ..., shard_id: 2}]
//   redis:
//     cache: {master_name: mymaster, sentinel_addrs: ["10.0.0.1:26379"], db: 2}
//   free_shards: [3, 4]
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/record/record.h"
#include "services/manager/resource/resource.h"

namespace services::manager {

struct Resources {
  std::map<std::string, resource::PostgreSQL> Postgres;
  std::map<std::string, resource::PostgreSQLShards> PostgresShard;
  std::map<std::string, resource::Redis> Redis;
  std::vector<std::int64_t> FreeShards;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Resources;
    return record::Describe(
        TOLM_FIELD(Postgres).With("yaml", "postgres"), TOLM_FIELD(PostgresShard).With("yaml", "postgres_shard"),
        TOLM_FIELD(Redis).With("yaml", "redis"), TOLM_FIELD(FreeShards).With("yaml", "free_shards"));
  }
};

// Reads the tables from YAML text; a value of the wrong form is an error naming its key.
base::Result<Resources> ParseResources(std::string_view yaml);
// Reads the tables from a file; the error names the file.
base::Result<Resources> LoadResources(const std::string& path);

}  // namespace services::manager
