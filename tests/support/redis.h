// The shared test Redis named by TOLM_TEST_REDIS_HOST/PORT, which scripts/test starts; it asks
// for TOLM_TEST_REDIS_PASSWORD.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/redis2/redis2.h"

namespace testsupport {

// The server's options, or nullopt (then the test must skip or fail).
inline std::optional<lib::redis2::Options> SharedRedis() {
  const char* host = std::getenv("TOLM_TEST_REDIS_HOST");
  const char* port = std::getenv("TOLM_TEST_REDIS_PORT");
  if (host == nullptr || port == nullptr || *host == 0 || *port == 0) return std::nullopt;
  lib::redis2::Options o;
  o.Address = std::string(host) + ":" + port;
  if (const char* password = std::getenv("TOLM_TEST_REDIS_PASSWORD"); password != nullptr) o.Password = password;
  return o;
}

inline constexpr std::string_view kNoRedisMessage = "TOLM_TEST_REDIS_HOST/PORT are not set or Redis does not answer";

}  // namespace testsupport
