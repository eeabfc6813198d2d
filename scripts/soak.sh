#!/usr/bin/env bash
# soak.sh -- the eight-thread soak through the shared library, under ThreadSanitizer and AddressSanitizer.
#   RAVLO_SOAK_SECONDS  time of each run (default 30, at most 60)
set -uo pipefail
cd "$(dirname "$0")/.."
export RAVLO_SOAK_SECONDS="${RAVLO_SOAK_SECONDS:-30}"
failed=0
suppressions="$(pwd)/tests/tsan.supp"
for preset in tsan sanitize; do
  bin="build/$preset/tests/bin"
  if [ ! -x "$bin/ravlo_api_tests" ]; then
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" || { failed=1; continue; }
  fi
  line=$(cd "$bin" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions" \
         ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
         ./ravlo_api_tests --gtest_filter='Soak.*' 2>&1)
  rc=$?
  echo "soak ($preset): $(echo "$line" | grep '^soak:' | sed 's/^soak: //')"
  if [ $rc -ne 0 ]; then failed=1; echo "$line" | tail -60; fi
done
exit $failed
