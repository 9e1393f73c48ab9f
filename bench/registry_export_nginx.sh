#!/usr/bin/env bash
# A registry download as browsers reach it: the release `tolm serve` behind nginx, signed in,
# exports the contract registry of ROWS contracts (100000) with 20 columns. Reports the time,
# tolm's resident size before and its peak (VmHWM) during the download, and the workbook's
# lines as LibreOffice converts it to CSV (a title row, a header row and one per contract).
# Usage: bench/registry_export_nginx.sh   (release build: cmake --preset release &&
#   cmake --build --preset release)   ROWS (100000)
set -euo pipefail
source "$(dirname "$0")/nginx_stack.sh"
rows=${ROWS:-100000}

stack_start registry-export-nginx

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
-- The per-row registry and work-group triggers cost milliseconds a row, and the registry's view
-- count is one row updated per contract, whose versions pile up within one statement: a million
-- rows would take hours. The contracts go in without them; their registry rows follow below in
-- the triggers' own form, in one pass. Work groups play no part in a download. The library
-- values are written to the registry rows alone, which is all a download reads: a million
-- contracts' copies of them would take gigabytes more.
BEGIN;
ALTER TABLE contracts.contracts DISABLE TRIGGER contracts_registry, DISABLE TRIGGER workgroup_of_new;
INSERT INTO contracts.contracts (organization_id, user_id, meta_info, current_rights)
SELECT :org, :uid, jsonb_build_object('cs', jsonb_build_object('Alias', 'state_contract_progress',
         'Title', 'Исполнение')), jsonb_build_object(:uid::text, '["contract_view"]'::jsonb)
  FROM generate_series(1, :rows) i;
ALTER TABLE contracts.contracts ENABLE TRIGGER contracts_registry, ENABLE TRIGGER workgroup_of_new;
COMMIT;
SQL
# The registry's GIN indexes (library values, numbers) grown row by row take most of the fill's
# time and far more room than built at once: they are dropped for the fill and built after it.
gin_query="FROM pg_index I JOIN pg_class C ON C.oid = I.indexrelid JOIN pg_am A ON A.oid = C.relam
  WHERE I.indrelid = 'contracts.registry'::regclass AND A.amname = 'gin'"
gin_indexes=$(psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load \
  -c "SELECT pg_get_indexdef(I.indexrelid) $gin_query")
psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load -c "DROP INDEX $(
  psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load \
    -c "SELECT string_agg(I.indexrelid::regclass::text, ', ') $gin_query")"
# The registry rows as the trigger writes them, with each contract's library values, in four
# slices side by side.
slice_pids=()
for part in 0 1 2 3; do
  psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load -v part="$part" <<'SQL' &
INSERT INTO contracts.registry (id, organization_id, author_id, current_rights, contract_state,
                                eis_integration_status, form_data, approval_data, initiators)
SELECT C.contracts_id, C.organization_id, C.user_id, C.current_rights,
       jsonb_build_object('state', C.meta_info -> 'cs'), C.eis_integration_status,
       (SELECT jsonb_object_agg('fExport' || lpad(n::text, 13, '0'),
               jsonb_build_object('v', 'Значение ' || n || ' договора ' || C.contracts_id))
          FROM generate_series(1, 18) n),
       registry.approval_data(ARRAY['contract'], C.contracts_id), jsonb_build_array(C.user_id)
  FROM contracts.contracts C
 WHERE NOT C.is_deleted AND C.contracts_id % 4 = :part
   AND NOT EXISTS (SELECT FROM contracts.registry R WHERE R.id = C.contracts_id);
SQL
  slice_pids+=($!)
done
for p in "${slice_pids[@]}"; do wait "$p"; done
index_pids=()
while IFS= read -r index; do
  [[ -n $index ]] || continue
  psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load -c "SET maintenance_work_mem = '256MB'" \
    -c "$index" &
  index_pids+=($!)
done <<<"$gin_indexes"
for p in "${index_pids[@]}"; do wait "$p"; done
# The viewers with their rows' states, and the user's totals, as the upkeep keeps them.
psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load -v login="$login" <<'SQL'
\set QUIET on
SELECT user_id AS uid FROM passport.users WHERE user_login = :'login' \gset
INSERT INTO registry.viewers (kind, user_id, id, state)
SELECT 3, :uid, R.id, R.state_alias FROM contracts.registry R WHERE R.author_id = :uid;
INSERT INTO registry.view_totals (kind, user_id, total)
SELECT 3, :uid, count(*) FROM registry.viewers WHERE kind = 3 AND user_id = :uid
ON CONFLICT (kind, user_id) DO UPDATE SET total = registry.view_totals.total + EXCLUDED.total;
INSERT INTO registry.state_totals (kind, user_id, state, total)
SELECT 3, :uid, state, count(*) FROM registry.viewers WHERE kind = 3 AND user_id = :uid AND state IS NOT NULL
 GROUP BY state
ON CONFLICT (kind, user_id, state) DO UPDATE SET total = registry.state_totals.total + EXCLUDED.total;
SQL
psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load -c 'VACUUM ANALYZE contracts.registry' \
  -c 'VACUUM ANALYZE registry.viewers' -c 'VACUUM ANALYZE contracts.contracts'

stack_serve

stack_sign_in "$login" "$password"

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
stack_stop_serve
# The database of a million contracts takes gigabytes: it goes before LibreOffice writes the CSV.
scripts/services stop "$state" >/dev/null
rm -rf "$state/pg"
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
