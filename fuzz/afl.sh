#!/usr/bin/env bash
# Long fuzzing runs by hand with AFL++ (Debian package afl++: `TOLM_SETUP_FUZZ=1 scripts/setup`).
# Every area is compiled by g++ with -fsanitize-coverage=trace-pc, whose block calls
# fuzz/support/afl_coverage.cpp counts as edges in AFL++'s map (the package's GCC plugin does not
# load into Debian's GCC), with AddressSanitizer and UndefinedBehaviorSanitizer as in the test
# build; each target links AFL++'s runtime and its driver, which runs it in persistent mode.
#
#   fuzz/afl.sh build [TARGET...]     # build/fuzz-afl/<target>_fuzz, by default of every fuzz/<target>_fuzz.cpp
#   fuzz/afl.sh run TARGET SECONDS    # findings in build/fuzz-afl/out/TARGET/default/crashes/
#   fuzz/afl.sh stats TARGET          # inputs run, paths and edge coverage of the last run
#
# A finding replays with `build/fuzz-afl/TARGET_fuzz FILE` or, in the test build,
# `build/test/tolm_fuzz TARGET -runs=0 DIR`; it becomes a case of the ordinary tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${OUT:-$root/build/fuzz-afl}

case ${1:-} in
build)
  command -v afl-fuzz >/dev/null || { echo "afl.sh: afl++ is missing (TOLM_SETUP_FUZZ=1 scripts/setup)" >&2; exit 1; }
  # At -O1 GCC 12 warns of maybe-uninitialized members inside libstdc++'s <regex>; the test
  # build (-O0) keeps the warning as an error.
  cov="-fsanitize-coverage=trace-pc"
  CC=gcc CXX=g++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1 $cov -Wno-error=maybe-uninitialized" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1 $cov" -DCMAKE_UNITY_BUILD=ON \
    -DTOLM_SANITIZE=ON -DTOLM_TESTS=OFF -DTOLM_BENCH=OFF -DTOLM_FUZZ_ENGINE=afl >/dev/null
  # The instrumented objects are of no use to the shared compiler cache.
  shift
  if [[ $# -gt 0 ]]; then
    targets=$(printf '%s_fuzz ' "$@")
  else
    targets=$(cd "$root/fuzz" && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
  fi
  # shellcheck disable=SC2086
  CCACHE_DISABLE=1 cmake --build "$out" --target $targets
  ;;
run)
  target=${2:?target}
  seconds=${3:?seconds}
  mkdir -p "$out/out"
  # The sanitizers end the process on the first fault, which AFL++ counts as a crash.
  ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1 \
    AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 \
    afl-fuzz -i "$root/fuzz/corpus/$target" -o "$out/out/$target" -m none -t 2000 -V "$seconds" \
    -- "$out/${target}_fuzz"
  ;;
stats)
  target=${2:?target}
  grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|bitmap_cvg|edges_found|total_edges|saved_crashes|saved_hangs)' \
    "$out/out/$target/default/fuzzer_stats"
  ;;
*)
  sed -n '2,14p' "$0" >&2
  exit 2
  ;;
esac
