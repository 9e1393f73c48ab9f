#!/usr/bin/env bash
# The document-container pages as browsers reach them: wrk through nginx against the release
# `tolm serve`, signed in, on the grid of a contract with 200 containers ("p50", "p95", "p99"),
# then 20 uploads of 10 MiB each posted through nginx at once, with tolm's resident size before,
# at the peak (VmHWM) and after.
# Usage: bench/doc_containers_nginx.sh [seconds]   (release build: cmake --preset release &&
#   cmake --build --preset release)
#   CONNECTIONS (16), THREADS (4), UPLOADS (20), UPLOAD_MIB (10)
# tolm's loopback services take the ports 30000-30030: not while scripts/test or scripts/run runs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
secs=${1:-20}
connections=${CONNECTIONS:-16}
threads=${THREADS:-4}
uploads=${UPLOADS:-20}
upload_mib=${UPLOAD_MIB:-10}
tolm_bin=${TOLM_BIN:-build/release/tolm}
[[ -x $tolm_bin ]] || { echo "build the release preset first ($tolm_bin missing)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing; run scripts/setup" >&2; exit 1; }

state=$(mktemp -d "${TMPDIR:-/tmp}/tolm-dcload.XXXXXX")
chmod 711 "$state"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  mkdir -p build && cp -f "$state/tolm.log" build/doc-containers-nginx-tolm.log 2>/dev/null || true
  wait 2>/dev/null || true
  scripts/services stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT INT TERM

app_port=$(scripts/services free-port)
diag_port=$(scripts/services free-port)
mkdir -p "$state/storage"
TOLM_SERVICES_THROWAWAY=1 TOLM_NGINX_UPSTREAM=127.0.0.1:$app_port TOLM_STORAGE_DIR=$state/storage \
  scripts/services start "$state" >/dev/null
eval "$(scripts/services env "$state")"
psql_as() { # user, password, database, sql...
  local user=$1 password=$2 db=$3
  shift 3
  PGPASSWORD=$password psql -X -q -At -v ON_ERROR_STOP=1 -h "$TOLM_PG_HOST" -p "$TOLM_PG_PORT" -U "$user" -d "$db" "$@"
}
psql_as "$TOLM_PG_USER" "$TOLM_PG_PASSWORD" postgres -c "CREATE DATABASE tolm_load OWNER \"$TOLM_PG_APP_USER\"" >/dev/null
redis_entry() { # db, queue name (optional)
  printf '{host: "%s", port: %s, password: "%s", db: %s' "$TOLM_REDIS_HOST" "$TOLM_REDIS_PORT" \
    "$TOLM_REDIS_PASSWORD" "$1"
  [[ -n ${2:-} ]] && printf ', name: "%s"' "$2"
  printf '}'
}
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

# A user of the seeded organisation whose role may keep a contract's containers, and a contract
# with 200 containers of one type.
password=$(openssl rand -hex 12)
login=load-docs
contract=$(psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load \
  -v login="$login" -v password="$password" <<'SQL'
\set QUIET on
SELECT organization_id AS org FROM subdivisions.subdivisions WHERE is_head ORDER BY organization_id LIMIT 1 \gset
INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:org, 'Документы', '{4000,4001}')
  RETURNING role_id AS route_role \gset
INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname, user_lastname,
  user_roles, timezone_id) VALUES (:org, :org, :'login', 'load@example.org', 'Иван', 'Документов',
  ARRAY[:route_role::bigint], 3) RETURNING user_id AS uid \gset
SELECT auth.set_password(:uid, :'password', 0) \gset ignored_
INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:uid, :org, '{48001}');
INSERT INTO configurator.contract_templates (template_name, organization_id) VALUES ('Поставка', :org)
  RETURNING template_id AS type \gset
INSERT INTO contracts.contracts (template_id, organization_id, meta_info, current_rights) VALUES (:type, :org,
  '{"form_values": {"contract_number": {"v": "Д-1"}}}',
  jsonb_build_object(:uid::text, '["contract_documents_view", "contract_documents_edit",
    "contract_documents_publish", "contract_upload_files", "contract_download_files"]'::jsonb))
  RETURNING contracts_id AS contract \gset
INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)
  VALUES ('Акт', :org, 'contract', :type,
  '{"rights": ["48001.right_doc_container_edit", "48001.right_doc_container_files"]}') RETURNING id AS ctype \gset
SELECT count(document_containers.extend_document('contract', :contract, :ctype, :uid))
  FROM generate_series(1, 200) \gset ignored_
\set QUIET off
SELECT :contract;
SQL
)

