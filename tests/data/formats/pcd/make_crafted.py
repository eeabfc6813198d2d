#!/usr/bin/python3
"""make_crafted.py BASE.pcd OUT.pcd -- a Photo CD pack with 4Base and 16Base corrections, from a pack that holds Base only.

No tool here writes the two compressed resolutions, so they are composed from
the documented layout: the pack's attributes (byte 0xE02) name 16Base as the
highest resolution; 4Base's Huffman table starts at sector 388, its coded rows
at sector 389; 16Base's three tables start twelve sectors past the sector where
4Base's rows end, its rows at the sector after them.  A coded row is the sync
word FF FF FE, 16 bits of plane (2 bits: 0 luma, 2 C1, 3 C2), row (13 bits,
in luma rows) and one spare bit, then one code per pixel; the row number of
the level's height ends the level.  Rows may be left out (they keep the
prediction); here a subset of rows is coded, which keeps the sample small, and
the corrections take every code of the table, large ones included, so that
some pixels clip at 0 and 255.  Only luma rows are coded: ImageMagick 6.9,
the peer that checks this sample, refuses chroma rows ("corrupt image"); the
tests compose chroma rows themselves.
"""
import sys

SECTOR = 2048
# (length, code, correction): a prefix code whose runs of ones stay short, so
# no row can hold a sync word.
TABLE = [(1, 0b0, 0), (3, 0b100, 4), (3, 0b101, -4), (4, 0b1100, 12), (4, 0b1101, -12),
         (5, 0b11100, 40), (5, 0b11101, -40)]


def table_bytes():
    out = bytearray([len(TABLE) - 1])
    for length, code, value in TABLE:
        left = code << (16 - length)
        out += bytes([length - 1, left >> 8, left & 0xFF, value & 0xFF])
    return bytes(out)


class Bits:
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, length):
        self.value = (self.value << length) | value
        self.count += length

    def bytes(self):
        pad = (-self.count) % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big")


def correction(x, y, plane):
    # Mostly zero (one bit a pixel), a lattice of every other code.
    k = ((x * 7 + y * 13 + plane * 5) >> 3) % 23
    return TABLE[k][2] if k < len(TABLE) else 0


def code_of(value):
    for length, code, v in TABLE:
        if v == value:
            return code, length
    raise ValueError(value)


def level_bytes(width, height, luma_rows, chroma_rows):
    bits = Bits()
    rows = [(0, y) for y in luma_rows] + [(2, 2 * r) for r in chroma_rows] + [(3, 2 * r) for r in chroma_rows]
    for plane, row in rows:
        bits.put(0xFFFFFE, 24)
        bits.put(plane << 14 | row << 1, 16)
        count = width if plane == 0 else width // 2
        for x in range(count):
            bits.put(*code_of(correction(x, row, plane)))
    bits.put(0xFFFFFE, 24)
    bits.put(height << 1, 16)
    data = bits.bytes()
    # Zeros after the end mark, in its own sector, so that every reader sees
    # the level end in the same sector.
    data += bytes(16)
    return data + bytes((-len(data)) % SECTOR)


def main():
    base, out = sys.argv[1], sys.argv[2]
    pack = bytearray(open(base, "rb").read()[:384 * SECTOR])
    if len(pack) < 384 * SECTOR or pack[0x800:0x807] != b"PCD_IPI":
        sys.exit("make_crafted: %s is no whole Base pack" % base)
    pack[0xE02] = (pack[0xE02] & 0x03) | (2 << 2)
    pack += bytes(4 * SECTOR)                       # sectors 384-387
    pack += table_bytes() + bytes(SECTOR - len(table_bytes()))
    four = level_bytes(1536, 1024, [0] + [y for y in range(1, 1024) if y % 8 == 0 or 300 <= y < 340] + [1023], [])
    pack += four
    end_sector = len(pack) // SECTOR - 1            # the level's end mark lies in the last sector written
    pack += bytes(12 * SECTOR)
    assert len(pack) // SECTOR == end_sector + 13
    tables = table_bytes() * 3
    pack += tables + bytes((-len(tables)) % SECTOR)
    sixteen = level_bytes(3072, 2048, [y for y in range(2048) if y % 64 == 0 or 1000 <= y < 1008] + [2047], [])
    pack += sixteen
    open(out, "wb").write(pack)


main()
