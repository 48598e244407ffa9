#!/usr/bin/env bash
# Front-end tests: the unit tests (with the page's contract against the build's command table), the MCP server under a real MCP client, then the browser test
# against `veltora --headless` (skipped by the test files themselves when the build has no bridge
# server).
# Usage: tests/e2e/run.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
# The wrappers' contract test reads the command table the build wrote; it fails when that file is missing.
(cd "$root/frontend" && VELTORA_COMMAND_TABLE="$build/command_table.json" npm test --silent)
VELTORA_BIN="$build/veltora" CV_MCP_BIN="$build/cv_mcp" CV_BIN="$build/cv" VELTORA_E2E_ARTIFACTS="$build/e2e-artifacts" \
  node --test "$root/tests/e2e/"*.test.mjs
