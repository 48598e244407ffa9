#!/usr/bin/env bash
# Installs what is missing, builds with test hooks and warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTORA_TEST_HOOKS=ON -DVELTORA_WERROR=ON
cd build/test
ctest --output-on-failure -j"$(nproc)"
cd ../..
if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh build/test; fi
