#!/bin/sh
# wine-run.sh -- runs one cross-built Windows program under wine, quietly, in the build's own prefix.
: "${WINEPREFIX:=${PWD}/wineprefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ "$1" = --shutdown ]; then
  # The end of a test run: the prefix's server and services go.
  wineserver -k 2>/dev/null
  exit 0
fi
# Every run goes through a server that outlives its program by a minute
# (Debian's wineserver otherwise quits with its last program): many short
# programs then share one session, and none starts while a server is quitting,
# which could leave it waiting for ever.  While a server runs, another refuses
# to start, and this call does nothing.
mkdir -p "$WINEPREFIX"
wineserver -p60 </dev/null >/dev/null 2>&1
# RAVLO_WINE names the loader when the caller wants one (wine64-run.sh).
WINE=${RAVLO_WINE:-$(command -v wine || command -v wine32 || echo /usr/lib/wine/wine)}
if [ "$1" = --boot ]; then
  # Create the prefix once before the tests run in parallel.
  if [ -n "${RAVLO_WINE:-}" ]; then
    exec "$WINE" wineboot --init </dev/null >/dev/null 2>&1
  fi
  exec wineboot --init </dev/null >/dev/null 2>&1
fi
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
