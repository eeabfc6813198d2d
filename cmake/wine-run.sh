#!/bin/sh
# wine-run.sh -- runs one cross-built Windows program under wine, quietly, in the build's own prefix.
: "${WINEPREFIX:=${PWD}/wineprefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
case "$1" in
  --boot)
    # Create the prefix once before the tests run in parallel, and wait for it.
    wineboot --init >/dev/null 2>&1
    exec wineserver --wait ;;
esac
WINE=$(command -v wine || command -v wine32 || echo /usr/lib/wine/wine)
exec "$WINE" "$@"
