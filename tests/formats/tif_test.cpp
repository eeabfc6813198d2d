// tif_test.cpp -- ZORTIF32.DLL: palettes, L*a*b*, every page, lines in any order, round trips of every writable class, hostile files.
#include "formats/format_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ravlo::formats;

const std::string TIF = modulePath("ZORTIF32.DLL");

// The largest difference between two RGBA pictures of the same size, or 256
// when the sizes differ.
int largestDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Palette images come with every entry of their depth; two-bit indices come
// widened to four bits, with their four entries.
TEST(TifModule, PalettesOfEveryDepth) {
    const struct {
        const char *name;
        int32_t bitDepth;
        size_t entries;
    } cases[] = {{"palette1.tif", 1, 2}, {"palette2.tif", 4, 4}, {"palette4.tif", 4, 16}, {"palette8.tif", 8, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture;
        ASSERT_EQ(readPictureFile(TIF, samplePath(std::string("tif/") + c.name), picture), 0);
        EXPECT_EQ(picture.imageClass, ZOR_CLASS_PALETTE);
        EXPECT_EQ(picture.bitDepth, c.bitDepth);
        EXPECT_EQ(picture.palette.size(), c.entries * 3);
    }
}

// CIE L*a*b*: libtiff's conversion to RGB and the peer's use different white
// points; the picture must still be the rose, not noise.
TEST(TifModule, LabThroughLibtiffsConversion) {
    Picture picture;
    ASSERT_EQ(readPictureFile(TIF, samplePath("tif/lab.tif"), picture), 0);
    EXPECT_EQ(picture.imageClass, ZOR_CLASS_RGB);
    std::vector<uint8_t> peer;
    if (!peerRgba("tif/lab.tif", peer)) GTEST_SKIP() << "no peer decoder";
    std::vector<uint8_t> ours = toRgba(picture);
    ASSERT_EQ(ours.size(), peer.size());
    double total = 0;
    for (size_t i = 0; i < ours.size(); i++) total += std::abs(int(ours[i]) - int(peer[i]));
    EXPECT_LT(total / ours.size(), 4.0) << "on average (about 2 with libtiff 4.5 and ImageMagick 6.9)";
}

// Lines in any order: backwards, jumping between strips, tiles and bands, and
// a second forward pass give the lines that reading in order gives.  Old-style
// JPEG: libtiff decodes a strip it has passed otherwise than the first time
// (before, line 287 after line 574 differed, and a second pass every line).
TEST(TifModule, LinesInAnyOrder) {
    for (const char *name : {"rgb-lzw.tif", "rgb-tiles-lzw.tif", "rgb-jpeg-ycbcr.tif", "rgb-planes-tiles.tif",
                             "cmyk.tif", "ycbcr.tif", "lab.tif", "bilevel-g3.tif", "palette2.tif", "multipage.tif",
                             "grey12.tif", "ojpeg-chewey-subsamp21-multi-strip.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = samplePath(std::string("tif/") + name);
        Picture inOrder;
        ASSERT_EQ(readPictureFile(TIF, path, inOrder), 0);
        ImageDescriptor d = {};
        d.moduleName = TIF.c_str();
        ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ), RESULT_OK);
        const size_t bytes = static_cast<size_t>(inOrder.lineBytes());
        std::vector<uint8_t> line(bytes);
        std::vector<int32_t> order;
        for (int32_t y = d.height - 1; y >= 0; y--) order.push_back(y);
        for (int32_t y = 0; y < d.height; y += 7) order.insert(order.end(), {y, d.height - 1 - y});
        order.insert(order.end(), {d.height - 1, d.height / 2});
        for (int32_t y = 0; y < d.height; y++) order.push_back(y);
        for (int32_t y : order) {
            ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), int32_t(bytes));
            ASSERT_EQ(0, std::memcmp(line.data(), inOrder.pixels.data() + bytes * y, bytes)) << "line " << y;
        }
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), d.height), ZOR_E_LINE);
        EXPECT_EQ(RavloClose(&d), 0);
    }
}

