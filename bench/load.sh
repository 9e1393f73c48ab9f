#!/usr/bin/env bash
# HTTP load: wrk against a trivial route of our server and, in the same run,
# against nginx serving a small static file on loopback (the practical ceiling).
# Both servers are pinned to the same two cores, wrk to two others.
# Usage: bench/load.sh [seconds]   (needs the release build: cmake --preset release && cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
cores=$(nproc)
if (( cores < 4 )); then echo "load.sh needs at least 4 cores (servers on 0-1, wrk on 2-3)" >&2; exit 1; fi
server_cpus=0,1
wrk_cpus=2-$(( cores > 5 ? 5 : cores - 1 ))
bin=${HELLO_SERVER:-build/release/bench/hello_server}
[[ -x $bin ]] || { echo "build the release preset first ($bin missing)" >&2; exit 1; }

work=$(mktemp -d /tmp/tolm-load.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT INT TERM

printf 'Hello, world!\n' > "$work/hello.txt"
cat > "$work/nginx.conf" <<NGINX
worker_processes 2;
worker_cpu_affinity 01 10;
pid $work/nginx.pid;
error_log $work/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work; uwsgi_temp_path $work; scgi_temp_path $work;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:18091; root $work; location / { } }
}
NGINX

taskset -c "$server_cpus" nginx -c "$work/nginx.conf" & pids+=($!)
IO_THREADS=2 taskset -c "$server_cpus" "$bin" 127.0.0.1:18090 & pids+=($!)
sleep 1

run() {
  taskset -c "$wrk_cpus" wrk -t4 -c64 -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'
}
ours=$(run http://127.0.0.1:18090/hello/)
ceiling=$(run http://127.0.0.1:18091/hello.txt)
ratio=$(awk -v a="$ours" -v b="$ceiling" 'BEGIN { printf "%.2f", a / b }')
echo "tolm framework: $ours req/s"
echo "nginx static:   $ceiling req/s"
echo "ratio:          $ratio"
