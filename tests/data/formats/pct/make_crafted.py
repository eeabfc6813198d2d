#!/usr/bin/python3
# make_crafted.py -- PICT samples of the forms no tool here writes, built field by field from Inside Macintosh's layouts (Imaging With QuickDraw, appendix A).
import struct

def be16(v): return struct.pack('>H', v & 0xFFFF)
def be32(v): return struct.pack('>I', v & 0xFFFFFFFF)
def rect(t, l, b, r): return be16(t) + be16(l) + be16(b) + be16(r)

def packbits(row):
    out, x = b'', 0
    while x < len(row):
        run = 1
        while x + run < len(row) and run < 128 and row[x + run] == row[x]: run += 1
        if run >= 2:
            out += bytes([257 - run, row[x]]); x += run; continue
        lit = 1
        while x + lit < len(row) and lit < 128 and not (x + lit + 1 < len(row) and row[x + lit] == row[x + lit + 1]): lit += 1
        out += bytes([lit - 1]) + bytes(row[x:x + lit]); x += lit
    return out

def packwords(row):
    # PackBits over 16-bit units (packType 3): runs of equal words, literal words.
    words = [row[i:i + 2] for i in range(0, len(row), 2)]
    out, x = b'', 0
    while x < len(words):
        run = 1
        while x + run < len(words) and run < 128 and words[x + run] == words[x]: run += 1
        if run >= 2:
            out += bytes([257 - run]) + words[x]; x += run; continue
        lit = 1
        while x + lit < len(words) and lit < 128 and not (x + lit + 1 < len(words) and words[x + lit] == words[x + lit + 1]): lit += 1
        out += bytes([lit - 1]) + b''.join(words[x:x + lit]); x += lit
    return out

def packed_rows(rows, row_bytes, pack=packbits):
    out = b''
    for row in rows:
        p = pack(row)
        out += (be16(len(p)) if row_bytes > 250 else bytes([len(p)])) + p
    return out

def v2(frame, body):
    t, l, b, r = frame
    head = rect(*frame) + be16(0x0011) + be16(0x02FF) + be16(0x0C00) + be16(0xFFFE) + be16(0) + be32(0x480000) * 2 + rect(*frame) + be32(0)
    pic = be16(0) + head + body
    if len(pic) % 2: pic += b'\0'
    pic += be16(0x00FF)
    return b'\0' * 512 + be16(len(pic)) + pic[2:]

def pixmap(row_bytes, bounds, pixel_size, pack_type=0, pixel_type=0, cmp_count=1, cmp_size=None):
    return (be16(row_bytes | 0x8000) + rect(*bounds) + be16(0) + be16(pack_type) + be32(0) + be32(0x480000) * 2 +
            be16(pixel_type) + be16(pixel_size) + be16(cmp_count) + be16(cmp_size or pixel_size) + be32(0) * 3)

def ctable(colours):
    out = be32(0) + be16(0) + be16(len(colours) - 1)
    for i, (r, g, b) in enumerate(colours): out += be16(i) + be16(r * 257) + be16(g * 257) + be16(b * 257)
    return out

def pad(data): return data + (b'\0' if len(data) % 2 else b'')