// tiffcp of four files into one: code 3 counts the pages, code 4 selects each
// one and describes it, and each page reads as its own file does (also where
// one page's lines come straight from the file and the next one's not).
TEST(TifModule, EveryPage) {
    struct Page {
        const char *alone;
        int32_t imageClass, bitDepth;
    };
    const struct {
        const char *file;
        std::vector<Page> pages;
    } files[] = {{"multipage.tif",
                  {{"rgb-lzw.tif", ZOR_CLASS_RGB, 24},
                   {"grey8.tif", ZOR_CLASS_GREY, 8},
                   {"palette4.tif", ZOR_CLASS_PALETTE, 4},
                   {"bilevel-g4.tif", ZOR_CLASS_BILEVEL, 1}}},
                 {"multipage-stored.tif",
                  {{"rgb-none.tif", ZOR_CLASS_RGB, 24},
                   {"ycbcr.tif", ZOR_CLASS_RGB, 24},
                   {"grey-miniswhite.tif", ZOR_CLASS_GREY, 8},
                   {"palette1.tif", ZOR_CLASS_PALETTE, 1}}}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.file);
        const std::string path = samplePath(std::string("tif/") + file.file);
        ImageDescriptor d = {};
        d.moduleName = TIF.c_str();
        ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ), RESULT_OK);
        EXPECT_EQ(d.attribute1, ZOR_ATTRIBUTE1_MULTIPLE);
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr), 4);
        // Out of order, and back to the first.
        for (int32_t index : {2, 0, 3, 1, 0, 1}) {
            const Page &page = file.pages[size_t(index)];
            SCOPED_TRACE(page.alone);
            ImageDescriptor described = {};
            ASSERT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, index, reinterpret_cast<intptr_t>(&described), nullptr), 0);
            EXPECT_EQ(described.width, 40);
            EXPECT_EQ(described.imageClass, page.imageClass);
            EXPECT_EQ(described.bitDepth, page.bitDepth);
            EXPECT_EQ(described.attribute1, ZOR_ATTRIBUTE1_MULTIPLE);
            Picture alone;
            ASSERT_EQ(readPictureFile(TIF, samplePath(std::string("tif/") + page.alone), alone), 0);
            std::vector<uint8_t> line(static_cast<size_t>(alone.lineBytes()));
            for (int32_t y = 0; y < alone.height; y++) {
                ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), alone.lineBytes());
                ASSERT_EQ(0, std::memcmp(line.data(), alone.pixels.data() + line.size() * y, line.size())) << "line " << y;
            }
            std::vector<uint8_t> palette(256 * 3);
            EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_GET_PALETTE, 256, reinterpret_cast<intptr_t>(palette.data()), nullptr),
                      int32_t(alone.palette.size() / 3));
        }
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 4, 0, nullptr), ZOR_E_CONTROL);
        EXPECT_EQ(RavloClose(&d), 0);
    }
}

// What the peer makes of a file this module wrote, as R, G, B, A bytes; empty
// without a peer.
std::vector<uint8_t> peerOfWritten(const std::string &path, std::string *compression) {
    if (std::system("/usr/bin/convert -version >/dev/null 2>&1") != 0) return {};
    const std::string out = path + ".rgba", scheme = path + ".scheme";
    std::string command = "/usr/bin/convert '" + path + "' -depth 8 rgba:'" + out + "' 2>/dev/null && /usr/bin/identify -format %C '" +
                          path + "' > '" + scheme + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<uint8_t> rgba = readBytes(out), text = readBytes(scheme);
    if (compression != nullptr) compression->assign(text.begin(), text.end());
    std::remove(out.c_str());
    std::remove(scheme.c_str());
    return rgba;
}

