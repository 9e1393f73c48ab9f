#include "services/manager/client/client.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace services::manager::client {

namespace {

// The manager reads a JSON body under this content type.
constexpr std::string_view kRequestType = "application/x-www-form-urlencoded";

template <class R>
const std::map<std::string, R>& Table(const manager::Resources& tables) {
  if constexpr (std::is_same_v<R, resource::PostgreSQL>)
    return tables.Postgres;
  else if constexpr (std::is_same_v<R, resource::PostgreSQLShards>)
    return tables.PostgresShard;
  else
    return tables.Redis;
}

}  // namespace

bool Notices::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return offered_ || closed_; });
  if (!offered_) return false;
  offered_ = false;
  cv_.notify_all();
  return true;
}

bool Notices::Post(std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  offered_ = true;
  cv_.notify_all();
  cv_.wait(lock, stop, [&] { return !offered_ || closed_; });
  if (!offered_) return true;
  offered_ = false;
  return false;
}

void Notices::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  offered_ = false;
  cv_.notify_all();
}

bool Notices::Closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

ManagerClient::ManagerClient(std::string manager_addr, Options options, std::optional<manager::Resources> local)
    : manager_addr_(std::move(manager_addr)), options_(options), local_(std::move(local)), http_(options.http) {}

base::Result<std::unique_ptr<ManagerClient>> ManagerClient::Remote(std::string manager_addr, Options options) {
  if (!manager_addr.starts_with("http://") && !manager_addr.starts_with("https://"))
    return base::Fail(base::Code::kInvalid,
                      fmt::format("manager address \"{}\": not an http(s) address", manager_addr));
  while (manager_addr.ends_with('/')) manager_addr.pop_back();
  return std::unique_ptr<ManagerClient>(new ManagerClient(std::move(manager_addr), options, std::nullopt));
}

base::Result<std::unique_ptr<ManagerClient>> ManagerClient::Local(const std::string& path, Options options,
                                                                  std::string manager_addr) {
  auto tables = manager::LoadResources(path);
  if (!tables) return std::unexpected(tables.error());
  while (manager_addr.ends_with('/')) manager_addr.pop_back();
  return std::unique_ptr<ManagerClient>(new ManagerClient(std::move(manager_addr), options, std::move(*tables)));
}

ManagerClient::~ManagerClient() {
  std::map<std::string, AnyWatcher, std::less<>> watchers;
  {
    std::lock_guard lock(mu_);
    watchers.swap(watchers_);
  }
  for (auto& [name, watcher] : watchers) std::visit([](auto& w) { w->Stop(); }, watcher);
}

template <class T>
base::Result<T> ManagerClient::Ask(std::string_view path, std::string_view resource_name, std::stop_token stop) const {
  if (manager_addr_.empty()) return base::Fail(base::Code::kUnavailable, "no resource manager address");
  const std::string body = record::MarshalString(resource::RequestResource{.ResourceName = std::string(resource_name)});
  auto answer = http_.Post(manager_addr_ + std::string(path), body, kRequestType, stop);
  if (!answer) return std::unexpected(answer.error());
  T out{};
  if (auto read = record::Unmarshal(*answer, out); !read)
    return base::Fail(base::Code::kUnavailable, fmt::format("POST {}{}: {}", manager_addr_, path, read.error().Text()));
  return out;
}

template <resource::Resource R>
base::Result<R> ManagerClient::Fetch(std::string_view path, const std::string& resource_name,
                                     std::stop_token stop) const {
  if (local_) {
    const auto& table = Table<R>(*local_);
    auto it = table.find(resource_name);
    if (it == table.end()) return base::Fail(base::Code::kNotFound, fmt::format("{} nf", resource_name));
    return it->second;
  }
  auto fetched = Ask<R>(path, resource_name, stop);
  if (!fetched) logger::Printf("resource manager: {}: {}", resource_name, fetched.error().Text());
  return fetched;
}

template <resource::Resource R>
Watched<R> ManagerClient::Get(std::string_view kind, std::string_view path, std::string_view resource_name) {
  const std::string watcher_name = std::string(kind) + std::string(resource_name);
  std::shared_ptr<Watcher<R>> watcher;
  {
    std::lock_guard lock(mu_);
    if (auto it = watchers_.find(watcher_name); it != watchers_.end()) {
      // The kind's prefix in the name fixes the record type.
      watcher = std::get<std::shared_ptr<Watcher<R>>>(it->second);
    } else {
      auto fetch = [this, path, name = std::string(resource_name)](std::stop_token stop) {
        return Fetch<R>(path, name, stop);
      };
      auto first = fetch({});
      if (!first) logger::Fatal(first.error().Text());
      watcher = std::make_shared<Watcher<R>>(std::move(*first), std::move(fetch), options_.poll_interval);
      watcher->Start();
      watchers_.emplace(watcher_name, watcher);
    }
  }
  return Watched<R>{watcher->Result(), [watcher] { return watcher->Notice(); }};
}

Watched<resource::Redis> ManagerClient::GetRedis(std::string_view resource_name) {
  return Get<resource::Redis>("Redis_", "/GetRedis/", resource_name);
}

Watched<resource::PostgreSQL> ManagerClient::GetPostgres(std::string_view resource_name) {
  return Get<resource::PostgreSQL>("PostgreSQL_", "/GetPostgres/", resource_name);
}

Watched<resource::PostgreSQLShards> ManagerClient::GetPostgreSQLShards(std::string_view resource_name) {
  return Get<resource::PostgreSQLShards>("PostgreSQLShards_", "/GetPostgreSQLShards/", resource_name);
}

base::Result<std::vector<std::int64_t>> ManagerClient::FreeShards() const {
  if (local_) return local_->FreeShards;
  return Ask<std::vector<std::int64_t>>("/FreeShards/", "", {});
}

base::Result<manager::Resources> ManagerClient::Resources() const {
  return Ask<manager::Resources>("/Resources/", "", {});
}

}  // namespace services::manager::client
