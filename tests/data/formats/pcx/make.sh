#!/bin/sh
# make.sh -- the commands that made the PCX and DCX samples here (ImageMagick 6.9 and netpbm 10 from Debian).
set -eu
cd "$(dirname "$0")"
im=/usr/bin/convert
# ImageMagick: 24-bit (3 planes), 256-colour palette at the end, with alpha (4 planes).
$im rose: im-rgb.pcx
$im rose: -colors 200 -type Palette im-palette.pcx
$im rose: \( -size 70x46 gradient:white-black \) -alpha off -compose CopyOpacity -composite im-rgba.pcx
# A DCX of three pages of different sizes and kinds.
$im rose: \( rose: -resize 50% -colors 16 -type Palette \) \( rose: -monochrome -crop 33x20+0+0 +repage \) im-pages.dcx
# netpbm: 16 colours as 4 planes of 1 bit and as 1 plane of 4 bits, 4 colours, 2 colours, 8-bit, 24-bit.
$im rose: -colors 16 ppm:- | ppmtopcx > pbm-16-planes.pcx
$im rose: -colors 16 ppm:- | ppmtopcx -packed > pbm-16-packed.pcx
$im rose: -colors 4 ppm:- | ppmtopcx -packed > pbm-4-packed.pcx
$im rose: -colors 4 ppm:- | ppmtopcx -planes 2 > pbm-4-planes.pcx
$im rose: -colors 8 ppm:- | ppmtopcx -planes 3 > pbm-8-planes.pcx
$im rose: -colors 2 ppm:- | ppmtopcx > pbm-2.pcx
$im rose: -colors 100 ppm:- | ppmtopcx -8bit > pbm-8bit.pcx
$im rose: ppm:- | ppmtopcx -24bit > pbm-24bit.pcx
$im rose: -monochrome pbm:- | ppmtopcx > pbm-mono.pcx
