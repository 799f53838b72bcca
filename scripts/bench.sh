#!/usr/bin/env bash
# Builds the benchmark programs (Release-like, with the peers) in build-bench/
# and runs the echo matrix: the baseline, the peers and ours in the same run,
# each server pinned to its own core. Prints one Markdown table.
# Usage: scripts/bench.sh [--uws DIR] [--quick] [--case REGEX] [--rounds N] [--seconds S]
#                         [--server-cpu N] [--load-cpus LIST] [--json FILE] [--nice N]
#   --uws DIR     a uWebSockets checkout with its uSockets submodule (or NERLO_UWS_DIR=DIR): the second
#                 peer, built from it into build-bench/; without one that peer is left out
#   --quick       one round of short windows (about four minutes)
#   --case REGEX  only the cases whose name matches, e.g. 'ws 50x', 'burst', 'slow reader', 'scaling', 'idle',
#                 'log writer'
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${NERLO_BENCH_BUILD:-$top/build-bench}

uws=${NERLO_UWS_DIR:-}
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --uws) uws=${2:?bench.sh: --uws needs a folder}; shift 2 ;;
    --uws=*) uws=${1#--uws=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
peers=beast
if [ -n "$uws" ]; then
  if [ ! -f "$uws/src/App.h" ] || [ ! -f "$uws/uSockets/src/libusockets.h" ]; then
    echo "bench.sh: $uws is no uWebSockets checkout with uSockets in it (src/App.h, uSockets/src/libusockets.h);" \
      "clone it with --recursive, or run git submodule update --init uSockets in it" >&2
    exit 64
  fi
  uws=$(cd "$uws" && pwd)
  peers=beast,uws
else
  echo "bench.sh: the uWebSockets peer is left out: name a checkout with --uws DIR or NERLO_UWS_DIR" \
    "(docs/benchmarks.md says how to get one)" >&2
fi

"$top/scripts/install-deps.sh" --bench
mkdir -p "$build"
if ! { cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERLO_TESTS=OFF -DNERLO_BENCH=ON \
  -DNERLO_BENCH_PEER=ON -DNERLO_BENCH_UWS_DIR="$uws" && cmake --build "$build" -j "$(nproc)"; } \
  >"$build/bench-build.log" 2>&1; then
  tail -n 40 "$build/bench-build.log" >&2
  echo "bench.sh: the build failed (whole log: $build/bench-build.log)" >&2
  exit 1
fi

# 10,000 idle sessions need as many descriptors in the server and in the load generator.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

status=0
python3 "$top/bench/run_bench.py" --bin "$build/bin" --peers "$peers" ${args[@]+"${args[@]}"} || status=$?

# Cases that are programs of their own: each runs when it is built and prints its own lines.
for program in bench_db_fetch bench_db_memory; do
  if [ -x "$build/bin/$program" ]; then
    "$build/bin/$program" || status=$?
  fi
done

# Echo round trips through a page's server while the page runs a database query (asynchronous, synchronous,
# none): the first thing it lacks, or nothing when it can run.
db_echo_lacks() {
  [ -x "$build/bin/nerlo-shell" ] || { echo "nerlo-shell is not built (webkitgtk-6.0)"; return; }
  command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (xvfb)"; return; }
  compgen -G '/usr/lib/postgresql/*/bin/initdb' >/dev/null || { echo "the PostgreSQL server is not installed"; return; }
  [ -e "/usr/lib/$(gcc -print-multiarch)/odbc/psqlodbcw.so" ] ||
    echo "the PostgreSQL ODBC driver is not installed (odbc-postgresql)"
}
lacks=$(db_echo_lacks)
if [ -n "$lacks" ]; then
  echo "bench.sh: the page's database echo (bench/shell/db_echo_bench.py) is left out: $lacks" \
    "(scripts/install-deps.sh installs it)" >&2
else
  xvfb-run -a python3 "$top/bench/shell/db_echo_bench.py" "$build" || status=$?
fi
exit $status
