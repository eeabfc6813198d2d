#!/usr/bin/env bash
# fuzz.sh -- builds the libFuzzer targets and runs each for a bounded time; fails on any crash.
#   RAVLO_FUZZ_SECONDS  time per target (default 30)
#   RAVLO_FUZZ_TARGETS  which targets (default: the library's, and one for every module folder)
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${RAVLO_FUZZ_SECONDS:-30}"
# The library's targets, then one a module folder: a module without a fuzz
# file of its own is driven by fuzz_module_any.cpp under its own name.
default_targets() {
  ls fuzz/fuzz_*.cpp 2>/dev/null | sed 's|.*/||; s|\.cpp$||' | grep -v '^fuzz_module_'
  for folder in modules/*/CMakeLists.txt; do
    family=$(basename "$(dirname "$folder")")
    [ "$family" = kit ] || echo "fuzz_module_$family"
  done
}
targets=(${RAVLO_FUZZ_TARGETS:-$(default_targets)})
# Only the fuzz programs: they link the library's objects, and the shared
# library itself does not link under clang's sanitizers (-Wl,--no-undefined).
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target "${targets[@]}" || exit 1

# A whole build of the preset also puts instrumented modules beside the
# programs; identification's fallback would load and unload one per input, and
# libFuzzer cannot collect counters from a library that dlclose has unmapped.
rm -rf build/fuzz/bin/ravlo32

work=build/fuzz/run
mkdir -p "$work"
failed=()
printf '%-28s %12s %8s %8s %s\n' target executions cov ft result
for target in "${targets[@]}"; do
  short="${target#fuzz_}"
  corpus="$work/corpus-$short"
  mkdir -p "$corpus" "$work/artifacts-$short"
  # A module's target starts from its family's samples too: real files reach
  # the deep paths (compressed rows, QuickTime images, packed planes) at once.
  seeds=()
  family="${short#module_}"
  for dir in "fuzz/corpus/$short" "fuzz/regressions/$short" "tests/data/formats/$family"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  log="$work/$target.log"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "build/fuzz/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts-$short/" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+')
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+')
  if [ $rc -eq 0 ]; then result=ok; else result="CRASH (see $log, $work/artifacts-$short/)"; failed+=("$target"); fi
  printf '%-28s %12s %8s %8s %s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
  [ $rc -eq 0 ] || tail -40 "$log"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: crashes in ${failed[*]}; copy each artifact into fuzz/regressions/<target>/ once fixed"
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets, ${seconds} s each, no crash"