// Every writable class and depth, with each compression, through a path and
// through memory: the same bytes, the same pixels back, and the peer reads
// the file as this module does.
TEST(TifModule, RoundTrips) {
    struct Case {
        int32_t imageClass, bitDepth;
        const char *moduleString;
        int32_t attribute2;
        const char *scheme; // as the peer names the compression
    } cases[] = {
        {ZOR_CLASS_BILEVEL, 1, nullptr, 2, "Group4"},
        {ZOR_CLASS_BILEVEL, 1, "compression=none", 0, "None"},
        {ZOR_CLASS_BILEVEL, 1, "compression=lzw", 2, "LZW"},
        {ZOR_CLASS_GREY, 8, nullptr, 2, "LZW"},
        {ZOR_CLASS_GREY, 8, "compression=deflate", 2, "Zip"},
        {ZOR_CLASS_PALETTE, 1, nullptr, 2, "LZW"},
        {ZOR_CLASS_PALETTE, 4, "quality=80 compression=deflate", 2, "Zip"},
        {ZOR_CLASS_PALETTE, 8, nullptr, 2, "LZW"},
        {ZOR_CLASS_RGB, 24, nullptr, 2, "LZW"},
        {ZOR_CLASS_RGB, 24, "compression=Deflate", 2, "Zip"},
        {ZOR_CLASS_RGB, 24, "compression=packbits", 2, "RLE"},
        {ZOR_CLASS_RGBA, 32, nullptr, 2, "LZW"},
        {ZOR_CLASS_RGBA, 32, "compression=none", 0, "None"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.imageClass) + "/" + std::to_string(c.bitDepth) + " " +
                     (c.moduleString ? c.moduleString : "default"));
        // Wide enough for several strips and odd, so that packed lines end mid-byte.
        Picture written = pattern(301, 97, c.imageClass, c.bitDepth);
        const std::string path = "tif_round_trip.tif";
        ASSERT_EQ(writePictureFile(TIF, path, written, c.moduleString), 0);
        std::vector<uint8_t> block;
        ASSERT_EQ(writePictureMemory(TIF, written, block, c.moduleString), 0);
        EXPECT_EQ(block, readBytes(path)) << "a path and a memory stream hold the same bytes";

        Picture fromFile, fromMemory;
        ASSERT_EQ(readPictureFile(TIF, path, fromFile), 0);
        ASSERT_EQ(readPictureMemory(TIF, block, fromMemory), 0);
        for (const Picture *read : {&fromFile, &fromMemory}) {
            EXPECT_EQ(read->width, written.width);
            EXPECT_EQ(read->height, written.height);
            EXPECT_EQ(read->imageClass, c.imageClass);
            EXPECT_EQ(read->bitDepth, c.bitDepth);
            EXPECT_EQ(read->attribute2, c.attribute2);
            EXPECT_EQ(read->palette, written.palette);
            EXPECT_TRUE(read->pixels == written.pixels);
        }
        std::string scheme;
        std::vector<uint8_t> peer = peerOfWritten(path, &scheme);
        if (!peer.empty()) {
            EXPECT_EQ(largestDifference(peer, toRgba(written)), 0) << "the peer reads what was written";
            EXPECT_EQ(scheme, c.scheme);
        }
        std::remove(path.c_str());
    }
}

TEST(TifModule, WriteOptionsAndPalettes) {
    Picture rgb = pattern(8, 8, ZOR_CLASS_RGB, 24);
    EXPECT_EQ(writePictureFile(TIF, "tif_option.tif", rgb, "compression=jpeg2000"), -ZOR_E_ARGUMENT);
    EXPECT_EQ(writePictureFile(TIF, "tif_option.tif", rgb, "compression=g4"), -ZOR_E_UNSUPPORTED)
        << "Group 4 is for bilevel images";
    EXPECT_TRUE(readBytes("tif_option.tif").empty()) << "nothing written";
    EXPECT_EQ(writePictureFile(TIF, "tif_option.tif", rgb, "jpeg:compression=none"), 0)
        << "another module's option is not this one's";

    // A palette image without a palette gets a grey ramp; a short palette is
    // padded with black.
    Picture grey = pattern(16, 4, ZOR_CLASS_PALETTE, 4);
    grey.palette.clear();
    ASSERT_EQ(writePictureFile(TIF, "tif_option.tif", grey), 0);
    Picture read;
    ASSERT_EQ(readPictureFile(TIF, "tif_option.tif", read), 0);
    ASSERT_EQ(read.palette.size(), 48u);
    EXPECT_EQ(read.palette[3 * 15], 255);
    EXPECT_EQ(read.palette[3 * 5 + 1], 85);
    Picture shortPalette = pattern(16, 4, ZOR_CLASS_PALETTE, 4);
    shortPalette.palette.resize(3 * 3);
    ASSERT_EQ(writePictureFile(TIF, "tif_option.tif", shortPalette), 0);
    ASSERT_EQ(readPictureFile(TIF, "tif_option.tif", read), 0);
    EXPECT_EQ(std::vector<uint8_t>(read.palette.begin(), read.palette.begin() + 9), shortPalette.palette);
    EXPECT_EQ(read.palette[3 * 9], 0);
    std::remove("tif_option.tif");
}

// An image closed before its last line leaves the old file as it was.
TEST(TifModule, UnfinishedWriteKeepsTheOldFile) {
    const std::string path = "tif_unfinished.tif";
    writeBytes(path, {'o', 'l', 'd'});
    Picture picture = pattern(64, 40, ZOR_CLASS_RGB, 24);
    ImageDescriptor d = {TIF.c_str(), 64, 40, ZOR_CLASS_RGB, 24, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_CREATE), RESULT_OK);
    for (int32_t y = 0; y < 20; y++)
        ASSERT_EQ(RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data() + y * 192), y), 192);
    EXPECT_EQ(RavloClose(&d), ZOR_E_INCOMPLETE);
    EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::remove(path.c_str());
}

