// pct_test.cpp -- ZORPCT32.DLL: forms ImageMagick misreads, composition, opcode skipping, round trips, damaged and endless pictures.
#include "formats/small_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace ravlo::formats;

const std::string PCT = "ZORPCT32.DLL";
std::string module() { return pinnedModule(PCT); }

// The samples of ImageMagick, netpbm and make_crafted.py are compared with
// ImageMagick's pixels, by path, from memory and bottom-up, in the sample
// manifest (tests/data/formats/manifest.txt, with the tolerances and why);
// what follows is behaviour beyond decoding them.

// The forms that ImageMagick does not read as Inside Macintosh describes them.
TEST(PictModule, DocumentedFormsThePeerMisreads) {
    Picture unpacked, packed, opcodes, plain;
    // packType 1 (no packing) holds the same pixels as the run-length form.
    ASSERT_EQ(readPictureFile(module(), samplePath("pct/crafted-direct32-unpacked.pict"), unpacked), 0);
    ASSERT_EQ(readPictureFile(module(), samplePath("pct/crafted-direct32-alpha.pict"), packed), 0);
    EXPECT_EQ(unpacked.attribute2, 0);
    EXPECT_EQ(unpacked.pixels, packed.pixels);
    // Every opcode before the raster is skipped by its documented length
    // (text, pixel patterns, polygons, regions, comments, every reserved
    // range): the raster reads as it does alone.
    ASSERT_EQ(readPictureFile(module(), samplePath("pct/crafted-opcodes.pict"), opcodes), 0);
    ASSERT_EQ(readPictureFile(module(), samplePath("pct/crafted-opcodes-none.pict"), plain), 0);
    EXPECT_EQ(opcodes.pixels, plain.pixels);
}

// Neither ImageMagick nor FreeImage reads a packed bitmap (ImageMagick shows
// it black, FreeImage corrupts its heap): these follow the documented layout,
// 1 = black, compared with the pattern make_crafted.py draws.
TEST(PictModule, BitmapsOfVersionOneWithAndWithoutThePreamble) {
    struct Case {
        const char *name;
        int32_t width, height, attribute2;
    };
    for (Case c : {Case{"pct/crafted-v1-bitmap.pict", 77, 9, ZOR_ATTRIBUTE2_COMPRESSED},
                   Case{"pct/crafted-v1-no-preamble.pict", 20, 5, 0}}) {
        SCOPED_TRACE(c.name);
        Picture picture;
        ASSERT_EQ(readPictureFile(module(), samplePath(c.name), picture), 0);
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        ASSERT_EQ(picture.imageClass, ZOR_CLASS_BILEVEL);
        EXPECT_EQ(picture.attribute2, c.attribute2);
        std::vector<uint8_t> want(size_t(picture.lineBytes()) * size_t(c.height), 0);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                if ((x / 3 + y / 2) % 2 == 0) want[size_t(y * picture.lineBytes() + x / 8)] |= uint8_t(0x80 >> (x % 8));
        EXPECT_EQ(picture.pixels, want);
    }
}

// The pattern make_crafted.py draws.
void rgbAt(int x, int y, uint8_t *p) {
    p[0] = uint8_t(x * 37 % 256);
    p[1] = uint8_t(y * 53 % 256);
    p[2] = uint8_t((x + y) * 11 % 256);
}

TEST(PictModule, SeveralRastersAreComposedOnTheFrame) {
    // A 24 x 12 frame: an 8 x 4 raster drawn twice its size at the top left,
    // a 6 x 6 one through a mask region over part of it, white elsewhere.
    Picture picture;
    ASSERT_EQ(readPictureFile(module(), samplePath("pct/crafted-composed.pict"), picture), 0);
    ASSERT_EQ(picture.width, 24);
    ASSERT_EQ(picture.height, 12);
    ASSERT_EQ(picture.imageClass, ZOR_CLASS_RGB);
    std::vector<uint8_t> want(24 * 12 * 3, 255);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 24; x++) {
            uint8_t *p = want.data() + (y * 24 + x) * 3;
            if (y < 8 && x < 16) rgbAt(x / 2, y / 2, p);
            if (y >= 5 && y < 11 && x >= 12 && x < 18) {
                p[0] = 10;
                p[1] = 200;
                p[2] = uint8_t(30 + (x - 12) * 20);
            }
        }
    EXPECT_EQ(picture.pixels, want);
    Picture backwards;
    ASSERT_EQ(readPictureBackwards(module(), readBytes(samplePath("pct/crafted-composed.pict")), backwards), 0);
    EXPECT_EQ(backwards.pixels, want);
}

