// flt_test.cpp -- ZORFLT32.DLL through the library: raw pixels of a given geometry read and written, the geometry text parsed strictly, subjects whose size does not fit refused.
#include "formats/format_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace ravlo::formats;

std::string flt() { return modulePath("ZORFLT32.DLL"); }

void setModuleString(const char *text) {
    RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(text));
}

// RavloOpen of path with moduleString text: the open's result, the module's
// report in d (closed again when it opened).
int32_t openWithString(const std::string &path, const char *text, ImageDescriptor &d) {
    static const std::string module = flt();
    d = ImageDescriptor{};
    d.moduleName = module.c_str();
    setModuleString(text);
    int32_t result = RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ);
    setModuleString("");
    if (result == RESULT_OK) RavloClose(&d);
    return result;
}

std::string geometryOf(const Picture &p, int64_t offset = -1) {
    std::string text = std::to_string(p.width) + " " + std::to_string(p.height) + " " + std::to_string(p.imageClass) +
                       " " + std::to_string(p.bitDepth);
    return offset < 0 ? text : text + " " + std::to_string(offset);
}

// Every layout: written raw (exactly the lines, nothing else), read back
// through moduleString from a path and from memory, and through
// RavloOpenFlatFile's parameter.
TEST(FltModule, RoundTripsOfEveryLayout) {
    const std::string module = flt();
    const int32_t layouts[][2] = {{0, 1}, {1, 8}, {2, 1}, {2, 4}, {2, 8}, {3, 24}, {4, 32}};
    for (const auto &layout : layouts) {
        SCOPED_TRACE("class " + std::to_string(layout[0]) + " depth " + std::to_string(layout[1]));
        Picture written = pattern(13, 6, layout[0], layout[1]);
        written.palette.clear(); // nothing stores one
        const std::string path = "flt_round_trip.raw";
        ASSERT_EQ(writePictureFile(module, path, written), 0);
        EXPECT_EQ(readBytes(path), written.pixels) << "the lines and nothing else";
        std::vector<uint8_t> block;
        ASSERT_EQ(writePictureMemory(module, written, block), 0);
        EXPECT_EQ(block, written.pixels);

        const std::string geometry = geometryOf(written);
        Picture fromFile, fromMemory, fromParameter;
        setModuleString(geometry.c_str());
        ASSERT_EQ(readPictureFile(module, path, fromFile), 0);
        setModuleString(geometry.c_str());
        ASSERT_EQ(readPictureMemory(module, block, fromMemory), 0);
        setModuleString("");
        for (const Picture *read : {&fromFile, &fromMemory}) {
            EXPECT_EQ(read->width, 13);
            EXPECT_EQ(read->height, 6);
            EXPECT_EQ(read->imageClass, layout[0]);
            EXPECT_EQ(read->bitDepth, layout[1]);
            EXPECT_EQ(read->attribute1, 0);
            EXPECT_EQ(read->attribute2, 0);
            EXPECT_EQ(read->pixels, written.pixels);
            EXPECT_TRUE(read->palette.empty());
        }

        ImageDescriptor d = {};
        d.moduleName = module.c_str();
        ASSERT_EQ(RavloOpenFlatFile(&d, path.c_str(), ZOR_ACCESS_READ, geometry.c_str()), RESULT_OK);
        EXPECT_EQ(d.moduleName, module.c_str()) << "the library puts the module's name back";
        EXPECT_EQ(d.width, 13);
        EXPECT_EQ(d.imageClass, layout[0]);
        std::vector<uint8_t> line(static_cast<size_t>(written.lineBytes()));
        for (int32_t y = d.height - 1; y >= 0; y--) {
            ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), written.lineBytes());
            EXPECT_TRUE(std::equal(line.begin(), line.end(), written.pixels.begin() + y * written.lineBytes()));
        }
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_GET_PALETTE, 0, 0, nullptr), 0) << "no palette is stored";
        uint8_t rgb[256 * 3];
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_GET_PALETTE, 256, reinterpret_cast<intptr_t>(rgb), nullptr), 0)
            << "asked for entries, none copied";
        EXPECT_EQ(RavloClose(&d), 0);
        std::remove(path.c_str());
    }
}

