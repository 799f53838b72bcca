#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs every one of them.
#
#   scripts/fuzz.sh [SECONDS]          each target SECONDS (default 60) on its
#                                      corpus, then the corpus in fuzz/corpus/<name>
#                                      is replaced by the merged, minimised one
#   scripts/fuzz.sh --smoke [SECONDS]  each target SECONDS (default 3) on its
#                                      corpus; the tree is left as it is
#   scripts/fuzz.sh --runs N           each target for N executions (a campaign),
#                                      corpus merged as in the first form
# FUZZ_JOBS=N runs N targets side by side (default 1). The inputs in
# fuzz/regressions/<name> (past findings) are replayed by every run and never
# minimised away. A finding is kept as build-fuzz/findings/<target>-crash-... and
# makes the script fail.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

mode=merge
limit=(-max_total_time=60)
case ${1:-} in
  --smoke) mode=smoke; limit=(-max_total_time="${2:-3}") ;;
  --runs) limit=(-runs="${2:?--runs needs a count}") ;;
  "") ;;
  *) limit=(-max_total_time="$1") ;;
esac

# target:corpus folder:longest input. The lengths reach past every buffer of the
# code under test (the 4096-byte request header, the 10,240-byte value pieces,
# the 14-byte frame header)
# and stay well below the block cap of fuzz/capped_blocks.h; longer inputs
# would only slow the runs down.
targets=(
  fuzz_ws_http:http:16384
  fuzz_ws_frames:frames:16384
  fuzz_ws_header:ws_header:64
  fuzz_tcp_framing:tcp:16384
  fuzz_log_writer:log_writer:16384
  fuzz_db_values:db_values:65536
  fuzz_logcat_reader:logcat_reader:16384
  fuzz_json_quote:json_quote:4096
  fuzz_shell_bridge:bridge:16384
)

build=$top/build-fuzz
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DNERLO_FUZZ=ON -DNERLO_TESTS=OFF -DNERLO_BENCH=OFF -DNERLO_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]%%:*}"

findings=$build/findings
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local name folder max_len
  IFS=: read -r name folder max_len <<<"$1"
  local corpus=$top/fuzz/corpus/$folder regressions=$top/fuzz/regressions/$folder scratch=$build/scratch/$folder
  local log=$build/logs/$name.log
  rm -rf "$scratch" && mkdir -p "$scratch" "$corpus" "$(dirname "$log")"
  local inputs=("$corpus")
  [ -d "$regressions" ] && inputs+=("$regressions")
  # New units go to scratch; the corpus in the tree is only read here.
  if ! "$build/bin/$name" "${limit[@]}" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$scratch" "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz: $name found a fault (log: $log)" >&2
    grep -m 5 -E 'ERROR|SUMMARY|runtime error' "$log" >&2 || true
    return 1
  fi
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  echo "fuzz: $name ${runs:-?} runs, ${cov:-cov: ?}, $(sed -n 's/^stat::average_exec_per_sec: *//p' "$log") per second"
  if [ "$mode" = merge ]; then
    local merged=$build/merged/$folder
    rm -rf "$merged" && mkdir -p "$merged"
    "$build/bin/$name" -merge=1 -max_len="$max_len" "$merged" "$corpus" "$scratch" >>"$log" 2>&1
    rm -rf "$corpus" && mv "$merged" "$corpus"
    echo "fuzz: $name corpus $(find "$corpus" -type f | wc -l) inputs"
  fi
}

jobs=${FUZZ_JOBS:-1}
failed=0
running=0
for entry in "${targets[@]}"; do
  run_target "$entry" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
for ((; running > 0; running--)); do wait -n || failed=1; done
[ "$failed" = 0 ] || { echo "fuzz: findings in $findings" >&2; exit 1; }
echo "fuzz: no findings"
