#!/usr/bin/env bash
# A registry download as browsers reach it: the release `tolm serve` behind nginx, signed in,
# exports the contract registry of ROWS contracts (100000) with 20 columns. Reports the time,
# tolm's resident size before and its peak (VmHWM) during the download, and the workbook's
# lines as LibreOffice converts it to CSV (a title row, a header row and one per contract).
# Usage: bench/registry_export_nginx.sh   (release build: cmake --preset release &&
#   cmake --build --preset release)   ROWS (100000)
# tolm's loopback services take the ports 30000-30030: not while scripts/test or scripts/run runs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
rows=${ROWS:-100000}
tolm_bin=${TOLM_BIN:-build/release/tolm}
[[ -x $tolm_bin ]] || { echo "build the release preset first ($tolm_bin missing)" >&2; exit 1; }

state=$(mktemp -d "${TMPDIR:-/tmp}/tolm-xlsload.XXXXXX")
chmod 711 "$state"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  mkdir -p build && cp -f "$state/tolm.log" build/registry-export-nginx-tolm.log 2>/dev/null || true
  wait 2>/dev/null || true
  scripts/services stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT INT TERM

app_port=$(scripts/services free-port)
diag_port=$(scripts/services free-port)
mkdir -p "$state/storage" "$state/uploads"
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

# A user of the seeded organisation who may read the contract registry; 18 library columns of
# the contract registry beside its two fixed ones; ROWS contracts the user may view, each with
# a value in every library column.
password=$(openssl rand -hex 12)
login=load-export
psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load -v login="$login" -v password="$password" \
  -v rows="$rows" <<'SQL'
\set QUIET on
SELECT organization_id AS org FROM subdivisions.subdivisions WHERE is_head ORDER BY organization_id LIMIT 1 \gset
INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:org, 'Реестры', '{12000}')
  RETURNING role_id AS route_role \gset
INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname, user_lastname,
  user_roles, timezone_id) VALUES (:org, :org, :'login', 'export@example.org', 'Иван', 'Реестров',
  ARRAY[:route_role::bigint], 3) RETURNING user_id AS uid \gset
SELECT auth.set_password(:uid, :'password', 0) \gset ignored_
INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label, field_tags)
SELECT 1, 2, 0, 'fExport' || lpad(n::text, 13, '0'), 'Графа ' || n,
       '{filter_left,use_in_registry_contract,use_in_contract,registry_sortable}'::varchar[]
  FROM generate_series(1, 18) n;
INSERT INTO contracts.contracts (organization_id, user_id, meta_info, current_rights)
SELECT :org, :uid, jsonb_build_object('cs', jsonb_build_object('Alias', 'state_contract_progress',
         'Title', 'Исполнение'), 'form_values', (SELECT jsonb_object_agg('fExport' || lpad(n::text, 13, '0'),
         jsonb_build_object('v', 'Значение ' || n || ' договора ' || i)) FROM generate_series(1, 18) n)),
       jsonb_build_object(:uid::text, '["contract_view"]'::jsonb)
  FROM generate_series(1, :rows) i;
SQL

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

mib() { awk -v k="$1" '$1 == k":" { printf "%.0f", $2 / 1024 }' "/proc/$tolm_pid/status"; }
before=$(mib VmRSS)
hwm_before=$(mib VmHWM)
start=$(date +%s.%N)
code=$(curl -sS -o "$state/export.xlsx" -w '%{http_code}' --max-time 900 -H "Cookie: $cookies" \
  "$base/registry/contracts/xls/")
end=$(date +%s.%N)
peak=$(mib VmHWM)
after=$(mib VmRSS)
[[ $code == 200 ]] || { echo "the export answered $code" >&2; exit 1; }
size=$(stat -c %s "$state/export.xlsx")
printf '%s contracts, 20 columns: %.1f s, %s bytes; tolm resident %s MiB before (peak %s), peak %s MiB during' \
  "$rows" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$size" "$before" "$hwm_before" "$peak"
echo " (growth $((peak - before)) MiB), $after MiB after"
left=$(find "$state/uploads" -type f | wc -l)
echo "temporary workbooks left in the upload folder: $left"
if command -v libreoffice >/dev/null; then
  (cd "$state" && timeout 900 libreoffice --headless --convert-to csv export.xlsx >/dev/null 2>&1)
  echo "LibreOffice CSV lines: $(wc -l <"$state/export.csv") (want $((rows + 2)))"
else
  echo "libreoffice is missing: the sheet's rows counted from its XML instead"
  python3 - "$state/export.xlsx" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print("sheet rows:", z.read("xl/worksheets/sheet1.xml").count(b"<row "))
PY
fi
