#!/bin/sh
# make.sh -- how every Photo CD sample here was made: ImageMagick's PCD writer (Base/16, Base/4 and Base only) and make_crafted.py for 4Base and 16Base.
set -eu
cd "$(dirname "$0")"
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$im" rose: -resize '768x512!' "$tmp/landscape.png"
"$im" rose: -rotate 90 -resize '512x768!' "$tmp/portrait.png"

# ImageMagick 6.9 writes an image pack of Base/16, Base/4 and Base with no
# compressed resolutions; a portrait is stored turned a quarter clockwise with
# rotation 1 in the pack's attributes (shown upright by turning it back).
"$im" "$tmp/landscape.png" PCD:im-landscape.pcd
"$im" "$tmp/portrait.png" PCD:im-portrait.pcd

# No tool here writes 4Base or 16Base: make_crafted.py adds both to the
# landscape pack from the documented layout (Huffman tables, coded rows).
/usr/bin/python3 make_crafted.py im-landscape.pcd crafted-16base.pcd
