#!/bin/sh
# make.sh -- how every PNG sample here was made: ImageMagick and Pillow, in every colour type and depth, interlaced, with tRNS.
# ImageMagick's files are compared with Pillow (../manifest.txt, pil_to_pam.py) and Pillow's with ImageMagick.
set -eu
# Run again after a change: it rewrites every sample (the manifest's rows stay).
cd "$(dirname "$0")"
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$im" rose: -alpha set -channel A -fx 'i/w' +channel "$tmp/rose-alpha.png"
png() { "$im" "$@"; }
d() { echo "-define png:$1"; }

# ImageMagick: colour type 0 at every depth, 2, 3 at every depth, 4, 6, 16 bits, interlaced, tRNS.
png rose: -colorspace gray -monochrome $(d color-type=0) $(d bit-depth=1) PNG:im-grey1.png
png rose: -colorspace gray -depth 2 $(d color-type=0) $(d bit-depth=2) PNG:im-grey2.png
png rose: -colorspace gray -depth 4 $(d color-type=0) $(d bit-depth=4) PNG:im-grey4.png
png rose: -colorspace gray $(d color-type=0) $(d bit-depth=8) PNG:im-grey8.png
png rose: -colorspace gray -depth 16 $(d color-type=0) $(d bit-depth=16) PNG:im-grey16.png
png rose: $(d color-type=2) PNG24:im-rgb8.png
png rose: -depth 16 PNG48:im-rgb16.png
png rose: -interlace PNG $(d color-type=2) PNG24:im-rgb8-interlaced.png
png rose: -colors 2 $(d color-type=3) $(d bit-depth=1) PNG8:im-palette1.png
png rose: -colors 4 $(d color-type=3) $(d bit-depth=2) PNG8:im-palette2.png
png rose: -colors 16 $(d color-type=3) $(d bit-depth=4) PNG8:im-palette4.png
png rose: -colors 200 PNG8:im-palette8.png
png rose: -colors 16 -interlace PNG $(d bit-depth=4) PNG8:im-palette4-interlaced.png
png "$tmp/rose-alpha.png" -colorspace gray $(d color-type=4) PNG:im-grey-alpha8.png
png "$tmp/rose-alpha.png" -colorspace gray -depth 16 $(d color-type=4) $(d bit-depth=16) PNG:im-grey-alpha16.png
png rose: -colorspace gray -depth 2 -interlace PNG $(d color-type=0) $(d bit-depth=2) PNG:im-grey2-interlaced.png
png "$tmp/rose-alpha.png" PNG32:im-rgba8.png
png "$tmp/rose-alpha.png" -depth 16 PNG64:im-rgba16.png
png "$tmp/rose-alpha.png" -interlace PNG PNG32:im-rgba8-interlaced.png
# Palette whose tRNS makes the background colour transparent.
png rose: -colors 32 -transparent "$("$im" rose: -colors 32 -format '%[pixel:p{0,0}]' info:)" PNG8:im-palette-trns.png

# Pillow: its modes, with transparency kept as tRNS, and 2- and 4-bit palettes.
/usr/bin/python3 - "$tmp" <<'PY'
import sys
from PIL import Image
import numpy as np
rose = Image.open(sys.argv[1] + "/rose-alpha.png").convert("RGBA")
rgb = rose.convert("RGB")
rgb.convert("1").save("pil-bilevel.png")
rgb.convert("L").save("pil-grey8.png")
grey = rgb.convert("L")
Image.fromarray((np.asarray(grey).astype(np.uint16) * 257 + 40).clip(0, 65535).astype(np.uint16)).save("pil-grey16.png")
rgb.save("pil-rgb8.png")
rose.save("pil-rgba8.png")
rose.convert("LA").save("pil-grey-alpha8.png")
rgb.quantize(200).save("pil-palette8.png")
rgb.quantize(16).save("pil-palette4.png", bits=4)
rgb.quantize(4).save("pil-palette2.png", bits=2)
q = rgb.quantize(64)
q.save("pil-palette-trns.png", transparency=q.getpixel((0, 0)))
grey.save("pil-grey-trns.png", transparency=grey.getpixel((0, 0)))
rgb.save("pil-rgb-trns.png", transparency=rgb.getpixel((0, 0)))
PY

# Their rows in ../manifest.txt name the peers: Pillow's decode (pil_to_pam.py) for
# ImageMagick's files, ImageMagick for Pillow's.
