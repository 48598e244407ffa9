#!/usr/bin/env bash
# Front-end tests: the unit tests, then the browser test against `veltora --headless`.
# Usage: tests/e2e/run.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
(cd "$root/frontend" && npm test --silent)
if ! grep -qa 'Veltora UI:' "$build/veltora" 2>/dev/null; then
  echo "e2e: skipped, $build/veltora has no bridge server"
  exit 0
fi
VELTORA_BIN="$build/veltora" VELTORA_E2E_ARTIFACTS="$build/e2e-artifacts" node --test "$root/tests/e2e/"*.test.mjs