"$tolm_bin" serve >"$state/tolm.log" 2>&1 & pids+=($!)
tolm_pid=$!
for i in $(seq 1 300); do
  curl -fsS -o /dev/null --max-time 2 "http://127.0.0.1:$app_port/metrics/" 2>/dev/null && break
  kill -0 "$tolm_pid" 2>/dev/null || { echo "tolm serve ended at start-up" >&2; tail -n 20 "$state/tolm.log" >&2; exit 1; }
  sleep 0.2
done
base=http://localhost:$TOLM_WEB_PORT

# Signs in through nginx as a browser does: the form's salted input names come from the page.
page=$(curl -fsS -c "$state/jar" -b "$state/jar" "$base/login/")
names=$(printf '%s' "$page" | tr '\n' ' ' | grep -o '<input[^>]*>' | grep -E 'id="login-(name|password)"' |
  grep -o 'name="[^"]*"' | cut -d'"' -f2)
login_input=$(sed -n 1p <<<"$names")
password_input=$(sed -n 2p <<<"$names")
[[ -n $login_input && -n $password_input ]] || { echo "no sign-in inputs on /login/" >&2; exit 1; }
code=$(curl -sS -o /dev/null -w '%{http_code}' -c "$state/jar" -b "$state/jar" -D "$state/signin.head" \
  --data-urlencode "$login_input=$login" --data-urlencode "$password_input=$password" "$base/login/")
[[ $code == 302 || $code == 303 ]] || { echo "sign-in answered $code" >&2; exit 1; }
cookies=$(grep -i '^set-cookie:' "$state/signin.head" | sed -E 's/^[^:]*: *([^;]*).*/\1/' | tr -d '\r' | paste -sd ';' |
  sed 's/;/; /g')
[[ -n $cookies ]] || { echo "no session cookie after sign-in" >&2; exit 1; }

# Ids in addresses: xored with url-id-key, URL base64 without padding.
scramble() {
  node -e 'const [id, key] = process.argv.slice(1);
    process.stdout.write(Buffer.from(Buffer.from(id).map((b, i) => b ^ key.charCodeAt(i % key.length))).toString("base64url"))' \
    "$1" "$url_id_key"
}
key=$(scramble "$contract")
grid=$base/doc_containers/grid/contract/$key/
code=$(curl -sS -o "$state/grid.json" -w '%{http_code}' -H "Cookie: $cookies" "$grid")
[[ $code == 200 ]] && grep -q '"CryptID"' "$state/grid.json" || { echo "the grid answered $code" >&2; exit 1; }

cat >"$state/report.lua" <<'LUA'
done = function(summary, latency, requests)
  local bad = summary.errors.status + summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout
  io.write(string.format("requests %d, failed %d, p50 %.1f ms, p95 %.1f ms, p99 %.1f ms\n", summary.requests, bad,
    latency:percentile(50) / 1000, latency:percentile(95) / 1000, latency:percentile(99) / 1000))
end
LUA
echo "grid of 200 containers through nginx, $connections connections, $threads threads, ${secs} s:"
wrk -t"$threads" -c"$connections" -d"${secs}s" -s "$state/report.lua" -H "Cookie: $cookies" "$grid" | tail -n 1

mib() { awk -v k="$1" '$1 == k":" { printf "%.0f", $2 / 1024 }' "/proc/$tolm_pid/status"; }
head -c $((upload_mib << 20)) /dev/zero | tr '\0' 'x' >"$state/upload.txt"
meta="{\"Entity\": \"contract\", \"EntityId\": \"$key\", \"ParentId\": \"$key\"}"
idle=$(mib VmRSS)
hwm_before=$(mib VmHWM)
for i in $(seq 1 "$uploads"); do
  curl -sS -o "$state/upload.$i.json" -w '%{http_code}\n' --max-time 120 -H 'Expect:' -H "Cookie: $cookies" \
    -F "filemeta=$meta" -F "file[0]=@$state/upload.txt;type=text/plain;filename=big.txt" \
    "$base/storage/fileupload/" >>"$state/upload.codes" &
done
wait_for_uploads() { while [[ $(wc -l <"$state/upload.codes" 2>/dev/null || echo 0) -lt $uploads ]]; do sleep 0.2; done; }
wait_for_uploads
peak=$(mib VmHWM)
after=$(mib VmRSS)
answers=$(sort "$state/upload.codes" | uniq -c | awk '{ printf "%s%s×%s", sep, $2, $1; sep = " " }')
stored=$(grep -l '"error":""' "$state"/upload.*.json 2>/dev/null | wc -l)
echo "$uploads uploads of $upload_mib MiB through nginx at once: resident $idle MiB before, peak $peak MiB" \
  "(peak before them $hwm_before MiB), $after MiB after; answers $answers, $stored stored without error"
