// The local locator: the fixed loopback table plus "php-balancer" from the
// environment. Filled at start-up, read without locks afterwards.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/discovery/discovery.h"

namespace lib::discovery::locator {

class Locator final : public lib::discovery::Locator {
 public:
  // An empty locator.
  static std::unique_ptr<Locator> New();

  void Init() override;
  // Appends an address and gives the name a new counter; start-up only.
  void Add(std::string_view name, std::string_view address);
  // Replaces the name's addresses with one; for tests that serve on free ports.
  void Set(std::string_view name, std::string_view address);

  base::Result<std::span<const std::string>> Lookup(std::string_view name) const override;
  base::Result<WaitGroup*> WG(std::string_view name) const override;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> addresses_;
  // Counters replaced by Add stay alive: a caller may still hold one.
  std::vector<std::unique_ptr<WaitGroup>> all_wg_;
  std::map<std::string, WaitGroup*, std::less<>> wg_;
};

}  // namespace lib::discovery::locator

namespace lib::discovery {

// Start-up's locator: created and filled (Init) once.
std::unique_ptr<lib::discovery::locator::Locator> InitLocator();

}  // namespace lib::discovery
