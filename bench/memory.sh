#!/usr/bin/env bash
# Memory under hostile bodies: 40 visitors who are not signed in each post a 30 MiB form to
# the sign-in page of the release `tolm serve`, and at the same time 40 post 30 MiB to a
# route that takes files (bench/upload_server, the same framework and settings). For each
# server it prints the resident size idle, at the peak (VmHWM) and 60 seconds later, and
# checks the peak against the body budget plus 100 MiB and the settled size against the idle
# one plus 50 MiB.
# Usage: bench/memory.sh   (release build: cmake --preset release && cmake --build --preset release)
#   TOLM_BIN, UPLOAD_BIN, UPLOAD_PATH  the servers and the upload path (another build's, to compare)
#   SIGNIN_PATH (/login/)  another path of tolm: "/nowhere/" takes bodies up to the default limit
#   CLIENTS (40), BODY_MIB (30), SETTLE (60 seconds), BUDGET_MIB (256)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
tolm_bin=${TOLM_BIN:-build/release/tolm}
upload_bin=${UPLOAD_BIN:-build/release/bench/upload_server}
upload_path=${UPLOAD_PATH:-/upload/}
signin_path=${SIGNIN_PATH:-/login/}
clients=${CLIENTS:-40}
body_mib=${BODY_MIB:-30}
settle=${SETTLE:-60}
budget_mib=${BUDGET_MIB:-256}
for bin in "$tolm_bin" "$upload_bin"; do
  [[ -x $bin ]] || { echo "build the release preset first ($bin missing)" >&2; exit 1; }
done

state=$(mktemp -d "${TMPDIR:-/tmp}/tolm-memory.XXXXXX")
chmod 711 "$state"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The servers' logs stay for a look afterwards.
  mkdir -p build && cp -f "$state/tolm.log" build/memory-tolm.log 2>/dev/null || true
  cp -f "$state/upload.log" build/memory-upload.log 2>/dev/null || true
  wait 2>/dev/null || true
  scripts/services stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT INT TERM

TOLM_SERVICES_THROWAWAY=1 scripts/services start "$state" >/dev/null
eval "$(scripts/services env "$state")"
PGPASSWORD=$TOLM_PG_PASSWORD psql -X -q -h "$TOLM_PG_HOST" -p "$TOLM_PG_PORT" -U "$TOLM_PG_USER" -d postgres \
  -c 'CREATE DATABASE tolm_bench' >/dev/null
app_port=$(scripts/services free-port)
diag_port=$(scripts/services free-port)
upload_port=$(scripts/services free-port)
redis_entry() { # db, queue name (optional)
  printf '{host: "%s", port: %s, password: "", db: %s' "$TOLM_REDIS_HOST" "$TOLM_REDIS_PORT" "$1"
  [[ -n ${2:-} ]] && printf ', name: "%s"' "$2"
  printf '}'
}
cat >"$state/config.yml" <<EOF_CONFIG
database:
  address: "$TOLM_PG_HOST:$TOLM_PG_PORT"
  username: "$TOLM_PG_USER"
  password: "$TOLM_PG_PASSWORD"
  database: "tolm_bench"
general:
  url-id-key: "$(openssl rand -hex 32)"
  app-key: "$(openssl rand -hex 32)"
  cookie-hash-key: "$(openssl rand -hex 32)"
  listen-address: "127.0.0.1:$app_port"
  diagnostics-address: "127.0.0.1:$diag_port"
  allowed-file-types: "pdf,txt"
redis:
  passport: $(redis_entry 0)
  personal-settings: $(redis_entry 1)
redismq:
  business-events: $(redis_entry 2 business-events)
  commission-session-events: $(redis_entry 2 commission-session-events)
  sendmail: $(redis_entry 2 sendmail)
  critical-notify: $(redis_entry 2 critical-notify)
