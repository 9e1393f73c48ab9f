/*
 * Checks the service locator's address table and the wait group's counting. InitLocator builds a
 * table of names to addresses, taking one of them from PHP_BALANCER, so each test sets or clears
 * that variable before calling it.
 */
#include <gtest/gtest.h>

#include "support/matchers.h"

#include <cstdlib>

#include "lib/discovery/locator/local.h"

namespace {

TEST(Locator, InitFillsTheTableAndAddComesLater) {
  ::unsetenv("PHP_BALANCER");
  auto l = lib::discovery::InitLocator();
  struct Case {
    std::string name;
    std::string address;
  };
  for (const auto& c : std::vector<Case>{{"auth", "127.0.0.1:30000"},
                                         {"users", "127.0.0.1:30005"},
                                         {"procedure-business-logs", "127.0.0.1:30006"},
                                         {"organization-structure", "127.0.0.1:30016"},
                                         {"gogpz", "127.0.0.1:30030"},
                                         {"php-balancer", ""}}) {
    // With the variable unset, php-balancer is still in the table, with one empty address, and so
    // differs from an unknown name, which is an error.
    auto a = l->Lookup(c.name);
    ASSERT_TRUE(a) << c.name;
    ASSERT_EQ(a->size(), 1u) << c.name;
    EXPECT_EQ((*a)[0], c.address) << c.name;
  }
  EXPECT_THAT(l->Lookup("bridge"), testsupport::IsError("service: 'bridge' not found"));
  EXPECT_THAT(l->WG("bridge"), testsupport::IsError("waitGroup for service: 'bridge' not found"));
  l->Add("bridge", "http://bridge.local");
  EXPECT_EQ((*l->Lookup("bridge"))[0], "http://bridge.local");
  // Two requests for the same service must give equal results.
  EXPECT_EQ(*l->WG("users"), *l->WG("users"));
}

TEST(Locator, BalancerAddressComesFromTheEnvironment) {
  ::setenv("PHP_BALANCER", "10.0.0.5:8000", 1);
  auto l = lib::discovery::InitLocator();
  ::unsetenv("PHP_BALANCER");
  // The variable is already cleared here, so the address was read while the locator was built.
  EXPECT_EQ((*l->Lookup("php-balancer"))[0], "10.0.0.5:8000");
}

TEST(WaitGroup, CountsAndWaits) {
  lib::discovery::WaitGroup wg;
  wg.Add(3);
  wg.Done();
  EXPECT_EQ(wg.Get(), 2);
  // A negative count is accepted: 3 - 1 - 2 = 0.
  wg.Add(-2);
  wg.Wait(std::chrono::milliseconds(1));  // sleeps once, then returns at zero
  EXPECT_EQ(wg.Get(), 0);
}

}  // namespace
