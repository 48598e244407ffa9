#!/usr/bin/env bash
# Installs what is missing, builds with test hooks and warnings as errors, and runs every test; then
# builds the shipped configuration (as scripts/run.sh does) and checks that its three programs start and answer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTORA_TEST_HOOKS=ON -DVELTORA_WERROR=ON
cd build/test
ctest --output-on-failure -j"$(nproc)"
cd ../..
# Run through bash: a script that lost its execute bit still runs (and fails the run when it fails).
bash tests/e2e/run.sh build/test
# The suite runs with test hooks on; a fault of the shipped build alone shows only here.
./scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DVELTORA_TESTS=OFF
python3 scripts/release-smoke.py build/release
