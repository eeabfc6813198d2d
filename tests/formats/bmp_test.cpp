// bmp_test.cpp -- ZORBMP32.DLL through the library: round trips of every writable layout, bitmap arrays, damaged and truncated files, writes that never lose a file.
#include "formats/format_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace ravlo::formats;

std::string bmp() { return modulePath("ZORBMP32.DLL"); }

uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void set32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void set16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A bitmap of width x height 8-bit indices with a palette of entries colours
// and the given run-length coded pixels.
std::vector<uint8_t> rle8File(int32_t width, int32_t height, const std::vector<uint8_t> &coded, int entries = 16) {
    std::vector<uint8_t> b(14 + 40 + 4 * entries, 0);
    b[0] = 'B';
    b[1] = 'M';
    set32(b, 10, static_cast<uint32_t>(b.size()));
    set32(b, 14, 40);
    set32(b, 18, static_cast<uint32_t>(width));
    set32(b, 22, static_cast<uint32_t>(height));
    set16(b, 26, 1);
    set16(b, 28, 8);
    set32(b, 30, 1);
    set32(b, 46, static_cast<uint32_t>(entries));
    for (int i = 0; i < entries; i++) b[54 + 4 * i] = static_cast<uint8_t>(i * 10);
    b.insert(b.end(), coded.begin(), coded.end());
    set32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

// Every writable layout goes through a path and a memory stream alike, is
// identified as a bitmap from both, and reads back as it was written.
// Bilevel and grey come back as palette images with a black-white or grey
// palette (a bitmap stores nothing else), equal pixel for pixel.
TEST(BmpModule, RoundTripsOfEveryWritableLayout) {
    struct Case {
        int32_t imageClass, bitDepth, readClass;
    } cases[] = {
        {ZOR_CLASS_BILEVEL, 1, ZOR_CLASS_PALETTE}, {ZOR_CLASS_GREY, 8, ZOR_CLASS_PALETTE},
        {ZOR_CLASS_PALETTE, 1, ZOR_CLASS_PALETTE}, {ZOR_CLASS_PALETTE, 4, ZOR_CLASS_PALETTE},
        {ZOR_CLASS_PALETTE, 8, ZOR_CLASS_PALETTE}, {ZOR_CLASS_RGB, 24, ZOR_CLASS_RGB},
        {ZOR_CLASS_RGBA, 32, ZOR_CLASS_RGBA},
    };
    for (const Case &c : cases) {
        for (int32_t width : {1, 13, 33}) {
            SCOPED_TRACE("class " + std::to_string(c.imageClass) + " depth " + std::to_string(c.bitDepth) +
                         " width " + std::to_string(width));
            Picture written = pattern(width, 12, c.imageClass, c.bitDepth); // 100 bytes at least: identification reads that many
            const std::string path = "bmp_round_trip.bmp";
            ASSERT_EQ(writePictureFile(bmp(), path, written), 0);
            std::vector<uint8_t> block;
            ASSERT_EQ(writePictureMemory(bmp(), written, block), 0);
            EXPECT_EQ(block, readBytes(path)) << "a path and a memory stream hold the same bytes";

            EXPECT_STREQ(RavloIdentify(path.c_str(), 1), "ZORBMP32.DLL");
            MemoryBlock identifyBlock = {0, 0, static_cast<int32_t>(block.size()), block.data()};
            IoProcs procs = {};
            procs.memoryBlock = &identifyBlock;
            EXPECT_STREQ(RavloIdentify(&procs, 0), "ZORBMP32.DLL");

            Picture fromFile, fromMemory;
            ASSERT_EQ(readPictureFile(bmp(), path, fromFile), 0);
            ASSERT_EQ(readPictureMemory(bmp(), block, fromMemory), 0);
            for (const Picture *read : {&fromFile, &fromMemory}) {
                EXPECT_EQ(read->width, width);
                EXPECT_EQ(read->height, 12);
                EXPECT_EQ(read->imageClass, c.readClass);
                EXPECT_EQ(read->attribute1, 0);
                EXPECT_EQ(read->attribute2, 0);
                EXPECT_EQ(toRgba(*read), toRgba(written));
                if (c.imageClass == c.readClass) {
                    EXPECT_EQ(read->bitDepth, c.bitDepth);
                    EXPECT_EQ(read->pixels, written.pixels);
                    EXPECT_EQ(read->palette, written.palette);
                }
            }
            std::remove(path.c_str());
        }
    }
}

// A palette shorter than the depth allows is stored as it is and read back
// with its own length.
TEST(BmpModule, ShortPaletteRoundTrip) {
    Picture written = pattern(9, 3, ZOR_CLASS_PALETTE, 8);
    for (uint8_t &p : written.pixels) p %= 3;
    written.palette.resize(9);
    std::vector<uint8_t> block;
    ASSERT_EQ(writePictureMemory(bmp(), written, block), 0);
    Picture read;
    ASSERT_EQ(readPictureMemory(bmp(), block, read), 0);
    EXPECT_EQ(read.palette, written.palette);
    EXPECT_EQ(read.pixels, written.pixels);

    // An index the palette lacks would make a damaged file: the line is refused
    // and the image, being incomplete, is not kept.
    written.pixels[4] = 7;
    EXPECT_EQ(writePictureMemory(bmp(), written, block), ZOR_E_ARGUMENT);
}

struct Sample {
    const char *name;
    int32_t imageClass, bitDepth, attribute2;
    bool ignorePeerAlpha = false;
};

// The OS/2 2.x header (64 bytes) is followed by 4-byte palette entries, as
// its documentation says.  Both peers err here (ImageMagick reads 3-byte
// entries, netpbm refuses the header), so the pixels are make_crafted.py's:
// index (x + y) % 12, entry i = (i*40, 255 - i*17, i*90) modulo 256.
TEST(BmpModule, Os2Version2Header) {
    Picture read;
    ASSERT_EQ(readPictureFile(bmp(), samplePath("bmp/crafted-os2v2-8.bmp"), read), 0);
    ASSERT_EQ(read.imageClass, ZOR_CLASS_PALETTE);
    ASSERT_EQ(read.bitDepth, 8);
    ASSERT_EQ(read.palette.size(), 12u * 3);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(read.palette[i * 3], i * 40 % 256);
        EXPECT_EQ(read.palette[i * 3 + 1], 255 - i * 17 % 256);
        EXPECT_EQ(read.palette[i * 3 + 2], i * 90 % 256);
    }
    for (int32_t y = 0; y < read.height; y++)
        for (int32_t x = 0; x < read.width; x++)
            EXPECT_EQ(read.pixels[static_cast<size_t>(y * read.width + x)], (x + y) % 12);
}

