// png_test.cpp -- ZORPNG32.DLL: files built chunk by chunk, lines in any order, round trips, damaged and hostile files.
#include "formats/small_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using namespace ravlo::formats;

const std::string PNG = "ZORPNG32.DLL";
std::string module() { return pinnedModule(PNG); }

// The samples of ImageMagick and Pillow, every colour type and depth, are
// compared with the other program's decode, by path, from memory and
// bottom-up, in the sample manifest (tests/data/formats/manifest.txt).

// ---- files built chunk by chunk --------------------------------------------------

uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    be32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) blocks: the test needs no compressor.
std::vector<uint8_t> stored(const std::vector<uint8_t> &raw) {
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        out.push_back(at + n == raw.size() ? 1 : 0);
        out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    be32(out, b << 16 | a);
    return out;
}

struct Png {
    uint32_t width = 2, height = 2;
    uint8_t depth = 8, colourType = 0, interlace = 0;
    std::vector<uint8_t> plte, trns, exif;
    bool exifAfterData = false;  // eXIf after IDAT, where PNG allows it too
    bool exifCrcBroken = false;
    size_t idatPiece = 0;        // the zlib stream split over IDAT chunks of this size (0: one chunk)
    std::vector<std::vector<uint8_t>> afterData;   // whole chunks (length to CRC) between the data and IEND
    std::vector<uint8_t> rows;   // filter byte and samples of each row
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<uint8_t> ihdr;
        be32(ihdr, width);
        be32(ihdr, height);
        ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, interlace});
        chunk(out, "IHDR", ihdr);
        if (!plte.empty()) chunk(out, "PLTE", plte);
        if (!trns.empty()) chunk(out, "tRNS", trns);
        if (!exif.empty() && !exifAfterData) putExif(out);
        const std::vector<uint8_t> data = stored(rows);
        for (size_t at = 0; at < data.size() || at == 0;) {
            const size_t n = idatPiece == 0 ? data.size() : std::min(idatPiece, data.size() - at);
            chunk(out, "IDAT", std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                    data.begin() + static_cast<std::ptrdiff_t>(at + n)));
            if (at == 0 && idatPiece != 0) chunk(out, "IDAT", {});   // an empty one between
            at += n;
        }
        if (!exif.empty() && exifAfterData) putExif(out);
        for (const std::vector<uint8_t> &whole : afterData) out.insert(out.end(), whole.begin(), whole.end());
        chunk(out, "IEND", {});
        return out;
    }
    void putExif(std::vector<uint8_t> &out) const {
        chunk(out, "eXIf", exif);
        if (exifCrcBroken) out.back() ^= 1;
    }
};

struct Built {
    const char *what;
    Png file;
    int32_t imageClass, bitDepth;
    std::vector<uint8_t> pixels;   // lines top first, the convention's layout
};

std::vector<Built> builtForms() {
    std::vector<Built> all;
    Png grey16;
    grey16.depth = 16;
    // 16 bits to 8 as v >> 8: 0x01FF is 1 (rounding would give 2), 0xFF00 is 255.
    grey16.rows = {0, 0x01, 0xFF, 0xFF, 0x00, 0, 0x80, 0x7F, 0x00, 0x00};
    all.push_back({"16-bit grey", grey16, ZOR_CLASS_GREY, 8, {1, 255, 128, 0}});
    Png grey2;
    grey2.depth = 2;
    grey2.width = 5;
    grey2.height = 1;
    grey2.rows = {0, 0x1B, 0xFF};   // 0 1 2 3, then 3 and padding bits
    all.push_back({"2-bit grey scales to 0..255", grey2, ZOR_CLASS_GREY, 8, {0, 85, 170, 255, 255}});
    Png bilevel;
    bilevel.depth = 1;
    bilevel.width = 3;
    bilevel.height = 1;
    bilevel.rows = {0, 0xBF};   // 1 0 1, padding bits set
    all.push_back({"1-bit grey: 1 is white, padding bits cleared", bilevel, ZOR_CLASS_BILEVEL, 1, {0xA0}});
    Png index2;
    index2.colourType = 3;
    index2.depth = 2;
    index2.width = 5;
    index2.height = 1;
    index2.plte = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    index2.rows = {0, 0x1B, 0xC0};   // 0 1 2 3 3
    all.push_back({"2-bit indices as 4-bit ones", index2, ZOR_CLASS_PALETTE, 4, {0x01, 0x23, 0x30}});
    Png keyed = grey16;
    keyed.depth = 8;
    keyed.rows = {0, 7, 9, 0, 9, 7};
    keyed.trns = {0, 9};
    all.push_back({"grey with a tRNS key", keyed, ZOR_CLASS_RGBA, 32,
                   {7, 7, 7, 255, 9, 9, 9, 0, 9, 9, 9, 0, 7, 7, 7, 255}});
    Png opaque = index2;
    opaque.trns = {255, 255};
    all.push_back({"a tRNS that makes nothing transparent keeps the palette", opaque, ZOR_CLASS_PALETTE, 4,
                   {0x01, 0x23, 0x30}});
    Png seeThrough = index2;
    seeThrough.trns = {255, 0};
    seeThrough.width = 2;
    seeThrough.rows = {0, 0x10};
    all.push_back({"palette with a transparent entry as RGBA", seeThrough, ZOR_CLASS_RGBA, 32, {0, 0, 0, 255, 1, 1, 1, 0}});
    return all;
}

