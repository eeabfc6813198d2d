// pcx_test.cpp -- ZORPCX32.DLL beyond its samples (conformance_test.cpp): DCX pages, every stored form built field by field, round trips, damaged files.
#include "formats/small_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ravlo::formats;

std::string module() { return pinnedModule("ZORPCX32.DLL"); }

// A DCX holds pages of their own size and kind: codes 3 and 4 reach each,
// and code 4 describes the page selected.
TEST(PcxModule, DcxPagesThroughImageCountAndSelect) {
    const std::vector<uint8_t> bytes = readBytes(samplePath("pcx/im-pages.dcx"));
    std::vector<uint8_t> copy = bytes;
    MemoryBlock block = {0, 0, static_cast<int32_t>(copy.size()), copy.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const std::string name = module();
    ImageDescriptor d = {name.c_str(), 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
    EXPECT_EQ(d.attribute1, ZOR_ATTRIBUTE1_MULTIPLE);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr), 3);
    struct Page {
        int32_t width, height, imageClass;
    };
    const Page pages[] = {{70, 46, ZOR_CLASS_RGB}, {35, 23, ZOR_CLASS_PALETTE}, {33, 20, ZOR_CLASS_BILEVEL}};
    for (int32_t index : {2, 0, 1}) {
        SCOPED_TRACE(index);
        ImageDescriptor page = {};
        ASSERT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, static_cast<int16_t>(index), reinterpret_cast<intptr_t>(&page),
                               nullptr),
                  0);
        EXPECT_EQ(page.width, pages[index].width);
        EXPECT_EQ(page.height, pages[index].height);
        EXPECT_EQ(page.imageClass, pages[index].imageClass);
        std::vector<uint8_t> line(static_cast<size_t>(ZOR_LINE_BYTES(page.width, page.bitDepth)));
        for (int32_t y = page.height - 1; y >= 0; y--)
            ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), static_cast<int32_t>(line.size()));
        EXPECT_LT(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), page.height), 0);
    }
    EXPECT_LT(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 3, 0, nullptr), 0);
    RavloClose(&d);
    // The first page alone is the same picture as ImageMagick's first frame.
    Picture first;
    ASSERT_EQ(readPictureMemory(module(), bytes, first), 0);
    std::vector<uint8_t> peer;
    if (!peerRgba("pcx/im-pages.dcx", peer)) GTEST_SKIP() << "no peer decoder";
    EXPECT_TRUE(toRgba(first) == peer);
}

