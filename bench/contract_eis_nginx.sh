#!/usr/bin/env bash
# The contract's portal page as browsers reach it: wrk through nginx against the release
# `tolm serve` (with the back end's stand-in, which answers the lot and its procedure), signed
# in, on the page of a contract with LINES specification lines (2000) and FILES stored files
# (999). Prints "p50", "p95" and "p99" and fails when an answer is not the page (a sign-in
# redirect, an error page) or when p95 reaches MAX_P95_MS (300).
# Usage: bench/contract_eis_nginx.sh [seconds]   (release build: cmake --preset release &&
#   cmake --build build/release --target tolm backend_standin)
#   CONNECTIONS (8), THREADS (2), LINES (2000), FILES (999), MAX_P95_MS (300)
set -euo pipefail
source "$(dirname "$0")/nginx_stack.sh"
secs=${1:-30}
connections=${CONNECTIONS:-8}
threads=${THREADS:-2}
lines=${LINES:-2000}
files=${FILES:-999}
max_p95=${MAX_P95_MS:-300}
backend_bin=${BACKEND_BIN:-build/release/backend_standin}
for b in "$tolm_bin" "$backend_bin"; do
  [[ -x $b ]] || { echo "build the release preset first ($b missing)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is missing; run scripts/setup" >&2; exit 1; }

stack_start contract-eis-nginx

# A user of the seeded organisation; the organisation's contract message schema as a fetch from
# the bridge stores it, and its customer codes; a supplier of the register; a procedure with one
# lot; a contract on the lot, of a type mapping the supplier, on which the user holds the portal
# right, with LINES specification lines and FILES stored files.
password=$(openssl rand -hex 12)
login=load-eis
contract=$(psql_as "$TOLM_PG_APP_USER" "$TOLM_PG_APP_PASSWORD" tolm_load -v login="$login" -v password="$password" \
  -v lines="$lines" -v files="$files" -v schema="$(cat tools/standins/bridge/fixtures/schemas/contract.json)" <<'SQL'
\set QUIET on
SELECT organization_id AS org FROM subdivisions.subdivisions WHERE is_head ORDER BY organization_id LIMIT 1 \gset
INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:org, 'Договоры', '{12000}')
  RETURNING role_id AS route_role \gset
INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname, user_lastname,
  user_roles, timezone_id) VALUES (:org, :org, :'login', 'eis@example.org', 'Иван', 'Публикаторов',
  ARRAY[:route_role::bigint], 3) RETURNING user_id AS uid \gset
SELECT auth.set_password(:uid, :'password', 0) \gset ignored_
INSERT INTO integration.schemas (schema_name, schema_context, organization_id)
  VALUES ('ContractRequest', :'schema'::jsonb, :org);
INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)
  VALUES (:org, :org, '7701234567', '770101001', '1027700132195', '37701234567770101001')
  ON CONFLICT (organization_id, subdivision_id) DO NOTHING;
INSERT INTO counteragent.counteragents (organization_id, counteragent_name, counteragent_full_name, legal_form_id,
  email) VALUES (:org, 'ООО Поставщик', 'ООО Поставщик', 1, 'supply@example.org') RETURNING counteragent_id AS supplier \gset
INSERT INTO counteragent.codes (counteragent_id, code_inn, code_kpp, code_ogrn, code_okpo, post_code)
  VALUES (:supplier, '7702345678', '770201001', '1027700000017', '12345678', '101000');
INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info) VALUES ('Поставка', :org,
  '{"im": {"SupplierInfo": {"Alias": "contract.counteragent", "Label": "Поставщик"}}}') RETURNING template_id AS type \gset
SELECT jsonb_build_object(:'uid', '["view_procedure"]'::jsonb) AS proc_rights,
       jsonb_build_object(:'uid', '["lot_documents_view"]'::jsonb) AS lot_rights,
       jsonb_build_object(:'uid', '["contract_view", "contract_integration"]'::jsonb) AS contract_rights \gset
INSERT INTO procedure_1.procedures (organization_id, number, meta_info, current_rights) VALUES (:org, 'ЕИС-1',
  '{"form_values": {"tender_object": {"v": "Бумага"}}}', :'proc_rights'::jsonb) RETURNING id AS procedure \gset
INSERT INTO procedure_1.lots (procedure_id, meta_info, current_rights) VALUES (:procedure,
  '{"lot_number": {"v": "1"}, "tender_object": {"v": "Бумага А4"}}', :'lot_rights'::jsonb) RETURNING id AS lot \gset
INSERT INTO contracts.contracts (organization_id, user_id, template_id, meta_info, current_rights, contract_number)
  VALUES (:org, :uid, :type, jsonb_build_object('tn', 'Поставка', 'li', :lot, 'pi', :procedure,
    'cs', jsonb_build_object('Alias', 'state_initial', 'Title', 'Проект'),
    'form_values', jsonb_build_object('contract_number', jsonb_build_object('v', 'Д-1'),
      'contract_object', jsonb_build_object('v', 'Бумага'), 'counteragent', jsonb_build_object('v', :supplier))),
    :'contract_rights'::jsonb, 'Д-1') RETURNING contracts_id AS contract \gset
INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, okdp_id, okdp_meta,
  okved_meta, quantity, price_vat, cost_vat)
SELECT specification.get_working_object('contract', :contract, :org), n, 'Позиция ' || n, 796,
       '{"name": "шт", "code": "796"}', '{17}', '{"i": [{"code": "17.12", "name": "Бумага"}]}',
       '{"i": [{"code": "46.49", "name": "Торговля"}]}', 10 + n % 7, 12.5, 12.5 * (10 + n % 7)
  FROM generate_series(1, :lines) n;
SELECT count(*) FROM files.add_files_to_object('hisgqdrliab', 'contract', :contract, true,
  (SELECT json_agg(json_build_object('file_name', 'Документ ' || n || '.txt', 'file_content_type', 'text/plain',
     'file_md5_summ', md5(n::text), 'file_size', 100 + n, 'file_path', '/protected/load/' || n || '.txt')
     ORDER BY n)::text FROM generate_series(1, :files) n), :uid, :org) \gset ignored_
ANALYZE specification.items, files.files, contracts.contracts;
\set QUIET off
SELECT :contract;
SQL
)

backend_port=$(scripts/services free-port)
"$backend_bin" --config "$state/config.yml" --listen "127.0.0.1:$backend_port" >"$state/backend.log" 2>&1 &
pids+=($!)
export PHP_BALANCER=http://127.0.0.1:$backend_port/
stack_serve

stack_sign_in "$login" "$password"

target=$base/registry/contracts/integration/eis/$(scramble "$contract")/

# The page before the load: the whole message (every line) and every file.
code=$(curl -sS -o "$state/message.json" -w '%{http_code}' -H "Cookie: $cookies" "$target?debug=1")
[[ $code == 200 ]] || { echo "the message answered $code" >&2; exit 1; }
items=$(node -e 'const m = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  process.stdout.write(String((m.Items || []).length))' "$state/message.json")
[[ $items == "$lines" ]] || { echo "the message holds $items lines, not $lines" >&2; exit 1; }
code=$(curl -sS -o "$state/page.html" -w '%{http_code}' -H "Cookie: $cookies" "$target")
shown=$(grep -o 'data-test="eis-file"' "$state/page.html" | wc -l)
if [[ $code != 200 ]] || ! grep -q 'data-test="eis-contract-page"' "$state/page.html"; then
  echo "the page answered $code" >&2
  exit 1
fi
[[ $shown == "$files" ]] || { echo "the page shows $shown files, not $files" >&2; exit 1; }
echo "page: $(stat -c %s "$state/page.html") bytes, $items lines in the message, $shown files"

# Every answer counts: 200 with the page's mark, or a failure (wrk itself takes a redirect for
# a success).
cat >"$state/report.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) good = 0; bad = 0 end
function response(status, headers, body)
  if status == 200 and body:find('data-test="eis-contract-page"', 1, true) then
    good = good + 1
  else
    bad = bad + 1
  end
end
done = function(summary, latency, requests)
  local good, bad = 0, 0
  for _, t in ipairs(threads) do
    good = good + t:get("good")
    bad = bad + t:get("bad")
  end
  bad = bad + summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout
  io.write(string.format("result requests=%d pages=%d failed=%d p50=%.1f p95=%.1f p99=%.1f max=%.1f\n",
    summary.requests, good, bad, latency:percentile(50) / 1000, latency:percentile(95) / 1000,
    latency:percentile(99) / 1000, latency.max / 1000))
end
LUA
echo "contract page ($lines lines, $files files) through nginx, $connections connections, $threads threads, ${secs} s:"
wrk -t"$threads" -c"$connections" -d"${secs}s" --latency -s "$state/report.lua" -H "Cookie: $cookies" "$target" \
  >"$state/wrk.out"
grep -E '^ +(Latency|Req/Sec)|^Requests/sec|^ +[0-9]+% ' "$state/wrk.out" || true
result=$(grep '^result ' "$state/wrk.out")
field() { sed -E "s/.* $1=([0-9.]+).*/\1/" <<<"$result"; }
requests=$(field requests) pages=$(field pages) failed=$(field failed) p95=$(field p95)
echo "requests $requests, pages $pages, failed $failed, p50 $(field p50) ms, p95 $p95 ms, p99 $(field p99) ms"
[[ $failed == 0 && $pages -gt 0 ]] || { echo "FAIL: $failed answers were not the page" >&2; exit 1; }
awk -v p="$p95" -v max="$max_p95" 'BEGIN { exit !(p < max) }' ||
  { echo "FAIL: p95 $p95 ms is not under $max_p95 ms" >&2; exit 1; }
echo "ok: p95 $p95 ms under $max_p95 ms"
