// explain_test.cpp -- explainProbes against RavloIdentify, and the notes of the probes' explain variants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "identify/probes.h"
#include "ravlo32.h"
#include "ravlo32_families.h"
#include "streams/memory_stream.h"
#include "support/fake_stream.h"
#include "support/test_support.h"

namespace identify = ravlo::identify;
using ravlo::test::FakeStream;
using ravlo::test::makeBytes;

namespace {

constexpr identify::WorkingProcs FAKE_PROCS{FakeStream::open, FakeStream::close, FakeStream::read, FakeStream::write,
                                            FakeStream::seek};

const char *explained(FakeStream &stream, identify::IdentifyTrace &trace) {
    stream.openResult = 3;
    FakeStream::open(nullptr, IO_BINARY, 438);
    return identify::explainProbes(FAKE_PROCS, 3, trace);
}

// Every sample: the explained run answers as the library does (the fallback
// aside, which explainProbes leaves to its caller), and only the last probe
// that ran answered.
TEST(ExplainProbes, AnswersAsTheLibraryOnEverySample) {
    const char *const SAMPLES[] = {
        "bmp-4bit.bmp",          "bmp-os2-array.bmp",      "cut-literal.cut",        "cut-runs.cut",
        "dcx-one-page.dcx",      "eps-from-pnmtops.eps",   "gif-43-bytes.gif",       "gif87a.gif",
        "gif89a.gif",            "jfif.jpg",               "pcx-colourmapped.pcx",   "photocd-image-pac.pcd",
        "photocd-overview.pcd",  "pict-version1.pict",     "pict-version2.pict",     "sun-colourmapped.ras",
        "targa-colourmapped-rle.tga", "targa-truecolour.tga", "targa-with-id.tga",   "tiff-big-endian.tif",
        "tiff-little-endian.tif", "unrecognised.pgm",      "unrecognised.png",
    };
    for (const char *name : SAMPLES) {
        const std::vector<uint8_t> bytes = ravlo::test::readFile(ravlo::test::dataPath(name));
        ASSERT_FALSE(bytes.empty()) << name;
        FakeStream stream(bytes);
        identify::IdentifyTrace trace;
        const char *answer = explained(stream, trace);
        const char *library = RavloIdentify(ravlo::test::dataPath(name).c_str(), 1);
        if (library != nullptr && std::strcmp(library, "ZORFLT32.DLL") == 0) library = nullptr;
        EXPECT_STREQ(answer, library) << name;
        EXPECT_EQ(trace.headerShort, bytes.size() < 100) << name;
        for (int32_t i = 0; i + 1 < trace.stepsRun; ++i) EXPECT_EQ(trace.steps[i].result, nullptr) << name << " step " << i;
        if (answer != nullptr) {
            EXPECT_EQ(trace.steps[trace.stepsRun - 1].result, answer) << name;
        }
        // The header is read before probe 1, after CUT's walk, and after PICT's.
        if (!trace.headerShort && answer == nullptr) {
            EXPECT_EQ(trace.headerReads, trace.steps[8].walked ? 3 : 2) << name;
        }
    }
}

// The note names the first test that failed and the bytes it looked at; the
// deciding probe's note names the last test that held and every byte judged.
TEST(ExplainProbes, NotesTheFirstFailedTestAndTheBytesOfTheAnswer) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, std::vector<uint8_t>>> patches;
        int32_t step;        // probe index (0 first)
        bool answers;
        const char *test;
        int32_t offset, length;
    };
    const Case CASES[] = {
        {"Sun raster of depth 32", {{0, {0x59, 0xA6, 0x6A, 0x95}}, {15, {32}}}, 0, false, "byte 15 (depth) is 1, 8 or 24", 15, 1},
        {"Sun raster, raster type 6", {{0, {0x59, 0xA6, 0x6A, 0x95}}, {15, {8}}, {23, {6}}}, 0, false,
         "bytes 20-23 (raster type) are at most 5 or 0xFFFF", 20, 4},
        {"Sun raster", {{0, {0x59, 0xA6, 0x6A, 0x95}}, {15, {8}}}, 0, true,
         "bytes 20-23 (raster type) are at most 5 or 0xFFFF", 0, 24},
        {"PCX of version 6", {{0, {0x0A, 6, 1, 8}}}, 3, false, "PCX: byte 1 (version) is at most 5", 1, 1},
        {"DCX", {{0, {0xB1, 0x68, 0xDE, 0x3A}}}, 3, true, "DCX: bytes 0-3 are B1 68 DE 3A", 0, 4},
        {"JPEG at 95", {{0, {1}}, {95, {0xFF, 0xD8, 0xFF, 0xE1}}}, 5, true,
         "FF D8 FF and a byte of 0x20 or more, at one of offsets 0 to 95", 95, 4},
        {"Targa with a map entry of 8 bits", {{1, {1, 1}}, {7, {8}}}, 6, false,
         "with a colour map, byte 7 (entry size) is 15, 16, 24 or 32", 7, 1},
        {"Targa", {{1, {0, 2}}, {16, {24}}}, 6, true, "byte 16 (pixel depth) is at most 32", 1, 16},
        {"Photo CD with fifteen FF", {{0, std::vector<uint8_t>(15, 0xFF)}}, 10, false, "bytes 0-15 are all FF (image pac)", 0,
         16},
    };
    for (const Case &c : CASES) {
        identify::Header header{};
        for (const auto &[offset, bytes] : c.patches) {
            for (std::size_t i = 0; i < bytes.size(); ++i) header[offset + static_cast<int>(i)] = bytes[i];
        }
        const identify::ProbeStep &step = identify::PROBE_ORDER[c.step];
        ASSERT_NE(step.headerExplain, nullptr) << c.what;
        identify::ProbeNote note;
        const char *answer = step.headerExplain(header, note);
        EXPECT_EQ(answer, step.headerProbe(header)) << c.what << ": the explain variant answers otherwise";
        EXPECT_EQ(answer != nullptr, c.answers) << c.what;
        EXPECT_STREQ(note.test, c.test) << c.what;
        EXPECT_EQ(note.offset, c.offset) << c.what;
        EXPECT_EQ(note.length, c.length) << c.what;
    }
}

