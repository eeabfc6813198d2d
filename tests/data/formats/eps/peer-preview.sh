#!/bin/sh
# peer-preview.sh -- the peer of a DOS binary EPS's TIFF preview, as PAM on standard output: the section cut out by its header's offsets, read by ImageMagick.
set -eu
fields=$(od -A n -t u4 -j 20 -N 8 "$1")
set -- "$1" $fields
dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | /usr/bin/convert tiff:- -depth 8 pam:-