// ---- pictures built in the test -------------------------------------------------------

void be16(std::vector<uint8_t> &out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void rect(std::vector<uint8_t> &out, int t, int l, int b, int r) {
    be16(out, uint32_t(t));
    be16(out, uint32_t(l));
    be16(out, uint32_t(b));
    be16(out, uint32_t(r));
}

// A version 2 picture of the frame (0, 0, height, width) with body as its opcodes.
std::vector<uint8_t> picture2(int width, int height, const std::vector<uint8_t> &body, bool end = true) {
    std::vector<uint8_t> out(512, 0);
    be16(out, 0);
    rect(out, 0, 0, height, width);
    for (uint32_t v : {0x0011u, 0x02FFu, 0x0C00u, 0xFFFEu, 0u, 0x48u, 0u, 0x48u, 0u}) be16(out, v);
    rect(out, 0, 0, height, width);
    be16(out, 0);
    be16(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    if (out.size() % 2) out.push_back(0);
    if (end) be16(out, 0x00FF);
    return out;
}

// A PackBitsRect of 8-bit pixels, rows unpacked (rowBytes below 8), with a
// colour table of entries entries; every pixel index `index`.
std::vector<uint8_t> indexedRaster(int width, int height, int entries, uint8_t index, int rowBytes = -1, int dstWidth = 0,
                                   int dstHeight = 0, uint32_t opcode = 0x98) {
    std::vector<uint8_t> out;
    be16(out, opcode);
    if (rowBytes < 0) rowBytes = (width + 1) & ~1;
    be16(out, 0x8000 | uint32_t(rowBytes));
    rect(out, 0, 0, height, width);
    for (uint32_t v : {0u, 0u, 0u, 0u, 0x48u, 0u, 0x48u, 0u, 0u, 8u, 1u, 8u, 0u, 0u, 0u, 0u, 0u, 0u}) be16(out, v);
    be16(out, 0);
    be16(out, 0);
    be16(out, 0);
    be16(out, uint32_t(entries - 1));
    for (int i = 0; i < entries; i++) {
        be16(out, uint32_t(i));
        be16(out, uint32_t(i * 0x1111));
        be16(out, 0);
        be16(out, 0xFFFF);
    }
    rect(out, 0, 0, height, width);
    rect(out, 0, 0, dstHeight ? dstHeight : height, dstWidth ? dstWidth : width);
    be16(out, 0);
    if (opcode & 1) { // BitsRgn, PackBitsRgn: a mask region
        be16(out, 10);
        rect(out, 0, 0, height, width);
    }
    for (int y = 0; y < height; y++) {
        if (rowBytes >= 8 && opcode >= 0x98) {
            out.push_back(uint8_t(rowBytes + 1)); // the count, then one literal packet a row
            out.push_back(uint8_t(rowBytes - 1));
        }
        out.insert(out.end(), size_t(rowBytes), index);
    }
    return out;
}

TEST(PictModule, EachIndexedRasterOpcodeAndItsOwnSize) {
    // BitsRect and BitsRgn store plain rows, PackBitsRect and PackBitsRgn
    // counted PackBits rows; the Rgn forms carry a mask region.
    for (uint32_t opcode : {0x90u, 0x91u, 0x98u, 0x99u}) {
        SCOPED_TRACE(opcode);
        Picture picture;
        ASSERT_EQ(readPictureMemory(module(), picture2(10, 3, indexedRaster(10, 3, 4, 2, 10, 0, 0, opcode)), picture), 0);
        EXPECT_EQ(picture.imageClass, ZOR_CLASS_PALETTE);
        EXPECT_EQ(picture.attribute2, opcode >= 0x98 ? ZOR_ATTRIBUTE2_COMPRESSED : 0);
        EXPECT_EQ(picture.pixels, std::vector<uint8_t>(30, 2));
        EXPECT_EQ(picture.palette.size(), size_t(12));
    }
    // A raster of twice the frame's resolution drawn over the frame (a
    // 144 dpi picture): the picture is the raster at its own size.
    Picture fine;
    ASSERT_EQ(readPictureMemory(module(), picture2(5, 2, indexedRaster(10, 4, 4, 3, 10, 5, 2)), fine), 0);
    EXPECT_EQ(fine.width, 10);
    EXPECT_EQ(fine.height, 4);
    EXPECT_EQ(fine.pixels, std::vector<uint8_t>(40, 3));
}

TEST(PictModule, RegionsBoundWhatARasterDraws) {
    // The mask region of a PackBitsRgn and the clip region, each taken as
    // its bounding box: outside it the frame stays white.
    std::vector<uint8_t> masked = indexedRaster(10, 3, 4, 2, 10, 0, 0, 0x99);
    const size_t box = masked.size() - 3 * 12 - 8; // the region's rectangle, before three rows
    masked[box + 6] = 0;
    masked[box + 7] = 5; // right edge at 5
    std::vector<uint8_t> clipped;
    be16(clipped, 0x0001);
    be16(clipped, 10);
    rect(clipped, 0, 0, 3, 4);
    const std::vector<uint8_t> plain = indexedRaster(10, 3, 4, 2, 10);
    clipped.insert(clipped.end(), plain.begin(), plain.end());
    struct Case {
        const char *what;
        std::vector<uint8_t> body;
        int drawn; // pixels of each line drawn from the left
    };
    for (const Case &c : {Case{"mask region", masked, 5}, Case{"clip region", clipped, 4}}) {
        SCOPED_TRACE(c.what);
        Picture picture;
        ASSERT_EQ(readPictureMemory(module(), picture2(10, 3, c.body), picture), 0);
        ASSERT_EQ(picture.imageClass, ZOR_CLASS_RGB);
        std::vector<uint8_t> want;
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 10; x++) // entry 2: 0x2222, 0, 0xFFFF
                want.insert(want.end(), {uint8_t(x < c.drawn ? 0x22 : 255), uint8_t(x < c.drawn ? 0 : 255), 255});
        EXPECT_EQ(picture.pixels, want);
    }
}

int32_t orientation(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> copy = bytes;
    MemoryBlock block = {0, 0, int32_t(copy.size()), copy.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const std::string path = module();
    ImageDescriptor d = {path.c_str(), 0, 0, 0, 0, 0, 0, 0};
    if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return -1;
    int32_t answer = RavloControl(&d, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr);
    RavloClose(&d);
    return answer;
}

TEST(PictModule, APictureWithoutRasterDataIsRefusedWithItsOwnResult) {
    // The identification sample: a version 1 picture of a clip and a comment.
    EXPECT_EQ(openResult(module(), readBytes(std::string(RAVLO_TEST_DATA_DIR) + "/pict-version1.pict")), -ZOR_E_NO_RASTER);
    std::vector<uint8_t> drawing;
    be16(drawing, 0x0031); // paintRect
    rect(drawing, 1, 1, 5, 5);
    be16(drawing, 0x00A0); // a short comment
    be16(drawing, 100);
    EXPECT_EQ(openResult(module(), picture2(16, 16, drawing)), -ZOR_E_NO_RASTER);
    // Not a picture at all.
    EXPECT_EQ(openResult(module(), std::vector<uint8_t>(700, 0)), -ZOR_E_FORMAT);
    // A picture records no orientation.
    EXPECT_EQ(orientation(picture2(4, 2, indexedRaster(4, 2, 2, 1))), 1);
}

TEST(PictModule, EndlessAndLoopingOpcodeStreamsStopBoundedly) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t openResult;
    };
    std::vector<Case> cases;
    // Four million NOPs and no end: the walk stops at its opcode limit or
    // the file's end, whichever comes first.
    std::vector<uint8_t> nops(size_t(9) << 20, 0);
    cases.push_back({"millions of NOPs, no end", picture2(8, 8, nops, false), -ZOR_E_NO_RASTER});
    // A raster, then the file ends without OpEndPic: the raster is the picture.
    cases.push_back({"no OpEndPic", picture2(4, 2, indexedRaster(4, 2, 2, 1), false), 0});
    // Twenty thousand rasters: past the module's count the picture ends.
    std::vector<uint8_t> many;
    const std::vector<uint8_t> one = indexedRaster(2, 1, 2, 1);
    for (int i = 0; i < 20000; i++) many.insert(many.end(), one.begin(), one.end());
    cases.push_back({"twenty thousand rasters", picture2(2, 1, many), 0});
    // Thousands of one-pixel rasters each drawn over the whole of a large
    // frame: composing stops after a few, so every line reads quickly.
    std::vector<uint8_t> over;
    const std::vector<uint8_t> stretched = indexedRaster(1, 1, 2, 1, 2, 2000, 2000);
    for (int i = 0; i < 5000; i++) over.insert(over.end(), stretched.begin(), stretched.end());
    cases.push_back({"rasters drawn over one another", picture2(2000, 2000, over), 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(openResult(module(), c.bytes), c.openResult);
        if (c.openResult == 0) {
            Picture picture;
            EXPECT_EQ(readPictureMemory(module(), c.bytes, picture), 0);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, timeBound(5.0));
    }
}

TEST(PictModule, DamagedAndHostilePicturesFailWithoutACrash) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t openResult; // RavloOpen's, or 0 when a line read fails instead
    };
    std::vector<Case> cases;
    cases.push_back({"an index past the colour table", picture2(4, 2, indexedRaster(4, 2, 2, 7)), 0});
    cases.push_back({"rowBytes shorter than the pixels", picture2(4, 2, indexedRaster(4, 2, 2, 1, 2)), -ZOR_E_FORMAT});
    std::vector<uint8_t> empty = picture2(4, 2, indexedRaster(4, 2, 2, 1));
    empty[512 + 6] = 0; // the frame's bottom at 0
    empty[512 + 7] = 0;
    cases.push_back({"an empty frame", empty, -ZOR_E_FORMAT});
    std::vector<uint8_t> huge = indexedRaster(4, 2, 2, 1);
    huge[4 + 4] = 0x7F; // bounds 32767 x 32767: past the pixel limit
    huge[4 + 6] = 0x7F;
    cases.push_back({"bounds past the pixel limit", picture2(4, 2, huge), -ZOR_E_TOO_LARGE});
    std::vector<uint8_t> region;
    be16(region, 0x0001);
    be16(region, 4); // a clip region shorter than its own rectangle
    cases.push_back({"a region of 4 bytes", picture2(4, 2, region), -ZOR_E_FORMAT});
    std::vector<uint8_t> comment;
    be16(comment, 0x00A1);
    be16(comment, 1);
    be16(comment, 0xFFFF); // a comment longer than the file
    cases.push_back({"a comment past the end", picture2(4, 2, comment), -ZOR_E_READ});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openResult(module(), c.bytes), c.openResult);
        Picture picture;
        EXPECT_NE(readPictureMemory(module(), c.bytes, picture), 0);
    }
    // Every truncation of a packed, a JPEG and a version 1 picture fails up
    // to the end of its raster data (what follows, the end opcode and the
    // black copy that ImageMagick puts after the JPEG, is not needed).
    const std::vector<uint8_t> rgb = readBytes(samplePath("pct/im-palette16.pict"));
    expectTruncationsFail(module(), rgb, rgb.size() - 3); // a pad byte, then the end opcode
    const std::vector<uint8_t> jpeg = readBytes(samplePath("pct/im-jpeg.pict"));
    const size_t jpegEnd = 0x23A + (size_t(jpeg[0x236]) << 24 | size_t(jpeg[0x237]) << 16 | size_t(jpeg[0x238]) << 8 | jpeg[0x239]);
    expectTruncationsFail(module(), jpeg, jpegEnd);
    const std::vector<uint8_t> v1 = readBytes(samplePath("pct/crafted-v1-bitmap.pict"));
    expectTruncationsFail(module(), v1, v1.size() - 1);
}

