#!/usr/bin/env python3
# make_crafted.py -- bitmaps of the variants that the usual tools do not write (RLE4, deltas, OS/2 2.x headers, top-down rows, short palettes, bitmap arrays), written byte by byte.
import struct

W, H = 13, 7


def colour(x, y):
    return (x * 19 % 256, y * 37 % 256, (x * y * 11 + 40) % 256)


def file_header(size, off):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, off)


def info_header(size, w, h, bpp, compression, image_size=0, used=0, masks=()):
    body = struct.pack("<iiHHIIiiII", w, h, 1, bpp, compression, image_size, 2835, 2835, used, 0)
    body += b"".join(struct.pack("<I", m) for m in masks)
    body = struct.pack("<I", size) + body
    return body + bytes(size - len(body))


def rows_bottom_up(rows):
    return b"".join(reversed(rows))


def pad(row):
    return row + bytes(-len(row) % 4)


def bitmap(header, palette, pixels, extra=b""):
    off = 14 + len(header) + len(extra) + len(palette)
    return file_header(off + len(pixels), off) + header + extra + palette + pixels


def rgb24_rows(w, h):
    return [pad(b"".join(bytes(reversed(colour(x, y))) for x in range(w))) for y in range(h)]


def palette_of(n, entry=4):
    out = b""
    for i in range(n):
        c = (i * 40 % 256, 255 - i * 17 % 256, i * 90 % 256)
        out += bytes(reversed(c)) + (b"\0" if entry == 4 else b"")
    return out


def topdown_24():
    return bitmap(info_header(40, W, -H, 24, 0), b"", b"".join(rgb24_rows(W, H)))


def os2v2_8():
    # OS/2 2.x: a 64-byte header, 4-byte palette entries.
    rows = [pad(bytes((x + y) % 12 for x in range(W))) for y in range(H)]
    return bitmap(info_header(64, W, H, 8, 0, used=12), palette_of(12), rows_bottom_up(rows))


def v3_bitfields_565():
    rows = []
    for y in range(H):
        row = b""
        for x in range(W):
            r, g, b = colour(x, y)
            row += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
        rows.append(pad(row))
    return bitmap(info_header(40, W, H, 16, 3), b"", rows_bottom_up(rows),
                  extra=struct.pack("<III", 0xF800, 0x07E0, 0x001F))


def v3_rgb_555():
    rows = []
    for y in range(H):
        row = b""
        for x in range(W):
            r, g, b = colour(x, y)
            row += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
        rows.append(pad(row))
    return bitmap(info_header(40, W, H, 16, 0), b"", rows_bottom_up(rows))


def v56_alpha_32():
    # The 56-byte header: masks for R, G, B and A inside it.
    rows = []
    for y in range(H):
        row = b""
        for x in range(W):
            r, g, b = colour(x, y)
            row += bytes((b, g, r, (x * 20) % 256))
        rows.append(row)
    return bitmap(info_header(56, W, H, 32, 3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)), b"", rows_bottom_up(rows))


def v4_alpha_32():
    # The 108-byte (version 4) header, bit fields with an alpha mask.
    rows = []
    for y in range(H):
        row = b""
        for x in range(W):
            r, g, b = colour(x, y)
            row += bytes((b, g, r, 255 - (y * 30) % 256))
        rows.append(row)
    header = info_header(108, W, H, 32, 3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x73524742))
    return bitmap(header, b"", rows_bottom_up(rows))


def v52_32_no_alpha():
    rows = [b"".join(bytes((b, g, r, 0x7F)) for r, g, b in (colour(x, y) for x in range(W))) for y in range(H)]
    return bitmap(info_header(52, W, H, 32, 3, masks=(0xFF0000, 0xFF00, 0xFF)), b"", rows_bottom_up(rows))


