#!/usr/bin/env bash
# Installs what is missing, builds with test hooks and warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTORA_TEST_HOOKS=ON -DVELTORA_WERROR=ON
cd build/test
ctest --output-on-failure -j"$(nproc)"
cd ../..
# Run through bash: a script that lost its execute bit still runs (and fails the run when it fails).
bash tests/e2e/run.sh build/test
