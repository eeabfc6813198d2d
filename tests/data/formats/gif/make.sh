#!/bin/sh
# make.sh -- how every GIF sample here was made (ImageMagick, gifsicle, giflib's gifbuild); run from this folder.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
magick=/usr/bin/convert
$magick -seed 7 -size 77x53 plasma:orange-navy "$tmp/photo.ppm"

$magick "$tmp/photo.ppm" -colors 64 gif87:im-still87a.gif
$magick "$tmp/photo.ppm" -colors 200 -interlace GIF im-interlaced.gif
$magick "$tmp/photo.ppm" -colors 16 im-16colours.gif
$magick -size 33x17 pattern:checkerboard -monochrome im-bilevel.gif
$magick -size 40x30 xc:none -fill red -draw "circle 20 15 20 4" -fill blue -draw "rectangle 2 2 9 9" im-transparent.gif
# An animation that ImageMagick optimises: sub-rectangles, transparency, disposal.
for i in 0 1 2 3; do
  $magick "$tmp/photo.ppm" -fill yellow -draw "rectangle $((i * 15)) $((i * 8)) $((i * 15 + 20)) $((i * 8 + 14))" "$tmp/f$i.ppm"
done
$magick -delay 10 "$tmp/f0.ppm" "$tmp/f1.ppm" "$tmp/f2.ppm" "$tmp/f3.ppm" -colors 64 -layers Optimize im-animated.gif
# Frames that restore what was under them.
$magick -delay 10 "$tmp/photo.ppm" -colors 32 \
  -dispose Previous -page +5+5 -size 20x10 xc:red -page +30+20 -size 15x15 xc:lime -page +50+3 -size 9x30 xc:blue \
  -loop 0 im-dispose-previous.gif
# Two stills merged by gifsicle, which gives them one global table.
$magick "$tmp/photo.ppm" -colors 32 "$tmp/a.gif"
$magick "$tmp/photo.ppm" -negate -colors 32 -interlace GIF "$tmp/b.gif"
gifsicle --delay 20 "$tmp/a.gif" "$tmp/b.gif" > gifsicle-merged.gif
# Exact cases written out for giflib's gifbuild (texts beside this script).
gifbuild < gifbuild-disposal.txt > gifbuild-disposal.gif
gifbuild < gifbuild-outside.txt > gifbuild-outside.gif
# Coded again by reencode.py, its own LZW encoder: minimum code sizes past 8
# (giflib refuses them; ImageMagick, Pillow and netpbm read them alike), a
# table that fills with no clear code after it, and no colour table at all
# (read by Pillow as greys, shown black by ImageMagick).
$magick -seed 11 -size 160x120 plasma:red-blue +noise Random -colors 256 "$tmp/noise.gif"
/usr/bin/python3 reencode.py im-still87a.gif crafted-codesize9.gif --code-size 9
/usr/bin/python3 reencode.py im-still87a.gif crafted-codesize11.gif --code-size 11
/usr/bin/python3 reencode.py "$tmp/noise.gif" crafted-no-clear.gif --no-clear
/usr/bin/python3 reencode.py im-16colours.gif crafted-no-table.gif --no-table --code-size 4
