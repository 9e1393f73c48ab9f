# Sourced by the load scripts that reach the release `tolm serve` through nginx: a throwaway
# PostgreSQL, Redis and nginx in a state folder removed on exit, the application's config, the
# migrated and seeded database "tolm_load", the server started, a browser's sign-in.
# tolm's loopback services take the ports 30000-30030: not while scripts/test or scripts/run runs.
# With STACK_LOCK set to a lock file, stack_serve holds it from the server's start to the exit, so
# a long fill can run beside test runs that take the same lock.
#
#   stack_start NAME   the stack; NAME names the state folder and build/NAME-tolm.log; uploads
#                      are kept in $state/uploads
#   psql_as USER PASSWORD DB [psql args]
#   stack_serve        starts `tolm serve` (tolm_pid) and waits for it; base is nginx's address
#   stack_stop_serve   stops it and lets go of STACK_LOCK
#   stack_sign_in LOGIN PASSWORD   signs in through the form; sets cookies
#   scramble ID        an id as addresses carry it
#   mib KEY            a line of tolm's /proc status (VmRSS, VmHWM) in MiB

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
tolm_bin=${TOLM_BIN:-build/release/tolm}
[[ -x $tolm_bin ]] || { echo "build the release preset first ($tolm_bin missing)" >&2; exit 1; }
pids=()

stack_start() {
  local name=$1
  state=$(mktemp -d "${TMPDIR:-/tmp}/tolm-$name.XXXXXX")
  chmod 711 "$state"
  stack_log=build/$name-tolm.log
  trap stack_cleanup EXIT INT TERM
  app_port=$(scripts/services free-port)
  local diag_port
  diag_port=$(scripts/services free-port)
  mkdir -p "$state/storage" "$state/uploads"
  TOLM_SERVICES_THROWAWAY=1 TOLM_NGINX_UPSTREAM=127.0.0.1:$app_port TOLM_STORAGE_DIR=$state/storage \
    scripts/services start "$state" >/dev/null
  eval "$(scripts/services env "$state")"
  psql_as "$TOLM_PG_USER" "$TOLM_PG_PASSWORD" postgres -c "CREATE DATABASE tolm_load OWNER \"$TOLM_PG_APP_USER\"" \
    >/dev/null
  url_id_key=$(openssl rand -hex 32)
  (
    umask 077
    cat >"$state/config.yml" <<EOF_CONFIG
database:
  address: "$TOLM_PG_HOST:$TOLM_PG_PORT"
  username: "$TOLM_PG_APP_USER"
  password: "$TOLM_PG_APP_PASSWORD"
  database: "tolm_load"
general:
  url-id-key: "$url_id_key"
  app-key: "$(openssl rand -hex 32)"
  cookie-hash-key: "$(openssl rand -hex 32)"
  elements-salt: "load_salt"
  listen-address: "127.0.0.1:$app_port"
  diagnostics-address: "127.0.0.1:$diag_port"
  public-url: "http://localhost:$TOLM_WEB_PORT"
  allowed-file-types: "text/plain"
  link-secret: "$TOLM_LINK_SECRET"
  storage-server: "localhost:$TOLM_WEB_PORT"
  storage-scheme: "http"
  http-upload-dir: "$state/uploads"
redis:
  passport: $(redis_entry 3)
  personal-settings: $(redis_entry 4)
redismq:
  business-events: $(redis_entry 5 business-events)
  commission-session-events: $(redis_entry 5 commission-session-events)
  sendmail: $(redis_entry 5 sendmail)
  critical-notify: $(redis_entry 5 critical-notify)
EOF_CONFIG
  )
  cp deploy/calendar.example.json "$state/calendar.json"
  export CONFIG=$state/config.yml TEMPLATE=$ROOT/web/templates/ STORAGE_DIR=$state/storage \
    CALENDAR_CFG=$state/calendar.json
  "$tolm_bin" migrate >/dev/null
  TOLM_ADMIN_LOGIN=admin TOLM_ADMIN_PASSWORD=$(openssl rand -hex 12) "$tolm_bin" seed >/dev/null
}

