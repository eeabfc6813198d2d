#!/bin/sh
# wine64-run.sh -- runs one cross-built 64-bit Windows program under wine64, in a 64-bit prefix of the build's own.
export WINEARCH=win64
RAVLO_WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
export RAVLO_WINE
exec "$(dirname "$0")/wine-run.sh" "$@"
