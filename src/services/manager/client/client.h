// The client of a resource manager: an outside HTTP service that tells where a service's
// PostgreSQL databases, sharded databases and Redis servers are, and announces changes.
// Each resource is fetched once and then watched: its watcher asks again at every poll and
// hands a notice to a listener that asked for one, so that the user can reconnect. The local
// mode answers from tables loaded from a YAML file instead.
//
//   auto client = ManagerClient::Remote("http://127.0.0.1:7000");
//   auto [db, notice] = (*client)->GetPostgres("main");
//   auto changes = notice();
//   if (changes->Wait(std::chrono::seconds(1))) reconnect((*client)->GetPostgres("main").resource);
//
// Destroying the client stops and joins every watcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/backend/http.h"
#include "platform/base/error.h"
#include "services/manager/client/watcher.h"
#include "services/manager/manager.h"
#include "services/manager/resource/resource.h"

namespace services::manager::client {

using HttpOptions = lib::backend::HttpOptions;
using HttpClient = lib::backend::HttpClient;

struct Options {
  std::chrono::milliseconds poll_interval{2000};
  HttpOptions http;
};

// Gives the notice channel of a resource's watcher; the first call asks for notices.
using NoticeFunc = std::function<std::shared_ptr<Notices>()>;

template <class R>
struct Watched {
  R resource;
  NoticeFunc notice;
};

class ManagerClient {
 public:
  // A client of the manager at manager_addr ("http://host:port", no closing "/").
  static base::Result<std::unique_ptr<ManagerClient>> Remote(std::string manager_addr, Options options = {});
  // A client that answers from the tables in the YAML file; Resources still asks the manager
  // at manager_addr, when one is given.
  static base::Result<std::unique_ptr<ManagerClient>> Local(const std::string& path, Options options = {},
                                                            std::string manager_addr = {});

  ~ManagerClient();
  ManagerClient(const ManagerClient&) = delete;
  ManagerClient& operator=(const ManagerClient&) = delete;

  // The resource and its notice function. The first request for a name fetches it and
  // starts its watcher; a first fetch that fails ends the process.
  Watched<resource::Redis> GetRedis(std::string_view resource_name);
  Watched<resource::PostgreSQL> GetPostgres(std::string_view resource_name);
  Watched<resource::PostgreSQLShards> GetPostgreSQLShards(std::string_view resource_name);

  base::Result<std::vector<std::int64_t>> FreeShards() const;
  // The manager's full tables, asked of the manager in either mode.
  base::Result<manager::Resources> Resources() const;

 private:
  ManagerClient(std::string manager_addr, Options options, std::optional<manager::Resources> local);

  template <resource::Resource R>
  Watched<R> Get(std::string_view kind, std::string_view path, std::string_view resource_name);
  template <resource::Resource R>
  base::Result<R> Fetch(std::string_view path, const std::string& resource_name, std::stop_token stop) const;
  template <class T>
  base::Result<T> Ask(std::string_view path, std::string_view resource_name, std::stop_token stop) const;

  using AnyWatcher =
      std::variant<std::shared_ptr<Watcher<resource::PostgreSQL>>, std::shared_ptr<Watcher<resource::PostgreSQLShards>>,
                   std::shared_ptr<Watcher<resource::Redis>>>;

  std::string manager_addr_;
  Options options_;
  std::optional<manager::Resources> local_;  // set in the local mode
  HttpClient http_;
  std::mutex mu_;
  std::map<std::string, AnyWatcher, std::less<>> watchers_;
};

}  // namespace services::manager::client