EOF_CONFIG
mkdir -p "$state/storage"
cp deploy/calendar.example.json "$state/calendar.json"
export CONFIG=$state/config.yml TEMPLATE=$ROOT/web/templates/ STORAGE_DIR=$state/storage \
  CALENDAR_CFG=$state/calendar.json
"$tolm_bin" migrate >/dev/null

"$tolm_bin" serve >"$state/tolm.log" 2>&1 & pids+=($!)
tolm_pid=$!
"$upload_bin" "127.0.0.1:$upload_port" >"$state/upload.log" 2>&1 & pids+=($!)
upload_pid=$!
for _ in $(seq 1 300); do
  curl -fsS -o /dev/null --max-time 2 "http://127.0.0.1:$app_port/metrics/" 2>/dev/null && break
  sleep 0.2
done
sleep 5
alive() { # pid, log
  kill -0 "$1" 2>/dev/null && return 0
  echo "memory.sh: a server ended; its log ends:" >&2
  tail -n 20 "$2" >&2
  exit 1
}
alive "$tolm_pid" "$state/tolm.log"
alive "$upload_pid" "$state/upload.log"

mib() { # pid, field of /proc/PID/status; "ended" when the process has
  awk -v k="$2" '$1 == k":" { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo ended
}
idle_tolm=$(mib "$tolm_pid" VmRSS)
idle_upload=$(mib "$upload_pid" VmRSS)

head -c $((body_mib << 20)) /dev/zero | tr '\0' 'a' >"$state/body"
sed -i '1s/^aa/x=/' "$state/body"
post() { # url, content type
  curl -s -o /dev/null -w '%{http_code}\n' --max-time 120 -H 'Expect:' -H "Content-Type: $2" \
    --data-binary @"$state/body" "$1" || true
}
for _ in $(seq 1 "$clients"); do
  post "http://127.0.0.1:$app_port$signin_path" application/x-www-form-urlencoded >>"$state/login.codes" &
  post "http://127.0.0.1:$upload_port$upload_path" application/octet-stream >>"$state/upload.codes" &
done
wait_for_posts() { while [[ $(cat "$state"/*.codes 2>/dev/null | wc -l) -lt $((2 * clients)) ]]; do sleep 0.2; done; }
wait_for_posts
alive "$tolm_pid" "$state/tolm.log"
alive "$upload_pid" "$state/upload.log"
peak_tolm=$(mib "$tolm_pid" VmHWM)
peak_upload=$(mib "$upload_pid" VmHWM)
sleep "$settle"
after_tolm=$(mib "$tolm_pid" VmRSS)
after_upload=$(mib "$upload_pid" VmRSS)

codes() { sort "$1" | uniq -c | awk '{ printf "%s%s×%s", sep, $2, $1; sep = " " }'; }
verdict() { # idle, peak, after
  local ok=pass
  [[ $2$3 =~ ^[0-9]+$ ]] || { echo "FAIL (the server ended; see build/memory-*.log)"; return; }
  (($2 <= budget_mib + 100)) || ok="FAIL (peak over budget + 100 MiB)"
  (($3 <= $1 + 50)) || ok="FAIL (not back within 50 MiB of idle)"
  echo "$ok"
}
printf '%-34s %8s %8s %14s  %s\n' "server (${clients} × ${body_mib} MiB)" idle peak "after ${settle} s" answers
printf '%-34s %5s MiB %5s MiB %10s MiB  %s  %s\n' "tolm $signin_path" "$idle_tolm" "$peak_tolm" "$after_tolm" \
  "$(codes "$state/login.codes")" "$(verdict "$idle_tolm" "$peak_tolm" "$after_tolm")"
printf '%-34s %5s MiB %5s MiB %10s MiB  %s  %s\n' "upload route $upload_path" "$idle_upload" "$peak_upload" \
  "$after_upload" "$(codes "$state/upload.codes")" "$(verdict "$idle_upload" "$peak_upload" "$after_upload")"
