#!/usr/bin/env bash
# HTTP load: wrk against a trivial route of our server and, in the same run,
# against nginx serving a small static file on loopback (the practical ceiling), over kept-alive
# connections and then with a new connection per request ("Connection: close": accept, first
# read, answer, close). Both servers are pinned to the same two cores, wrk to the others.
# Usage: bench/load.sh [seconds]   (needs the release build: cmake --preset release && cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
# Other ports when another run holds these: LOAD_PORTS="28090 28091".
read -r ours_port nginx_port <<<"${LOAD_PORTS:-18090 18091}"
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
  server { listen 127.0.0.1:${nginx_port}; root $work; location / { } }
}
NGINX

taskset -c "$server_cpus" nginx -c "$work/nginx.conf" & pids+=($!)
IO_THREADS=2 taskset -c "$server_cpus" "$bin" 127.0.0.1:${ours_port} & pids+=($!)
sleep 1

run() {
  taskset -c "$wrk_cpus" wrk -t4 -c64 -d"${secs}s" "${@:2}" "$1" | awk '/Requests\/sec/ {print $2}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ours=$(run http://127.0.0.1:${ours_port}/hello/)
ceiling=$(run http://127.0.0.1:${nginx_port}/hello.txt)
ours_close=$(run http://127.0.0.1:${ours_port}/hello/ -H "Connection: close")
ceiling_close=$(run http://127.0.0.1:${nginx_port}/hello.txt -H "Connection: close")
echo "keep-alive  tolm framework: $ours req/s"
echo "keep-alive  nginx static:   $ceiling req/s"
echo "keep-alive  ratio:          $(ratio "$ours" "$ceiling")"
echo "new conn.   tolm framework: $ours_close req/s"
echo "new conn.   nginx static:   $ceiling_close req/s"
echo "new conn.   ratio:          $(ratio "$ours_close" "$ceiling_close")"
