#!/bin/sh
# make.sh -- the commands that made the PICT samples here (ImageMagick 6.9 and netpbm from Debian), and make_crafted.py for the forms no tool writes.
set -eu
cd "$(dirname "$0")"
im=/usr/bin/convert
# ImageMagick's built-in rose (70 x 46): DirectBitsRect (32 bits, packType 4),
# PackBitsRect (8 bits), QuickTime JPEG (0x8200, then a black DirectBitsRect
# copy for readers without QuickTime), and an alpha ramp (four components).
$im rose: PICT:im-rgb.pict
$im rose: -colors 200 -type palette PICT:im-palette.pict
$im rose: -colors 16 -type palette PICT:im-palette16.pict
$im rose: -colorspace Gray -type Grayscale PICT:im-grey.pict
$im rose: -compress JPEG -quality 85 PICT:im-jpeg.pict
$im rose: -alpha set -channel A -fx 'i/w' +channel PICT:im-rgba.pict
# A wide one: rows over 250 bytes carry two-byte counts.
$im -size 300x20 gradient:red-blue PICT:im-wide.pict
# netpbm: ppmtopict writes PICT 2 with an 8-bit PackBitsRect.
$im rose: -colors 100 ppm:- | ppmtopict > pbm-palette.pict
/usr/bin/python3 make_crafted.py
