#!/bin/sh
# make_tool_fixtures.sh -- remakes the sample images that Debian's own tools write (ImageMagick 6, netpbm, libtiff-tools, libjpeg-turbo-progs).
# Run from tests/data.  The files are committed; the tools are needed only to make them again:
#   apt-get install imagemagick netpbm libtiff-tools libjpeg-turbo-progs
set -eu
convert -size 16x16 gradient:red-blue -depth 8 gradient.ppm  # the one picture every file shows; not kept
pnmtorast gradient.ppm > sun-colourmapped.ras
pnmtotiff gradient.ppm > tiff-little-endian.tif
tiffcp -B tiff-little-endian.tif tiff-big-endian.tif
convert gradient.ppm GIF87:gif87a.gif
convert gradient.ppm GIF:gif89a.gif
ppmtopcx gradient.ppm > pcx-colourmapped.pcx
convert gradient.ppm DCX:dcx-one-page.dcx
ppmtobmp gradient.ppm > bmp-4bit.bmp
cjpeg -quality 50 gradient.ppm > jfif.jpg
ppmtotga -rgb -norle gradient.ppm > targa-truecolour.tga
ppmtotga -cmap gradient.ppm > targa-colourmapped-rle.tga
pnmtops -noturn gradient.ppm > eps-from-pnmtops.eps
ppmtopict gradient.ppm > pict-version2.pict
convert gradient.ppm PCD:- | head -c 4096 > photocd-image-pac.pcd
convert gradient.ppm PNG:unrecognised.png
ppmtopgm gradient.ppm > unrecognised.pgm
rm gradient.ppm
