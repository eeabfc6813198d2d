#!/usr/bin/python3
# pil_to_pam.py -- Pillow's decode of a PNG as an 8-bit RGB_ALPHA PAM on standard output (16-bit grey as v >> 8, which Pillow's own conversion clips instead).
import sys

import numpy as np
from PIL import Image

im = Image.open(sys.argv[-1])
if im.mode in ("I;16", "I;16B", "I"):
    grey = (np.asarray(im).astype(np.uint32) >> 8).astype(np.uint8)
    rgba = np.dstack([grey, grey, grey, np.full(grey.shape, 255, np.uint8)])
else:
    rgba = np.asarray(im.convert("RGBA"))
h, w = rgba.shape[:2]
sys.stdout.buffer.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h))
sys.stdout.buffer.write(rgba.tobytes())
