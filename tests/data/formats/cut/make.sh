#!/bin/sh
# make.sh -- how every CUT sample here was made: ImageMagick's rose, quantized by Pillow, written field by field by make_crafted.py.
set -eu
cd "$(dirname "$0")"
/usr/bin/convert rose: rose.png
/usr/bin/python3 make_crafted.py
rm -f rose.png
