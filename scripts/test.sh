#!/usr/bin/env bash
# Installs what the tests need (when missing), builds, and runs every test: once
# in the normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer;
# the sources are checked with clang-format and clang-tidy after the normal build.
# ThreadSanitizer then runs the tests that drive instances on several threads
# (label "threads"), built with only what they need.
# Then every fuzz target runs a few seconds on its corpus (clang, ASan + UBSan),
# and the demo soaks for a minute under well-behaved and hostile clients.
# Usage: scripts/test.sh [--no-sanitize] [extra ctest arguments]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sanitize=1
if [ "${1:-}" = "--no-sanitize" ]; then sanitize=0; shift; fi

"$top/scripts/install-deps.sh"

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -DNERLO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # shellcheck disable=SC2086  # CTEST_ARGS holds several arguments
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 ${CTEST_ARGS:-}
}

# Any report fails the run (halt_on_error, exit code 66); tests/tsan.supp holds the explained exceptions.
run_thread_sanitizer() {
  local dir=$top/build-tsan
  cmake -S "$top" -B "$dir" -G Ninja -DNERLO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERLO_SANITIZE_THREAD=ON \
    -DNERLO_BENCH=OFF -DNERLO_SHELL=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target client_threaded_tests platform_tests
  # g++ 12's ThreadSanitizer finds no room for its shadow memory when the kernel
  # randomises more address bits than 28 (vm.mmap_rnd_bits): then the tests run
  # with the layout fixed.
  local fixed_layout=()
  if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
    fixed_layout=(setarch "$(uname -m)" --addr-no-randomize)
  fi
  TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$top/tests/tsan.supp" \
    "${fixed_layout[@]}" ctest --test-dir "$dir" -L threads --output-on-failure -j "$jobs" --timeout 600
}

run_suite "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$top/scripts/check-style.sh" "$top/build"
if [ "$sanitize" = 1 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DNERLO_SANITIZE=ON -DNERLO_BENCH=OFF
  run_thread_sanitizer
  "$top/scripts/fuzz.sh" --smoke 3
  "$top/scripts/soak.sh" 1
fi
echo "test.sh: all tests passed"