// Lines come in any order: a run-length coded bitmap and a stored one read
// bottom line first give the same lines as read top first.
TEST(BmpModule, LinesInAnyOrder) {
    for (const char *name : {"im-rle8.bmp", "im-bmp3-24.bmp", "crafted-topdown-24.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = samplePath(std::string("bmp/") + name);
        Picture forward;
        ASSERT_EQ(readPictureFile(bmp(), path, forward), 0);
        ImageDescriptor d = {};
        const std::string module = bmp();
        d.moduleName = module.c_str();
        ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ), RESULT_OK);
        const size_t line = static_cast<size_t>(forward.lineBytes());
        std::vector<uint8_t> row(line);
        for (int32_t y = d.height - 1; y >= 0; y--) {
            ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(row.data()), y), static_cast<int32_t>(line));
            EXPECT_EQ(0, std::memcmp(row.data(), forward.pixels.data() + line * y, line)) << "line " << y;
        }
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(row.data()), d.height), ZOR_E_LINE);
        EXPECT_EQ(RavloClose(&d), 0);
    }
}

// An OS/2 bitmap array: the first bitmap opens, attribute1 says there are
// more, code 3 counts them and code 4 selects another.
TEST(BmpModule, BitmapArray) {
    const std::string module = bmp();
    const std::string path = samplePath("bmp/crafted-array-two.bmp");
    EXPECT_STREQ(RavloIdentify(path.c_str(), 1), "ZORBMP32.DLL");
    ImageDescriptor d = {};
    d.moduleName = module.c_str();
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ), RESULT_OK);
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.imageClass, ZOR_CLASS_PALETTE);
    EXPECT_EQ(d.bitDepth, 1);
    EXPECT_EQ(d.attribute1, ZOR_ATTRIBUTE1_MULTIPLE);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr), 2);
    uint8_t row[9];
    ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(row), 0), 1);
    EXPECT_EQ(row[0], 0x40) << "top row of the first bitmap: pixels 0 1";

    ImageDescriptor second = {};
    ASSERT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 1, reinterpret_cast<intptr_t>(&second), nullptr), 0);
    EXPECT_EQ(second.width, 3);
    EXPECT_EQ(second.height, 2);
    EXPECT_EQ(second.imageClass, ZOR_CLASS_RGB);
    EXPECT_EQ(second.bitDepth, 24);
    EXPECT_EQ(second.attribute1, ZOR_ATTRIBUTE1_MULTIPLE);
    ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(row), 1), 9);
    // make_crafted.py: colour(x, y) = (x*19, y*37, x*y*11+40); line 1 is y = 1.
    const uint8_t expected[9] = {0, 37, 40, 19, 37, 51, 38, 37, 62};
    EXPECT_EQ(0, std::memcmp(row, expected, 9));
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 2, 0, nullptr), ZOR_E_CONTROL);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 0, 0, nullptr), 0);
    EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(row), 0), 1) << "the first again";
    EXPECT_EQ(RavloClose(&d), 0);

    // An array of one bitmap is a single image.
    Picture single;
    ASSERT_EQ(readPictureFile(module, std::string(RAVLO_TEST_DATA_DIR) + "/bmp-os2-array.bmp", single), 0);
    EXPECT_EQ(single.attribute1, 0);
    EXPECT_EQ(single.width, 16);
}