// The whole text must be four or five decimal numbers, each in range, and
// the subject exactly OFFSET + HEIGHT * line bytes long.
TEST(FltModule, GeometryTextAndSize) {
    const std::string path = "flt_geometry.raw";
    writeBytes(path, std::vector<uint8_t>(40, 7)); // 5 x 8 grey, or 4 x 9 grey behind 4 bytes, ...
    struct Case {
        const char *text;
        int32_t result;
    } cases[] = {
        {"5 8 1 8", RESULT_OK},
        {"  5\t8  1 8  ", RESULT_OK},
        {"5 8 1 8 0", RESULT_OK},
        {"4 9 1 8 4", RESULT_OK},
        {"40 1 0 1 35", RESULT_OK},
        {"8 5 2 8", RESULT_OK},
        {"1 40 2 1 0", RESULT_OK},
        {"5 8 1 8 1", -ZOR_E_FORMAT},      // 41 bytes wanted
        {"5 7 1 8", -ZOR_E_FORMAT},        // 35
        {"5 9 1 8", -ZOR_E_FORMAT},        // 45
        {"4 9 1 8 5", -ZOR_E_FORMAT},
        {"40 1 0 1 36", -ZOR_E_FORMAT},
        {"", -ZOR_E_ARGUMENT},
        {"   ", -ZOR_E_ARGUMENT},
        {"5 8 1", -ZOR_E_ARGUMENT},
        {"5 8 1 8 0 0", -ZOR_E_ARGUMENT},
        {"5 8 1 8x", -ZOR_E_ARGUMENT},
        {"5 8 1 8\n", -ZOR_E_ARGUMENT},
        {"5,8,1,8", -ZOR_E_ARGUMENT},
        {"-5 8 1 8", -ZOR_E_ARGUMENT},
        {"+5 8 1 8", -ZOR_E_ARGUMENT},
        {"0x5 8 1 8", -ZOR_E_ARGUMENT},
        {"0 8 1 8", -ZOR_E_ARGUMENT},
        {"5 0 1 8", -ZOR_E_ARGUMENT},
        {"65536 1 1 8", -ZOR_E_ARGUMENT},
        {"5 8 1 16", -ZOR_E_ARGUMENT},     // no layout
        {"5 8 5 8", -ZOR_E_ARGUMENT},      // reserved class
        {"5 8 3 8", -ZOR_E_ARGUMENT},
        {"65535 65535 1 8", -ZOR_E_ARGUMENT}, // past the pixel limit
        {"18446744073709551621 8 1 8", -ZOR_E_ARGUMENT}, // 2^64 + 5 must not wrap to 5
        {"5 8 1 8 18446744073709551616", -ZOR_E_ARGUMENT},
        {"5 8 1 8 99999999999999999999999999", -ZOR_E_ARGUMENT},
        {"4294967301 8 1 8", -ZOR_E_ARGUMENT}, // 2^32 + 5
    };
    for (const Case &c : cases) {
        ImageDescriptor d;
        EXPECT_EQ(openWithString(path, c.text, d), c.result) << '"' << c.text << '"';
    }
    // RavloOpenFlatFile: the parameter decides, not moduleString; no parameter, no image.
    const std::string module = flt();
    ImageDescriptor d = {};
    d.moduleName = module.c_str();
    setModuleString("5 8 1 8");
    EXPECT_EQ(RavloOpenFlatFile(&d, path.c_str(), ZOR_ACCESS_READ, nullptr), -ZOR_E_ARGUMENT);
    EXPECT_EQ(RavloOpenFlatFile(&d, path.c_str(), ZOR_ACCESS_READ, "5 9 1 8"), -ZOR_E_FORMAT);
    setModuleString("");
    ASSERT_EQ(RavloOpenFlatFile(&d, path.c_str(), ZOR_ACCESS_READ, "8 5 1 8"), RESULT_OK);
    EXPECT_EQ(d.width, 8);
    EXPECT_EQ(RavloClose(&d), 0);
    // An empty subject fits no geometry.
    writeBytes(path, {});
    EXPECT_EQ(openWithString(path, "5 8 1 8", d), -ZOR_E_FORMAT);
    std::remove(path.c_str());
}

// A writer that does not complete its image leaves the file that was there.
TEST(FltModule, UnfinishedWriteKeepsTheOldFile) {
    const std::string module = flt();
    const std::string path = "flt_unfinished.raw";
    writeBytes(path, {'o', 'l', 'd'});
    Picture picture = pattern(8, 4, ZOR_CLASS_GREY, 8);
    ImageDescriptor d = {module.c_str(), 8, 4, ZOR_CLASS_GREY, 8, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_CREATE), RESULT_OK);
    EXPECT_EQ(RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data()), 0), 8);
    EXPECT_EQ(RavloClose(&d), ZOR_E_INCOMPLETE);
    EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::remove(path.c_str());
}

} // namespace