TEST(PngModule, EveryStoredFormReadsAsTheConventionsLayout) {
    for (const Built &form : builtForms()) {
        SCOPED_TRACE(form.what);
        Picture picture;
        ASSERT_EQ(readPictureMemory(module(), form.file.bytes(), picture), 0);
        EXPECT_EQ(picture.imageClass, form.imageClass);
        EXPECT_EQ(picture.bitDepth, form.bitDepth);
        EXPECT_EQ(picture.pixels, form.pixels);
    }
}

TEST(PngModule, OrientationComesFromExif) {
    Png png;
    png.rows = {0, 1, 2, 0, 3, 4};
    const std::string name = module();
    auto orientation = [&](const std::vector<uint8_t> &bytes) {
        std::vector<uint8_t> copy = bytes;
        MemoryBlock block = {0, 0, static_cast<int32_t>(copy.size()), copy.data()};
        IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        ImageDescriptor d = {name.c_str(), 0, 0, 0, 0, 0, 0, 0};
        if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return -1000;
        int32_t answer = RavloControl(&d, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr);
        RavloClose(&d);
        return answer;
    };
    EXPECT_EQ(orientation(png.bytes()), 1) << "no eXIf: 1";
    // A little-endian Exif block whose first IFD holds orientation 6.
    png.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(orientation(png.bytes()), 6);
    // After the image data, asked before any line is read.
    png.exifAfterData = true;
    EXPECT_EQ(orientation(png.bytes()), 6);
    png.exifCrcBroken = true;
    EXPECT_EQ(orientation(png.bytes()), 1) << "a damaged eXIf is passed over";
    png.exifAfterData = png.exifCrcBroken = false;
    png.exif[18] = 9;   // out of range
    EXPECT_EQ(orientation(png.bytes()), 1);
    // Asked between lines, the answer leaves the decode where it was.
    png.exif[18] = 3;
    png.exifAfterData = true;
    const std::vector<uint8_t> bytes = png.bytes();
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), const_cast<uint8_t *>(bytes.data())};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    ImageDescriptor d = {name.c_str(), 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
    uint8_t line[2] = {};
    EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line), 0), 2);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr), 3);
    EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line), 1), 2);
    EXPECT_EQ(line[0], 3);
    EXPECT_EQ(line[1], 4);
    RavloClose(&d);
}

