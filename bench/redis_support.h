// The benchmarks' Redis: TOLM_BENCH_REDIS (host:port) and TOLM_BENCH_REDIS_PASSWORD when it asks.
#pragma once

#include "lib/redis2/redis2.h"

#include "support.h"

namespace bench {

inline lib::redis2::Options RedisOptions() {
  lib::redis2::Options o;
  o.Address = Env("TOLM_BENCH_REDIS");
  o.Password = Env("TOLM_BENCH_REDIS_PASSWORD", "");
  return o;
}

}  // namespace bench
