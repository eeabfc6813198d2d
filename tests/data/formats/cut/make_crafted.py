#!/usr/bin/python3
# make_crafted.py -- writes the CUT samples and their Dr. Halo palettes field by field (no program here writes CUT): rows of run and literal packets, palettes of 6- and 8-bit levels.
import struct

import numpy as np
from PIL import Image


def packets(row):
    """One row as the format's packets: runs of 3 or more, literals of up to 127, a 0 to end."""
    out = bytearray()
    x = 0
    while x < len(row):
        run = 1
        while x + run < len(row) and run < 127 and row[x + run] == row[x]:
            run += 1
        if run >= 3:
            out += bytes([0x80 | run, row[x]])
            x += run
            continue
        start = x
        while x < len(row) and x - start < 127 and not (x + 2 < len(row) and row[x] == row[x + 1] == row[x + 2]):
            x += 1
        out += bytes([x - start]) + bytes(row[start:x])
    out += b"\0"
    return struct.pack("<H", len(out)) + out


def cut(path, pixels):
    h, w = pixels.shape
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", w, h, 0))
        for row in pixels:
            f.write(packets(list(int(v) for v in row)))


def pal(path, rgb, highest):
    """A Dr. Halo palette: 40-byte header, 16-bit triples scaled to highest, in 512-byte blocks."""
    out = bytearray(b"AH" + struct.pack("<hh", 0, 0) + bytes([10, 0]) + struct.pack("<HH", 0, 0))
    out += struct.pack("<hhhh", len(rgb) - 1, highest, highest, highest) + b"Dr. Halo" + bytes(12)
    for r, g, b in rgb:
        if len(out) % 512 + 6 > 512:
            out += bytes(512 - len(out) % 512)
        out += struct.pack("<hhh", r, g, b)
    out += bytes(-len(out) % 512)
    out[4:6] = struct.pack("<h", len(out))
    with open(path, "wb") as f:
        f.write(out)


rose = Image.open("rose.png").convert("RGB")
quantized = rose.quantize(200)
indices = np.asarray(quantized)
colours = np.asarray(quantized.getpalette()[: 200 * 3]).reshape(-1, 3)

# 200 colours of 6-bit levels (VGA), the upper-case .PAL spelling: three blocks of triples.
cut("rose-vga.cut", indices)
pal("rose-vga.PAL", [tuple(int(v) >> 2 for v in c) for c in colours], 63)
# 200 colours of 8-bit levels, a lower-case .pal.
cut("rose-256.cut", indices)
pal("rose-256.pal", [tuple(int(v) for v in c) for c in colours], 255)
# No palette: indices as grey levels.
cut("rose-grey.cut", np.asarray(rose.convert("L")))
# Long runs (127 and more of one index) and long literal stretches in one row.
wide = np.zeros((3, 300), np.uint8)
wide[0, :] = 7
wide[1, :] = np.arange(300) % 251
wide[2, :150] = 9
wide[2, 150:] = np.arange(150)
cut("runs-grey.cut", wide)
