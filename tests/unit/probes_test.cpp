// probes_test.cpp -- the nine header probes: what each accepts and refuses, as tables of headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fake_stream.h"
#include "identify/probes.h"

namespace identify = ravlo::identify;
using ravlo::test::makeBytes;
using ravlo::test::Patch;

namespace {

// One row of a probe table. The header starts as zeros and the patches are laid over it in order,
// so a row spells out just the bytes that matter to it.
struct HeaderCase {
    const char *what;              // what the header shows
    identify::HeaderProbe probe;   // the probe under test
    std::vector<Patch> patches;    // bytes of the header; the rest is zero
    const char *expected;          // module name, or null
};

// strlen leaves out the terminating zero, so text("GIF87a") patches exactly six bytes.
std::vector<uint8_t> text(const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }
std::vector<uint8_t> repeated(std::size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

// Builds each row's header, runs its probe and checks both the answer and that the header was left
// alone. It returns void because the ASSERT inside needs that.
void runCases(const std::vector<HeaderCase> &cases) {
    for (const HeaderCase &c : cases) {
        identify::Header header{};
        for (const Patch &patch : c.patches) {
            // Checked before the copy, since a patch that is too long would write past the array.
            // A failure leaves runCases, so the rows after it do not run.
            ASSERT_LE(patch.offset + patch.bytes.size(), sizeof header) << c.what;
            std::memcpy(header + patch.offset, patch.bytes.data(), patch.bytes.size());
        }
        // A header is an array and reaches the probe as a pointer, so a probe could write to it;
        // this copy is what the last check compares with.
        uint8_t before[identify::HEADER_SIZE];
        std::memcpy(before, header, sizeof header);
        const char *got = c.probe(header);
        if (c.expected == nullptr) {
            // The message is built when the check fails, which means got is not null there and can
            // be printed.
            EXPECT_EQ(got, nullptr) << c.what << " answered " << got;
        } else {
            // On two char pointers EXPECT_EQ compares addresses, so the same spelling stored
            // elsewhere would not pass.
            EXPECT_EQ(got, c.expected) << c.what; // the library's own constant, not a copy
        }
        EXPECT_EQ(std::memcmp(before, header, sizeof header), 0) << c.what << ": the probe changed the header";
    }
}

// These short names hold the library's own pointers, which the address comparison in runCases
// depends on.
const char *const RAS = identify::MODULE_SUN_RASTER;
const char *const TIF = identify::MODULE_TIFF;
const char *const GIF = identify::MODULE_GIF;
const char *const PCX = identify::MODULE_PCX;
const char *const BMP = identify::MODULE_BMP;
const char *const JPG = identify::MODULE_JPEG;
const char *const TGA = identify::MODULE_TARGA;
const char *const EPS = identify::MODULE_EPS;
const char *const PCD = identify::MODULE_PHOTO_CD;

const std::vector<uint8_t> SUN = {0x59, 0xA6, 0x6A, 0x95};

// Depth is judged by byte 15 alone: 00 00 01 08 passes as 8 although the full word is 264. The
// type is a big-endian word at 20 and counts in full: 00 01 00 05 is 0x10005 and must be refused,
// where a probe reading just the low half would see 5.
TEST(HeaderProbes, SunRaster) {
    auto sun = identify::probeSunRaster;
    runCases({
        {"depth 8, type 1", sun, {{0, SUN}, {12, {0, 0, 0, 8}}, {20, {0, 0, 0, 1}}}, RAS},
        {"depth 1, type 0", sun, {{0, SUN}, {15, {1}}}, RAS},
        {"depth 24, type 5", sun, {{0, SUN}, {15, {24}}, {23, {5}}}, RAS},
        {"type 0xFFFF", sun, {{0, SUN}, {15, {8}}, {20, {0, 0, 0xFF, 0xFF}}}, RAS},
        {"depth field 00 00 01 08: only byte 15 counts", sun, {{0, SUN}, {12, {0, 0, 1, 8}}}, RAS},
        {"depth 32", sun, {{0, SUN}, {15, {32}}}, nullptr},
        {"depth 0", sun, {{0, SUN}, {15, {0}}}, nullptr},
        {"type 6", sun, {{0, SUN}, {15, {8}}, {23, {6}}}, nullptr},
        {"type 0x10005: the whole word counts", sun, {{0, SUN}, {15, {8}}, {20, {0, 1, 0, 5}}}, nullptr},
        {"type 0x1FFFF", sun, {{0, SUN}, {15, {8}}, {20, {0, 1, 0xFF, 0xFF}}}, nullptr},
        {"magic with its bytes reversed", sun, {{0, {0x95, 0x6A, 0xA6, 0x59}}, {15, {8}}}, nullptr},
    });
}

// The first two bytes set the byte order in which 42 must follow: 2A 00 after II, 00 2A after MM.
// Crossed pairs and the mixed mark IM are refused.
TEST(HeaderProbes, Tiff) {
    auto tiff = identify::probeTiff;
    runCases({
        {"II 2A 00", tiff, {{0, {0x49, 0x49, 0x2A, 0x00}}}, TIF},
        {"MM 00 2A", tiff, {{0, {0x4D, 0x4D, 0x00, 0x2A}}}, TIF},
        {"II 00 2A", tiff, {{0, {0x49, 0x49, 0x00, 0x2A}}}, nullptr},
        {"MM 2A 00", tiff, {{0, {0x4D, 0x4D, 0x2A, 0x00}}}, nullptr},
        {"IM 2A 00", tiff, {{0, {0x49, 0x4D, 0x2A, 0x00}}}, nullptr},
        {"BigTIFF II 2B 00", tiff, {{0, {0x49, 0x49, 0x2B, 0x00}}}, nullptr},
    });
}

// Four bytes decide, in exact case: GIF8zz passes and GIF79a does not.
TEST(HeaderProbes, Gif) {
    auto gif = identify::probeGif;
    runCases({
        {"GIF87a", gif, {{0, text("GIF87a")}}, GIF},
        {"GIF89a", gif, {{0, text("GIF89a")}}, GIF},
        {"GIF8 and any version letters", gif, {{0, text("GIF8zz")}}, GIF},
        {"GIF7", gif, {{0, text("GIF79a")}}, nullptr},
        {"gif8 in lower case", gif, {{0, text("gif89a")}}, nullptr},
    });
}

// The limits are tested from both sides: version 5 passes and 6 fails, 0x10 bits pass and 0x11
// fail, while 0 bits are accepted. DCX is recognised by its little-endian magic, B1 68 DE 3A for
// 0x3ADE68B1, and gets the same module name as PCX.
TEST(HeaderProbes, PcxThenDcx) {
    auto pcx = identify::probePcxDcx;
    runCases({
        {"0A 05 01 08", pcx, {{0, {0x0A, 0x05, 0x01, 0x08}}}, PCX},
        {"0A 05 01 00", pcx, {{0, {0x0A, 0x05, 0x01, 0x00}}}, PCX},
        {"version 0, 16 bits", pcx, {{0, {0x0A, 0x00, 0x01, 0x10}}}, PCX},
        {"version 6", pcx, {{0, {0x0A, 0x06, 0x01, 0x08}}}, nullptr},
        {"encoding 0", pcx, {{0, {0x0A, 0x05, 0x00, 0x08}}}, nullptr},
        {"17 bits per plane", pcx, {{0, {0x0A, 0x05, 0x01, 0x11}}}, nullptr},
        {"manufacturer 0B", pcx, {{0, {0x0B, 0x05, 0x01, 0x08}}}, nullptr},
        {"DCX magic", pcx, {{0, {0xB1, 0x68, 0xDE, 0x3A}}}, PCX},
        {"DCX magic most significant byte first", pcx, {{0, {0x3A, 0xDE, 0x68, 0xB1}}}, nullptr},
    });
}

// Two letters decide, and both their order and their case count.
TEST(HeaderProbes, Bmp) {
    auto bmp = identify::probeBmp;
    runCases({
        {"BM", bmp, {{0, text("BM")}}, BMP},
        {"BA", bmp, {{0, text("BA")}}, BMP},
        {"MB", bmp, {{0, text("MB")}}, nullptr},
        {"BX", bmp, {{0, text("BX")}}, nullptr},
        {"bm", bmp, {{0, text("bm")}}, nullptr},
    });
}

// The start may lie at offsets 0 to 95. At 96 its four bytes would still fit, ending at byte 99,
// yet it is refused, so the bound is the probe's own rule and not the header's size. A failed
// start does not end the scan, as the pair at 0 and 40 shows. In the run of FF, bytes 10 to 29 are
// FF and the match begins at 29, so a scan must not skip the last FF of a run.
TEST(HeaderProbes, Jpeg) {
    auto jpeg = identify::probeJpeg;
    runCases({
        {"FF D8 FF E0 at 0", jpeg, {{0, {0xFF, 0xD8, 0xFF, 0xE0}}}, JPG},
        {"FF D8 FF DB at 0", jpeg, {{0, {0xFF, 0xD8, 0xFF, 0xDB}}}, JPG},
        {"FF D8 FF 20 at 0: the lowest fourth byte that passes", jpeg, {{0, {0xFF, 0xD8, 0xFF, 0x20}}}, JPG},
        {"FF D8 FF 1F at 0", jpeg, {{0, {0xFF, 0xD8, 0xFF, 0x1F}}}, nullptr},
        {"FF D8 FF 1F at 0, a real start at 40", jpeg,
         {{0, {0xFF, 0xD8, 0xFF, 0x1F}}, {40, {0xFF, 0xD8, 0xFF, 0xE1}}}, JPG},
        {"FF D8 FF E0 at 1", jpeg, {{1, {0xFF, 0xD8, 0xFF, 0xE0}}}, JPG},
        {"FF D8 FF E1 at 95", jpeg, {{95, {0xFF, 0xD8, 0xFF, 0xE1}}}, JPG},
        {"FF D8 FF E1 at 96", jpeg, {{96, {0xFF, 0xD8, 0xFF, 0xE1}}}, nullptr},
        {"FF D8 FF 1F at 95", jpeg, {{95, {0xFF, 0xD8, 0xFF, 0x1F}}}, nullptr},
        {"a run of FF before the start", jpeg, {{10, repeated(20, 0xFF)}, {30, {0xD8, 0xFF, 0xC0}}}, JPG},
        {"FF D8 without the third FF", jpeg, {{0, {0xFF, 0xD8, 0x00, 0xE0}}}, nullptr},
        {"FF D9 FF E0", jpeg, {{0, {0xFF, 0xD9, 0xFF, 0xE0}}}, nullptr},
    });
}

// Byte 1 is the map type, 2 the image type, 7 the map entry size and 16 the pixel depth. With map
// type 0, a nonzero byte 3, 5 or 7 means refusal; with map type 1, bytes 3 to 6 are free but byte
// 7 must be an accepted size, so 24 passes and 8 does not. Image type 1 passes even without a map,
// and a depth of 0 passes as well: the rows that patch byte 2 alone rely on that.
TEST(HeaderProbes, Targa) {
    auto tga = identify::probeTarga;
    runCases({
        {"true colour, no map, depth 24", tga, {{1, {0, 2}}, {16, {24}}}, TGA},
        {"colour-mapped, entries of 24 bits, depth 8", tga, {{1, {1, 1, 0, 0, 0, 1, 24}}, {16, {8}}}, TGA},
        {"the same with entries of 8 bits", tga, {{1, {1, 1, 0, 0, 0, 1, 8}}, {16, {8}}}, nullptr},
        {"entries of 15 bits", tga, {{1, {1, 9}}, {7, {15}}}, TGA},
        {"entries of 16 bits", tga, {{1, {1, 1}}, {7, {16}}}, TGA},
        {"entries of 32 bits", tga, {{1, {1, 1}}, {7, {32}}}, TGA},
        {"colour-mapped: bytes 3 to 6 are not looked at", tga, {{1, {1, 1, 0xAA, 0xBB, 0xCC, 0xDD, 24}}}, TGA},
        {"image type 1", tga, {{2, {1}}}, TGA},
        {"image type 3", tga, {{2, {3}}}, TGA},
        {"image type 9", tga, {{2, {9}}}, TGA},
        {"image type 10", tga, {{2, {10}}}, TGA},
        {"image type 11", tga, {{2, {11}}}, TGA},
        {"image type 0", tga, {{2, {0}}}, nullptr},
        {"image type 4", tga, {{2, {4}}}, nullptr},
        {"image type 12", tga, {{2, {12}}}, nullptr},
        {"pixel depth 32", tga, {{2, {2}}, {16, {32}}}, TGA},
        {"pixel depth 33", tga, {{2, {2}}, {16, {33}}}, nullptr},
        {"no map, but byte 5 set", tga, {{2, {2}}, {5, {1}}}, nullptr},
        {"no map, but byte 3 set", tga, {{2, {2}}, {3, {1}}}, nullptr},
        {"no map, but byte 7 set", tga, {{2, {2}}, {7, {24}}}, nullptr},
        {"colour-map type 2", tga, {{1, {2, 2}}}, nullptr},
        {"fields not looked at: id length, origin, size, descriptor", tga,
         {{0, {200, 0, 2}}, {8, repeated(8, 0xFF)}, {16, {24, 0xFF}}}, TGA},
    });
}

// The first eight bytes, %!PS-Ado, decide. An X as the ninth still passes, while a b in place of
// the d at offset 6 fails.
TEST(HeaderProbes, Eps) {
    auto eps = identify::probeEps;
    runCases({
        {"%!PS-Adobe-3.0 EPSF-3.0", eps, {{0, text("%!PS-Adobe-3.0 EPSF-3.0")}}, EPS},
        {"%!PS-Ado and another ninth byte", eps, {{0, text("%!PS-AdoX")}}, EPS},
        {"%!PS-Abo", eps, {{0, text("%!PS-Abobe")}}, nullptr},
        {"%!PS and a line end", eps, {{0, text("%!PS\n")}}, nullptr},
        {"%!ps-adobe", eps, {{0, text("%!ps-adobe")}}, nullptr},
    });
}

// Two separate signatures lead to the same module. The FF form needs bytes 0 to 15 all set, so one
// row leaves byte 15 zero and another byte 0, to catch a loop that is off by one at either end.
TEST(HeaderProbes, PhotoCd) {
    auto pcd = identify::probePhotoCd;
    runCases({
        {"sixteen FF", pcd, {{0, repeated(16, 0xFF)}}, PCD},
        {"the whole header FF", pcd, {{0, repeated(100, 0xFF)}}, PCD},
        {"fifteen FF and 00", pcd, {{0, repeated(15, 0xFF)}}, nullptr},
        {"FF except byte 0", pcd, {{1, repeated(15, 0xFF)}}, nullptr},
        {"PCD_OPA", pcd, {{0, text("PCD_OPA")}}, PCD},
        {"PCD_IPI", pcd, {{0, text("PCD_IPI")}}, nullptr},
        {"PCD_OPB", pcd, {{0, text("PCD_OPB")}}, nullptr},
    });
}

// The tables start from zeros, so this shows that an accepted row owes its answer to its patches.
// It also covers what a probe sees of an empty file, whose header is zero throughout.
TEST(HeaderProbes, AHeaderOfZerosAnswersNoHeaderProbe) {
    identify::Header zeros{};
    for (const identify::ProbeStep &step : identify::PROBE_ORDER) {
        // Steps in the order may have no header probe; calling through their null pointer would
        // crash.
        if (step.headerProbe != nullptr) {
            EXPECT_EQ(step.headerProbe(zeros), nullptr) << step.family;
        }
    }
}

} // namespace
