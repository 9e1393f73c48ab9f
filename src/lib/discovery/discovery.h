// Where the services listen: the one port table that both the locator and
// the launcher read, the Locator interface and the per-service in-flight counter.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lib::discovery {

struct ServiceEntry {
  std::string_view name;  // locator name
  int port;
  std::string_view registered;  // the name the server registers its methods under; empty: no service
};

inline constexpr std::string_view kLoopbackHost = "127.0.0.1";

// In the locator's order; "php-balancer" (from PHP_BALANCER) comes before
// them and "bridge" is added by start-up.
inline constexpr std::array<ServiceEntry, 31> kServiceTable{{
    {"auth", 30000, "Auth"},
    {"passport", 30001, "Passport"},
    {"elements", 30002, "Elements"},
    {"users-classifiers", 30003, "Classifier"},
    {"access-logs", 30004, "AccessLogs"},
    {"users", 30005, "Users"},
    {"procedure-business-logs", 30006, ""},
    {"calendar", 30007, "calendar"},
    {"storage", 30008, "Storage"},
    {"approval", 30009, "approval"},
    {"approval-object", 30010, "approval-object"},
    {"configurator", 30011, "configurator"},
    {"counters", 30012, "counters"},
    {"front-registry", 30013, ""},
    {"personal-settings", 30014, "personal-settings"},
    {"personal-tasks", 30015, "personal-tasks"},
    {"organization-structure", 30016, "OrganizationStructure"},
    {"subdivisions", 30017, "Subdivisions"},
    {"password", 30018, "Password"},
    {"rights", 30019, "Rights"},
    {"docx-builder", 30020, "docx-builder"},
    {"currency", 30021, "Currency"},
    {"counteragent", 30022, "Counteragents"},
    {"integration", 30023, "Integration"},
    {"contract", 30024, "Contracts"},
    {"commission", 30025, "commission"},
    {"reports", 30026, "Reports"},
    {"references", 30027, "Refs"},
    {"specification", 30028, "specification"},
    {"demands", 30029, "Demands"},
    {"gogpz", 30030, "GoGpz"},
}};

// The table's entry for a locator name.
std::optional<ServiceEntry> FindService(std::string_view name);

// The name a service registers its methods under, read from the table while compiling (its
// one use initialises a constexpr member): an unknown locator name, or one without a service,
// does not compile.
constexpr std::string_view RegisteredName(std::string_view locator_name) {
  for (const auto& e : kServiceTable)
    if (e.name == locator_name && !e.registered.empty()) return e.registered;
  throw "no service of this locator name in discovery::kServiceTable";
}
// "127.0.0.1:<port>" for a name of the table.
std::string LoopbackAddress(int port);

// The calls to one service in flight in the whole process.
class WaitGroup {
 public:
  void Add(std::int64_t n) { idx_.fetch_add(n, std::memory_order_acq_rel); }
  void Done() { idx_.fetch_sub(1, std::memory_order_acq_rel); }
  std::int64_t Get() const { return idx_.load(std::memory_order_acquire); }
  // Sleeps, then sleeps again while the count is above zero.
  void Wait(std::chrono::milliseconds poll = std::chrono::milliseconds(500)) const;
  // Sleeps, then sleeps again while the count is above the limit.
  void WaitAtMost(std::int64_t limit, std::chrono::milliseconds poll = std::chrono::milliseconds(500)) const;

 private:
  std::atomic<std::int64_t> idx_{0};
};

class Locator {
 public:
  virtual ~Locator() = default;
  virtual void Init() = 0;
  // The service's addresses; "service: '%s' not found" for an unknown name.
  virtual base::Result<std::span<const std::string>> Lookup(std::string_view name) const = 0;
  // The service's counter; "waitGroup for service: '%s' not found" for an unknown name.
  virtual base::Result<WaitGroup*> WG(std::string_view name) const = 0;
};

}  // namespace lib::discovery