// A PCX file built field by field: 128-byte header, the data as given.
struct Pcx {
    uint8_t version = 5, encoding = 1, bits = 8, planes = 1;
    uint16_t width = 2, height = 2, planeBytes = 2;
    std::vector<uint8_t> palette16;  // header palette, up to 48 bytes
    std::vector<uint8_t> data;
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = {0x0A, version, encoding, bits};
        le16(out, 0);
        le16(out, 0);
        le16(out, width - 1u);
        le16(out, height - 1u);
        le16(out, 72);
        le16(out, 72);
        std::vector<uint8_t> colours = palette16;
        colours.resize(48);
        out.insert(out.end(), colours.begin(), colours.end());
        out.push_back(0);
        out.push_back(planes);
        le16(out, planeBytes);
        le16(out, 1);
        out.resize(128);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

TEST(PcxModule, EveryStoredFormReadsAsTheConventionsLayout) {
    struct Form {
        const char *what;
        Pcx file;
        int32_t imageClass, bitDepth;
        std::vector<uint8_t> pixels, palette;
    };
    std::vector<Form> forms;
    {
        // EGA: 4 planes of 1 bit, plane 0 the lowest bit; version 3 stores no
        // palette and is shown with the default one.  A run crosses from
        // plane 1 into plane 2 (the format allows it).
        Pcx p;
        p.version = 3;
        p.bits = 1;
        p.planes = 4;
        p.width = 3;
        p.height = 1;
        p.planeBytes = 1;
        p.data = {0xA0, 0xC2, 0x60, 0x20};  // planes: 101, 011, 011, 001 -> pixels 0b0001... per bit
        const uint8_t ega[] = {0, 0, 0, 0, 0, 170, 0, 170, 0, 0, 170, 170, 170, 0, 0, 170, 0, 170, 170, 85, 0, 170, 170, 170,
                               85, 85, 85, 85, 85, 255, 85, 255, 85, 85, 255, 255, 255, 85, 85, 255, 85, 255, 255, 255, 85,
                               255, 255, 255};
        // pixel 0: bits p0=1 p1=0 p2=0 p3=0 -> 1; pixel 1: 0,1,1,0 -> 6; pixel 2: 1,1,1,1 -> 15
        forms.push_back({"EGA planes, version 3", p, ZOR_CLASS_PALETTE, 4, {0x16, 0xF0},
                         std::vector<uint8_t>(ega, ega + 48)});
    }
    {
        // CGA: 2 bits in one plane, the header's palette.
        Pcx p;
        p.bits = 2;
        p.width = 4;
        p.height = 1;
        p.planeBytes = 2;
        p.palette16 = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
        p.data = {0x1B, 0x00};  // 00 01 10 11
        forms.push_back({"2 bits, 1 plane", p, ZOR_CLASS_PALETTE, 4, {0x01, 0x23}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}});
    }
    {
        // 8 bits without the 0x0C palette at the end: grey; a run across the
        // end of line 0 into line 1 is followed.
        Pcx p;
        p.data = {0x10, 0xC3, 0x20, 0x30};
        forms.push_back({"8 bits without a palette, a run across lines", p, ZOR_CLASS_GREY, 8, {0x10, 0x20, 0x20, 0x20}, {}});
    }
    {
        // Uncompressed (encoding 0), 3 planes, odd width with a pad byte a plane.
        Pcx p;
        p.encoding = 0;
        p.planes = 3;
        p.width = 1;
        p.height = 2;
        p.planeBytes = 2;
        p.data = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
        forms.push_back({"uncompressed RGB", p, ZOR_CLASS_RGB, 24, {1, 2, 3, 4, 5, 6}, {}});
    }
    {
        // Bilevel with pad bits in the file: they do not reach the line.
        Pcx p;
        p.bits = 1;
        p.width = 3;
        p.height = 1;
        p.planeBytes = 2;
        p.palette16 = {0, 0, 0, 255, 255, 255};
        p.data = {0xBF, 0xC1, 0xFF};
        forms.push_back({"bilevel", p, ZOR_CLASS_BILEVEL, 1, {0xA0}, {}});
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

TEST(PcxModule, RoundTripsOfEveryWritableLayout) {
    for (int32_t width : {300, 1, 7}) {
        for (Picture written : {pattern(width, 5, ZOR_CLASS_RGB, 24), pattern(width, 5, ZOR_CLASS_PALETTE, 8)}) {
            // Runs and bytes of 0xC0 and above, which must be escaped.
            const size_t line = static_cast<size_t>(written.lineBytes());
            for (size_t y = 0; y < 5; y++)
                for (size_t x = 0; x < line; x++)
                    if (x % 5 == 0) written.pixels[y * line + x] = 0xC7;
            if (width == 300)
                for (size_t x = 30; x < 250; x++) written.pixels[x] = 0x44;
            expectRoundTrip(module(), written, "pcx_round_trip.pcx");
        }
    }
    std::vector<uint8_t> none;
    EXPECT_EQ(writePictureMemory(module(), pattern(8, 2, ZOR_CLASS_GREY, 8), none), -ZOR_E_UNSUPPORTED);
    EXPECT_EQ(writePictureMemory(module(), pattern(8, 2, ZOR_CLASS_PALETTE, 4), none), -ZOR_E_UNSUPPORTED);
}

// A line's bytes are a 16-bit even count: a width of 65535 cannot be
// written (it needs 65536), and is refused at the open.  (The writer used to
// take it, store 0 and answer 0 at the close, leaving a file its own reader
// refuses.)  65534, the widest that fits, round-trips.
TEST(PcxModule, AWidthWhoseLineCannotBeStoredIsRefusedAtTheOpen) {
    for (int32_t imageClass : {ZOR_CLASS_RGB, ZOR_CLASS_PALETTE}) {
        SCOPED_TRACE(imageClass);
        const std::string path = module();
        MemoryBlock block = {0, 0, 0, nullptr};
        IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        ImageDescriptor d = {path.c_str(), 65535, 2, imageClass, imageClass == ZOR_CLASS_RGB ? 24 : 8, 0, 0, 0};
        EXPECT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_CREATE | OPEN_WITH_PROCS), -ZOR_E_TOO_LARGE);
        std::free(block.data);
        expectRoundTrip(module(), pattern(65534, 2, imageClass, imageClass == ZOR_CLASS_RGB ? 24 : 8), "pcx_widest.pcx");
    }
}