// ---- hostile files ------------------------------------------------------------

// A little-endian TIFF of one strip, every field given.
struct Crafted {
    uint32_t width = 8, height = 8;
    uint16_t bits = 8, samples = 1, photometric = 1, compression = 1;
    uint32_t rowsPerStrip = 8;
    int64_t stripOffset = -1;    // -1: just after the directory
    int64_t stripBytes = -1;     // -1: the data's size
    bool stripOffsetsTag = true; // false: no StripOffsets at all
    uint16_t orientation = 0;    // 0: no Orientation tag
    std::vector<uint16_t> extraSamples, colourMap;
    std::vector<uint8_t> data = std::vector<uint8_t>(64, 0x80);

    std::vector<uint8_t> bytes() const {
        struct Entry {
            uint16_t tag, type; // 3 SHORT, 4 LONG
            std::vector<uint32_t> values;
        };
        std::vector<Entry> entries = {{256, 4, {width}}, {257, 4, {height}},
                                      {258, 3, std::vector<uint32_t>(samples, bits)},
                                      {259, 3, {compression}}, {262, 3, {photometric}}};
        if (stripOffsetsTag) entries.push_back({273, 4, {0}});
        if (orientation != 0) entries.push_back({274, 3, {orientation}});
        entries.push_back({277, 3, {samples}});
        entries.push_back({278, 4, {rowsPerStrip}});
        entries.push_back({279, 4, {0}});
        if (!colourMap.empty()) entries.push_back({320, 3, std::vector<uint32_t>(colourMap.begin(), colourMap.end())});
        if (!extraSamples.empty()) entries.push_back({338, 3, std::vector<uint32_t>(extraSamples.begin(), extraSamples.end())});
        // Values of more than four bytes follow the directory, then the strip.
        const uint32_t directory = 8, outside = directory + 2 + 12 * uint32_t(entries.size()) + 4;
        uint32_t after = outside;
        for (const Entry &e : entries) {
            const uint32_t size = uint32_t(e.values.size()) * (e.type == 3 ? 2 : 4);
            if (size > 4) after += size + size % 2;
        }
        for (Entry &e : entries) {
            if (e.tag == 273) e.values = {stripOffset < 0 ? after : uint32_t(stripOffset)};
            if (e.tag == 279) e.values = {stripBytes < 0 ? uint32_t(data.size()) : uint32_t(stripBytes)};
        }
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0}, values;
        auto put16 = [](std::vector<uint8_t> &to, uint32_t v) { to.insert(to.end(), {uint8_t(v), uint8_t(v >> 8)}); };
        auto put32 = [&](std::vector<uint8_t> &to, uint32_t v) { put16(to, v & 0xFFFF); put16(to, v >> 16); };
        put16(out, uint32_t(entries.size()));
        for (const Entry &e : entries) {
            std::vector<uint8_t> field;
            for (uint32_t v : e.values) e.type == 3 ? put16(field, v) : put32(field, v);
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, uint32_t(e.values.size()));
            if (field.size() <= 4) {
                field.resize(4, 0);
                out.insert(out.end(), field.begin(), field.end());
            } else {
                put32(out, outside + uint32_t(values.size()));
                if (field.size() % 2) field.push_back(0);
                values.insert(values.end(), field.begin(), field.end());
            }
        }
        put32(out, 0);
        out.insert(out.end(), values.begin(), values.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

TEST(TifModule, HostileFilesAreRefused) {
    Crafted good;
    Picture read;
    ASSERT_EQ(readPictureMemory(TIF, good.bytes(), read), 0) << "the crafted file itself is sound";
    EXPECT_EQ(read.pixels, std::vector<uint8_t>(64, 0x80));

    struct Case {
        const char *what;
        Crafted file;
        int32_t result;
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, auto change, int32_t result) {
        Crafted file;
        change(file);
        cases.push_back({what, file, result});
    };
    add("a strip past the end of the file", [](Crafted &f) { f.stripOffset = 100000; }, -ZOR_E_READ);
    add("a compressed strip running past the end", [](Crafted &f) { f.compression = 5; f.stripBytes = 1000; }, -ZOR_E_READ);
    add("a strip count wrapping 32 bits", [](Crafted &f) { f.stripOffset = 0xFFFFFFF0; f.stripBytes = 0x20; }, -ZOR_E_READ);
    add("no strips", [](Crafted &f) { f.stripOffsetsTag = false; }, -ZOR_E_FORMAT);
    add("width 0", [](Crafted &f) { f.width = 0; }, -ZOR_E_FORMAT);
    add("above the pixel limit, with a few bytes", [](Crafted &f) { f.width = 16385; f.height = 16384; f.rowsPerStrip = 16384; },
        -ZOR_E_TOO_LARGE);
    add("a side past MAX_DIMENSION", [](Crafted &f) { f.width = 70000; f.height = 1; }, -ZOR_E_TOO_LARGE);
    add("sides whose product wraps 32 bits", [](Crafted &f) { f.width = 65536; f.height = 65536; }, -ZOR_E_TOO_LARGE);
    // A decoded row is refused before it is allocated: 16384 pixels of 65535
    // samples of 16 bits would be 2 GiB for one row of a 2-byte strip.
    add("65535 samples a pixel", [](Crafted &f) { f.width = 16384; f.samples = 65535; f.bits = 16; f.compression = 8; f.data.resize(2); },
        -ZOR_E_TOO_LARGE);
    add("rows of 4 MiB and more", [](Crafted &f) { f.width = 65535; f.samples = 17; f.bits = 32; f.height = f.rowsPerStrip = 1; f.compression = 8; },
        -ZOR_E_TOO_LARGE);
    add("an unknown photometric", [](Crafted &f) { f.photometric = 77; }, -ZOR_E_UNSUPPORTED);
    add("an unknown compression", [](Crafted &f) { f.compression = 60000; }, -ZOR_E_UNSUPPORTED);
    for (const Case &c : cases) {
        const int32_t result = readPictureMemory(TIF, c.file.bytes(), read);
        // In a 32-bit process libtiff itself refuses a directory whose
        // scanline passes 2 GiB, before the module sees the row: damage there.
        if (sizeof(void *) == 4 && c.result == -ZOR_E_TOO_LARGE && result == -ZOR_E_FORMAT) continue;
        EXPECT_EQ(result, c.result) << c.what;
    }

    // Data that the codec cannot decode: the open succeeds, the line fails.
    Crafted lzw;
    lzw.compression = 5;
    lzw.data.assign(64, 0xFF);
    EXPECT_EQ(readPictureMemory(TIF, lzw.bytes(), read), ZOR_E_FORMAT);
    Crafted shortStrip;
    shortStrip.data.resize(20);
    EXPECT_EQ(readPictureMemory(TIF, shortStrip.bytes(), read), -ZOR_E_READ)
        << "libtiff takes an uncompressed strip's size from the image: it runs past the end";
    for (const char *text : {"", "II*", "MM\0*", "not a TIFF at all"})
        EXPECT_EQ(readPictureMemory(TIF, std::vector<uint8_t>(text, text + std::strlen(text)), read), -ZOR_E_FORMAT) << text;
}

// Samples of every depth libtiff delivers, 1 to 32 bits, with their extra
// samples: each rounded to 8 bits (v * 255 / (2^bits - 1), to nearest).
// Before, every depth but 1, 2, 4, 8 and 16 was refused, a palette's alpha
// read as 255 and a CMYK page's alpha dropped.
TEST(TifModule, EveryDepthScaledToEightBits) {
    struct Case {
        const char *what;
        uint16_t photometric, bits, samples;
        std::vector<uint16_t> extra;
        int32_t imageClass, bitDepth;
    } cases[] = {
        {"grey 2", 1, 2, 1, {}, ZOR_CLASS_GREY, 8},        {"grey 3", 1, 3, 1, {}, ZOR_CLASS_GREY, 8},
        {"grey 6", 1, 6, 1, {}, ZOR_CLASS_GREY, 8},        {"grey 10", 1, 10, 1, {}, ZOR_CLASS_GREY, 8},
        {"grey 12", 1, 12, 1, {}, ZOR_CLASS_GREY, 8},      {"grey 14", 1, 14, 1, {}, ZOR_CLASS_GREY, 8},
        {"grey 24", 1, 24, 1, {}, ZOR_CLASS_GREY, 8},      {"grey 32", 1, 32, 1, {}, ZOR_CLASS_GREY, 8},
        {"white 12", 0, 12, 1, {}, ZOR_CLASS_GREY, 8},     {"grey 4, alpha", 1, 4, 2, {2}, ZOR_CLASS_RGBA, 32},
        {"bilevel, alpha", 1, 1, 2, {2}, ZOR_CLASS_RGBA, 32}, {"RGB 10", 2, 10, 3, {}, ZOR_CLASS_RGB, 24},
        {"RGB 12, associated alpha", 2, 12, 4, {1}, ZOR_CLASS_RGBA, 32},
        {"RGB 32", 2, 32, 3, {}, ZOR_CLASS_RGB, 24},       {"CMYK 8, alpha", 5, 8, 5, {2}, ZOR_CLASS_RGBA, 32},
        {"CMYK 12", 5, 12, 4, {}, ZOR_CLASS_RGB, 24},      {"palette 3", 3, 3, 1, {}, ZOR_CLASS_PALETTE, 4},
        {"palette 6", 3, 6, 1, {}, ZOR_CLASS_PALETTE, 8},  {"palette 8, alpha", 3, 8, 2, {2}, ZOR_CLASS_RGBA, 32},
        {"palette 12", 3, 12, 1, {}, ZOR_CLASS_RGB, 24},   {"palette 16", 3, 16, 1, {}, ZOR_CLASS_RGB, 24},
    };
    const uint32_t width = 7, height = 3; // odd: packed rows end inside a byte
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t top = (uint64_t(1) << c.bits) - 1;
        // Sample values spread over the whole range, the ends included.
        auto value = [&](uint32_t x, uint32_t y, uint32_t s) -> uint64_t {
            const uint64_t i = (uint64_t(y) * width + x) * c.samples + s;
            return i == 0 ? 0 : i == 1 ? top : (i * 2654435761u) % (top + 1);
        };
        Crafted file;
        file.width = width;
        file.height = file.rowsPerStrip = height;
        file.photometric = c.photometric;
        file.bits = c.bits;
        file.samples = c.samples;
        file.extraSamples = c.extra;
        file.data.clear();
        for (uint32_t y = 0; y < height; y++) {
            // Multi-byte samples in the file's (little-endian) order; others
            // packed from the most significant bit, each row from a byte.
            uint64_t bitsHeld = 0, held = 0;
            for (uint32_t x = 0; x < width; x++)
                for (uint32_t s = 0; s < c.samples; s++) {
                    const uint64_t v = value(x, y, s);
                    if (c.bits % 8 == 0) {
                        for (int b = 0; b < c.bits / 8; b++) file.data.push_back(uint8_t(v >> (8 * b)));
                        continue;
                    }
                    held = held << c.bits | v;
                    for (bitsHeld += c.bits; bitsHeld >= 8; bitsHeld -= 8) file.data.push_back(uint8_t(held >> (bitsHeld - 8)));
                }
            if (bitsHeld > 0) file.data.push_back(uint8_t(held << (8 - bitsHeld)));
        }
        // A map of 16-bit entries that fills the whole range.
        const size_t entries = c.photometric == 3 ? size_t(1) << c.bits : 0;
        for (int channel = 0; channel < 3; channel++)
            for (size_t i = 0; i < entries; i++) file.colourMap.push_back(uint16_t((i * 40503u + channel * 21845u) & 0xFFFF));

        auto eight = [](uint64_t v, uint64_t range) { return int(std::floor(double(v) * 255.0 / double(range) + 0.5)); };
        std::vector<uint8_t> expected;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                double rgb[3];
                const bool alpha = !c.extra.empty();
                const uint64_t a = alpha ? value(x, y, c.samples - 1) : top;
                if (c.photometric == 3) {
                    const size_t index = size_t(value(x, y, 0));
                    for (int k = 0; k < 3; k++) rgb[k] = eight(file.colourMap[k * entries + index], 65535);
                } else if (c.photometric == 5) {
                    for (int k = 0; k < 3; k++)
                        rgb[k] = eight(uint64_t(std::floor(double(top - value(x, y, k)) * double(top - value(x, y, 3)) / double(top) + 0.5)), top);
                } else {
                    for (int k = 0; k < 3; k++) {
                        uint64_t v = value(x, y, c.photometric == 2 ? k : 0);
                        if (c.photometric == 0) v = top - v;
                        if (!c.extra.empty() && c.extra[0] == 1) // associated: un-premultiplied
                            v = a == 0 ? 0 : std::min<uint64_t>(top, uint64_t(std::floor(double(v) * double(top) / double(a) + 0.5)));
                        rgb[k] = eight(v, top);
                    }
                }
                for (double v : rgb) expected.push_back(uint8_t(v));
                expected.push_back(uint8_t(alpha ? eight(a, top) : 255));
            }

        Picture read;
        ASSERT_EQ(readPictureMemory(TIF, file.bytes(), read), 0);
        EXPECT_EQ(read.imageClass, c.imageClass);
        EXPECT_EQ(read.bitDepth, c.bitDepth);
        std::vector<uint8_t> got = toRgba(read);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_LE(std::abs(int(got[i]) - int(expected[i])), c.photometric == 5 && c.bits != 8 ? 1 : 0)
                << "pixel " << i / 4 << " channel " << i % 4;
    }
}

