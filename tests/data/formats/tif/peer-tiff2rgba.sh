#!/bin/sh
# peer-tiff2rgba.sh -- libtiff's own tiff2rgba as the peer, as PAM on standard output (for files ImageMagick leaves unconverted).
set -eu
out=$(mktemp)
trap 'rm -f "$out"' EXIT
tiff2rgba -c none "$1" "$out"
convert "$out" pam:-