// Indices past a short palette name colours the file never gave: that line
// is damaged (ZOR_E_FORMAT); the other lines read as stored.
TEST(BmpModule, IndexPastThePaletteIsADamagedLine) {
    std::vector<uint8_t> bytes = readBytes(samplePath("bmp/crafted-short-palette-8.bmp"));
    ASSERT_FALSE(bytes.empty());
    const size_t pixels = get32(bytes, 10);
    bytes[pixels + 16 * 2 + 5] = 3; // stored row 2 (bottom-up): line 4 of 7; the palette holds 0..2
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    const std::string module = bmp();
    ImageDescriptor d = {};
    d.moduleName = module.c_str();
    ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_GET_PALETTE, 0, 0, nullptr), 3);
    uint8_t row[13];
    for (int32_t y = 0; y < d.height; y++)
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(row), y), y == 4 ? ZOR_E_FORMAT : 13) << "line " << y;
    EXPECT_EQ(RavloClose(&d), 0);

    // The same in a run-length coded bitmap.
    Picture read;
    EXPECT_EQ(readPictureMemory(module, rle8File(4, 1, {4, 3, 0, 1}, 3), read), ZOR_E_FORMAT);
}

// Header fields at their limits: each refused at the open, none a crash.
TEST(BmpModule, DamagedHeadersAreRefused) {
    const std::vector<uint8_t> v3 = readBytes(samplePath("bmp/im-pal4.bmp"));
    const std::vector<uint8_t> rgb = readBytes(samplePath("bmp/im-bmp3-24.bmp"));
    const std::vector<uint8_t> core = readBytes(samplePath("bmp/pbm-os2-4.bmp"));
    ASSERT_FALSE(v3.empty());
    ASSERT_FALSE(rgb.empty());
    ASSERT_FALSE(core.empty());
    struct Case {
        const char *what;
        const std::vector<uint8_t> *base;
        size_t at;
        int bytes; // 2 or 4
        uint32_t value;
        int32_t result;
    } cases[] = {
        {"header size 0", &v3, 14, 4, 0, -ZOR_E_FORMAT},
        {"header size 13", &v3, 14, 4, 13, -ZOR_E_FORMAT},
        {"header size past the palette", &v3, 14, 4, 4000, -ZOR_E_FORMAT},
        {"header size huge", &v3, 14, 4, 0xFFFFFFFF, -ZOR_E_FORMAT},
        {"width 0", &v3, 18, 4, 0, -ZOR_E_FORMAT},
        {"width -1", &v3, 18, 4, 0xFFFFFFFF, -ZOR_E_FORMAT},
        {"width 65536", &v3, 18, 4, 65536, -ZOR_E_TOO_LARGE},
        {"width 2^31-1", &v3, 18, 4, 0x7FFFFFFF, -ZOR_E_TOO_LARGE},
        {"height 0", &v3, 22, 4, 0, -ZOR_E_FORMAT},
        {"height -2^31", &v3, 22, 4, 0x80000000u, -ZOR_E_TOO_LARGE},
        {"height 65536", &v3, 22, 4, 65536, -ZOR_E_TOO_LARGE},
        {"height past the pixels", &v3, 22, 4, 47, -ZOR_E_READ},
        {"width past the pixels", &rgb, 18, 4, 71, -ZOR_E_READ},
        {"bits per pixel 0", &v3, 28, 2, 0, -ZOR_E_UNSUPPORTED},
        {"bits per pixel 2", &v3, 28, 2, 2, -ZOR_E_UNSUPPORTED},
        {"bits per pixel 64", &v3, 28, 2, 64, -ZOR_E_UNSUPPORTED},
        {"bits per pixel 65535", &v3, 28, 2, 65535, -ZOR_E_UNSUPPORTED},
        {"compression JPEG", &v3, 30, 4, 4, -ZOR_E_UNSUPPORTED},
        {"compression unknown", &v3, 30, 4, 0xFFFFFFFF, -ZOR_E_UNSUPPORTED},
        {"RLE8 at 4 bits", &v3, 30, 4, 1, -ZOR_E_FORMAT},
        {"bit fields at 4 bits", &v3, 30, 4, 3, -ZOR_E_FORMAT},
        {"RLE4 at 24 bits", &rgb, 30, 4, 2, -ZOR_E_FORMAT},
        {"pixels before the palette", &v3, 10, 4, 20, -ZOR_E_FORMAT},
        {"pixels past the file", &rgb, 10, 4, 0xFFFFFFF0u, -ZOR_E_READ},
        {"core width 0", &core, 18, 2, 0, -ZOR_E_FORMAT},
        {"core bits per pixel 3", &core, 24, 2, 3, -ZOR_E_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = *c.base;
        if (c.bytes == 2) set16(bytes, c.at, c.value);
        else set32(bytes, c.at, c.value);
        Picture read;
        EXPECT_EQ(readPictureMemory(bmp(), bytes, read), c.result) << c.what;
    }
    // Each side within bounds, their product past the pixel limit.
    std::vector<uint8_t> bytes = rgb;
    set32(bytes, 18, 65535);
    set32(bytes, 22, 65535);
    Picture huge;
    EXPECT_EQ(readPictureMemory(bmp(), bytes, huge), -ZOR_E_TOO_LARGE);
    // A palette count above the depth's is the depth's; the file still opens.
    bytes = v3;
    set32(bytes, 46, 0xFFFFFFFF);
    Picture read;
    EXPECT_EQ(readPictureMemory(bmp(), bytes, read), 0);
    EXPECT_EQ(read.palette.size(), 16u * 3);
    // Not a bitmap at all.
    EXPECT_EQ(readPictureMemory(bmp(), {'B', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, read), -ZOR_E_FORMAT);
    EXPECT_EQ(readPictureMemory(bmp(), {}, read), -ZOR_E_READ);
}

// A run-length bitmap of many bands of rows (restart points every 256 KiB)
// with deltas that jump over rows, across band ends too: lines read in
// order, backwards and scattered are the pixels the coding gives.
TEST(BmpModule, RunLengthLinesInAnyOrderAcrossRestartPoints) {
    const int32_t width = 1000, height = 1200;   // about 4.6 bands of 1000-byte rows
    std::vector<uint8_t> coded, stored(size_t(width) * height, 0);   // stored: bottom row first
    uint32_t seed = 99;
    int32_t y = 0;
    while (y < height) {
        int32_t x = 0;
        while (x < width) {
            seed = seed * 1103515245 + 12345;
            const int32_t run = std::min<int32_t>(width - x, 1 + int32_t((seed >> 16) % 90));
            const uint8_t value = uint8_t(1 + (seed >> 8) % 15);
            if ((seed >> 4) % 97 == 0 && y + 2 < height && x + 7 < width) {
                // A delta two rows up and 7 to the right: the rest of this row
                // and all of the next are index 0.
                coded.insert(coded.end(), {0, 2, 7, 2});
                y += 2;
                x += 7;
                continue;
            }
            if ((seed >> 12) % 5 == 0 && run >= 3) {
                coded.insert(coded.end(), {0, uint8_t(run)});
                for (int32_t i = 0; i < run; i++) {
                    coded.push_back(uint8_t((x + i) % 16));
                    stored[size_t(y) * width + size_t(x + i)] = uint8_t((x + i) % 16);
                }
                if (run % 2) coded.push_back(0);
            } else {
                coded.insert(coded.end(), {uint8_t(run), value});
                std::memset(&stored[size_t(y) * width + size_t(x)], value, size_t(run));
            }
            x += run;
        }
        coded.insert(coded.end(), {0, 0});
        y++;
    }
    coded.insert(coded.end(), {0, 1});
    const std::vector<uint8_t> bytes = rle8File(width, height, coded);
    std::vector<uint8_t> expected(stored.size());
    for (int32_t line = 0; line < height; line++)
        std::memcpy(&expected[size_t(line) * width], &stored[size_t(height - 1 - line) * width], size_t(width));
    Picture forward;
    ASSERT_EQ(readPictureMemory(bmp(), bytes, forward), 0);
    EXPECT_EQ(forward.pixels, expected);
    const std::string module = bmp();
    for (int order = 0; order < 3; order++) {
        SCOPED_TRACE(order == 0 ? "bottom line first" : order == 1 ? "scattered" : "top line first, one line at a time");
        std::vector<uint8_t> copy = bytes, got(size_t(width), 0);
        MemoryBlock block = {0, 0, int32_t(copy.size()), copy.data()};
        IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        ImageDescriptor d = {module.c_str(), 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
        for (int32_t i = 0; i < height; i++) {
            const int32_t line = order == 0 ? height - 1 - i : order == 1 ? int32_t((int64_t(i) * 773 + 41) % height) : i;
            ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(got.data()), line), width) << "line " << line;
            ASSERT_EQ(0, std::memcmp(got.data(), &expected[size_t(line) * width], size_t(width))) << "line " << line;
        }
        RavloClose(&d);
    }
}

// An info header that claims to run past the pixel data or the file's end:
// its fields would come out of pixel bytes (a 16-bit file's alpha mask, which
// made the picture class 4 and invisible) or from past the end.  Every reader
// refuses such files, and the module now does (it used to accept them).
TEST(BmpModule, AHeaderRunningIntoThePixelsIsRefused) {
    // 2 x 2, 16 bits, BI_BITFIELDS 5-6-5 with the masks after a 40-byte header.
    std::vector<uint8_t> sound(14 + 40 + 12 + 8, 0);
    sound[0] = 'B';
    sound[1] = 'M';
    set32(sound, 2, uint32_t(sound.size()));
    set32(sound, 10, 66);
    set32(sound, 14, 40);
    set32(sound, 18, 2);
    set32(sound, 22, 2);
    set16(sound, 26, 1);
    set16(sound, 28, 16);
    set32(sound, 30, 3);
    set32(sound, 54, 0xF800);
    set32(sound, 58, 0x07E0);
    set32(sound, 62, 0x001F);
    for (size_t at = 66; at < sound.size(); at++) sound[at] = 0xFF;
    Picture read;
    ASSERT_EQ(readPictureMemory(bmp(), sound, read), 0);
    EXPECT_EQ(read.imageClass, ZOR_CLASS_RGB);
    EXPECT_EQ(read.pixels, std::vector<uint8_t>(12, 255));

    const std::vector<uint8_t> rgb = readBytes(samplePath("bmp/im-bmp3-24.bmp"));
    ASSERT_FALSE(rgb.empty());
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        uint32_t headerSize;
    };
    const Case cases[] = {
        {"16 bits, header size the file's size", sound, uint32_t(sound.size())},
        {"16 bits, a 56-byte header over the masks and pixels", sound, 56},
        {"24 bits, header size the file's size", rgb, uint32_t(rgb.size())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.bytes;
        set32(bytes, 14, c.headerSize);
        EXPECT_EQ(readPictureMemory(bmp(), bytes, read), -ZOR_E_FORMAT);
    }
}

// Run-length coding that leaves its row or the image, or ends early.
TEST(BmpModule, DamagedRunLengthCoding) {
    struct Case {
        const char *what;
        std::vector<uint8_t> coded;
        int32_t result;
    } cases[] = {
        {"sound: two rows and an end", {4, 1, 0, 0, 4, 2, 0, 1}, 0},
        {"sound: last row without its end mark", {4, 1, 0, 0, 4, 2}, 0},
        {"sound: a delta into the last row, end", {0, 2, 1, 1, 3, 5, 0, 1}, 0},
        {"run past the row", {5, 1, 0, 1}, ZOR_E_FORMAT},
        {"two runs past the row", {3, 1, 2, 1, 0, 1}, ZOR_E_FORMAT},
        {"literal past the row", {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, ZOR_E_FORMAT},
        {"run past the last row", {4, 1, 0, 0, 4, 2, 0, 0, 1, 3, 0, 1}, ZOR_E_FORMAT},
        {"end of line past the image", {0, 0, 0, 0, 0, 0, 0, 1}, ZOR_E_FORMAT},
        {"delta past the row", {0, 2, 5, 0, 0, 1}, ZOR_E_FORMAT},
        {"delta past the image", {0, 2, 0, 3, 0, 1}, ZOR_E_FORMAT},
        {"delta cut short", {0, 2, 1}, ZOR_E_READ},
        {"literal cut short", {0, 4, 1, 2}, ZOR_E_READ},
        {"ends in the first row", {2, 1}, ZOR_E_READ},
        {"one byte", {4}, ZOR_E_READ},
    };
    for (const Case &c : cases) {
        Picture read;
        EXPECT_EQ(readPictureMemory(bmp(), rle8File(4, 2, c.coded), read), c.result) << c.what;
    }
    // ImageMagick codes rows to their stored length, padding included (its
    // own reader drops those pixels; the format's documentation has no such
    // pixels): a run into the padding is taken and its excess dropped, a run
    // past the padding is damage.
    Picture read;
    ASSERT_EQ(readPictureMemory(bmp(), rle8File(3, 1, {4, 9, 0, 1}), read), 0);
    EXPECT_EQ(read.pixels, (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_EQ(readPictureMemory(bmp(), rle8File(3, 1, {5, 9, 0, 1}), read), ZOR_E_FORMAT);
    // A sound image: the delta passes over pixels of index 0.
    ASSERT_EQ(readPictureMemory(bmp(), rle8File(4, 2, {0, 2, 1, 1, 3, 5, 0, 1}), read), 0);
    EXPECT_EQ(read.pixels, (std::vector<uint8_t>{0, 5, 5, 5, 0, 0, 0, 0})) << "top line first";
}

// Every truncation of small files: refused, or (where only the last row's
// padding or an end mark is cut) the same pixels; never others, never a crash.
TEST(BmpModule, TruncatedFiles) {
    for (const char *name : {"crafted-rle4.bmp", "crafted-rle8-delta.bmp", "crafted-core-4.bmp",
                             "crafted-v3-bitfields-565.bmp", "crafted-v56-alpha-32.bmp", "im-pal1.bmp"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = readBytes(samplePath(std::string("bmp/") + name));
        ASSERT_FALSE(whole.empty());
        Picture full;
        ASSERT_EQ(readPictureMemory(bmp(), whole, full), 0);
        for (size_t length = 0; length < whole.size(); length++) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            Picture read;
            fprintf(stderr, "DBG %s %zu\n", name, length); int32_t result = readPictureMemory(bmp(), cut, read);
            if (result == 0) {
                EXPECT_GE(length, whole.size() - 3) << "length " << length;
                EXPECT_EQ(read.pixels, full.pixels) << "length " << length;
            }
        }
    }
}

// Each open loads the module and each close unloads it: a program that opens
// thousands of images in one run must not use up anything per load (a
// thread-local variable in a module once took a Windows TLS slot at every
// load and never gave it back, and the 1089th load aborted the process).
TEST(BmpModule, ThousandsOfOpensInOneProcess) {
    const std::vector<uint8_t> bytes = readBytes(samplePath("bmp/crafted-rle4.bmp"));
    ASSERT_FALSE(bytes.empty());
    const std::string module = bmp();
    for (int i = 0; i < 2500; i++) {
        Picture read;
        ASSERT_EQ(readPictureMemory(module, bytes, read), 0) << "open " << i;
    }
}

// A writer that does not complete its image, or whose line is refused,
// leaves the file that was there as it was.
TEST(BmpModule, UnfinishedWriteKeepsTheOldFile) {
    const std::string module = bmp();
    const std::string path = "bmp_unfinished.bmp";
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    writeBytes(path, old);
    Picture picture = pattern(8, 4, ZOR_CLASS_RGB, 24);
    ImageDescriptor d = {module.c_str(), 8, 4, ZOR_CLASS_RGB, 24, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_CREATE), RESULT_OK);
    EXPECT_EQ(RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data()), 0), 24);
    EXPECT_EQ(RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data()), 1), 24);
    EXPECT_EQ(RavloClose(&d), ZOR_E_INCOMPLETE);
    EXPECT_EQ(readBytes(path), old);

    Picture indexed = pattern(8, 4, ZOR_CLASS_PALETTE, 4);
    indexed.palette.resize(3);
    EXPECT_LT(writePictureFile(module, path, indexed), 0) << "an index the palette lacks";
    EXPECT_EQ(readBytes(path), old);

    ASSERT_EQ(writePictureFile(module, path, picture), 0);
    Picture read;
    ASSERT_EQ(readPictureFile(module, path, read), 0);
    EXPECT_EQ(read.pixels, picture.pixels);
    std::remove(path.c_str());
}

} // namespace
