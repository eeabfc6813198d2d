// ras_test.cpp -- ZORRAS32.DLL beyond its samples (conformance_test.cpp): every stored form built field by field, round trips, damaged files.
#include "formats/small_support.h"

#include <gtest/gtest.h>

namespace {

using namespace ravlo::formats;

std::string module() { return pinnedModule("ZORRAS32.DLL"); }

// A Sun raster file built field by field.
struct Ras {
    uint32_t width = 2, height = 2, depth = 8, type = 1, mapType = 0;
    std::vector<uint8_t> map, data;
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        be32(out, 0x59A66A95);
        be32(out, width);
        be32(out, height);
        be32(out, depth);
        be32(out, static_cast<uint32_t>(data.size()));
        be32(out, type);
        be32(out, mapType);
        be32(out, static_cast<uint32_t>(map.size()));
        out.insert(out.end(), map.begin(), map.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

TEST(SunRasterModule, EveryStoredFormReadsAsTheConventionsLayout) {
    struct Form {
        const char *what;
        Ras file;
        int32_t imageClass, bitDepth;
        std::vector<uint8_t> pixels, palette;
    };
    std::vector<Form> forms;
    {
        // 1 bit, no map: the file's 1 is black; lines padded to 16 bits.
        Ras r;
        r.depth = 1;
        r.width = 3;
        r.data = {0xA0, 0xFF, 0x40, 0x00};
        forms.push_back({"bilevel", r, ZOR_CLASS_BILEVEL, 1, {0x40, 0xA0}, {}});
    }
    {
        // 1 bit with a two-entry map: indices as stored.
        Ras r;
        r.depth = 1;
        r.width = 3;
        r.mapType = 1;
        r.map = {10, 20, 11, 21, 12, 22};
        r.data = {0xA0, 0x00, 0x40, 0x00};
        forms.push_back({"1 bit with a map", r, ZOR_CLASS_PALETTE, 1, {0xA0, 0x40}, {10, 11, 12, 20, 21, 22}});
    }
    {
        // Old type (length 0 allowed), 8 bits, no map: grey, odd width padded.
        Ras r;
        r.type = 0;
        r.width = 3;
        r.data = {1, 2, 3, 0, 4, 5, 6, 0};
        forms.push_back({"old type, grey", r, ZOR_CLASS_GREY, 8, {1, 2, 3, 4, 5, 6}, {}});
    }
    {
        // 24 bits B, G, R; the RGB type stores R, G, B.
        Ras r;
        r.depth = 24;
        r.width = 1;
        r.data = {1, 2, 3, 0, 4, 5, 6, 0};
        forms.push_back({"24 bits", r, ZOR_CLASS_RGB, 24, {3, 2, 1, 6, 5, 4}, {}});
        r.type = 3;
        forms.push_back({"24 bits, RGB type", r, ZOR_CLASS_RGB, 24, {1, 2, 3, 4, 5, 6}, {}});
    }
    {
        // 32 bits: a pad byte, then as 24.
        Ras r;
        r.depth = 32;
        r.width = 1;
        r.data = {0, 1, 2, 3, 9, 4, 5, 6};
        forms.push_back({"32 bits", r, ZOR_CLASS_RGB, 24, {3, 2, 1, 6, 5, 4}, {}});
        r.type = 3;
        forms.push_back({"32 bits, RGB type", r, ZOR_CLASS_RGB, 24, {1, 2, 3, 4, 5, 6}, {}});
    }
    {
        // Run-length: 0x80 n v is n + 1 bytes v, 0x80 0 one 0x80; runs go
        // over line ends.  A raw map is skipped.
        Ras r;
        r.type = 2;
        r.mapType = 2;
        r.map = {7, 7, 7};
        r.data = {0x80, 0x02, 9, 0x80, 0x00};
        forms.push_back({"run-length", r, ZOR_CLASS_GREY, 8, {9, 9, 9, 0x80}, {}});
    }
    for (const Form &form : forms) {
        SCOPED_TRACE(form.what);
        Picture picture;
        ASSERT_EQ(readPictureMemory(module(), form.file.bytes(), picture), 0);
        EXPECT_EQ(picture.imageClass, form.imageClass);
        EXPECT_EQ(picture.bitDepth, form.bitDepth);
        EXPECT_EQ(picture.pixels, form.pixels);
        if (form.imageClass == ZOR_CLASS_PALETTE) {
            EXPECT_EQ(picture.palette, form.palette);
        }
    }
}

TEST(SunRasterModule, RoundTripsOfEveryWritableLayout) {
    for (int32_t width : {1, 7, 300}) {
        for (const Picture &written : {pattern(width, 5, ZOR_CLASS_RGB, 24), pattern(width, 5, ZOR_CLASS_PALETTE, 8),
                                       pattern(width, 5, ZOR_CLASS_GREY, 8), pattern(width, 5, ZOR_CLASS_BILEVEL, 1)})
            expectRoundTrip(module(), written, "ras_round_trip.ras");
    }
    // A pixel whose index the palette lacks is refused: the file would be
    // one that the reader rejects.
    Picture short16 = pattern(8, 2, ZOR_CLASS_PALETTE, 8);
    short16.palette.resize(16 * 3);
    for (uint8_t &index : short16.pixels) index &= 15;
    short16.pixels[3] = 16;
    std::vector<uint8_t> refused;
    EXPECT_EQ(writePictureMemory(module(), short16, refused), ZOR_E_ARGUMENT);
    short16.pixels[3] = 15;
    EXPECT_EQ(writePictureMemory(module(), short16, refused), 0);
    std::vector<uint8_t> none;
    EXPECT_EQ(writePictureMemory(module(), pattern(8, 2, ZOR_CLASS_RGBA, 32), none), -ZOR_E_UNSUPPORTED);
}

TEST(SunRasterModule, DamagedFilesFailWithoutACrash) {
    Ras grey;
    grey.data = {1, 2, 3, 4};
    Ras rle = grey;
    rle.type = 2;
    rle.data = {0x80, 0x02, 9, 0x80, 0x00};
    Ras mapped = grey;
    mapped.mapType = 1;
    mapped.map = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t openResult;  // RavloOpen's, or 0 when a line read fails instead
    };
    auto with = [](Ras r, auto change) {
        change(r);
        return r.bytes();
    };
    std::vector<Case> cases = {
        {"width 0", with(grey, [](Ras &r) { r.width = 0; }), -ZOR_E_FORMAT},
        {"depth 4", with(grey, [](Ras &r) { r.depth = 4; }), -ZOR_E_UNSUPPORTED},
        {"TIFF type", with(grey, [](Ras &r) { r.type = 4; }), -ZOR_E_UNSUPPORTED},
        {"map type 3", with(grey, [](Ras &r) { r.mapType = 3; }), -ZOR_E_FORMAT},
        {"map not in thirds", with(mapped, [](Ras &r) { r.map.resize(5); }), -ZOR_E_FORMAT},
        {"index past the map", mapped.bytes(), 0},
        {"a run past the end of the image", with(rle, [](Ras &r) { r.data = {0x80, 0x07, 1}; }), 0},
        {"a run-length bomb", with(rle, [](Ras &r) { r.width = 65535; r.height = 4000; }), -ZOR_E_READ},
        {"sides past the limit", with(grey, [](Ras &r) { r.width = 0x80000000u; }), -ZOR_E_TOO_LARGE},
        {"more than the pixel limit", with(grey, [](Ras &r) { r.width = 65535; r.height = 65535; }), -ZOR_E_TOO_LARGE},
    };
    // A map length that claims far more than the file holds.
    std::vector<uint8_t> huge = grey.bytes();
    huge[24 + 3] = 1;
    huge[28] = 0x7F;
    cases.push_back({"map longer than the file", huge, -ZOR_E_READ});
    // A map length of 0xFFFFFFFF in a 2.6 KB file whose header says it has no
    // map: every reader refuses it (ImageMagick: insufficient image data),
    // and so does the module now (it used to open it, the length passed over).
    Ras noMap = grey;
    noMap.width = noMap.height = 50;
    noMap.data.assign(2568, 7);
    std::vector<uint8_t> noMapHuge = noMap.bytes();
    for (int i = 28; i < 32; i++) noMapHuge[size_t(i)] = 0xFF;
    cases.push_back({"no map, map length 0xFFFFFFFF", noMapHuge, -ZOR_E_READ});
    // 1 bit with a one-entry map: index 1 names no colour, as an 8-bit index
    // past its map does (the module used to deliver such pixels as index 1).
    Ras oneEntry;
    oneEntry.depth = 1;
    oneEntry.width = 16;
    oneEntry.mapType = 1;
    oneEntry.map = {0x10, 0x20, 0x30};
    oneEntry.data = {0xFF, 0xFF, 0xFF, 0xFF};
    cases.push_back({"1 bit, index 1 past a one-entry map", oneEntry.bytes(), 0});
    std::vector<uint8_t> bad = grey.bytes();
    bad[0] = 0x58;
    cases.push_back({"not a Sun raster", bad, -ZOR_E_FORMAT});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openResult(module(), c.bytes), c.openResult);
        Picture picture;
        EXPECT_NE(readPictureMemory(module(), c.bytes, picture), 0);
    }
    // The same one-entry map with every index 0 reads; so do the bits past
    // the width, which name no pixel.
    oneEntry.width = 12;
    oneEntry.data = {0x00, 0x0F, 0x00, 0x0F};
    Picture zeros;
    ASSERT_EQ(readPictureMemory(module(), oneEntry.bytes(), zeros), 0);
    EXPECT_EQ(zeros.imageClass, ZOR_CLASS_PALETTE);
    EXPECT_EQ(zeros.pixels, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(zeros.palette, (std::vector<uint8_t>{0x10, 0x20, 0x30}));
    expectTruncationsFail(module(), grey.bytes(), grey.bytes().size());
    expectTruncationsFail(module(), rle.bytes(), rle.bytes().size());
    const std::vector<uint8_t> real = readBytes(samplePath("ras/pbm-cmap-rle.ras"));
    expectTruncationsFail(module(), real, real.size());
}

} // namespace