// Reads lines of bytes in the order given; each line's bytes, or empty where it failed.
std::vector<std::vector<uint8_t>> linesInOrder(const std::vector<uint8_t> &bytes, const std::vector<int32_t> &order) {
    std::vector<uint8_t> copy = bytes;
    MemoryBlock block = {0, 0, static_cast<int32_t>(copy.size()), copy.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const std::string name = module();
    ImageDescriptor d = {name.c_str(), 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::vector<uint8_t>> lines;
    if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return lines;
    for (int32_t y : order) {
        std::vector<uint8_t> line(static_cast<size_t>(ZOR_LINE_BYTES(d.width, d.bitDepth)));
        if (RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y) < 0) line.clear();
        lines.push_back(line);
    }
    RavloClose(&d);
    return lines;
}

TEST(PngModule, LinesReadInAnyOrderAreTheSameLines) {
    // Lines read in order are decoded into the caller's buffer and not kept;
    // each other order must find the same lines.
    Png grey;
    grey.width = 5;
    grey.height = 40;
    for (uint32_t y = 0; y < grey.height; y++) {
        grey.rows.push_back(y % 3 == 0 ? 2 : 1);   // Up and Sub filters: each row needs the one before
        grey.rows.insert(grey.rows.end(), {uint8_t(y), 1, 2, 3, 4});
    }
    const std::vector<uint8_t> bytes = grey.bytes();
    std::vector<int32_t> forward;
    for (int32_t y = 0; y < 40; y++) forward.push_back(y);
    const std::vector<std::vector<uint8_t>> want = linesInOrder(bytes, forward);
    ASSERT_EQ(want.size(), 40u);
    struct Case {
        const char *what;
        std::vector<int32_t> order;
    };
    for (const Case &c : {Case{"backwards", {39, 38, 20, 0}}, Case{"forward, then back", {0, 1, 2, 3, 1, 0, 39}},
                          Case{"skipping ahead", {0, 7, 8, 30, 39}}, Case{"a line twice", {5, 5, 6}},
                          Case{"the last first", {39, 0, 1}}}) {
        SCOPED_TRACE(c.what);
        const std::vector<std::vector<uint8_t>> got = linesInOrder(bytes, c.order);
        ASSERT_EQ(got.size(), c.order.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[static_cast<size_t>(c.order[i])]) << c.order[i];
    }
    // The data split over many IDAT chunks, one of them empty.
    Png split = grey;
    split.idatPiece = 7;
    EXPECT_EQ(linesInOrder(split.bytes(), forward), want);
    // Damage part way: read in order, the lines before it are delivered and
    // the rest fail; read again afterwards, the lines before it still read.
    Png cut = grey;
    cut.rows.resize(6 * 20 + 3);   // 20 rows and part of one
    const std::vector<std::vector<uint8_t>> damaged = linesInOrder(cut.bytes(), {0, 19, 20, 21, 3, 25});
    ASSERT_EQ(damaged.size(), 6u);
    EXPECT_EQ(damaged[0], want[0]);
    EXPECT_EQ(damaged[1], want[19]);
    EXPECT_TRUE(damaged[2].empty());
    EXPECT_TRUE(damaged[3].empty());
    EXPECT_EQ(damaged[4], want[3]);
    EXPECT_TRUE(damaged[5].empty());
}

TEST(PngModule, RoundTripsOfEveryWritableLayout) {
    struct Layout {
        int32_t imageClass, bitDepth;
    };
    for (Layout layout : {Layout{ZOR_CLASS_BILEVEL, 1}, Layout{ZOR_CLASS_GREY, 8}, Layout{ZOR_CLASS_PALETTE, 1},
                          Layout{ZOR_CLASS_PALETTE, 4}, Layout{ZOR_CLASS_PALETTE, 8}, Layout{ZOR_CLASS_RGB, 24},
                          Layout{ZOR_CLASS_RGBA, 32}}) {
        SCOPED_TRACE(layout.imageClass * 100 + layout.bitDepth);
        Picture written = pattern(301, 7, layout.imageClass, layout.bitDepth);
        for (const char *option : {"", "compression=0", "compression=9", "compression=none quality=80", "compression=Deflate"}) {
            SCOPED_TRACE(option);
            expectRoundTrip(module(), written, "png_round_trip.png", option);
        }
        std::vector<uint8_t> fast, small;
        ASSERT_EQ(writePictureMemory(module(), written, fast, "compression=0"), 0);
        ASSERT_EQ(writePictureMemory(module(), written, small, "compression=9"), 0);
        EXPECT_LE(small.size(), fast.size());
    }
    // What the written files decode to in Pillow (an independent reader).
    Picture rgb = pattern(33, 5, ZOR_CLASS_RGB, 24);
    ASSERT_EQ(writePictureFile(module(), "png_for_pillow.png", rgb), 0);
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "sys.stdout.buffer.write(Image.open('png_for_pillow.png').convert('RGB').tobytes())\"";
    if (FILE *pipe = popen(command.c_str(), "r")) {
        std::vector<uint8_t> got(rgb.pixels.size() + 1);
        size_t n = fread(got.data(), 1, got.size(), pipe);
        pclose(pipe);
        if (n > 0) {
            got.resize(n);
            EXPECT_EQ(got, rgb.pixels) << "Pillow reads the written file as written";
        }
    }
    std::remove("png_for_pillow.png");
}

TEST(PngModule, TransparentOptionWritesTrnsForThePaletteEntry) {
    Picture palette = pattern(9, 3, ZOR_CLASS_PALETTE, 8);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(writePictureMemory(module(), palette, bytes, "transparent=2"), 0);
    Picture read;
    ASSERT_EQ(readPictureMemory(module(), bytes, read), 0);
    ASSERT_EQ(read.imageClass, ZOR_CLASS_RGBA);
    const std::vector<uint8_t> expected = toRgba(palette);
    for (size_t i = 0; i < palette.pixels.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.pixels[i * 4 + 3], palette.pixels[i] == 2 ? 0 : 255);
        EXPECT_EQ(std::memcmp(&read.pixels[i * 4], &expected[i * 4], 3), 0);
    }
    // The option concerns palette images; an RGB write passes it over.
    Picture rgb = pattern(4, 2, ZOR_CLASS_RGB, 24);
    EXPECT_EQ(writePictureMemory(module(), rgb, bytes, "transparent=2"), 0);
}

