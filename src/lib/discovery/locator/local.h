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

namespace discovery::local {

class Locator final : public discovery::Locator {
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

}  // namespace discovery::local

namespace discovery {

// Start-up's locator: created and filled (Init) once.
std::unique_ptr<local::Locator> InitLocator();

}  // namespace discovery