// The Orientation tag answers control code 5; lines stay in stored order.
TEST(TifModule, OrientationThroughCodeFive) {
    const Crafted plain;
    for (uint16_t orientation : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        SCOPED_TRACE(orientation);
        Crafted file = plain;
        file.orientation = orientation;
        for (size_t i = 0; i < file.data.size(); i++) file.data[i] = uint8_t(i);
        std::vector<uint8_t> bytes = file.bytes();
        MemoryBlock block = {0, 0, int32_t(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {};
        d.moduleName = TIF.c_str();
        ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr), orientation >= 1 && orientation <= 8 ? orientation : 1)
            << "1 where none (or nonsense) is recorded";
        std::vector<uint8_t> line(8);
        ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), 0), 8);
        EXPECT_EQ(line, std::vector<uint8_t>(file.data.begin(), file.data.begin() + 8)) << "stored order";
        EXPECT_EQ(RavloClose(&d), 0);
    }
}

// libtiff's JPEG codec decodes the rows that a strip's embedded image has
// (here 12 of the second strip's 16) and reports the strip whole: the rows
// it skipped come out as zeros, the same from a path and from memory.
// Before, they held what the row buffer held (the first strip's rows).  The
// peers disagree there (ImageMagick 94 83 91 ..., Pillow 94 92 83 ... at the
// start of line 28): neither is a reference for rows the file does not hold.
TEST(TifModule, RowsADecoderSkippedAreZeros) {
    const std::string path = samplePath("tif/jpeg-short-strip.tif");
    Picture fromFile, fromMemory;
    ASSERT_EQ(readPictureFile(TIF, path, fromFile), 0);
    ASSERT_EQ(readPictureMemory(TIF, readBytes(path), fromMemory), 0);
    EXPECT_EQ(fromFile.pixels, fromMemory.pixels);
    ASSERT_EQ(fromFile.height, 32);
    const size_t bytes = static_cast<size_t>(fromFile.lineBytes());
    for (int32_t y = 0; y < 32; y++) {
        const auto begin = fromFile.pixels.begin() + bytes * y;
        const bool zeros = std::all_of(begin, begin + bytes, [](uint8_t v) { return v == 0; });
        EXPECT_EQ(zeros, y >= 28) << "line " << y;
    }
}

