/*
 * Checks the limits and budgets for request bodies, the address of the currency feed, and the
 * watchdog that reports sudden memory growth. The settings tests pass YAML text through
 * ParseConfig and then ask for the finished options, which is where a bad value is refused. The
 * growth tests begin with the step counter alone and then run a whole watchdog over a scripted
 * list of memory figures. No test needs a database or a real memory reading.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http/body.h"
#include "server/config.h"
#include "services/currency/cbr.h"
#include "server/watchdog.h"
#include "support/matchers.h"

namespace {

using testsupport::IsError;
using testsupport::IsOk;

TEST(BodySettings, DefaultsAndValues) {
  auto defaults = server::ParseConfig("general: {url-id-key: k}");
  ASSERT_THAT(defaults, IsOk());
  auto o = defaults->HttpOptions();
  ASSERT_THAT(o, IsOk());
  // The defaults in plain sizes: 1 MiB for a body and 32 MiB for an upload, with shared budgets of
  // 256 MiB and 2 GiB.
  EXPECT_EQ(o->body_limit, 1u << 20);
  EXPECT_EQ(o->upload_limit, 32u << 20);
  ASSERT_NE(o->body_budget, nullptr);
  EXPECT_EQ(o->body_budget->Limit(), 256u << 20);
  ASSERT_NE(o->upload_budget, nullptr);
  EXPECT_EQ(o->upload_budget->Limit(), std::uint64_t{2} << 30);
  EXPECT_EQ(o->budget_wait, std::chrono::milliseconds(1000));
  EXPECT_EQ(o->upload_dir, "/tmp");

  // Each value differs from its default and from the others, so a key that is ignored or read into
  // the wrong field shows up.
  auto set = server::ParseConfig(R"(
general:
  http-body-limit: 2048
  http-upload-limit: 4096
  http-body-budget: 8192
  http-upload-budget: 16384
  http-body-wait: 250
  http-upload-dir: /var/tmp/tolm
)");
  ASSERT_THAT(set, IsOk());
  o = set->HttpOptions();
  ASSERT_THAT(o, IsOk());
  EXPECT_EQ(o->body_limit, 2048u);
  EXPECT_EQ(o->upload_limit, 4096u);
  EXPECT_EQ(o->body_budget->Limit(), 8192u);
  EXPECT_EQ(o->upload_budget->Limit(), 16384u);
  EXPECT_EQ(o->budget_wait, std::chrono::milliseconds(250));
  EXPECT_EQ(o->upload_dir, "/var/tmp/tolm");
}

TEST(BodySettings, RefusedValues) {
  struct Case {
    std::string yaml;
    std::string error;
  };
  // A limit may not exceed its budget, and defaults count too: an upload budget of 1024 set alone
  // is refused because the default upload limit of 32 MiB is larger.
  const std::vector<Case> cases = {
      {"general: {http-body-budget: 0}", "general:http-body-budget: must be above 0"},
      {"general: {http-upload-limit: 1e9}", "general:http-upload-limit: \"1e9\" is not a whole number"},
      {"general: {http-body-wait: -1}", "general:http-body-wait: \"-1\" is not a whole number"},
      {"general: {http-body-limit: 2048, http-body-budget: 1024}",
       "general:http-body-limit: larger than general:http-body-budget"},
      {"general: {http-upload-budget: 1024}", "general:http-upload-limit: larger than general:http-upload-budget"},
      {"general: {http-upload-dir: \"\"}", "general:http-upload-dir: must name a folder"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.yaml);
    auto c = server::ParseConfig(cs.yaml);
    // Parsing succeeds even for a bad value; the error, which names the key, comes only from
    // HttpOptions.
    ASSERT_THAT(c, IsOk());
    EXPECT_THAT(c->HttpOptions(), IsError(cs.error));
  }
}

// The example configuration leaves the feed address empty: that keeps the central bank's.
TEST(FeedSettings, EmptyAddressKeepsTheDefaultAndOtherSchemesAreRefused) {
  struct Case {
    const char* yaml;
    const char* url;  // nullptr: refused
  } cases[] = {
      {"general: {url-id-key: k}", "https://www.cbr.ru/scripts/XML_daily.asp"},
      {"general: {cbr-url: \"\"}", "https://www.cbr.ru/scripts/XML_daily.asp"},
      {"general: {cbr-url: \"http://127.0.0.1:9/x\"}", "http://127.0.0.1:9/x"},
      {"general: {cbr-url: \"file:///etc/passwd\"}", nullptr},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.yaml);
    auto c = server::ParseConfig(cs.yaml);
    ASSERT_THAT(c, IsOk());
    auto o = c->CbrImport();
    if (!cs.url) {
      EXPECT_THAT(o, IsError("general:cbr-url: must be an http or https address"));
      continue;
    }
    ASSERT_THAT(o, IsOk());
    EXPECT_EQ(o->url, cs.url);
  }
}

TEST(GrowthSteps, CountsRisesOnceAndAgainAfterAFall) {
  constexpr std::uint64_t kStep = 64ull << 20;
  struct Case {
    std::string name;
    std::vector<std::uint64_t> bytes;
    std::vector<std::uint64_t> counts;
  };
  // The count starts at 1, grows by one for each 64 MiB step risen and never goes down. In the
  // last case 3 steps give 4, the fall to 0 keeps 4, the rise to 2 steps adds 2 for 6, and the
  // fall to 1 step keeps 6.
  const std::vector<Case> cases = {
      {"steady", {10, 20, 30}, {1, 1, 1}},
      {"a spike that stays counts once", {10, 4 * kStep, 4 * kStep, 4 * kStep + 1}, {1, 5, 5, 5}},
      {"a fall adds nothing, a new rise counts", {3 * kStep, 0, 2 * kStep, kStep}, {4, 4, 6, 6}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    server::GrowthSteps steps;
    std::vector<std::uint64_t> counts;
    for (std::uint64_t b : cs.bytes) counts.push_back(steps.Sample(b));
    EXPECT_EQ(counts, cs.counts);
  }
}

// Runs the watchdog over a sampler whose allocated figure follows the list, with the budget
// holding `held` bytes of request bodies during the spike; returns the reports.
int ReportsOverSpike(std::uint64_t spike, std::uint64_t held) {
  constexpr std::uint64_t kIdle = 18ull << 20;
  const std::vector<std::uint64_t> allocated = {kIdle, kIdle, kIdle + spike, kIdle + spike, kIdle};
  // The budget is 1 TiB, far above what the tests hold, so TryTake is not refused for lack of
  // room.
  auto bodies = std::make_shared<http::BodyBudget>(1ull << 40);
  std::size_t next = 0;
  int reports = 0;
  // The sampler has to stop a watchdog that does not exist yet when the lambda is written, so it
  // goes through this pointer, which must be set before Run.
  server::Watchdog* self = nullptr;
  server::Watchdog w(
      server::OwnMemorySampler(
          [&] {
            const std::size_t i = next++;
            // The bodies are taken with the spike and given back after it.
            if (i == 2) {
              EXPECT_TRUE(bodies->TryTake(held));
            }
            if (i == 4) bodies->Give(held);
            // The fifth and last figure stops the run; without this Run would not return. Should
            // one more sample be taken after it, the min below repeats the last figure and keeps
            // the index in range.
            if (i + 1 >= allocated.size()) self->Stop();
            return allocated[std::min(i, allocated.size() - 1)];
          },
          bodies, [] { return std::string("stats"); }),
      [&](int, const std::string& info, const nlohmann::json&) {
        EXPECT_EQ(info, "Too many GC calls");
        ++reports;
      },
      server::Watchdog::Timing{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                               std::chrono::milliseconds(1)});
  self = &w;
  w.Run();
  return reports;
}

// 256 MiB of request bodies held under the budget is the server's doing, bounded and given
// back: not reported. The same growth of the application's own memory is.
TEST(OwnMemorySampler, RequestBodiesUnderTheBudgetAreNotTheApplicationsSpike) {
  constexpr std::uint64_t kSpike = 256ull << 20;
  EXPECT_EQ(ReportsOverSpike(kSpike, kSpike), 0);
  EXPECT_EQ(ReportsOverSpike(kSpike, 0), 1);
  // With 192 MiB of the 256 held as bodies, the application's own growth is 64 MiB, from 18 to 82
  // MiB. That is a single step, and it is not enough for a report.
  EXPECT_EQ(ReportsOverSpike(kSpike, kSpike - (64ull << 20)), 0);
}

}  // namespace
