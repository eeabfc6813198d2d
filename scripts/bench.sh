#!/usr/bin/env bash
# bench.sh -- the benchmarks as ratios to floors and peers of the same run; the smoke run (default) fails past a bound.
#   scripts/bench.sh          a few seconds on the native build: identification by path and from memory,
#                             open and close, each against its floor, with --check
#   scripts/bench.sh --full   every goal, peers and threads included, on the release build (no
#                             fault-injection switch), printed as one table with the machine's core count
set -uo pipefail
cd "$(dirname "$0")/.."
preset=native
args=(--smoke --check)
if [ "${1:-}" = "--full" ]; then
  preset=release
  args=()
fi
bin=build/$preset/bin
if [ ! -x "$bin/ravlo_bench" ] || [ "$preset" = release ]; then
  { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; } || exit 1
fi
if [ ! -x "$bin/ravlo_bench" ]; then
  echo "bench.sh: Google Benchmark is not installed; nothing to measure"
  exit 0
fi
"$bin/ravlo_bench" --benchmark_min_time="${RAVLO_BENCH_MIN_TIME:-0.05}" --benchmark_color=false "${args[@]}" || exit 1
if [ -x "$bin/ravlo_bench_modules" ]; then
  checked=(--check)
  [ "$preset" = release ] && checked=() && export RAVLO_BENCH_MEMORY=1   # 64-megapixel peaks: --full only
  "$bin/ravlo_bench_modules" --benchmark_min_time="${RAVLO_BENCH_MIN_TIME:-0.1}" --benchmark_color=false "${checked[@]}" || exit 1
fi
if [ "$preset" = release ] && [ -x "$bin/ravlo_c_road" ] && [ -x /usr/bin/python3 ]; then
  # The Python package: read() against the C road and Pillow, batch files/s against N x one worker.
  /usr/bin/python3 bench/python_bench.py "build/$preset" || exit 1
fi
if [ "$preset" = release ] && [ -x "$bin/ravlo" ]; then
  # Whole commands: the tool over 100,000 small files against the library alone and file -b.
  bash bench/tool_vs_file.sh "$bin/ravlo" || exit 1
fi