stack_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  mkdir -p build && cp -f "$state/tolm.log" "$stack_log" 2>/dev/null || true
  wait 2>/dev/null || true
  scripts/services stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}

psql_as() {
  local user=$1 password=$2 db=$3
  shift 3
  PGPASSWORD=$password psql -X -q -At -v ON_ERROR_STOP=1 -h "$TOLM_PG_HOST" -p "$TOLM_PG_PORT" -U "$user" -d "$db" "$@"
}

redis_entry() { # db, queue name (optional)
  printf '{host: "%s", port: %s, password: "%s", db: %s' "$TOLM_REDIS_HOST" "$TOLM_REDIS_PORT" \
    "$TOLM_REDIS_PASSWORD" "$1"
  [[ -n ${2:-} ]] && printf ', name: "%s"' "$2"
  printf '}'
}

stack_serve() {
  if [[ -n ${STACK_LOCK:-} ]]; then
    exec {stack_lock_fd}>"$STACK_LOCK"
    flock "$stack_lock_fd"
  fi
  "$tolm_bin" serve >"$state/tolm.log" 2>&1 &
  tolm_pid=$!
  pids+=("$tolm_pid")
  for _ in $(seq 1 300); do
    curl -fsS -o /dev/null --max-time 2 "http://127.0.0.1:$app_port/metrics/" 2>/dev/null && break
    kill -0 "$tolm_pid" 2>/dev/null || { echo "tolm serve ended at start-up" >&2; tail -n 20 "$state/tolm.log" >&2; exit 1; }
    sleep 0.2
  done
  base=http://localhost:$TOLM_WEB_PORT
}

stack_stop_serve() {
  kill "$tolm_pid" 2>/dev/null || true
  wait "$tolm_pid" 2>/dev/null || true
  if [[ -n ${stack_lock_fd:-} ]]; then
    exec {stack_lock_fd}>&-
    stack_lock_fd=
  fi
}

# The form's salted input names come from the page, as a browser reads them.
stack_sign_in() {
  local login=$1 password=$2 page names login_input password_input code
  page=$(curl -fsS -c "$state/jar" -b "$state/jar" "$base/login/")
  names=$(printf '%s' "$page" | tr '\n' ' ' | grep -o '<input[^>]*>' | grep -E 'id="login-(name|password)"' |
    grep -o 'name="[^"]*"' | cut -d'"' -f2)
  login_input=$(sed -n 1p <<<"$names")
  password_input=$(sed -n 2p <<<"$names")
  [[ -n $login_input && -n $password_input ]] || { echo "no sign-in inputs on /login/" >&2; exit 1; }
  code=$(curl -sS -o /dev/null -w '%{http_code}' -c "$state/jar" -b "$state/jar" -D "$state/signin.head" \
    --data-urlencode "$login_input=$login" --data-urlencode "$password_input=$password" "$base/login/")
  [[ $code == 302 || $code == 303 ]] || { echo "sign-in answered $code" >&2; exit 1; }
  cookies=$(grep -i '^set-cookie:' "$state/signin.head" | sed -E 's/^[^:]*: *([^;]*).*/\1/' | tr -d '\r' |
    paste -sd ';' | sed 's/;/; /g')
  [[ -n $cookies ]] || { echo "no session cookie after sign-in" >&2; exit 1; }
}

# Ids in addresses: xored with url-id-key, URL base64 without padding.
scramble() {
  node -e 'const [id, key] = process.argv.slice(1);
    process.stdout.write(Buffer.from(Buffer.from(id).map((b, i) => b ^ key.charCodeAt(i % key.length))).toString("base64url"))' \
    "$1" "$url_id_key"
}

mib() { awk -v k="$1" '$1 == k":" { printf "%.0f", $2 / 1024 }' "/proc/$tolm_pid/status"; }