def indexed(depth, width, height, colours, src=None, dst=None, frame=None):
    """A PackBitsRect of depth-bit indices (the pattern (x + 2y) mod entries)."""
    row_bytes = ((width * depth + 15) // 16) * 2
    if row_bytes < 8: row_bytes = row_bytes  # stays unpacked
    rows = []
    for y in range(height):
        bits = 0
        row = bytearray(row_bytes)
        for x in range(width):
            v = (x + 2 * y) % len(colours)
            at = x * depth
            row[at // 8] |= v << (8 - depth - at % 8)
        rows.append(bytes(row))
    bounds = (0, 0, height, width)
    data = packed_rows(rows, row_bytes) if row_bytes >= 8 else b''.join(rows)
    return (be16(0x0098) + pixmap(row_bytes, bounds, depth) + ctable(colours) + rect(*(src or bounds)) +
            rect(*(dst or bounds)) + be16(0) + data)

def direct32(width, height, pixel, pack_type=4, cmp_count=3, opcode=0x009A, bounds_at=(0, 0), src=None, dst=None, region=None):
    t, l = bounds_at
    bounds = (t, l, t + height, l + width)
    row_bytes = width * 4
    rows = []
    for y in range(height):
        px = [pixel(x, y) for x in range(width)]
        if pack_type == 1 or row_bytes < 8:
            rows.append(b''.join(bytes([0, r, g, b]) for r, g, b in px))
        else:
            planes = [bytes(p[c] for p in px) for c in range(3)]
            if cmp_count == 4: planes.insert(0, bytes([255]) * width)
            rows.append(b''.join(planes))
    data = b''.join(rows) if pack_type == 1 or row_bytes < 8 else packed_rows(rows, row_bytes)
    body = be16(opcode) + be32(0xFF) + pixmap(row_bytes, bounds, 32, pack_type, 16, cmp_count, 8)
    body += rect(*(src or bounds)) + rect(*(dst or bounds)) + be16(0)
    if region: body += be16(10) + rect(*region)
    return body + data

def rgb_at(x, y): return ((x * 37) % 256, (y * 53) % 256, ((x + y) * 11) % 256)

# 16-bit pixels, packType 0 (run-length by pixel): 5 bits a component.
def direct16(width, height):
    row_bytes = width * 2
    rows = []
    for y in range(height):
        row = b''
        for x in range(width):
            r, g, b = (x * 3) % 32, (y * 5) % 32, 31 if x < width // 2 else 0
            row += be16(r << 10 | g << 5 | b)
        rows.append(row)
    bounds = (0, 0, height, width)
    return (be16(0x009A) + be32(0xFF) + pixmap(row_bytes, bounds, 16, 0, 16, 3, 5) + rect(*bounds) + rect(*bounds) +
            be16(0) + packed_rows(rows, row_bytes, packwords))

def bitmap_v1(width, height, preamble=True):
    """PICT 1: byte opcodes, a PackBitsRect bitmap (1 = black) after a few drawing opcodes."""
    row_bytes = ((width + 15) // 16) * 2
    rows = []
    for y in range(height):
        row = bytearray(row_bytes)
        for x in range(width):
            if (x // 3 + y // 2) % 2: row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    frame = (0, 0, height, width)
    body = bytes([0x11, 0x01])
    body += bytes([0x01]) + be16(10) + rect(*frame)              # clip region
    body += bytes([0x03]) + be16(3) + bytes([0x0D]) + be16(12)   # text font and size
    body += bytes([0x28]) + be16(10) + be16(10) + bytes([2]) + b'Hi'  # LongText
    body += bytes([0xA0]) + be16(130)                            # ShortComment
    body += bytes([0xA1]) + be16(100) + be16(3) + b'abc'         # LongComment
    body += bytes([0x30]) + rect(1, 1, 5, 5)                     # frameRect
    body += bytes([0x98]) + be16(row_bytes) + rect(*frame) + rect(*frame) + rect(*frame) + be16(0)
    body += packed_rows(rows, row_bytes) if row_bytes >= 8 else b''.join(rows)
    body += bytes([0xFF])
    pic = be16(len(body) + 10) + rect(*frame) + body
    return (b'\0' * 512 if preamble else b'') + pic

grey = [(i * 85, i * 85, i * 85) for i in range(4)]
sixteen = [((i * 16) % 256, (255 - i * 16) % 256, (i * 40) % 256) for i in range(16)]
two = [(255, 255, 255), (200, 30, 30)]

files = {
    'crafted-v1-bitmap.pict': bitmap_v1(77, 9),
    'crafted-v1-no-preamble.pict': bitmap_v1(20, 5, preamble=False),
    'crafted-indexed1.pict': v2((0, 0, 7, 75), indexed(1, 75, 7, two)),
    'crafted-indexed2.pict': v2((0, 0, 9, 41), indexed(2, 41, 9, grey)),
    'crafted-indexed4.pict': v2((0, 0, 6, 30), indexed(4, 30, 6, sixteen)),
    'crafted-direct16.pict': v2((0, 0, 8, 40), direct16(40, 8)),
    'crafted-direct32-unpacked.pict': v2((0, 0, 5, 12), direct32(12, 5, rgb_at, pack_type=1)),
    'crafted-direct32-alpha.pict': v2((0, 0, 5, 12), direct32(12, 5, rgb_at, cmp_count=4)),
}
# Opcodes of every length rule before the raster: all must be skipped.
skipped = b''.join([
    be16(0x0001) + be16(10) + rect(0, 0, 6, 20),                     # clip
    be16(0x0003) + be16(4), be16(0x0004) + b'\x01\x00',              # TxFont; TxFace (odd, padded)
    be16(0x001A) + be16(1) + be16(2) + be16(3),                      # RGBFgCol
    be16(0x0012) + be16(2) + b'\0' * 8 + be16(1) * 3,                # BkPixPat, a dither colour
    be16(0x0028) + rect(0, 0, 0, 0)[:4] + bytes([3]) + b'abc',       # LongText (odd, padded)
    be16(0x002C) + be16(6) + be16(21) + bytes([3]) + b'Foo',         # fontName
    be16(0x0031) + rect(1, 1, 4, 4), be16(0x0038),                   # paintRect, frameSameRect
    be16(0x0060) + rect(0, 0, 4, 4) + be16(0) + be16(90),            # frameArc
    be16(0x0070) + be16(18) + rect(0, 0, 4, 4) + be16(0) * 4,        # framePoly
    be16(0x0080) + be16(10) + rect(0, 0, 4, 4),                      # frameRgn
    be16(0x00A1) + be16(100) + be16(5) + b'hello\0',                 # LongComment (odd, padded)
    be16(0x0024) + be16(4) + b'\0' * 4,                              # reserved, word length
    be16(0x00B5), be16(0x00D3) + be32(6) + b'\0' * 6,                # reserved: none; long length
    be16(0x0302) + b'\0' * 6, be16(0x8042), be16(0x8201) + be32(4) + b'\0' * 4,  # reserved ranges
])
files['crafted-opcodes.pict'] = v2((0, 0, 6, 20), skipped + direct32(20, 6, rgb_at))
# The same raster alone: the skipped opcodes must change nothing.
files['crafted-opcodes-none.pict'] = v2((0, 0, 6, 20), direct32(20, 6, rgb_at))
# Two rasters on a larger frame, white between: one scaled up twice, one
# through a mask region drawn over part of the first.
composed = pad(direct32(8, 4, rgb_at, dst=(0, 0, 8, 16)))
composed += direct32(6, 6, lambda x, y: (10, 200, 30 + x * 20), opcode=0x009B, bounds_at=(0, 0), dst=(5, 12, 11, 18), region=(5, 12, 11, 18))
files['crafted-composed.pict'] = v2((0, 0, 12, 24), composed)
for name, data in files.items():
    with open(name, 'wb') as f: f.write(data)
