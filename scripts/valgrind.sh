#!/usr/bin/env bash
# valgrind.sh -- the functional suite (unit and API tests of the native build) once under valgrind memcheck.
set -uo pipefail
cd "$(dirname "$0")/.."
bin=build/native/tests/bin
[ -x "$bin/ravlo_unit_tests" ] || { cmake --preset native >/dev/null && cmake --build --preset native || exit 1; }
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is missing"; exit 1; }
failed=0
suppressions="$(pwd)/tests/valgrind.supp"
for program in ravlo_unit_tests ravlo_api_tests; do
  # One path for the log, written from the test programs' folder and read from here.
  log="$(pwd)/build/native/valgrind-$program.log"
  rm -f "$log"
  # Soak-length loops are cut short here: memcheck runs threads one at a time.
  (cd "$bin" && RAVLO_SOAK_SECONDS=2 valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --track-fds=no \
      --suppressions="$suppressions" \
      --log-file="$log" "./$program" --gtest_brief=1 >/dev/null 2>&1)
  rc=$?
  summary=$(grep -hE 'ERROR SUMMARY' "$log" 2>/dev/null | tail -1 | sed 's/^==[0-9]*== //')
  if [ -z "$summary" ]; then
    # No summary means memcheck never finished: that is a failure too.
    summary="no ERROR SUMMARY in $log"
    [ $rc -ne 0 ] || rc=98
  fi
  echo "valgrind: $program exit $rc; $summary"
  case "$summary" in "ERROR SUMMARY: 0 errors"*) ;; *) [ $rc -ne 0 ] || rc=97 ;; esac
  if [ $rc -ne 0 ]; then failed=1; grep -E '^==[0-9]+== ' "$log" 2>/dev/null | head -60; fi
done
exit $failed
