#!/usr/bin/env bash
# The signed-in page against its bound: wrk (keep-alive, 64 connections) on "/guarded/" of
# `tolm_bench --serve`, and the latency of one lone "Auth.GetAuthUser" call (BM_GetAuthUser).
# The auth service answers three calls at once, so 3 / lone latency is the most the page can
# serve; the ratio is the page's req/s over that bound. Servers on cores 0-1, wrk on 2-3
# (PostgreSQL and Redis wherever they were started; pin them to 0-1 to measure the whole stack).
# Usage: bench/auth_load.sh [rounds] [seconds]   (release build; TOLM_BENCH_PG, TOLM_BENCH_REDIS
# and TOLM_BENCH_REDIS_PASSWORD as for tolm_bench)
#   AUTH_BENCH   the program (default build/release/bench/tolm_bench), another build's to compare
#   AUTH_PORT    the page's port (default 18092)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
secs=${2:-10}
bin=${AUTH_BENCH:-build/release/bench/tolm_bench}
port=${AUTH_PORT:-18092}
[[ -x $bin ]] || { echo "build the release preset first ($bin missing)" >&2; exit 1; }
if (( $(nproc) < 4 )); then echo "auth_load.sh needs at least 4 cores (servers on 0-1, wrk on 2-3)" >&2; exit 1; fi

work=$(mktemp -d /tmp/tolm-auth-load.XXXXXX)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

lone_us() {
  taskset -c 0,1 "$bin" --benchmark_filter='^BM_GetAuthUser/real_time$' --benchmark_min_time=2 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_GetAuthUser\/real_time"/ { t = $3; u = $5; gsub(/"/, "", u);
      if (u == "ns") t /= 1000; else if (u == "ms") t *= 1000; printf "%.0f", t }'
}

page_rps() {
  taskset -c 0,1 "$bin" --serve "127.0.0.1:$port" >"$work/serve.out" 2>"$work/serve.err" &
  pid=$!
  for _ in $(seq 100); do
    [[ -s $work/serve.out ]] && break
    kill -0 "$pid" 2>/dev/null || { echo "the server ended at start-up:" >&2; tail -n 5 "$work/serve.err" >&2; exit 1; }
    sleep 0.1
  done
  local cookies
  cookies=$(head -n 1 "$work/serve.out")
  sleep 0.5
  # A short warm-up, then the measured run.
  taskset -c 2,3 wrk -t2 -c64 -d2s -H "Cookie: $cookies" "http://127.0.0.1:$port/guarded/" >/dev/null
  taskset -c 2,3 wrk -t2 -c64 -d"${secs}s" -H "Cookie: $cookies" "http://127.0.0.1:$port/guarded/" >"$work/wrk.out"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  if grep -q "Non-2xx" "$work/wrk.out"; then echo "the page answered other than 200:" >&2; cat "$work/wrk.out" >&2; exit 1; fi
  awk '/Requests\/sec/ { printf "%.0f", $2 }' "$work/wrk.out"
}

printf '%-6s %10s %10s %10s %6s  %s\n' round "req/s" "lone us" "bound" ratio load
for r in $(seq "$rounds"); do
  us=$(lone_us)
  rps=$(page_rps)
  load=$(uptime | sed 's/.*load average: //')
  awk -v r="$r" -v rps="$rps" -v us="$us" -v load="$load" \
    'BEGIN { b = 3e6 / us; printf "%-6s %10d %10d %10d %6.2f  %s\n", r, rps, us, b, rps / b, load }'
done