def short_palette_8():
    # Three colours of 256: the palette ends where the pixels begin.
    rows = [pad(bytes((x + 2 * y) % 3 for x in range(W))) for y in range(H)]
    return bitmap(info_header(40, W, H, 8, 0, used=3), palette_of(3), rows_bottom_up(rows))


def rle8_delta():
    # Runs, a literal, a delta over two pixels and one line, end of line, end of bitmap.
    w, h = 8, 4
    coded = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0])           # row 0: 1 1 1 2 3 4 then end of line
    coded += bytes([2, 5, 0, 2, 3, 1, 1, 6, 0, 0])          # row 1: 5 5, delta 3 right 1 up, row 2: x 5: 6
    coded += bytes([8, 7, 0, 1])                            # row 3: eight 7s, end of bitmap
    return bitmap(info_header(40, w, h, 8, 1, image_size=len(coded), used=8), palette_of(8), coded)


def rle4():
    w, h = 9, 3
    coded = bytes([5, 0x12, 0, 4, 0x34, 0x56, 0, 0])          # row 0: 1 2 1 2 1, literal 3 4 5 6
    coded += bytes([0, 3, 0x78, 0x90, 6, 0xAB, 0, 0])         # row 1: literal 7 8 9 (padded), run a b a b a b
    coded += bytes([0, 2, 4, 0, 5, 0xCD, 0, 1])              # row 2: delta 4 right, run c d c d c, end
    return bitmap(info_header(40, w, h, 4, 2, image_size=len(coded), used=14), palette_of(14), coded)


def core_4():
    # The OS/2 1.x (core) header: 16-bit sizes, 3-byte palette entries.
    rows = [pad(bytes(((x * 2 + y) % 9) << 4 | ((x * 2 + 1 + y) % 9) for x in range((W + 1) // 2))) for y in range(H)]
    header = struct.pack("<IHHHH", 12, W, H, 1, 4)
    return bitmap(header, palette_of(16, entry=3), rows_bottom_up(rows))


def array_two():
    # An OS/2 bitmap array of two bitmaps; offsets count from the file's start.
    first_rows = [pad(bytes(((x + y) % 2) << 7 | ((x + y + 1) % 2) << 6 for x in range(1))) for y in range(2)]
    first_header = struct.pack("<IHHHH", 12, 2, 2, 1, 1)
    first_palette = palette_of(2, entry=3)
    second_rows = rgb24_rows(3, 2)
    second_header = struct.pack("<IHHHH", 12, 3, 2, 1, 24)
    first_len = 14 + 14 + 12 + 6 + 8
    second_at = first_len
    first_off = 14 + 14 + 12 + 6
    second_off = second_at + 14 + 14 + 12
    out = b"BA" + struct.pack("<IIHH", 14 + 14 + 12 + 6, second_at, 0, 0)
    out += file_header(0, first_off) + first_header + first_palette + rows_bottom_up(first_rows)
    out += b"BA" + struct.pack("<IIHH", 14 + 14 + 12, 0, 0, 0)
    out += file_header(0, second_off) + second_header + rows_bottom_up(second_rows)
    return out


FILES = {
    "crafted-topdown-24.bmp": topdown_24,
    "crafted-os2v2-8.bmp": os2v2_8,
    "crafted-v3-bitfields-565.bmp": v3_bitfields_565,
    "crafted-v3-555.bmp": v3_rgb_555,
    "crafted-v56-alpha-32.bmp": v56_alpha_32,
    "crafted-v52-32.bmp": v52_32_no_alpha,
    "crafted-v4-32a.bmp": v4_alpha_32,
    "crafted-short-palette-8.bmp": short_palette_8,
    "crafted-rle8-delta.bmp": rle8_delta,
    "crafted-rle4.bmp": rle4,
    "crafted-core-4.bmp": core_4,
    "crafted-array-two.bmp": array_two,
}

if __name__ == "__main__":
    for name, make in FILES.items():
        with open(name, "wb") as out:
            out.write(make())