// A stream that gives 100 bytes first and fewer after PICT's walk: refused
// at the re-read, as the driver refuses it.
TEST(ExplainProbes, AShortReReadRefuses) {
    std::vector<uint8_t> bytes = makeBytes(100, {{0, std::vector<uint8_t>(16, 0xFF)}});
    bytes[4] = 1; // CUT refuses without moving
    FakeStream stream(bytes);
    stream.shrunkLength = 50;
    identify::IdentifyTrace trace;
    EXPECT_EQ(explained(stream, trace), nullptr);
    EXPECT_TRUE(trace.headerShort);
    EXPECT_EQ(trace.headerReads, 2);
    EXPECT_FALSE(trace.steps[8].walked);
    EXPECT_TRUE(trace.steps[9].walked);
}

// The probe order is the family list's, module by module.
TEST(ExplainProbes, TheOrderIsTheFamilyList) {
    int count = 0;
    const Ravlo32Family *families = ravlo32Families(&count);
    ASSERT_EQ(count, identify::PROBE_COUNT + 1);
    for (int32_t i = 0; i < identify::PROBE_COUNT; ++i) {
        EXPECT_STREQ(identify::PROBE_ORDER[i].module, families[i].module);
        EXPECT_STREQ(identify::PROBE_ORDER[i].family, families[i].name);
        EXPECT_EQ(families[i].probed, 1);
        // The module each step names is the one its probe answers with.
        identify::Header header{};
        if (identify::PROBE_ORDER[i].headerProbe != nullptr) {
            for (int32_t b = 0; b < 256; ++b) {
                for (auto &byte : header) byte = static_cast<uint8_t>(b);
                const char *answer = identify::PROBE_ORDER[i].headerProbe(header);
                if (answer != nullptr) {
                    EXPECT_STREQ(answer, families[i].module);
                }
            }
        }
    }
    EXPECT_STREQ(families[count - 1].module, "ZORFLT32.DLL");
}

} // namespace
