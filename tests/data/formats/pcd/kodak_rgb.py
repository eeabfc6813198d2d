#!/usr/bin/python3
"""kodak_rgb.py LEVEL PACK -- the peer's pixels of one resolution of a Photo CD pack, as PAM on standard output.

ImageMagick decodes the pack (LEVEL 0 Base/16 ... 4 16Base: its scene LEVEL + 1)
into PhotoYCC planes, chroma enlarged, and turns it upright by the pack's
rotation; it is asked for the planes themselves (-set colorspace sRGB keeps
them unconverted), and Kodak's PhotoYCC conversion is applied here:
L = 1.3584 Y, C1' = 2.2179 (C1 - 156), C2' = 1.8215 (C2 - 137),
R = L + C2', G = L - 0.194 C1' - 0.509 C2', B = L + C1', rounded, clipped.
ImageMagick's own RGB is not the peer: it takes luma as it stands (Y 255 is
white; grey Y 141 comes out 141, by Kodak's formula 192), and FreeImage scales
luma by about 1.40 (198).
"""
import subprocess
import sys

import numpy as np

level, pack = int(sys.argv[1]), sys.argv[2]
ppm = subprocess.run(["/usr/bin/convert", "%s[%d]" % (pack, level + 1), "-set", "colorspace", "sRGB",
                      "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
fields = ppm.split(maxsplit=4)
width, height = int(fields[1]), int(fields[2])
ycc = np.frombuffer(fields[4], np.uint8)[:width * height * 3].reshape(height, width, 3).astype(np.float64)
y, c1, c2 = ycc[..., 0] * 1.3584, 2.2179 * (ycc[..., 1] - 156), 1.8215 * (ycc[..., 2] - 137)
rgb = np.stack([y + c2, y - 0.194 * c1 - 0.509 * c2, y + c1], axis=-1)
out = np.clip(np.floor(rgb + 0.5), 0, 255).astype(np.uint8)
sys.stdout.buffer.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" % (width, height))
sys.stdout.buffer.write(out.tobytes())
