#include "lib/discovery/discovery.h"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

#include "lib/discovery/locator/local.h"

namespace lib::discovery {

std::optional<ServiceEntry> FindService(std::string_view name) {
  for (const auto& e : kServiceTable)
    if (e.name == name) return e;
  return std::nullopt;
}

std::string LoopbackAddress(int port) { return fmt::format("{}:{}", kLoopbackHost, port); }

void WaitGroup::Wait(std::chrono::milliseconds poll) const { WaitAtMost(0, poll); }

void WaitGroup::WaitAtMost(std::int64_t limit, std::chrono::milliseconds poll) const {
  do {
    std::this_thread::sleep_for(poll);
  } while (Get() > limit);
}

std::unique_ptr<lib::discovery::locator::Locator> InitLocator() {
  auto l = lib::discovery::locator::Locator::New();
  l->Init();
  return l;
}

namespace locator {

std::unique_ptr<Locator> Locator::New() { return std::make_unique<Locator>(); }

void Locator::Init() {
  const char* balancer = std::getenv("PHP_BALANCER");
  Add("php-balancer", balancer != nullptr ? balancer : "");
  for (const auto& e : kServiceTable) Add(e.name, LoopbackAddress(e.port));
}

void Locator::Add(std::string_view name, std::string_view address) {
  addresses_[std::string(name)].emplace_back(address);
  all_wg_.push_back(std::make_unique<WaitGroup>());
  wg_[std::string(name)] = all_wg_.back().get();
}

void Locator::Set(std::string_view name, std::string_view address) {
  addresses_[std::string(name)] = {std::string(address)};
  if (!wg_.contains(name)) {
    all_wg_.push_back(std::make_unique<WaitGroup>());
    wg_[std::string(name)] = all_wg_.back().get();
  }
}

base::Result<std::span<const std::string>> Locator::Lookup(std::string_view name) const {
  auto it = addresses_.find(name);
  if (it == addresses_.end()) return base::Fail(fmt::format("service: '{}' not found", name));
  return std::span<const std::string>(it->second);
}

base::Result<WaitGroup*> Locator::WG(std::string_view name) const {
  auto it = wg_.find(name);
  if (it == wg_.end()) return base::Fail(fmt::format("waitGroup for service: '{}' not found", name));
  return it->second;
}

}  // namespace locator

}  // namespace lib::discovery