// One PackBits strip of 128 MiB read bottom-up: the module keeps a window of
// decoded rows, so that the whole pass costs a few forward passes (before,
// every line decoded the strip again from its start: 8192 times, 700 times a
// forward pass).
TEST(TifModule, ABigStripReadBackwardsInBoundedTime) {
    Crafted big;
    big.width = 16384;
    big.height = big.rowsPerStrip = 8192;
    big.compression = 32773; // PackBits
    big.data.clear();
    for (uint32_t y = 0; y < big.height; y++)
        for (int run = 0; run < 16384 / 128; run++) big.data.insert(big.data.end(), {0x81, uint8_t(y * 7 + run)});
    std::vector<uint8_t> bytes = big.bytes();
    std::vector<uint8_t> line(16384), expected(16384);
    using Clock = std::chrono::steady_clock;
    // One pass in the given direction; a backward pass gives up past limit.
    auto pass = [&](bool backwards, Clock::duration limit) -> Clock::duration {
        MemoryBlock block = {0, 0, int32_t(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {};
        d.moduleName = TIF.c_str();
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
        for (int32_t i = 0; i < 8192 && Clock::now() - start <= limit; i++) {
            const int32_t y = backwards ? 8191 - i : i;
            EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), 16384);
            for (int run = 0; run < 128; run++) std::fill_n(expected.begin() + run * 128, 128, uint8_t(y * 7 + run));
            if (line != expected) {
                ADD_FAILURE() << "line " << y;
                break;
            }
        }
        EXPECT_EQ(RavloClose(&d), 0);
        return Clock::now() - start;
    };
    const Clock::duration forward = pass(false, std::chrono::hours(1));
    const Clock::duration bound = 10 * forward + std::chrono::milliseconds(100);
    const Clock::duration backward = pass(true, bound);
    EXPECT_LE(backward, bound) << "a backward pass against a forward one of "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(forward).count() << " ms";
}

