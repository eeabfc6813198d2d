#!/usr/bin/env python3
"""make_crafted.py -- writes the sample images that no Debian tool writes, byte by byte from their published layouts.

Run from tests/data:  python3 make_crafted.py
Each file is small and shows one family (or one form of a family) that identification must recognise.
"""
import struct


def cut_file(width, rows):
    """A Dr. Halo CUT image: width, height and a zero word (little-endian),
    then per line a 16-bit byte count and packets ended by a 00 count byte."""
    out = struct.pack("<HHH", width, len(rows), 0)
    for packets in rows:
        out += struct.pack("<H", len(packets)) + packets
    return out


def cut_runs():
    # 16 pixels per line as one run packet (80 | 16, value), then the end byte.
    return cut_file(16, [bytes([0x80 | 16, line, 0x00]) for line in range(20)])


def cut_literal():
    # 8 pixels per line as one literal packet of 8 bytes, then the end byte.
    return cut_file(8, [bytes([8]) + bytes(range(line, line + 8)) + b"\x00" for line in range(12)])


def pict_version1():
    """A version-1 QuickDraw picture: 512-byte preamble, picture size, frame
    (top, left, bottom, right), version opcode 11 01, a clip region, the end."""
    body = struct.pack(">hhhh", 0, 0, 8, 8)
    body += b"\x11\x01"                                             # version 1
    body += b"\x01" + struct.pack(">hhhhh", 10, 0, 0, 8, 8)         # clipRgn: size 10, rectangle
    body += b"\xa0\x00\x82"                                         # short comment
    body += b"\xff"                                                 # end of picture
    size = 2 + len(body)
    return bytes(512) + struct.pack(">H", size & 0xFFFF) + body


def photo_cd_overview():
    """The overview pack of a Photo CD: the signature "PCD_OPA", then the
    pack's fields (left zero here) up to the end of its first sector."""
    return b"PCD_OPA" + bytes(2048 - 7)


def os2_bitmap_array():
    """An OS/2 bitmap array ("BA") holding one 16 x 16 bitmap of 1 bit per
    pixel: array header, file header, 12-byte info header, two RGB triples
    of palette, then rows padded to 4 bytes."""
    width = height = 16
    row = ((width + 31) // 32) * 4
    bits = b"".join(bytes([0xAA if y % 2 else 0x55, 0xF0, 0, 0]) for y in range(height))
    assert len(bits) == row * height
    palette = b"\x00\x00\x00\xff\xff\xff"
    info = struct.pack("<IHHHH", 12, width, height, 1, 1)
    offset_bits = 14 + 14 + len(info) + len(palette)
    file_header = b"BM" + struct.pack("<IhhI", 14 + len(info), 0, 0, offset_bits)
    array_header = b"BA" + struct.pack("<IIHH", 14 + len(file_header) + len(info), 0, 0, 0)
    return array_header + file_header + info + palette + bits


def gif_43_bytes():
    """The smallest usual GIF: 1 x 1, 89a, a two-entry global colour table, a
    graphic control extension marking index 0 transparent, one LZW-coded
    pixel.  43 bytes, shorter than the 100 that identification reads first."""
    data = (b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + b"\xff\xff\xff\x00\x00\x00"
            + b"\x21\xf9\x04\x01\x00\x00\x00\x00"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00" + b"\x3b")
    assert len(data) == 43
    return data


def targa_with_id():
    """An uncompressed colour-mapped Targa (image type 1) with a 10-byte image
    ID: its first bytes, 0A 01 01 00, are also a plausible PCX header."""
    width = height = 16
    ident = b"RAVLO32 ID"
    assert len(ident) == 10
    colour_map = b"".join(bytes([i * 16, 0, 255 - i * 16]) for i in range(16))
    header = struct.pack("<BBBHHBHHHHBB", len(ident), 1, 1, 0, 16, 24, 0, 0, width, height, 8, 0x20)
    pixels = bytes((x + y) % 16 for y in range(height) for x in range(width))
    return header + ident + colour_map + pixels


FILES = {
    "cut-runs.cut": cut_runs,
    "cut-literal.cut": cut_literal,
    "pict-version1.pict": pict_version1,
    "photocd-overview.pcd": photo_cd_overview,
    "bmp-os2-array.bmp": os2_bitmap_array,
    "gif-43-bytes.gif": gif_43_bytes,
    "targa-with-id.tga": targa_with_id,
}

if __name__ == "__main__":
    for name, make in FILES.items():
        with open(name, "wb") as out:
            out.write(make())
