#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh <build-dir> [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?build directory}
shift
if [ -z "${CCACHE_DIR:-}" ]; then export CCACHE_DIR="$HOME/.cache/ccache"; fi
export CCACHE_BASEDIR="$PWD"
# Worktrees of one repository share cache entries: the build folder path stays out of the hash.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# The core library uses a precompiled header; without these ccache refuses to cache it.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@"
else
  cmake "$dir" "$@" >/dev/null
fi
cmake --build "$dir"
