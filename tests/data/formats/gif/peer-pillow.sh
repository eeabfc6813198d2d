#!/bin/sh
# peer-pillow.sh -- the first image as Pillow shows it, as a PAM image (R, G, B, A) on standard output.
exec /usr/bin/python3 -c '
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
out = sys.stdout.buffer
out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % image.size)
out.write(image.tobytes())
' "$1"
