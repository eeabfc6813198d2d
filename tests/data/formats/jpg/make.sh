#!/bin/sh
# make.sh -- how every JPEG sample here was made (ImageMagick, libjpeg-turbo's cjpeg, exiftool, GIMP's data files); run from this folder.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
magick=/usr/bin/convert
# A picture with detail everywhere, 77 x 53 so that no side is a whole number of blocks.
$magick -seed 7 -size 77x53 plasma:orange-navy "$tmp/photo.ppm"

cjpeg -quality 85 "$tmp/photo.ppm" > baseline.jpg                       # 4:2:0, Huffman, JFIF
cjpeg -quality 85 -progressive "$tmp/photo.ppm" > progressive.jpg
cjpeg -quality 85 -grayscale "$tmp/photo.ppm" > grey.jpg
cjpeg -quality 30 -sample 1x1 "$tmp/photo.ppm" > quality30-444.jpg
cjpeg -quality 75 -sample 2x1 -restart 1 "$tmp/photo.ppm" > restart-422.jpg
cjpeg -quality 85 -arithmetic "$tmp/photo.ppm" > arithmetic.jpg
cjpeg -quality 85 -progressive -grayscale "$tmp/photo.ppm" > progressive-grey.jpg
# Adobe CMYK: ImageMagick writes YCCK (Adobe transform 2), Pillow plain CMYK
# (transform 0); both store the inverted values Adobe's applications write.
$magick "$tmp/photo.ppm" -colorspace CMYK -quality 90 ycck-adobe.jpg
/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert("CMYK").save(sys.argv[2], quality=90)' \
  "$tmp/photo.ppm" cmyk-adobe.jpg
# CMYK without an Adobe marker, where 0 means no ink: Pillow writes the ink
# amounts as they are when handed their complement, then the APP14 marker
# that libjpeg adds is removed.
/usr/bin/python3 -c 'import sys; from PIL import Image, ImageChops; ImageChops.invert(Image.open(sys.argv[1]).convert("CMYK")).save(sys.argv[2], quality=90)' \
  "$tmp/photo.ppm" "$tmp/plain.jpg"
/usr/bin/python3 - "$tmp/plain.jpg" cmyk-plain.jpg <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
out, i = bytearray(data[:2]), 2
while True:
    marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], 'big')
    if marker == 0xDA:
        out += data[i:]
        break
    if marker != 0xEE:
        out += data[i:i + 2 + length]
    i += 2 + length
open(sys.argv[2], 'wb').write(out)
PY
# Tall and progressive: reading it bottom up must not decode it again for every line.
$magick -seed 3 -size 64x2048 plasma:navy-gold "$tmp/tall.ppm"
cjpeg -quality 75 -progressive "$tmp/tall.ppm" > tall-progressive.jpg
# Exif (APP1) before the picture, as cameras write it.
cp baseline.jpg exif.jpg
exiftool -q -overwrite_original -Make=RAVLO -Model=Sample -Orientation=6 -n -DateTimeOriginal="2024:01:02 03:04:05" exif.jpg
# Real files from GIMP's data: a greyscale and a colour photograph.
cp /usr/share/gimp/2.0/scripts/images/beavis.jpg gimp-grey.jpg
cp /usr/share/gimp/2.0/scripts/images/texture1.jpg gimp-texture.jpg
