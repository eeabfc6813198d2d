// identify_test.cpp -- RavloIdentify through the shared library: sample files by path and from memory, the fallback, handles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ravlo32.h"
#include "support/fake_stream.h"
#include "support/host.h"
#include "support/module_host.h"
#include "support/test_support.h"

namespace {

using ravlo::test::readFile;

using ravlo::test::dataPath;
using ravlo::test::FakeStream;
using ravlo::test::ScopedEnvironment;

constexpr const char *REPORT = "RAVLO_TEST_FLATFILE"; // what the test flat-file module reports
constexpr const char *ACCEPT_ANY = "0 3 640 480 8 0 0";
constexpr const char *FLAT = "ZORFLT32.DLL";

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool sameRecord(const IoProcs &a, const IoProcs &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string answer(const char *module) { return module == nullptr ? "(null)" : module; }

// Every identification leaves the process as it found it: the same open
// handles, the flat-file module unloaded.
class IdentifyApi : public testing::Test {
protected:
    void SetUp() override {
        handlesBefore = ravlo::test::openHandleCount();
        ASSERT_GE(handlesBefore, 0);
    }
    void TearDown() override {
        EXPECT_FALSE(ravlo::test::moduleIsMapped(FLAT)) << "the fallback left its module loaded";
        EXPECT_EQ(ravlo::test::openHandleCount(), handlesBefore) << "a handle was left open";
    }

    // Identifies bytes from a caller's memory block, checking that neither the
    // record nor the block changes.
    static const char *fromMemory(std::vector<uint8_t> bytes) {
        MemoryBlock block{0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        IoProcs before = record;
        const std::vector<uint8_t> copy = bytes;
        const char *module = RavloIdentify(&record, 0);
        EXPECT_TRUE(sameRecord(record, before)) << "the record was written";
        EXPECT_EQ(block.size, static_cast<int32_t>(copy.size()));
        EXPECT_EQ(block.capacity, 0);
        EXPECT_EQ(block.data, bytes.data());
        EXPECT_EQ(bytes, copy) << "the block's bytes changed";
        return module;
    }

    int32_t handlesBefore = -1; // open handles at the start of the test
};

struct Sample {
    const char *file;   // under tests/data
    const char *module; // what identification answers, or null
};

const Sample SAMPLES[] = {
    {"sun-colourmapped.ras", "ZORRAS32.DLL"},
    {"tiff-little-endian.tif", "ZORTIF32.DLL"},
    {"tiff-big-endian.tif", "ZORTIF32.DLL"},
    {"gif87a.gif", "ZORGIF32.DLL"},
    {"gif89a.gif", "ZORGIF32.DLL"},
    {"pcx-colourmapped.pcx", "ZORPCX32.DLL"},
    {"dcx-one-page.dcx", "ZORPCX32.DLL"},
    {"bmp-4bit.bmp", "ZORBMP32.DLL"},
    {"bmp-os2-array.bmp", "ZORBMP32.DLL"},
    {"jfif.jpg", "ZORJPG32.DLL"},
    {"targa-truecolour.tga", "ZORTGA32.DLL"},
    {"targa-colourmapped-rle.tga", "ZORTGA32.DLL"},
    {"eps-from-pnmtops.eps", "ZOREPS32.DLL"},
    {"cut-runs.cut", "ZORCUT32.DLL"},
    {"cut-literal.cut", "ZORCUT32.DLL"},
    {"pict-version2.pict", "ZORPCT32.DLL"},
    {"pict-version1.pict", "ZORPCT32.DLL"},
    {"photocd-image-pac.pcd", "ZORPCD32.DLL"},
    {"photocd-overview.pcd", "ZORPCD32.DLL"},
    {"unrecognised.png", nullptr},
    {"unrecognised.pgm", nullptr},
};

TEST_F(IdentifyApi, SampleFilesByPathAndFromMemory) {
    for (const Sample &sample : SAMPLES) {
        const std::string path = dataPath(sample.file);
        std::vector<uint8_t> bytes = readFile(path);
        ASSERT_GE(bytes.size(), 100u) << sample.file;
        EXPECT_EQ(answer(RavloIdentify(path.c_str(), 1)), answer(sample.module)) << sample.file;
        EXPECT_EQ(answer(fromMemory(bytes)), answer(sample.module)) << sample.file << " from memory";
    }
}

TEST_F(IdentifyApi, ThePointerIsTheLibrarysOwnAndStaysTheSame) {
    const std::string path = dataPath("gif89a.gif");
    const char *first = RavloIdentify(path.c_str(), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(RavloIdentify(path.c_str(), 1), first);
    EXPECT_EQ(fromMemory(readFile(path)), first);
}

TEST_F(IdentifyApi, CallersOwnProceduresReceiveTheRecordItself) {
    FakeStream stream(readFile(dataPath("tiff-big-endian.tif")));
    IoProcs record = stream.record();
    IoProcs before = record;
    EXPECT_EQ(answer(RavloIdentify(&record, 0)), "ZORTIF32.DLL");
    EXPECT_TRUE(sameRecord(record, before));
    EXPECT_EQ(stream.opens, 1);
    EXPECT_EQ(stream.closes, 1);
    EXPECT_EQ(stream.openSubject, &record);
    EXPECT_EQ(stream.openFlags, IO_BINARY);
    EXPECT_EQ(stream.openPermission, 438);
}

// A copy of a sample at a full path of exactly `length` bytes, named from stem.
std::string copyToPathOfLength(const std::string &sample, std::size_t length, const std::string &stem) {
    std::string probe = ravlo::test::fullPath(stem);
    std::string folder = probe.substr(0, probe.size() - stem.size());
    if (folder.size() + stem.size() > length) return {};
    std::string path = folder + stem + std::string(length - folder.size() - stem.size(), 'q');
    writeFile(path, readFile(dataPath(sample)));
    return path;
}

TEST_F(IdentifyApi, PathsOnBothOpenRoutes) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    for (std::size_t length : {127u, 128u, 200u}) {
        // A probe's answer uses the file stream; the fallback's, the open's
        // own existence test and the module's reading of the path.
        for (const Sample &sample : {Sample{"pict-version2.pict", "ZORPCT32.DLL"}, Sample{"unrecognised.pgm", FLAT}}) {
            std::string path = copyToPathOfLength(sample.file, length, "identify_route_");
            if (path.empty()) GTEST_SKIP() << "working folder's path too long";
            ASSERT_EQ(path.size(), length);
            EXPECT_EQ(answer(RavloIdentify(path.c_str(), 1)), sample.module) << length << " bytes, " << sample.file;
            std::remove(path.c_str());
        }
    }
}

// A path shorter than the short route's limit whose full path is longer
// (a relative path in a deep working folder) is answered as RavloOpen reads
// it, whatever the working folder: OpenFile, which keeps only 128 bytes of
// full path, would fail on it.  (Not in the fixture that counts handles:
// Windows holds one on the working folder, and a change of folder moves it.)
TEST(IdentifyPaths, ShortRelativePathsWhoseFullPathIsLong) {
    namespace fs = std::filesystem;
    const fs::path start = fs::current_path();
    const fs::path deep = start / "identify_deep" / std::string(60, 'd') / std::string(60, 'e');
    fs::remove_all(start / "identify_deep");
    fs::create_directories(deep);
    const std::vector<uint8_t> bmp = readFile(dataPath("bmp-4bit.bmp"));
    struct Case {
        const char *what;
        fs::path folder;     // the working folder
        std::size_t fullLength; // bytes of the full path wanted (0: a short name)
    };
    const Case cases[] = {
        {"a short name in a deep folder", deep, 0},
        {"a 100-byte or so relative path whose full path is 150 bytes", start, 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::current_path(c.folder);
        const std::size_t folderLength = ravlo::test::fullPath("x").size() - 2; // FOLDER, a separator, x
        std::string name = "identify_deep.bmp";
        if (c.fullLength != 0) {
            if (folderLength + 20 > c.fullLength) continue; // a working folder too deep for this case
            name = "identify_rel_" + std::string(c.fullLength - folderLength - 1 - 17, 'r') + ".bmp";
            ASSERT_EQ(ravlo::test::fullPath(name).size(), c.fullLength);
        }
        ASSERT_LT(name.size(), 128u);
        ASSERT_GE(ravlo::test::fullPath(name).size(), 128u);
        writeFile(name, bmp);
        EXPECT_EQ(answer(RavloIdentify(name.c_str(), 1)), std::string("ZORBMP32.DLL"));
        std::remove(name.c_str());
    }
    fs::current_path(start);
    fs::remove_all(start / "identify_deep");
}

TEST_F(IdentifyApi, SubjectsThatAreRefusedAtOnce) {
    // The module would accept anything: a null answer shows the fallback was not tried.
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    const std::string empty = "identify_empty.bin", short99 = "identify_99.bin";
    writeFile(empty, {});
    std::vector<uint8_t> tiff = readFile(dataPath("tiff-little-endian.tif"));
    writeFile(short99, std::vector<uint8_t>(tiff.begin(), tiff.begin() + 99));
    const std::string folder = ravlo::test::fullPath(".");
    for (const std::string &path : {empty, short99, folder, std::string("identify_missing.bin")}) {
        EXPECT_EQ(RavloIdentify(path.c_str(), 1), nullptr) << path;
        EXPECT_FALSE(ravlo::test::moduleIsMapped(FLAT));
    }
    EXPECT_EQ(fromMemory(std::vector<uint8_t>(tiff.begin(), tiff.begin() + 99)), nullptr);
    EXPECT_EQ(fromMemory({}), nullptr);
    EXPECT_EQ(RavloIdentify(nullptr, 1), nullptr);
    EXPECT_EQ(RavloIdentify("", 1), nullptr);
    std::remove(empty.c_str());
    std::remove(short99.c_str());
}

TEST_F(IdentifyApi, FallbackJudgesTheFlatFileModulesReport) {
    struct Case {
        const char *report; // result imageClass width height bitDepth attribute1 attribute2
        bool accepted;
    };
    const Case cases[] = {
        {"0 3 640 480 8 0 0", true},
        {"0 0 0 0 1 1 2", true},
        {"0 9 65536 1 32 0 2", true},
        {"7 3 640 480 8 0 0", true}, // any image handle of 0 or more opens
        {"0 3 640 480 0 0 0", false},
        {"0 3 640 480 33 0 0", false},
        {"0 10 640 480 8 0 0", false},
        {"0 -1 640 480 8 0 0", false},
        {"0 3 -1 480 8 0 0", false},
        {"0 3 640 -1 8 0 0", false},
        {"0 3 640 480 8 2 0", false},
        {"0 3 640 480 8 -1 0", false},
        {"0 3 640 480 8 0 1", false},
        {"0 3 640 480 8 0 3", false},
        {"-5 3 640 480 8 0 0", false}, // the module refuses the file
        {nullptr, false},               // the module refuses every file
    };
    const std::string path = dataPath("unrecognised.pgm");
    const std::vector<uint8_t> bytes = readFile(path);
    for (const Case &c : cases) {
        ScopedEnvironment report(REPORT, c.report);
        const std::string expected = c.accepted ? FLAT : "(null)";
        const std::string shown = c.report == nullptr ? "no report" : c.report;
        EXPECT_EQ(answer(RavloIdentify(path.c_str(), 1)), expected) << shown;
        EXPECT_EQ(answer(fromMemory(bytes)), expected) << shown << ", from memory";
        FakeStream stream(bytes);
        IoProcs record = stream.record();
        EXPECT_EQ(answer(RavloIdentify(&record, 0)), expected) << shown << ", caller's procedures";
        EXPECT_EQ(stream.closes, stream.opened);
    }
}

TEST_F(IdentifyApi, FallbackModuleReadsTheSubjectByItsOwnRoute) {
    // The module checks the first bytes of what it is offered: a path as a
    // file, a record through its procedures (memory or the caller's).
    ScopedEnvironment report(REPORT, "0 3 640 480 8 0 0 P5");
    const std::string path = dataPath("unrecognised.pgm");
    EXPECT_EQ(answer(RavloIdentify(path.c_str(), 1)), FLAT);
    EXPECT_EQ(answer(fromMemory(readFile(path))), FLAT);
    FakeStream stream(readFile(path));
    IoProcs record = stream.record();
    IoProcs before = record;
    EXPECT_EQ(answer(RavloIdentify(&record, 0)), FLAT);
    EXPECT_TRUE(sameRecord(record, before));
    EXPECT_EQ(stream.opens, 2); // identification's own, then the module's
    EXPECT_EQ(stream.closes, 2);
}

// A module that keeps its stream open until its close closes it through the
// record it was offered: that record must still be there at the close.
TEST_F(IdentifyApi, FallbackRecordOutlivesTheModulesClose) {
    ScopedEnvironment report(REPORT, "0 3 640 480 8 0 0 P5");
    ScopedEnvironment keep("RAVLO_TEST_FLATFILE_KEEP", "1");
    const std::string path = dataPath("unrecognised.pgm");
    for (int round = 0; round < 6; ++round) { // more rounds than memory-stream slots
        EXPECT_EQ(answer(fromMemory(readFile(path))), FLAT) << "round " << round;
    }
    FakeStream stream(readFile(path));
    IoProcs record = stream.record();
    EXPECT_EQ(answer(RavloIdentify(&record, 0)), FLAT);
    EXPECT_EQ(stream.closes, stream.opened);
}

TEST_F(IdentifyApi, FallbackNeedsAFreeImageSlot) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    const std::string path = dataPath("unrecognised.png");
    ImageDescriptor held[4] = {};
    for (ImageDescriptor &descriptor : held) {
        descriptor.moduleName = FLAT;
        ASSERT_EQ(RavloOpen(&descriptor, path.c_str(), 0), RESULT_OK);
    }
    EXPECT_EQ(RavloIdentify(path.c_str(), 1), nullptr);
    EXPECT_EQ(answer(RavloIdentify(dataPath("jfif.jpg").c_str(), 1)), "ZORJPG32.DLL"); // probes need no slot
    for (ImageDescriptor &descriptor : held) EXPECT_EQ(RavloClose(&descriptor), 0);
    EXPECT_EQ(answer(RavloIdentify(path.c_str(), 1)), FLAT);
}

} // namespace
