// tga_test.cpp -- ZORTGA32.DLL beyond its samples (conformance_test.cpp): every stored form built field by field, round trips, damaged files.
#include "formats/small_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace ravlo::formats;

const std::string TGA = "ZORTGA32.DLL";
std::string module() { return pinnedModule(TGA); }

// A Targa file built field by field.
struct Tga {
    uint8_t type = 2, depth = 24, descriptor = 0, entryBits = 0, mapType = 0;
    uint16_t first = 0, width = 2, height = 2;
    std::string id;
    std::vector<uint8_t> map, data;
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = {uint8_t(id.size()), mapType, type};
        uint32_t entryBytes = entryBits == 15 ? 2 : entryBits / 8;
        le16(out, first);
        le16(out, entryBytes ? uint32_t(map.size() / entryBytes) : 0);
        out.push_back(entryBits);
        le32(out, 0);  // origin
        le16(out, width);
        le16(out, height);
        out.push_back(depth);
        out.push_back(descriptor);
        out.insert(out.end(), id.begin(), id.end());
        out.insert(out.end(), map.begin(), map.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

Tga mapped(uint8_t entryBits, std::vector<uint8_t> map, uint16_t first, std::vector<uint8_t> data) {
    Tga t;
    t.type = 1;
    t.mapType = 1;
    t.depth = 8;
    t.entryBits = entryBits;
    t.first = first;
    t.map = std::move(map);
    t.data = std::move(data);
    return t;
}

struct Stored {
    const char *what;
    Tga file;
    int32_t imageClass, bitDepth;
    std::vector<uint8_t> pixels;   // lines top first, in the convention's layout
    std::vector<uint8_t> palette;  // for the palette class
};

std::vector<Stored> storedForms() {
    std::vector<Stored> all;
    {
        // 15-bit entries (R 5, G 5, B 5 from the high bits), first-entry index 3:
        // pixel 3 is map entry 0; entries below 3 are black.
        Tga t = mapped(15, {0x00, 0x7C, 0xE0, 0x03}, 3, {4, 3, 3, 4});
        t.descriptor = 0x20;
        all.push_back({"15-bit map from index 3", t, ZOR_CLASS_PALETTE, 8, {4, 3, 3, 4},
                       {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0}});
    }
    {
        Tga t = mapped(32, {1, 2, 3, 99, 4, 5, 6, 99}, 0, {0, 1, 1, 0});
        all.push_back({"32-bit map (B, G, R, A), bottom-left", t, ZOR_CLASS_PALETTE, 8, {1, 0, 0, 1}, {3, 2, 1, 6, 5, 4}});
    }
    {
        // 16-bit indices go through the map to RGB.
        Tga t = mapped(24, {10, 20, 30, 40, 50, 60}, 300, {0x2C, 0x01, 0x2D, 0x01, 0x2D, 0x01, 0x2C, 0x01});
        t.depth = 16;
        t.descriptor = 0x20;
        all.push_back({"16-bit indices", t, ZOR_CLASS_RGB, 24, {30, 20, 10, 60, 50, 40, 60, 50, 40, 30, 20, 10}, {}});
    }
    {
        // 16-bit true colour with the attribute bit set: delivered as RGB.
        Tga t;
        t.depth = 16;
        t.descriptor = 0x21;
        t.data = {0x1F, 0x80, 0xE0, 0x83, 0x00, 0xFC, 0xFF, 0xFF};
        all.push_back({"16-bit true colour", t, ZOR_CLASS_RGB, 24, {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}, {}});
        // 5 bits scale to 8 as v * 255 / 31, as the peers do: 16 is 131.
        t.data = {0x10, 0x42, 0x10, 0x42, 0x10, 0x42, 0x10, 0x42};
        all.push_back({"16-bit mid grey", t, ZOR_CLASS_RGB, 24, std::vector<uint8_t>(12, 131), {}});
    }
    {
        // 32 bits without attribute bits: the fourth byte is not alpha.
        Tga t;
        t.depth = 32;
        t.descriptor = 0x20;
        t.data = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
        all.push_back({"32 bits, no attribute bits", t, ZOR_CLASS_RGB, 24, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}, {}});
    }
    {
        // Right to left, top to bottom.
        Tga t;
        t.depth = 32;
        t.descriptor = 0x38;
        t.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        all.push_back({"top-right origin", t, ZOR_CLASS_RGBA, 32, {7, 6, 5, 8, 3, 2, 1, 4, 15, 14, 13, 16, 11, 10, 9, 12}, {}});
    }
    {
        // Right to left, bottom to top.
        Tga t;
        t.type = 3;
        t.depth = 8;
        t.descriptor = 0x10;
        t.data = {1, 2, 3, 4};
        all.push_back({"bottom-right origin", t, ZOR_CLASS_GREY, 8, {4, 3, 2, 1}, {}});
    }
    {
        // Grey with alpha.
        Tga t;
        t.type = 3;
        t.depth = 16;
        t.descriptor = 0x28;
        t.data = {10, 255, 20, 128, 30, 0, 40, 1};
        all.push_back({"16-bit grey and alpha", t, ZOR_CLASS_RGBA, 32,
                       {10, 10, 10, 255, 20, 20, 20, 128, 30, 30, 30, 0, 40, 40, 40, 1}, {}});
    }
    {
        // An image ID is skipped; packets run across line ends (a run of 3
        // from line 0 into line 1, then a raw packet of 1).
        Tga t;
        t.type = 11;
        t.depth = 8;
        t.descriptor = 0x20;
        t.id = "an image ID of some length";
        t.data = {0x82, 7, 0x00, 9};
        all.push_back({"packets across line ends, image ID", t, ZOR_CLASS_GREY, 8, {7, 7, 7, 9}, {}});
    }
    {
        // A true-colour file may carry a colour map; it is skipped.
        Tga t;
        t.type = 10;
        t.mapType = 1;
        t.entryBits = 24;
        t.map = {1, 1, 1, 2, 2, 2};
        t.data = {0x83, 1, 2, 3};
        all.push_back({"run-length true colour with a map", t, ZOR_CLASS_RGB, 24, {3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1}, {}});
    }
    return all;
}

TEST(TargaModule, EveryStoredFormReadsAsTheConventionsLayout) {
    for (const Stored &form : storedForms()) {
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

TEST(TargaModule, RoundTripsOfEveryWritableLayoutPlainAndRunLength) {
    struct Layout {
        int32_t imageClass, bitDepth;
    };
    for (Layout layout : {Layout{ZOR_CLASS_RGB, 24}, Layout{ZOR_CLASS_RGBA, 32}, Layout{ZOR_CLASS_GREY, 8},
                          Layout{ZOR_CLASS_PALETTE, 8}}) {
        Picture written = pattern(300, 7, layout.imageClass, layout.bitDepth);
        // Runs that a run-length writer must find: a flat stretch in each line.
        const size_t line = static_cast<size_t>(written.lineBytes());
        for (size_t y = 0; y < 7; y++)
            for (size_t x = 40; x < 200; x++) written.pixels[y * line + x] = 0x5A;
        for (const char *option : {"", "compression=rle", "quality=80 compression=rle"}) {
            SCOPED_TRACE(option);
            expectRoundTrip(module(), written, "tga_round_trip.tga", option);
        }
        std::vector<uint8_t> plain, packed;
        ASSERT_EQ(writePictureMemory(module(), written, plain), 0);
        ASSERT_EQ(writePictureMemory(module(), written, packed, "compression=rle"), 0);
        EXPECT_EQ(plain[2] + 8, packed[2]) << "compression=rle writes the run-length type";
        EXPECT_LT(packed.size(), plain.size());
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
    // Layouts without a Targa form of their own are refused.
    Picture bilevel = pattern(8, 2, ZOR_CLASS_BILEVEL, 1);
    std::vector<uint8_t> none;
    EXPECT_EQ(writePictureMemory(module(), bilevel, none), ZOR_E_UNSUPPORTED * -1);
}

TEST(TargaModule, DamagedFilesFailWithoutACrash) {
    Tga rgb;
    rgb.width = 3;
    rgb.height = 3;
    rgb.data.assign(27, 9);
    Tga rle = rgb;
    rle.type = 10;
    rle.data = {0x82, 1, 2, 3, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char *what;
        Tga file;
        int32_t openResult;  // RavloOpen's, or 0 when a line read fails instead
    };
    std::vector<Case> cases;
    auto with = [](Tga t, auto change) {
        change(t);
        return t;
    };
    cases.push_back({"width 0", with(rgb, [](Tga &t) { t.width = 0; }), -ZOR_E_FORMAT});
    cases.push_back({"unknown type", with(rgb, [](Tga &t) { t.type = 4; }), -ZOR_E_FORMAT});
    cases.push_back({"no image data", with(rgb, [](Tga &t) { t.type = 0; }), -ZOR_E_UNSUPPORTED});
    cases.push_back({"depth 7", with(rgb, [](Tga &t) { t.depth = 7; }), -ZOR_E_UNSUPPORTED});
    cases.push_back({"map type 2", with(rgb, [](Tga &t) { t.mapType = 2; }), -ZOR_E_FORMAT});
    cases.push_back({"colour-mapped without a map", with(rgb, [](Tga &t) { t.type = 1; t.depth = 8; }), -ZOR_E_FORMAT});
    cases.push_back({"index past the map", mapped(24, {1, 2, 3}, 0, {0, 0, 1, 0}), 0});
    cases.push_back({"16-bit index below the first entry",
                     with(mapped(24, {1, 2, 3}, 5, {5, 0, 4, 0, 5, 0, 5, 0}), [](Tga &t) { t.depth = 16; }), 0});
    // 65535 x 4096 pixels claimed by a few bytes: refused before any buffer.
    cases.push_back({"a run-length bomb", with(rle, [](Tga &t) { t.width = 65535; t.height = 4096; }), -ZOR_E_READ});
    cases.push_back({"more than the pixel limit", with(rgb, [](Tga &t) { t.width = 65535; t.height = 65535; }),
                     -ZOR_E_TOO_LARGE});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = c.file.bytes();
        EXPECT_EQ(openResult(module(), bytes), c.openResult);
        Picture picture;
        EXPECT_NE(readPictureMemory(module(), bytes, picture), 0);
    }
    // Every truncation of a plain and a run-length file, and of a real one.
    expectTruncationsFail(module(), rgb.bytes(), rgb.bytes().size());
    expectTruncationsFail(module(), rle.bytes(), rle.bytes().size());
    const std::vector<uint8_t> real = readBytes(samplePath("tga/im-palette-rle.tga"));
    expectTruncationsFail(module(), real, real.size() - 26);  // the footer is not needed
}

// The last packet of a file may run past the image (gdk-pixbuf's
// rle-too-many-pixels.tga is such a 2 x 2 file): the image's pixels are taken
// and the rest of the packet is not used, as ImageMagick and gdk-pixbuf's own
// reference picture have it.  (The module used to refuse such files with
// ZOR_E_FORMAT.)  The raw packet's pixels past the image need not be in the file.
TEST(TargaModule, ALastPacketPastTheImageIsCutAtItsEnd) {
    struct Case {
        const char *what;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"a run of 4 where one pixel is left", {0x82, 1, 2, 3, 0x83, 4, 5, 6}},
        {"a run of 128 where one pixel is left", {0x82, 1, 2, 3, 0xFF, 4, 5, 6}},
        {"a raw packet of 6, its last 5 pixels missing", {0x82, 1, 2, 3, 0x05, 4, 5, 6}},
        {"a raw packet of 3, all in the file", {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tga t;
        t.type = 10;
        t.descriptor = 0x20;
        t.data = c.data;
        Picture forward, backward;
        ASSERT_EQ(readPictureMemory(module(), t.bytes(), forward), 0);
        EXPECT_EQ(forward.pixels, (std::vector<uint8_t>{3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4}));
        ASSERT_EQ(readPictureBackwards(module(), t.bytes(), backward), 0);
        EXPECT_EQ(backward.pixels, forward.pixels);
    }
}

// A run-length image of many bands (restart points every 256 KiB of stored
// rows), stored bottom row first with packets across line ends: lines read
// in order, backwards and in a scattered order are the same pixels; after
// damage (a file cut short) the lines before it read in any order and every
// later one fails, whichever is asked first.
TEST(TargaModule, RunLengthLinesInAnyOrderAcrossRestartPoints) {
    const uint16_t width = 301, height = 2000;   // about 3.4 bands of 903-byte rows
    std::vector<uint8_t> stored;                  // B, G, R, bottom row first
    uint32_t seed = 7;
    while (stored.size() < size_t(width) * height * 3) {
        seed = seed * 1103515245 + 12345;
        const size_t run = 1 + (seed >> 16) % 200;  // often longer than what is left of a line
        const uint8_t b = uint8_t(seed >> 8), g = uint8_t(seed >> 24), r = uint8_t(seed);
        for (size_t i = 0; i < run; i++) stored.insert(stored.end(), {b, uint8_t(g + (seed & 1 ? i : 0)), r});
    }
    stored.resize(size_t(width) * height * 3);
    Tga t;
    t.type = 10;
    t.width = width;
    t.height = height;
    for (size_t at = 0; at < stored.size();) {
        // Runs where pixels repeat, raw packets elsewhere, up to 128 pixels each.
        size_t run = 1;
        while (at + 3 * run < stored.size() && run < 128 && std::equal(stored.begin() + at, stored.begin() + at + 3,
                                                                        stored.begin() + at + 3 * run))
            run++;
        if (run >= 2) {
            t.data.push_back(uint8_t(0x80 | (run - 1)));
            t.data.insert(t.data.end(), stored.begin() + at, stored.begin() + at + 3);
        } else {
            run = std::min<size_t>((stored.size() - at) / 3, 1 + (at / 3) % 5);
            t.data.push_back(uint8_t(run - 1));
            t.data.insert(t.data.end(), stored.begin() + at, stored.begin() + at + 3 * run);
        }
        at += 3 * run;
    }
    std::vector<uint8_t> expected(stored.size());
    const size_t line = size_t(width) * 3;
    for (size_t y = 0; y < height; y++)
        for (size_t x = 0; x < width; x++)
            for (size_t c = 0; c < 3; c++)
                expected[y * line + x * 3 + c] = stored[(height - 1 - y) * line + x * 3 + 2 - c];

    std::vector<int32_t> scattered;
    for (int32_t y = 0; y < height; y++) scattered.push_back(int32_t((uint64_t(y) * 1237 + 555) % height));
    const std::vector<uint8_t> whole = t.bytes();
    const std::string path = module();
    {
        const std::vector<uint8_t> *bytes = &whole;
        Picture forward, backward;
        ASSERT_EQ(readPictureMemory(module(), *bytes, forward), 0);
        EXPECT_EQ(forward.pixels, expected);
        ASSERT_EQ(readPictureBackwards(module(), *bytes, backward), 0);
        EXPECT_EQ(backward.pixels, expected);
        std::vector<uint8_t> copy = *bytes, got(line);
        MemoryBlock block = {0, 0, int32_t(copy.size()), copy.data()};
        IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        ImageDescriptor d = {path.c_str(), 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
        for (int32_t y : scattered) {
            ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(got.data()), y), int32_t(line)) << "line " << y;
            ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + std::ptrdiff_t(line) * y)) << "line " << y;
        }
        RavloClose(&d);
    }
    // Cut the file where stored row 1500 (line 499) is coded: lines 0 to 499
    // lack their data; 500 on read, whatever was asked before.
    size_t cut = 0;
    {
        size_t pixels = 0, at = 0;
        while (pixels < size_t(1500) * width) {
            const uint8_t packet = t.data[at];
            const size_t count = (packet & 0x7Fu) + 1;
            at += 1 + (packet & 0x80 ? 3 : 3 * count);
            pixels += count;
        }
        cut = 18 + at;
    }
    const std::vector<uint8_t> damaged(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    for (bool topFirst : {true, false}) {
        SCOPED_TRACE(topFirst ? "damaged, top line first" : "damaged, bottom line first");
        std::vector<uint8_t> copy = damaged, got(line);
        MemoryBlock block = {0, 0, int32_t(copy.size()), copy.data()};
        IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        ImageDescriptor d = {path.c_str(), 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
        if (topFirst) {
            EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(got.data()), 0), ZOR_E_READ);
        }
        for (int32_t y : scattered) {
            const int32_t result = RavloRead(&d, reinterpret_cast<intptr_t>(got.data()), y);
            if (y <= 499) {
                EXPECT_EQ(result, ZOR_E_READ) << "line " << y;
            } else {
                ASSERT_EQ(result, int32_t(line)) << "line " << y;
                ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + std::ptrdiff_t(line) * y)) << "line " << y;
            }
        }
        RavloClose(&d);
    }
}

