#!/bin/sh
# make.sh -- remakes the TIFF samples with other programs' writers (ImageMagick 6, libtiff's tools, netpbm).
# Run from tests/data/formats/tif.  The files are committed; the tools are needed only to make them again:
#   apt-get install imagemagick libtiff-tools netpbm
set -eu
convert rose: -crop 40x30+18+8 +repage -depth 8 base.ppm   # the one picture most samples show; not kept
convert base.ppm -compress none rgb-none.tif                           # 40x30, one strip
tiffcp -c lzw -r 8 rgb-none.tif rgb-lzw.tif                            # four strips
tiffcp -c zip -r 8 rgb-none.tif rgb-deflate.tif
tiffcp -c packbits -r 8 rgb-none.tif rgb-packbits.tif
tiffcp -c lzw:2 -r 8 -B rgb-none.tif rgb-lzw-predictor-big-endian.tif
tiffcp -c none -L rgb-none.tif rgb-little-endian.tif
tiffcp -c jpeg -r 16 rgb-none.tif rgb-jpeg-ycbcr.tif                  # YCbCr, subsampled 2x2
tiffcp -c jpeg:r -r 16 rgb-none.tif rgb-jpeg-rgb.tif                  # JPEG of RGB samples
tiffcp -c lzw -t -w 16 -l 16 rgb-none.tif rgb-tiles-lzw.tif           # partial tiles at the right and bottom
tiffcp -c zip -t -w 32 -l 16 -B rgb-none.tif rgb-tiles-big-endian.tif
tiffcp -c lzw -p separate -r 8 rgb-none.tif rgb-planes.tif
tiffcp -c zip -p separate -t -w 16 -l 16 rgb-none.tif rgb-planes-tiles.tif
convert base.ppm -depth 16 -compress lzw rgb16-lzw.tif
tiffcp -B rgb16-lzw.tif rgb16-big-endian.tif
convert base.ppm -alpha set -channel A -fx 'i/w' +channel -compress zip rgba-unassociated.tif
convert base.ppm -alpha set -channel A -fx 'j/h' +channel -define tiff:alpha=associated -compress lzw rgba-associated.tif
convert base.ppm -alpha set -channel A -fx 'i/w' +channel -depth 16 rgba16.tif
convert base.ppm -colorspace CMYK -compress lzw cmyk.tif
convert base.ppm -colorspace CMYK -depth 16 cmyk16.tif
convert base.ppm -colorspace gray -compress lzw grey8.tif
convert base.ppm -colorspace gray -depth 16 grey16.tif
convert base.ppm -colorspace gray -depth 4 grey4.tif
convert base.ppm -colorspace gray -depth 2 grey2.tif
convert base.ppm -colorspace gray -alpha set -channel A -fx 'i/w' +channel grey-alpha.tif
tiff2bw rgb-none.tif grey-tiff2bw.tif
convert base.ppm -colorspace gray -negate -depth 8 -compress none pgm:- | pnmtotiff -miniswhite > grey-miniswhite.tif
convert base.ppm -threshold 50% -type bilevel -compress group4 bilevel-g4.tif   # min-is-white
tiffcp -c g3 bilevel-g4.tif bilevel-g3.tif
tiffcp -c g3:2d:fill -f lsb2msb bilevel-g4.tif bilevel-g3-2d-lsb.tif
tiffcp -c packbits -t -w 16 -l 16 bilevel-g4.tif bilevel-tiles.tif
convert base.ppm -threshold 50% pbm:- | pnmtotiff > bilevel-minisblack.tif
convert base.ppm -colors 2 -type palette palette1.tif
convert base.ppm -colors 4 -type palette palette2.tif
convert base.ppm -colors 16 -type palette -compress lzw palette4.tif
convert base.ppm -colors 200 -type palette -compress zip palette8.tif
for depth in 6 10 12 14 32; do convert base.ppm -colorspace gray -depth $depth grey$depth.tif; done   # every depth libtiff delivers
convert base.ppm -depth 12 -compress lzw rgb12.tif
convert base.ppm -colorspace gray -depth 4 -alpha set -channel A -fx 'i/w' +channel grey4-alpha.tif
convert base.ppm -alpha set -channel A -fx 'i/w' +channel -type PaletteAlpha palette8-alpha.tif   # an index and unassociated alpha
convert base.ppm -alpha set -channel A -fx 'j/h' +channel -colorspace CMYK -compress lzw cmyk-alpha.tif
convert base.ppm -colorspace Lab lab.tif
convert base.ppm -colorspace YCbCr -compress none ycbcr.tif            # not JPEG: through libtiff's RGBA interface
# A damaged JPEG strip: the second strip's embedded image claims 12 of its 16 rows (libtiff decodes those and
# reports the strip whole), so lines 28 to 31 are ones no decoder filled.
convert base.ppm -colorspace gray -background gray -extent 40x32 -compress none grey-32-rows.tif
tiffcp -c jpeg -r 16 grey-32-rows.tif jpeg-short-strip.tif
/usr/bin/python3 - <<'PATCH'
import struct
from PIL import Image
name = 'jpeg-short-strip.tif'
with Image.open(name) as image:
    second = image.tag_v2[273][1]
data = bytearray(open(name, 'rb').read())
sof = data.index(b'\xff\xc0', second)
data[sof + 5:sof + 7] = struct.pack('>H', 12)
open(name, 'wb').write(data)
PATCH
rm grey-32-rows.tif
# libtiff's own test image of old-style JPEG in 24-row strips (from libtiff 4.5's test/images, its licence):
#   cp .../tiff-4.5.0/test/images/ojpeg_chewey_subsamp21_multi_strip.tiff ojpeg-chewey-subsamp21-multi-strip.tif
tiffcp rgb-lzw.tif grey8.tif palette4.tif bilevel-g4.tif multipage.tif  # four pages of four kinds
tiffcp rgb-none.tif ycbcr.tif grey-miniswhite.tif palette1.tif multipage-stored.tif  # pages read straight from the file and not
rm base.ppm
