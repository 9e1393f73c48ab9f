#!/usr/bin/env bash
# The document-container pages as browsers reach them: wrk through nginx against the release
# `tolm serve`, signed in, on the grid of a contract with 200 containers ("p50", "p95", "p99"),
# then 20 uploads of 10 MiB each posted through nginx at once, with tolm's resident size before,
# at the peak (VmHWM) and after.
# Usage: bench/doc_containers_nginx.sh [seconds]   (release build: cmake --preset release &&
#   cmake --build --preset release)
#   CONNECTIONS (16), THREADS (4), UPLOADS (20), UPLOAD_MIB (10)
set -euo pipefail
source "$(dirname "$0")/nginx_stack.sh"
secs=${1:-20}
connections=${CONNECTIONS:-16}
threads=${THREADS:-4}
uploads=${UPLOADS:-20}
upload_mib=${UPLOAD_MIB:-10}
command -v wrk >/dev/null || { echo "wrk is missing; run scripts/setup" >&2; exit 1; }

stack_start doc-containers-nginx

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

stack_serve

stack_sign_in "$login" "$password"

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