TEST(PcxModule, DamagedFilesFailWithoutACrash) {
    Pcx good;
    good.width = 4;
    good.height = 3;
    good.planeBytes = 4;
    good.data = {0xC4, 1, 0xC4, 2, 3, 4, 5, 6};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t openResult;  // RavloOpen's, or 0 when a line read fails instead
    };
    auto with = [&](auto change) {
        Pcx p = good;
        change(p);
        return p.bytes();
    };
    std::vector<Case> cases = {
        {"version 1", with([](Pcx &p) { p.version = 1; }), -ZOR_E_FORMAT},
        {"encoding 2", with([](Pcx &p) { p.encoding = 2; }), -ZOR_E_FORMAT},
        {"5 planes", with([](Pcx &p) { p.planes = 5; }), -ZOR_E_UNSUPPORTED},
        {"3 bits", with([](Pcx &p) { p.bits = 3; }), -ZOR_E_UNSUPPORTED},
        {"lines shorter than the width", with([](Pcx &p) { p.planeBytes = 3; }), -ZOR_E_FORMAT},
        {"a run past the end of the image", with([](Pcx &p) { p.data = {0xC4, 1, 0xC4, 2, 0xFF, 3}; }), 0},
        {"a run-length bomb", with([](Pcx &p) { p.width = 65535; p.height = 4000; p.planeBytes = 65535; }), -ZOR_E_READ},
        // Lines padded far past a narrow width: 17 GB stored for 65535 pixels.
        {"padded lines past the limit", with([](Pcx &p) { p.width = 1; p.height = 65535; p.planes = 4; p.planeBytes = 65535; }),
         -ZOR_E_TOO_LARGE},
        {"more than the pixel limit", with([](Pcx &p) { p.width = 65535; p.height = 65535; p.planeBytes = 65535; }),
         -ZOR_E_TOO_LARGE},
    };
    std::vector<uint8_t> bad = good.bytes();
    bad[0] = 0x0B;
    cases.push_back({"not PCX", bad, -ZOR_E_FORMAT});
    std::vector<uint8_t> upside = good.bytes();
    upside[8] = 0;  // xMax below xMin
    upside[4] = 1;
    cases.push_back({"a window that ends before it starts", upside, -ZOR_E_FORMAT});
    // DCX: no pages, a page past the end, a damaged page.
    std::vector<uint8_t> dcx;
    le32(dcx, 0x3ADE68B1);
    cases.push_back({"DCX without its table", dcx, -ZOR_E_READ});
    std::vector<uint8_t> empty = dcx;
    le32(empty, 0);
    cases.push_back({"DCX without pages", empty, -ZOR_E_FORMAT});
    std::vector<uint8_t> past = dcx;
    le32(past, 0x7FFFFFF0);
    le32(past, 0);
    cases.push_back({"DCX page past the end", past, -ZOR_E_FORMAT});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openResult(module(), c.bytes), c.openResult);
        Picture picture;
        EXPECT_NE(readPictureMemory(module(), c.bytes, picture), 0);
    }
    // A DCX whose second page is damaged: selecting it fails, and the first
    // page stays selected, whole.
    std::vector<uint8_t> pages = dcx;
    le32(pages, 16);
    le32(pages, 16 + static_cast<uint32_t>(good.bytes().size()));
    le32(pages, 0);
    std::vector<uint8_t> page = good.bytes();
    pages.insert(pages.end(), page.begin(), page.end());
    page[3] = 3;  // 3 bits
    pages.insert(pages.end(), page.begin(), page.end());
    {
        MemoryBlock block = {0, 0, static_cast<int32_t>(pages.size()), pages.data()};
        IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        const std::string name = module();
        ImageDescriptor d = {name.c_str(), 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr), 2);
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 1, 0, nullptr), ZOR_E_UNSUPPORTED);
        uint8_t line[4];
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line), 1), 4);
        EXPECT_EQ(std::memcmp(line, "\x02\x02\x02\x02", 4), 0);
        RavloClose(&d);
    }
    expectTruncationsFail(module(), good.bytes(), good.bytes().size());
    const std::vector<uint8_t> real = readBytes(samplePath("pcx/pbm-16-planes.pcx"));
    expectTruncationsFail(module(), real, real.size());
    const std::vector<uint8_t> pages3 = readBytes(samplePath("pcx/im-pages.dcx"));
    expectTruncationsFail(module(), pages3, 4100 + 128);
}

} // namespace
