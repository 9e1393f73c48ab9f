#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "diverere/app.h"
#include "server/config.h"
#include "server/panic.h"
#include "server/watchdog.h"

namespace {

TEST(Config, ParsesSectionsAndDefaults) {
  auto c = server::ParseConfig(R"(
database: {address: "db:5433", username: u, password: "p@ss:w/rd", database: tolm}
general:
  url-id-key: k
  http-body-limit: 1024
redis: {passport: {host: 127.0.0.1, port: 6379}}
)");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->database.address, "db:5433");
  EXPECT_EQ(c->database.password, "p@ss:w/rd");
  EXPECT_EQ(c->General("url-id-key"), "k");
  EXPECT_EQ(c->General("xlsx-template-file", "/home/deploy/tmpl.xlsx"), "/home/deploy/tmpl.xlsx");
  EXPECT_EQ(c->ListenAddress(), ":8080");
  EXPECT_EQ(c->DiagnosticsAddress(), "127.0.0.1:8081");
  auto o = c->HttpOptions();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->body_limit, 1024u);
}

TEST(Config, Errors) {
  EXPECT_FALSE(server::ParseConfig("database: [unclosed"));
  EXPECT_FALSE(server::ParseConfig("- a\n- b\n"));
  auto missing = server::LoadConfig("/nonexistent/config.yml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /nonexistent/config.yml: No such file or directory");
  for (const char* bad : {"general: {http-body-limit: abc}", "general: {http-body-limit: 0}",
                          "general: {http-read-timeout: -5}"}) {
    auto c = server::ParseConfig(bad);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->HttpOptions()) << bad;
  }
}

TEST(PanicHandler, PlainPageOneNotificationOneLogLine) {
  int notified = 0;
  nlohmann::json data;
  router::Router r;
  r.Handle("GET", "/boom/", [](http::Response& w, const http::Request&, const router::Params&) {
    w.Header().Set("X-Partial", "1");
    w.Write("half");
    throw std::runtime_error("secret detail");
  });
  r.panic_handler = server::MakePanicHandler([&](int level, const std::string& info, const nlohmann::json& d) {
    ++notified;
    EXPECT_EQ(level, 1);
    EXPECT_EQ(info, "Internal server error");
    data = d;
  });
  http::Request req;
  req.method = "GET";
  req.path = req.target = "/boom/";
  http::Response w;
  testing::internal::CaptureStderr();
  r.ServeHTTP(w, req);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/html");
  EXPECT_EQ(w.Header().Get("X-Partial"), "");
  EXPECT_EQ(w.Body().find("secret detail"), std::string::npos);
  EXPECT_EQ(w.Body().find("half"), std::string::npos);
  EXPECT_EQ(notified, 1);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0], "secret detail");
  EXPECT_NE(log.find("PANIC: secret detail \n"), std::string::npos);
}

// Scripted samples: the first never reports, a jump of 3 reports once and then
// the watchdog pauses before sampling again.
TEST(Watchdog, ReportsJumpsOfThreeAfterTheFirstSample) {
  std::vector<std::uint64_t> counts = {5, 6, 9, 9, 20, 21};
  std::atomic<std::size_t> next{0};
  std::vector<std::string> reports;
  server::Watchdog* self = nullptr;
  server::Watchdog w(
      [&] {
        std::size_t i = next++;
        if (i + 1 >= counts.size()) self->Stop();
        return std::pair<std::uint64_t, std::string>(counts[std::min(i, counts.size() - 1)], "stats");
      },
      [&](int level, const std::string& info, const nlohmann::json& d) {
        EXPECT_EQ(level, 1);
        EXPECT_EQ(d, nlohmann::json::array({"stats"}));
        reports.push_back(info + "@" + std::to_string(next.load()));
      },
      server::Watchdog::Timing{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                               std::chrono::milliseconds(1)});
  self = &w;
  w.Run();
  // 5 (first), 6, 9 → report then resample 9, 20 → report then resample 21.
  EXPECT_EQ(reports, (std::vector<std::string>{"Too many GC calls@3", "Too many GC calls@5"}));
}

TEST(Watchdog, FirstSampleWithZeroNeverReports) {
  int reports = 0;
  server::Watchdog* self = nullptr;
  int calls = 0;
  server::Watchdog w(
      [&] {
        if (++calls == 2) self->Stop();
        return std::pair<std::uint64_t, std::string>(calls == 1 ? 0 : 10, "");
      },
      [&](int, const std::string&, const nlohmann::json&) { ++reports; },
      server::Watchdog::Timing{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                               std::chrono::milliseconds(1)});
  self = &w;
  w.Run();
  EXPECT_EQ(reports, 0);
}

}  // namespace
