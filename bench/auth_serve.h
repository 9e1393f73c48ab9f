// The web framework with the session middleware and the access log, for bench/load.sh-style
// runs against a real session: "tolm_bench --serve ADDR" (auth_bench.cpp).
#pragma once

#include <string>

namespace bench::auth_bench {

int Serve(const std::string& address);

}  // namespace bench::auth_bench
