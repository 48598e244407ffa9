#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts veltora (headless without a display).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --run
./scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DVELTORA_TESTS=OFF
args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then args=(--headless "${args[@]}"); fi
exec build/release/veltora "${args[@]}"