// A decompression bomb at the pixel limit: 16384 x 16384 white pixels in
// 2 KiB of Group 4 (one bit a line).  It opens and its lines read; one pixel
// more would be refused before anything is allocated (above).
TEST(TifModule, DecompressionBombAtTheLimit) {
    Crafted bomb;
    bomb.width = bomb.height = bomb.rowsPerStrip = 16384;
    bomb.bits = 1;
    bomb.photometric = 0; // min-is-white
    bomb.compression = 4;
    bomb.data.assign(16384 / 8, 0xFF);
    std::vector<uint8_t> bytes = bomb.bytes();
    MemoryBlock block = {0, 0, int32_t(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    ImageDescriptor d = {};
    d.moduleName = TIF.c_str();
    ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
    std::vector<uint8_t> line(16384 / 8);
    for (int32_t y : {16383, 0, 8000}) {
        ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), 2048);
        EXPECT_EQ(line, std::vector<uint8_t>(2048, 0xFF)) << "white";
    }
    EXPECT_EQ(RavloClose(&d), 0);
}

// One PackBits strip of 128 MiB of grey (2 MiB stored), more than the module
// keeps decoded: lines are decoded one by one into a window of the last ones,
// and a line before the window decodes the strip again from its start.
TEST(TifModule, AStripTooLargeToKeep) {
    Crafted big;
    big.width = 16384;
    big.height = big.rowsPerStrip = 8192;
    big.compression = 32773; // PackBits
    big.data.clear();
    for (uint32_t y = 0; y < big.height; y++)
        for (int run = 0; run < 16384 / 128; run++) big.data.insert(big.data.end(), {0x81, uint8_t(y % 251)});
    std::vector<uint8_t> bytes = big.bytes();
    MemoryBlock block = {0, 0, int32_t(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    ImageDescriptor d = {};
    d.moduleName = TIF.c_str();
    ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
    std::vector<uint8_t> line(16384);
    for (int32_t y : {0, 1, 5000, 5001, 10, 8191, 0}) {
        ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), 16384);
        EXPECT_EQ(line, std::vector<uint8_t>(16384, uint8_t(y % 251))) << "line " << y;
    }
    EXPECT_EQ(RavloClose(&d), 0);
}

