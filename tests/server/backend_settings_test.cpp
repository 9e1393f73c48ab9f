// The outside back end's and the integration bridge's time limits and answer caps from "general".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "server/config.h"
#include "services/integration/bridge/client.h"
#include "support/matchers.h"

namespace backend_settings_test {
namespace {

using testsupport::IsErrorCode;
using testsupport::IsOk;

// Limits are written as text and must be plain decimal numbers: "1e6" is refused, and so are zero
// and negative timeouts. The value 3600001 is one millisecond more than an hour.
TEST(BackendSettings, DefaultsAndRefusals) {
  struct Case {
    const char* yaml;
    std::optional<long> connect_ms;  // none: refused
    long timeout_ms;
    // In bytes; the default 16u << 20 is 16 MiB, or 16777216.
    std::size_t limit;
  } cases[] = {
      {"general: {url-id-key: k}", 5000, 30000, 16u << 20},
      {"general: {backend-connect-timeout: \"250\", backend-timeout: \"900\", backend-answer-limit: \"4096\"}", 250,
       900, 4096},
      {"general: {backend-timeout: \"0\"}", std::nullopt, 0, 0},
      {"general: {backend-timeout: \"-5\"}", std::nullopt, 0, 0},
      {"general: {backend-connect-timeout: \"3600001\"}", std::nullopt, 0, 0},
      {"general: {backend-answer-limit: \"1e6\"}", std::nullopt, 0, 0},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.yaml);
    // Parsing accepts even the bad values. They are refused only when BackendHttp turns the text
    // into options, so the result of ParseConfig must be good in every row.
    auto c = server::ParseConfig(cs.yaml);
    ASSERT_THAT(c, IsOk());
    auto o = c->BackendHttp();
    // A row without a connect time expects an error, and its other numbers are not looked at.
    if (!cs.connect_ms) {
      EXPECT_THAT(o, IsErrorCode(base::Code::kInternal));
      continue;
    }
    ASSERT_THAT(o, IsOk());
    EXPECT_EQ(o->connect_timeout, std::chrono::milliseconds(*cs.connect_ms));
    EXPECT_EQ(o->timeout, std::chrono::milliseconds(cs.timeout_ms));
    EXPECT_EQ(o->answer_limit, cs.limit);
  }
}

// The same pattern for the bridge: the config parses, and Bridge gives either complete options or
// an internal error.
TEST(BackendSettings, BridgeDefaultsAndRefusals) {
  struct Case {
    const char* yaml;
    std::optional<long> timeout_ms;  // none: refused
    std::size_t limit;
    const char* scheme;
    // Rows that leave out the last two members expect the default pool, 8 idle connections kept
    // for 30 seconds; only the row that sets them names other values.
    std::size_t idle = 8;
    long idle_ms = 30000;
  } cases[] = {
      {"general: {url-id-key: k}", 10000, 16u << 20, "https"},
      {"general: {bridge-timeout: \"2500\", bridge-answer-limit: \"65536\", storage-scheme: http}", 2500, 65536,
       "http"},
      {"general: {bridge-idle-connections: \"2\", bridge-idle-timeout: \"1500\"}", 10000, 16u << 20, "https", 2, 1500},
      {"general: {bridge-timeout: \"0\"}", std::nullopt, 0, ""},
      {"general: {bridge-timeout: \"3600001\"}", std::nullopt, 0, ""},
      {"general: {bridge-answer-limit: \"16M\"}", std::nullopt, 0, ""},
      {"general: {bridge-answer-limit: \"1073741825\"}", std::nullopt, 0, ""},
      {"general: {storage-scheme: ftp}", std::nullopt, 0, ""},
      {"general: {bridge-idle-connections: \"1001\"}", std::nullopt, 0, ""},
      {"general: {bridge-idle-connections: \"-1\"}", std::nullopt, 0, ""},
      {"general: {bridge-idle-timeout: \"3600001\"}", std::nullopt, 0, ""},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.yaml);
    auto c = server::ParseConfig(cs.yaml);
    ASSERT_THAT(c, IsOk());
    auto o = c->Bridge();
    // An empty timeout marks a refused row, whichever setting in it is the bad one.
    if (!cs.timeout_ms) {
      EXPECT_THAT(o, IsErrorCode(base::Code::kInternal));
      continue;
    }
    ASSERT_THAT(o, IsOk());
    EXPECT_EQ(o->timeout, std::chrono::milliseconds(*cs.timeout_ms));
    EXPECT_EQ(o->answer_limit, cs.limit);
    EXPECT_EQ(o->storage_scheme, cs.scheme);
    EXPECT_EQ(o->idle_connections, cs.idle);
    EXPECT_EQ(o->idle_timeout, std::chrono::milliseconds(cs.idle_ms));
  }
}

}  // namespace
}  // namespace backend_settings_test
