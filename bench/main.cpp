// One program for every benchmark here; pick them with --benchmark_filter=<regex>.
// "--serve ADDR" runs the session server of auth_bench.cpp instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "auth_serve.h"

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--serve") return bench::auth_bench::Serve(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The services a benchmark started serve on their threads for ever; leave without unwinding
  // them, but with the report written out.
  std::cout.flush();
  std::fflush(nullptr);
  std::quick_exit(0);
}