// Every length of two samples, and each byte of their headers damaged: a
// negative result or the sample's own pixels, never a crash.
TEST(TifModule, TruncatedAndDamagedFiles) {
    // One image open for the whole loop keeps the module (and libtiff) loaded:
    // thousands of opens then cost no load and unload each.
    ImageDescriptor keep = {};
    keep.moduleName = TIF.c_str();
    ASSERT_EQ(RavloOpen(&keep, samplePath("tif/grey8.tif").c_str(), ZOR_ACCESS_READ), RESULT_OK);
    for (const char *name : {"bilevel-g4.tif", "palette4.tif", "rgb-tiles-lzw.tif"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = readBytes(samplePath(std::string("tif/") + name));
        Picture intact;
        ASSERT_EQ(readPictureMemory(TIF, whole, intact), 0);
        int refused = 0;
        for (size_t length = 0; length < whole.size(); length++) {
            Picture read;
            int32_t result = readPictureMemory(TIF, std::vector<uint8_t>(whole.begin(), whole.begin() + length), read);
            if (result == 0) {
                EXPECT_EQ(read.pixels, intact.pixels) << "length " << length;
            } else {
                refused++;
            }
        }
        EXPECT_GT(refused, 0);
        for (size_t at = 0; at < std::min<size_t>(whole.size(), 400); at++) {
            std::vector<uint8_t> damaged = whole;
            damaged[at] ^= 0xA5;
            Picture read;
            readPictureMemory(TIF, damaged, read);
        }
    }
    EXPECT_EQ(RavloClose(&keep), 0);
}

// libtiff's messages about damaged files reach neither standard error nor the
// caller: a module shows nothing.
TEST(TifModule, ShowsNothing) {
    Crafted bad;
    bad.compression = 5;
    bad.data.assign(64, 0xFF);
    std::vector<uint8_t> unknownTag = Crafted().bytes();
    unknownTag[8 + 2 + 12 * 4] = 0xEE; // the photometric's tag becomes an unknown one
    testing::internal::CaptureStderr();
    Picture read;
    readPictureMemory(TIF, bad.bytes(), read);
    readPictureMemory(TIF, unknownTag, read);
    Crafted past;
    past.stripOffset = 100000;
    readPictureMemory(TIF, past.bytes(), read);
    writePictureFile(TIF, "no-such-folder/x.tif", pattern(4, 4, ZOR_CLASS_GREY, 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
