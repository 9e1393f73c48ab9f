#!/usr/bin/env bash
# Runs every tests/e2e/*.test.mjs with node's test runner in headless Chromium against a
# running system.
#
#   tests/e2e/run.sh BASE_URL [ARTIFACTS_DIR]
#
# BASE_URL is the front server's address (http://localhost:PORT/); screenshots go to
# ARTIFACTS_DIR (default build/e2e-artifacts/). Installs the locked npm packages when missing.
# E2E_ONLY, a glob such as "rights*", runs only the matching files.
# Two files run at a time (E2E_CONCURRENCY): a page waits on the server about half the time, so
# on two cores a second browser halves the run. Each file makes its own users and records; a
# file that changes what every other one sees says "// Runs alone: why" and runs afterwards,
# one at a time.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
[[ $# -ge 1 && $# -le 2 ]] || {
  echo "usage: tests/e2e/run.sh BASE_URL [ARTIFACTS_DIR]" >&2
  exit 2
}
BASE_URL=$1
ARTIFACTS=${2:-$ROOT/build/e2e-artifacts}

[[ -x /usr/bin/chromium ]] || {
  echo "e2e: /usr/bin/chromium is missing; run scripts/setup" >&2
  exit 1
}
# The lock file's copy under node_modules tells whether the installed tree is current.
if ! cmp -s "$HERE/package-lock.json" "$HERE/node_modules/.package-lock.json.installed" 2>/dev/null; then
  (cd "$HERE" && npm ci --silent --no-fund --no-audit)
  cp "$HERE/package-lock.json" "$HERE/node_modules/.package-lock.json.installed"
fi

mkdir -p "$ARTIFACTS"
rm -f "$ARTIFACTS"/*.png
cd "$HERE"
shopt -s nullglob
tests=(${E2E_ONLY:-*}.test.mjs)
[[ ${#tests[@]} -gt 0 ]] || {
  echo "e2e: no tests" >&2
  exit 1
}
mapfile -t together < <(grep -L '^// Runs alone:' "${tests[@]}")
mapfile -t alone < <(grep -l '^// Runs alone:' "${tests[@]}")
export E2E_BASE_URL=$BASE_URL E2E_ARTIFACTS=$ARTIFACTS
status=0
# A file that runs alone may walk a whole road of pages: it gets longer than two minutes.
run() {
  node --test --test-concurrency="$1" --test-timeout="$2" --test-reporter=spec "${@:3}" || status=1
}
[[ ${#together[@]} -eq 0 ]] || run "${E2E_CONCURRENCY:-2}" 120000 "${together[@]}"
[[ ${#alone[@]} -eq 0 ]] || run 1 900000 "${alone[@]}"
exit $status
