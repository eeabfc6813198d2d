#!/bin/sh
# make.sh -- the commands that made the Targa samples here (ImageMagick 6.9 and netpbm 10 from Debian).
set -eu
cd "$(dirname "$0")"
im=/usr/bin/convert
# A photograph (ImageMagick's built-in rose, 70 x 46), and one with an alpha ramp.
$im rose: -compress None im-rgb.tga
$im rose: -compress RLE im-rgb-rle.tga
$im rose: \( -size 70x46 gradient:white-black \) -alpha off -compose CopyOpacity -composite -compress None im-rgba.tga
$im rose: \( -size 70x46 gradient:white-black \) -alpha off -compose CopyOpacity -composite -compress RLE im-rgba-rle.tga
$im rose: -colorspace Gray -type Grayscale -compress None im-grey.tga
$im rose: -colorspace Gray -type Grayscale -compress RLE im-grey-rle.tga
$im rose: -colors 200 -type Palette -compress None im-palette.tga
$im rose: -colors 200 -type Palette -compress RLE im-palette-rle.tga
# netpbm: run-length by default, -norle for plain; colour-mapped and grey.
$im rose: ppm:- | ppmtotga -rgb > pbm-rgb-rle.tga
$im rose: ppm:- | ppmtotga -rgb -norle > pbm-rgb.tga
$im rose: -colors 50 ppm:- | ppmtotga -cmap > pbm-cmap-rle.tga
$im rose: -colors 50 ppm:- | ppmtotga -cmap16 -norle > pbm-cmap16.tga
$im rose: -colorspace Gray pgm:- | ppmtotga -mono > pbm-mono-rle.tga
# Top-left origin, and 16-bit true colour (5 bits a channel).
$im rose: -orient TopLeft -compress RLE im-topleft-rle.tga
$im rose: -depth 5 -compress None im-rgb16.tga