// The module reads a file ahead in 64 KiB pieces: a packet's header or run
// value that straddles a piece's end reads as one anywhere else.
TEST(TargaModule, PacketsAcrossTheReadAheadsEnd) {
    const uint16_t width = 1000, height = 30;
    for (size_t straddle = 0; straddle < 4; straddle++) {
        SCOPED_TRACE(straddle);
        Tga t;
        t.type = 10;
        t.descriptor = 0x20;
        t.width = width;
        t.height = height;
        std::vector<uint8_t> expected;   // R, G, B
        auto raw = [&](size_t pixels) {
            t.data.push_back(uint8_t(pixels - 1));
            for (size_t i = 0; i < pixels; i++) {
                const uint8_t v = uint8_t(expected.size() / 3);
                t.data.insert(t.data.end(), {v, uint8_t(v ^ 0x55), uint8_t(v + 1)});
                expected.insert(expected.end(), {uint8_t(v + 1), uint8_t(v ^ 0x55), v});
            }
        };
        // The run's header at 65536 - 1 - straddle from the first data byte
        // (4-byte raw packets of one pixel, a 7-byte one of two to fit).
        const size_t target = 65536 - 1 - straddle;
        while ((target - t.data.size()) % 4 != 0) raw(2);
        while (t.data.size() < target) raw(1);
        ASSERT_EQ(t.data.size(), target);
        t.data.insert(t.data.end(), {0x84, 9, 8, 7});   // five pixels of R 7, G 8, B 9
        for (int i = 0; i < 5; i++) expected.insert(expected.end(), {7, 8, 9});
        while (expected.size() < size_t(width) * height * 3) raw(std::min<size_t>(128, size_t(width) * height - expected.size() / 3));
        Picture read;
        ASSERT_EQ(readPictureMemory(module(), t.bytes(), read), 0);
        EXPECT_EQ(read.pixels, expected);
    }
}

} // namespace
