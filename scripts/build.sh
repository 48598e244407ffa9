#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh <build-dir> [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?build directory}
shift
if [ -z "${CCACHE_DIR:-}" ]; then export CCACHE_DIR="$HOME/.cache/ccache"; fi
export CCACHE_BASEDIR="$PWD"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@"
else
  cmake "$dir" "$@" >/dev/null
fi
cmake --build "$dir"