TEST(PictModule, RoundTripsOfEveryWritableLayout) {
    struct Layout {
        int32_t imageClass, bitDepth, width;
    };
    // Widths: rows under 8 bytes (stored unpacked), under 250 (one-byte
    // counts) and over (two-byte counts).
    for (Layout layout : {Layout{ZOR_CLASS_RGB, 24, 1}, Layout{ZOR_CLASS_RGB, 24, 70}, Layout{ZOR_CLASS_RGB, 24, 300},
                          Layout{ZOR_CLASS_PALETTE, 8, 5}, Layout{ZOR_CLASS_PALETTE, 8, 300},
                          Layout{ZOR_CLASS_PALETTE, 4, 33}, Layout{ZOR_CLASS_PALETTE, 1, 100},
                          Layout{ZOR_CLASS_PALETTE, 1, 2100}}) {
        SCOPED_TRACE(layout.width);
        Picture written = pattern(layout.width, 9, layout.imageClass, layout.bitDepth);
        const size_t line = size_t(written.lineBytes());
        for (size_t y = 0; y < 9; y++) // a flat stretch for the run-length coder
            for (size_t x = line / 4; x < line / 2; x++) written.pixels[y * line + x] = 0x11;
        for (const char *option : {"", "compression=none", "quality=80 compression=packbits"}) {
            SCOPED_TRACE(option);
            expectRoundTrip(module(), written, "pct_round_trip.pict", option);
        }
    }
    // Grey is stored as 8-bit indices over a grey palette, bilevel as 1-bit
    // indices over white and black: both read back as the palette class,
    // the same pixels.
    std::vector<uint8_t> bytes;
    for (Picture written : {pattern(40, 3, ZOR_CLASS_GREY, 8), pattern(77, 3, ZOR_CLASS_BILEVEL, 1)}) {
        Picture back;
        ASSERT_EQ(writePictureMemory(module(), written, bytes), 0);
        ASSERT_EQ(readPictureMemory(module(), bytes, back), 0);
        EXPECT_EQ(back.imageClass, ZOR_CLASS_PALETTE);
        EXPECT_EQ(back.bitDepth, written.bitDepth);
        EXPECT_EQ(toRgba(back), toRgba(written));
    }
    // The file: the preamble, then the picture size's low 16 bits.
    EXPECT_EQ(size_t(bytes[512] << 8 | bytes[513]), (bytes.size() - 512) & 0xFFFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xFF);
}

