#!/usr/bin/env bash
# Builds the benchmark programs (Release-like, with the Boost.Beast peer) in
# build-bench/ and runs the echo matrix: the baseline, the peer and ours in the
# same run, each server pinned to its own core. Prints one Markdown table.
# Usage: scripts/bench.sh [--quick] [--case REGEX] [--rounds N] [--seconds S]
#                         [--server-cpu N] [--load-cpus LIST] [--json FILE] [--nice N]
#   --quick       one round of short windows (about four minutes)
#   --case REGEX  only the cases whose name matches, e.g. 'ws 50x', 'burst', 'scaling', 'idle', 'log writer'
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${NERLO_BENCH_BUILD:-$top/build-bench}

"$top/scripts/install-deps.sh" --bench
mkdir -p "$build"
if ! { cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERLO_TESTS=OFF -DNERLO_BENCH=ON \
  -DNERLO_BENCH_PEER=ON && cmake --build "$build" -j "$(nproc)"; } >"$build/bench-build.log" 2>&1; then
  tail -n 40 "$build/bench-build.log" >&2
  echo "bench.sh: the build failed (whole log: $build/bench-build.log)" >&2
  exit 1
fi

# 10,000 idle sessions need as many descriptors in the server and in the load generator.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

status=0
python3 "$top/bench/run_bench.py" --bin "$build/bin" "$@" || status=$?

# Cases that are programs of their own: each runs when it is built and prints its own lines.
for program in bench_db_fetch bench_db_memory; do
  if [ -x "$build/bin/$program" ]; then
    "$build/bin/$program" || status=$?
  fi
done
exit $status
