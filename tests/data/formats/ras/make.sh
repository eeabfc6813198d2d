#!/bin/sh
# make.sh -- the commands that made the Sun raster samples here (ImageMagick 6.9 and netpbm 10 from Debian).
set -eu
cd "$(dirname "$0")"
im=/usr/bin/convert
# ImageMagick (its RGB type): 24-bit, 8-bit with a colour map, 32-bit with alpha in the pad byte.
$im rose: -compress None im-rgb.ras
$im rose: -colors 200 -type Palette -compress None im-palette.ras
$im rose: \( -size 70x46 gradient:white-black \) -alpha off -compose CopyOpacity -composite -compress None im-rgba.ras
# netpbm: standard and run-length, bilevel (pbm), grey (pgm), colour-mapped and 24-bit (ppm).
$im rose: -monochrome pbm:- | pnmtorast -standard > pbm-mono.ras
$im rose: -monochrome pbm:- | pnmtorast -rle > pbm-mono-rle.ras
$im rose: -colorspace Gray pgm:- | pnmtorast -standard > pbm-grey.ras
$im rose: -colors 60 ppm:- | pnmtorast -rle > pbm-cmap-rle.ras
$im rose: ppm:- | pnmtorast -standard > pbm-rgb.ras