TEST(PictModule, WhatTheWriterRefuses) {
    std::vector<uint8_t> none;
    EXPECT_EQ(writePictureMemory(module(), pattern(4, 2, ZOR_CLASS_RGBA, 32), none), -ZOR_E_UNSUPPORTED);
    EXPECT_EQ(writePictureMemory(module(), pattern(4, 2, ZOR_CLASS_RGB, 24), none, "compression=lzw"), -ZOR_E_ARGUMENT);
    // A row's bytes are a 14-bit field: 32-bit pixels end at 4095 a row.
    EXPECT_EQ(writePictureMemory(module(), pattern(4096, 1, ZOR_CLASS_RGB, 24), none), -ZOR_E_TOO_LARGE);
    EXPECT_EQ(writePictureMemory(module(), pattern(40000, 1, ZOR_CLASS_BILEVEL, 1), none), -ZOR_E_TOO_LARGE);
    // An index the palette lacks.
    Picture short4 = pattern(8, 2, ZOR_CLASS_PALETTE, 4);
    short4.palette.resize(3 * 3);
    for (uint8_t &b : short4.pixels) b &= 0x11;
    EXPECT_EQ(writePictureMemory(module(), short4, none), 0);
    short4.pixels[1] = 0x13;
    EXPECT_EQ(writePictureMemory(module(), short4, none), ZOR_E_ARGUMENT);
}

} // namespace
