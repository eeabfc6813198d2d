#!/bin/sh
# wine-run.sh -- runs one cross-built Windows program under wine, quietly, in the build's own prefix.
: "${WINEPREFIX:=${PWD}/wineprefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
case "$1" in
  --boot)
    # Create the prefix once before the tests run in parallel, and keep one
    # session (a persistent server and the prefix's services) for the whole
    # run, so that each test's program starts at once; --shutdown ends it.
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    exec wineboot --init </dev/null >/dev/null 2>&1 ;;
  --shutdown)
    wineserver -k 2>/dev/null; exit 0 ;;
esac
WINE=$(command -v wine || command -v wine32 || echo /usr/lib/wine/wine)
# The program's output goes through files, not straight to our caller: when
# this run starts the prefix's services, they inherit its output and outlive
# it, and CTest (or execute_process) would wait on them as on the program.
out=$(mktemp) && err=$(mktemp) || exit 125
"$WINE" "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
