#!/usr/bin/env bash
# bench.sh -- the benchmarks of the native build, as ratios to floors measured in the same run; fails past a bound.
set -uo pipefail
cd "$(dirname "$0")/.."
bin=build/native/bin
[ -x "$bin/ravlo_bench" ] || { cmake --preset native >/dev/null && cmake --build --preset native || exit 1; }
if [ ! -x "$bin/ravlo_bench" ]; then
  echo "bench.sh: Google Benchmark is not installed; nothing to measure"
  exit 0
fi
"$bin/ravlo_bench" --benchmark_min_time="${RAVLO_BENCH_MIN_TIME:-0.1}" --benchmark_color=false --check || exit 1
if [ -x "$bin/ravlo_bench_modules" ]; then
  "$bin/ravlo_bench_modules" --benchmark_min_time="${RAVLO_BENCH_MIN_TIME:-0.1}" --benchmark_color=false --check || exit 1
fi
