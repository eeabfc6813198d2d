#!/bin/sh
# make.sh -- how every BMP sample here was made: ImageMagick, netpbm, and make_crafted.py for the variants those tools do not write.
set -eu
cd "$(dirname "$0")"
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$im" rose: "$tmp/rose.ppm"
"$im" rose: -alpha set -channel A -fx 'i/w' +channel "$tmp/rose-alpha.png"

# ImageMagick (6.9 writes the 124-byte header for BMP: and ignores bmp:format=bmp4; the
# 108-byte one comes from make_crafted.py): the header generations, palettes, RLE8, 16-bit subtypes, alpha.
"$im" rose: -define bmp:format=bmp2 BMP2:im-bmp2-24.bmp
"$im" rose: -define bmp:format=bmp3 BMP3:im-bmp3-24.bmp
"$im" "$tmp/rose-alpha.png" BMP:im-bmp5-32a.bmp
"$im" rose: -type palette -compress None BMP3:im-pal8.bmp
"$im" rose: -colors 16 -type palette BMP3:im-pal4.bmp
"$im" rose: -monochrome -type palette BMP3:im-pal1.bmp
"$im" rose: -type palette -compress RLE BMP3:im-rle8.bmp
"$im" rose: -define bmp:subtype=RGB565 BMP:im-565.bmp
"$im" rose: -define bmp:subtype=RGB555 BMP:im-555.bmp
"$im" "$tmp/rose-alpha.png" -define bmp:subtype=ARGB1555 BMP:im-1555a.bmp

# netpbm: Windows and OS/2 headers at several depths.
ppmtobmp "$tmp/rose.ppm" > pbm-24.bmp
pnmquant 200 "$tmp/rose.ppm" 2>/dev/null | ppmtobmp -bpp 8 > pbm-8.bmp
pnmquant 16 "$tmp/rose.ppm" 2>/dev/null | ppmtobmp -os2 -bpp 4 > pbm-os2-4.bmp
ppmtopgm "$tmp/rose.ppm" | pgmtopbm 2>/dev/null | ppmtobmp -bpp 1 > pbm-1.bmp

# Pillow (Debian's python3-pil): 1 and 8 bits, and RGBA as 32 bits (BI_RGB: its fourth byte is no alpha).
"$im" rose: "$tmp/rose.png"
/usr/bin/python3 - "$tmp" <<'PY'
import sys
from PIL import Image
rose = Image.open(sys.argv[1] + "/rose.png").convert("RGB")
rose.convert("P", palette=Image.ADAPTIVE, colors=100).save("pil-palette.bmp")
rose.convert("1").save("pil-1.bmp")
rgba = rose.convert("RGBA")
rgba.putalpha(Image.linear_gradient("L").resize(rose.size))
rgba.save("pil-rgba.bmp")
PY

/usr/bin/python3 make_crafted.py
