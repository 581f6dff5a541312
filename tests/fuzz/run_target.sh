#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed time: run_target.sh BINARY SEEDS WORK SECONDS
# A dictionary SEEDS.dict beside the seed folder, when there is one, guides the mutations. New
# inputs go to WORK/corpus (the seeds under tests/fuzz stay as they are), finds to WORK/finds/; a
# find fails the run and is named, to become a test case in SEEDS.
set -euo pipefail
binary=$1 seeds=$2 work=$3 seconds=$4
if [ ! -x "$binary" ]; then
  echo "no fuzz target $binary: build the fuzz build with ./run test or ./run fuzz" >&2
  exit 1
fi
mkdir -p "$work/corpus" "$work/finds"
dict=()
[ -f "$seeds.dict" ] && dict=(-dict="$seeds.dict")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 "${dict[@]}" \
     -artifact_prefix="$work/finds/" "$work/corpus" "$seeds" 2>"$work/log"; then
  tail -n 60 "$work/log" >&2
  echo "fuzz target $(basename "$binary") found a failing input in $work/finds/; add it to $seeds" >&2
  exit 1
fi
grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$work/log" >&2 || true
