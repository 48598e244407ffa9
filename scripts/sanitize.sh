#!/usr/bin/env bash
# Builds the tests under a sanitizer in a tree of its own and runs every one of them.
# Usage: scripts/sanitize.sh [asan|tsan] [extra ctest arguments...]
#   asan: AddressSanitizer and UndefinedBehaviorSanitizer (any undefined behaviour ends the test)
#   tsan: ThreadSanitizer
# Slower than the plain suite and not part of CI; run it before landing changes to threads, buffers
# or parsers. Suppressions (scripts/sanitizers/) cover only system libraries built without the
# sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-asan}
shift || true
root=$PWD
# The instrumentation makes GCC see uninitialised members inside the standard library's regex and
# function types that the plain build never reports; every other warning still fails the build.
warning_flags=-Wno-maybe-uninitialized
case "$mode" in
  asan) build_type=Asan ;;
  # Asio's headers use a standalone fence, which GCC warns ThreadSanitizer does not model.
  tsan) build_type=Tsan; warning_flags+=" -Wno-tsan" ;;
  *) echo "usage: scripts/sanitize.sh [asan|tsan] [ctest arguments...]" >&2; exit 2 ;;
esac
dir=build/$mode

# What the tests need (packages, the HTML checker's npm folder), as scripts/test.sh installs it.
./scripts/install-deps.sh

# Sanitizer objects never match the plain build's cache entries; keep them apart so they do not evict
# those.
export CCACHE_DIR="${VELTORA_SANITIZE_CCACHE_DIR:-$HOME/.cache/ccache-$mode}"
./scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DVELTORA_TEST_HOOKS=ON -DVELTORA_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$warning_flags"

# A report ends the process with this code, so ctest counts it as a failure even where a test would
# otherwise pass.
report_code=66
# verify_asan_link_order=0: two tests preload libfaketime into a child, ahead of the runtime.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:abort_on_error=0:exitcode=$report_code:verify_asan_link_order=0"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=$report_code"
# die_after_fork=0: the panic log and vault tests start threads in a forked child on purpose.
export TSAN_OPTIONS="suppressions=$root/scripts/sanitizers/tsan.supp:die_after_fork=0:second_deadlock_stack=1:exitcode=$report_code:halt_on_error=0:print_suppressions=0"

cd "$dir"
start=$(date +%s)
status=0
ctest --output-on-failure -j"${VELTORA_SANITIZE_JOBS:-$(nproc)}" --timeout 900 "$@" || status=$?
echo "sanitize $mode: ctest ended with $status after $(( $(date +%s) - start )) s"
exit "$status"