TEST(PngModule, WritesRefuseWhatCannotBeStored) {
    Picture rgb = pattern(4, 2, ZOR_CLASS_RGB, 24);
    std::vector<uint8_t> bytes;
    for (const char *bad : {"compression=10", "compression=rle", "compression=", "transparent=256", "transparent=x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(writePictureMemory(module(), rgb, bytes, bad), -ZOR_E_ARGUMENT);
    }
    // An index the palette lacks, at each packed depth.
    for (int32_t depth : {1, 4, 8}) {
        SCOPED_TRACE(depth);
        Picture short1 = pattern(9, 2, ZOR_CLASS_PALETTE, depth);
        short1.palette.resize(3);   // one entry: only index 0
        std::fill(short1.pixels.begin(), short1.pixels.end(), 0);
        EXPECT_EQ(writePictureMemory(module(), short1, bytes), 0);
        short1.pixels[short1.lineBytes()] = depth == 8 ? 1 : 0x10;
        EXPECT_EQ(writePictureMemory(module(), short1, bytes), ZOR_E_ARGUMENT);
    }
    Picture palette = pattern(4, 2, ZOR_CLASS_PALETTE, 8);
    palette.palette.resize(2 * 3);
    std::fill(palette.pixels.begin(), palette.pixels.end(), 0);
    EXPECT_EQ(writePictureMemory(module(), palette, bytes, "transparent=2"), ZOR_E_ARGUMENT)
        << "a transparent entry past the palette";
}

TEST(PngModule, DamagedAndHostileFilesFailWithoutACrash) {
    Png rgb;
    rgb.colourType = 2;
    rgb.width = 3;
    rgb.height = 3;
    for (int y = 0; y < 3; y++) {
        rgb.rows.push_back(0);
        rgb.rows.insert(rgb.rows.end(), 9, static_cast<uint8_t>(y * 40));
    }
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t openResult;   // RavloOpen's, or 0 when a line read fails instead
    };
    auto with = [](Png p, auto change) {
        change(p);
        return p.bytes();
    };
    std::vector<Case> cases;
    cases.push_back({"width 0", with(rgb, [](Png &p) { p.width = 0; }), -ZOR_E_FORMAT});
    cases.push_back({"65536 wide", with(rgb, [](Png &p) { p.width = 65536; }), -ZOR_E_TOO_LARGE});
    cases.push_back({"past the pixel limit", with(rgb, [](Png &p) { p.width = p.height = 65535; }), -ZOR_E_TOO_LARGE});
    cases.push_back({"depth 3", with(rgb, [](Png &p) { p.depth = 3; }), -ZOR_E_FORMAT});
    cases.push_back({"colour type 5", with(rgb, [](Png &p) { p.colourType = 5; }), -ZOR_E_FORMAT});
    cases.push_back({"palette image without PLTE", with(rgb, [](Png &p) { p.colourType = 3; }), -ZOR_E_FORMAT});
    cases.push_back({"an index past PLTE", with(rgb, [](Png &p) {
                         p.colourType = 3;
                         p.plte = {1, 2, 3};
                         p.rows = {0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
                     }), 0});
    cases.push_back({"too few rows of data", with(rgb, [](Png &p) { p.rows.resize(20); }), 0});
    cases.push_back({"an unknown filter", with(rgb, [](Png &p) { p.rows[10] = 9; }), 0});
    // A few hundred bytes that claim 16384 x 16384: more than deflate can
    // pack into them, refused at the open.
    cases.push_back({"a decompression bomb", with(rgb, [](Png &p) { p.width = p.height = 16384; p.colourType = 0; }),
                     -ZOR_E_READ});
    // One that deflate could hold fails at the first line, having allocated
    // only the rows it holds: 4096 x 4096 claimed in about 16 KiB + 8 bytes.
    cases.push_back({"a large claim with little data", with(rgb, [](Png &p) {
                         p.width = p.height = 4096;
                         p.colourType = 0;
                         p.rows.assign(16400, 0);
                     }), 0});
    std::vector<uint8_t> badCrc = rgb.bytes();
    badCrc[29] ^= 1;   // the IHDR's CRC
    cases.push_back({"a damaged IHDR CRC", badCrc, -ZOR_E_FORMAT});
    Png pieces = rgb;
    pieces.idatPiece = 5;
    std::vector<uint8_t> badData = pieces.bytes();
    badData[33 + 8 + 2] ^= 1;   // a byte of the first IDAT's data, under its CRC
    cases.push_back({"a damaged IDAT", badData, 0});
    // After the data: a critical chunk out of its place, a damaged ancillary one.
    auto whole = [](const char *type, const std::vector<uint8_t> &data, bool broken) {
        std::vector<uint8_t> out;
        chunk(out, type, data);
        if (broken) out.back() ^= 1;
        return out;
    };
    cases.push_back({"an unknown critical chunk after the data",
                     with(rgb, [&](Png &p) { p.afterData = {whole("ABCD", {1}, false)}; }), 0});
    cases.push_back({"a damaged PLTE after the data",
                     with(rgb, [&](Png &p) { p.afterData = {whole("PLTE", {1, 2, 3}, true)}; }), 0});
    cases.push_back({"IDAT after another chunk", with(rgb, [&](Png &p) {
                         p.afterData = {whole("tEXt", {'a', 0, 'b'}, false), whole("IDAT", {}, false)};
                     }), 0});
    std::vector<uint8_t> notPng = rgb.bytes();
    notPng[1] = 'Q';
    cases.push_back({"no signature", notPng, -ZOR_E_FORMAT});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openResult(module(), c.bytes), c.openResult);
        // Lines in order and bottom-up (decoded whole through libspng) fail alike.
        Picture picture, backwards;
        EXPECT_NE(readPictureMemory(module(), c.bytes, picture), 0);
        EXPECT_NE(readPictureBackwards(module(), c.bytes, backwards), 0);
    }
    // Passed over after the data, on both roads, as libspng does: an
    // ancillary chunk, sound or damaged, and PLTE out of its place.
    for (const std::vector<uint8_t> &after :
         {whole("tEXt", {'a', 0, 'b'}, false), whole("tEXt", {'a', 0, 'b'}, true), whole("PLTE", {1, 2, 3}, false)}) {
        SCOPED_TRACE(std::string(after.begin() + 4, after.begin() + 8));
        const std::vector<uint8_t> bytes = with(rgb, [&](Png &p) { p.afterData = {after}; });
        Picture picture, backwards;
        EXPECT_EQ(readPictureMemory(module(), bytes, picture), 0);
        EXPECT_EQ(readPictureBackwards(module(), bytes, backwards), 0);
    }
    // Every truncation of a built file and of a real, interlaced one, up to
    // IEND (the checksums of the data come after its pixels); only the CRC of
    // IEND itself, a constant over no data, is not needed.
    expectTruncationsFail(module(), rgb.bytes(), rgb.bytes().size() - 4);
    const std::vector<uint8_t> real = readBytes(samplePath("png/im-rgba8-interlaced.png"));
    expectTruncationsFail(module(), real, real.size() - 4);
    const std::vector<uint8_t> plain = readBytes(samplePath("png/pil-rgb8.png"));
    expectTruncationsFail(module(), plain, plain.size() - 4);
    const std::vector<uint8_t> split = pieces.bytes();
    expectTruncationsFail(module(), split, split.size() - 4);
}

} // namespace
