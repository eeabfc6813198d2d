// identify_test.cpp -- RavloIdentify's driver over scripted streams: its calls, the probe order, the re-reads, the fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fake_stream.h"
#include "identify/probes.h"
#include "platform/platform.h"
#include "ravlo32.h"
#include "streams/memory_stream.h"
#include "support/host.h"

namespace identify = ravlo::identify;
namespace platform = ravlo::platform;
using ravlo::test::FakeStream;
using ravlo::test::makeBytes;
using ravlo::test::Patch;
using ravlo::test::ScopedEnvironment;

namespace {

// A report that the test flat-file module gives for any subject, and the
// plausible one the fallback accepts.
constexpr const char *REPORT = "RAVLO_TEST_FLATFILE";
// Tests that expect null set this as well. A fallback that ran by mistake would then give an
// answer instead of null, so the null cannot come from a module that merely refused.
constexpr const char *ACCEPT_ANY = "0 3 640 480 8 0 0";

// Compares whole records byte by byte, so a change to a field that no test names shows too.
bool sameRecord(const IoProcs &a, const IoProcs &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Exactly the 100 bytes of a header, the shortest stream that is not refused for its length.
const std::vector<uint8_t> PHOTO_CD = makeBytes(100, {{0, std::vector<uint8_t>(16, 0xFF)}});
// Matches no probe, so the driver gets as far as the fallback. The first four bytes spell the word
// that some tests have the flat-file module look for.
const std::vector<uint8_t> NOTHING_KNOWN = makeBytes(100, {{0, {'n', 'o', 'n', 'e', 1, 2, 3}}});

// Holds the checks that suit every identification. The fault counters are cleared before each
// test, which lets a test compare the number of module loads with 0 or 1 directly.
class Identify : public testing::Test {
protected:
    void SetUp() override {
        platform::faultClearAll();
        // A module already loaded here would make TearDown blame this test for what an earlier one
        // left behind.
        ASSERT_FALSE(platform::moduleIsLoaded("ZORFLT32.DLL"));
    }
    void TearDown() override {
        platform::faultClearAll();
        EXPECT_FALSE(platform::moduleIsLoaded("ZORFLT32.DLL")) << "the fallback left its module loaded";
        EXPECT_EQ(ravlo::openMemoryStreamCount(), 0) << "a memory stream was left open";
    }

    // Identifies the fake stream through a caller's record, and checks what
    // every identification must leave: the record as it was, one close per open.
    const char *identifyStream(FakeStream &stream) {
        // The copy is taken before the call, since afterwards there would be nothing to compare
        // the record with.
        IoProcs record = stream.record();
        IoProcs before = record;
        const char *answer = RavloIdentify(&record, 0);
        EXPECT_TRUE(sameRecord(record, before)) << "the caller's record was written";
        // opened counts the opens that succeeded, opens counts the attempts. After a failed open
        // they are 0 and 1, and no close is due.
        EXPECT_EQ(stream.closes, stream.opened);
        EXPECT_EQ(stream.writes, 0);
        EXPECT_EQ(stream.badIds, 0);
        // With no open there is no subject to compare.
        if (stream.opens > 0) {
            EXPECT_EQ(stream.openSubject, &record) << "the open was not given the caller's own record";
        }
        return answer;
    }
};

TEST_F(Identify, NullSubjectAndEmptyPathOpenNothing) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    FakeStream stream(PHOTO_CD);
    // The second argument tells how the subject is read: 0 for an IoProcs record, 1 for a path.
    // Null is refused under both.
    EXPECT_EQ(RavloIdentify(nullptr, 0), nullptr);
    EXPECT_EQ(RavloIdentify(nullptr, 1), nullptr);
    EXPECT_EQ(RavloIdentify("", 1), nullptr);
    EXPECT_EQ(stream.opens, 0);
    EXPECT_EQ(platform::faultCalls(platform::Fault::moduleLoad), 0) << "the fallback ran";
}

TEST_F(Identify, CallersOwnProceduresGetTheRecordBinaryAnd438) {
    // Only a negative id means failure. A driver that took 0 for one would answer null here and
    // leave the stream open.
    for (int32_t id : {0, 1, 77}) {
        FakeStream stream(PHOTO_CD);
        stream.openResult = id; // 0 is a valid stream id
        EXPECT_EQ(identifyStream(stream), identify::MODULE_PHOTO_CD) << id;
        EXPECT_EQ(stream.opens, 1);
        EXPECT_EQ(stream.openFlags, IO_BINARY);
        EXPECT_EQ(stream.openPermission, 438);
    }
}

TEST_F(Identify, ARecordMissingAProcedureIsRefusedWithoutACall) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    // Each pass takes away one procedure. RavloIdentify is called directly because identifyStream
    // would build a fresh, complete record from the stream.
    for (int missing = 0; missing < 3; ++missing) {
        FakeStream stream(PHOTO_CD);
        IoProcs record = stream.record();
        if (missing == 0) record.closeProc = nullptr;
        if (missing == 1) record.readProc = nullptr;
        if (missing == 2) record.lseekProc = nullptr;
        IoProcs before = record;
        EXPECT_EQ(RavloIdentify(&record, 0), nullptr) << missing;
        EXPECT_EQ(stream.opens, 0) << missing;
        EXPECT_TRUE(sameRecord(record, before));
    }
    FakeStream stream(PHOTO_CD);
    IoProcs noWrite = stream.record();
    noWrite.writeProc = nullptr; // never called, so not needed
    EXPECT_EQ(RavloIdentify(&noWrite, 0), identify::MODULE_PHOTO_CD);
    EXPECT_EQ(platform::faultCalls(platform::Fault::moduleLoad), 0) << "the fallback ran";
}

TEST_F(Identify, AFailedOpenEndsTheCallWithoutCloseOrFallback) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    // These bytes would lead to the fallback if the driver went on after the failed open, and the
    // module would accept them.
    FakeStream stream(NOTHING_KNOWN);
    stream.openResult = -1;
    EXPECT_EQ(identifyStream(stream), nullptr);
    EXPECT_EQ(stream.opens, 1);
    EXPECT_EQ(stream.closes, 0);
    EXPECT_EQ(platform::faultCalls(platform::Fault::moduleLoad), 0) << "the fallback ran";
}

TEST_F(Identify, AShortHeaderIsRefusedWithoutFallback) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    // The fill of 0xFF matters: 99 such bytes hold the 16 that mark a Photo CD, so only the length
    // check can refuse them. The open did succeed, hence the one close, even for an empty stream.
    for (std::size_t size : {0, 1, 99}) {
        FakeStream stream(std::vector<uint8_t>(size, 0xFF));
        EXPECT_EQ(identifyStream(stream), nullptr) << size;
        EXPECT_EQ(stream.closes, 1) << size;
    }
    EXPECT_EQ(platform::faultCalls(platform::Fault::moduleLoad), 0) << "the fallback ran";
}

TEST_F(Identify, HeaderIsReadAgainOnlyAfterAWalk) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t headerReads; // reads of 100 bytes from offset 0
    };
    // The count is one read at the start plus one after each probe that walked the stream. 'AB'
    // passes CUT's first look, so CUT walks and the header is read again; PICT then walks and it
    // is read a third time.
    const Case cases[] = {
        {"answered by a header probe", makeBytes(100, {{0, {'G', 'I', 'F', '8'}}}), 1},
        {"CUT refuses untouched, PICT walks", PHOTO_CD, 2},
        {"CUT walks, then PICT walks", makeBytes(600, {{0, {'A', 'B'}}}), 3},
    };
    for (const Case &c : cases) {
        FakeStream stream(c.bytes);
        // The answer is of no interest here, but the helper's checks on the record and the closes
        // still run.
        identifyStream(stream);
        EXPECT_EQ(stream.headerReads, c.headerReads) << c.what;
    }
}

TEST_F(Identify, AStreamThatGivesLessAfterAWalkIsRefused) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    {
        // Photo CD would match; PICT's walk comes first and the re-read fails.
        FakeStream stream(PHOTO_CD);
        // The first header read is whole; the second gets 60 of 100 bytes. The 16 bytes of 0xFF
        // are still among those 60, so a driver that ignored the short count would answer Photo
        // CD.
        stream.shrunkLength = 60;
        EXPECT_EQ(identifyStream(stream), nullptr);
        EXPECT_EQ(stream.headerReads, 2);
        EXPECT_EQ(stream.closes, 1);
    }
    {
        // CUT's walk (bytes 4 and 5 zero) comes first: the re-read before
        // PICT fails, and PICT never seeks to its opcodes.
        FakeStream stream(makeBytes(600, {{0, {'A', 'B'}}, {522, {0x11, 0x01}}}));
        // One byte too few is enough to refuse. The version opcode at 522 would make PICT match if
        // it were still asked.
        stream.shrunkLength = 99;
        EXPECT_EQ(identifyStream(stream), nullptr);
        EXPECT_EQ(stream.headerReads, 2);
        // A seek to 522 is the sign that PICT's walk began.
        for (int64_t target : stream.seekTargets) EXPECT_NE(target, 522);
    }
    EXPECT_EQ(platform::faultCalls(platform::Fault::moduleLoad), 0) << "the fallback ran";
}

TEST_F(Identify, TheFirstProbeInOrderDecides) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *expected;
    };
    // The cases place this start at offsets from 10 to 64, so the JPEG probe must search the
    // header and not only look at its first bytes.
    const std::vector<uint8_t> jfif = {0xFF, 0xD8, 0xFF, 0xE0};
    // Each input suits at least two formats, and the answer shows which is asked first. Sun
    // raster, TIFF, GIF, PCX and BMP come before JPEG; JPEG before Targa and EPS; then Targa
    // before CUT, CUT before PICT, PICT before Photo CD. The inputs for PICT are 600 bytes long
    // because offset 522 lies beyond the 100-byte header. Moving a probe in the order can change
    // these answers.
    const Case cases[] = {
        {"Sun raster magic, a Targa-like tail and a JPEG start", makeBytes(100, {{0, {0x59, 0xA6, 0x6A, 0x95}},
                                                                                 {15, {8}}, {40, jfif}}),
         identify::MODULE_SUN_RASTER},
        {"TIFF with a JPEG start at 10", makeBytes(100, {{0, {0x49, 0x49, 0x2A, 0x00}}, {10, jfif}}),
         identify::MODULE_TIFF},
        {"GIF with a JPEG start at 30", makeBytes(100, {{0, {'G', 'I', 'F', '8', '9', 'a'}}, {30, jfif}}),
         identify::MODULE_GIF},
        {"PCX with a JPEG start at 64", makeBytes(100, {{0, {0x0A, 0x05, 0x01, 0x08}}, {64, jfif}}),
         identify::MODULE_PCX},
        {"BM with FF D8 FF E0 at 20", makeBytes(100, {{0, {'B', 'M'}}, {20, jfif}}), identify::MODULE_BMP},
        {"a plausible Targa header with a JPEG start at 18", makeBytes(100, {{2, {2}}, {16, {24}}, {18, jfif}}),
         identify::MODULE_JPEG},
        {"EPS with a JPEG start at 40", makeBytes(100, {{0, {'%', '!', 'P', 'S', '-', 'A', 'd', 'o'}}, {40, jfif}}),
         identify::MODULE_JPEG},
        {"a Targa header whose first line also adds up as CUT",
         makeBytes(100, {{0, {0x04, 0x01, 0x01, 0x00, 0x00, 0x00, 0x03, 0x18}}, {16, {8}}}),
         identify::MODULE_TARGA},
        {"a CUT line and PICT's version opcode at 522",
         makeBytes(600, {{0, {4, 0, 1, 0, 0, 0, 3, 0, 0x84, 0x2A, 0x00}}, {522, {0x11, 0x01}}}),
         identify::MODULE_CUT},
        {"Photo CD fill and PICT's version opcode at 522",
         makeBytes(600, {{0, std::vector<uint8_t>(16, 0xFF)}, {522, {0x00, 0x11, 0x02, 0xFF}}}),
         identify::MODULE_PICT},
    };
    for (const Case &c : cases) {
        FakeStream stream(c.bytes);
        EXPECT_EQ(identifyStream(stream), c.expected) << c.what;
    }
}

TEST_F(Identify, TheFallbackReadsACallersStreamThroughItsOwnRecord) {
    // The module reads "none" through the record's own procedures, which it
    // can do only when offered the record with OPEN_WITH_PROCS.
    ScopedEnvironment accept(REPORT, "0 3 640 480 8 0 0 none");
    FakeStream stream(NOTHING_KNOWN);
    EXPECT_EQ(identifyStream(stream), identify::MODULE_FLAT_FILE);
    // Both opens go through the same record, so the helper's count of closes covers the module's
    // stream as well as the driver's.
    EXPECT_EQ(stream.opens, 2); // the driver's, then the module's
    EXPECT_EQ(platform::faultCalls(platform::Fault::moduleLoad), 1);
}

TEST_F(Identify, AMemoryRecordIsReadThroughTheMemoryStreamAndNotWritten) {
    std::vector<uint8_t> bytes = NOTHING_KNOWN;
    // The position of 5 is a leftover. Identification must start at byte 0 all the same, or "none"
    // would not be found there.
    MemoryBlock block{5, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    IoProcs before = record;

    ScopedEnvironment accept(REPORT, "0 3 640 480 8 0 0 none");
    EXPECT_EQ(RavloIdentify(&record, 0), identify::MODULE_FLAT_FILE);
    EXPECT_TRUE(sameRecord(record, before));
    EXPECT_EQ(block.size, 100);
    EXPECT_EQ(block.capacity, 0);
    // The same pointer and the same bytes show that the block was neither moved nor written. The
    // position is not compared in this test.
    EXPECT_EQ(block.data, bytes.data());
    EXPECT_EQ(bytes, NOTHING_KNOWN);

    // Both samples hold 100 bytes, so the assignment copies into the buffer already there and
    // block.data stays valid. A longer sample could move the buffer and would need the block set
    // again.
    bytes = PHOTO_CD;
    EXPECT_EQ(RavloIdentify(&record, 0), identify::MODULE_PHOTO_CD);
    EXPECT_TRUE(sameRecord(record, before));
}

TEST_F(Identify, AMemoryRecordIsIdentifiedWithEveryMemorySlotTaken) {
    // Identification reads a caller's block through a private reader: no
    // slot, no lock, and none of the block's four fields written, whatever
    // leftovers they hold.
    std::vector<uint8_t> bytes = PHOTO_CD;
    MemoryBlock held{0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs heldRecord{nullptr, nullptr, nullptr, nullptr, nullptr, &held};
    int32_t streams[ravlo::MEMORY_SLOTS];
    // Takes the whole table, so that an identification which needed a slot of its own would have
    // none to get.
    for (int32_t &index : streams) index = dm_open(&heldRecord, IO_BINARY, 438);
    for (int32_t index : streams) ASSERT_GE(index, 0);

    // Read from position 61, the block would give only 39 bytes and be refused as a short header.
    // The capacity of 7, less than the size, must not limit the read either.
    MemoryBlock block{61, 7, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    EXPECT_EQ(RavloIdentify(&record, 0), identify::MODULE_PHOTO_CD);
    EXPECT_EQ(block.position, 61);
    EXPECT_EQ(block.capacity, 7);
    EXPECT_EQ(block.size, 100);
    EXPECT_EQ(block.data, bytes.data());
    // TearDown expects no memory stream to be open.
    for (int32_t index : streams) dm_close(index);
}

TEST_F(Identify, AMemoryRecordIsRefusedWhereTheMemoryStreamRefusesIt) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    std::vector<uint8_t> bytes = PHOTO_CD;
    struct Case {
        const char *what;
        MemoryBlock block;
        bool noBlock;
    };
    // The non-null data is a Photo CD sample, so a size of -1 or 99 that went unchecked would give
    // an answer instead of null.
    const Case cases[] = {
        {"no block", {}, true},
        {"a negative size", {0, 0, -1, bytes.data()}, false},
        {"null data with bytes counted", {0, 0, 100, nullptr}, false},
        {"null data and size 0: a short header", {0, 0, 0, nullptr}, false},
        {"99 bytes", {0, 0, 99, bytes.data()}, false},
    };
    for (const Case &c : cases) {
        MemoryBlock block = c.block;
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, c.noBlock ? nullptr : &block};
        EXPECT_EQ(RavloIdentify(&record, 0), nullptr) << c.what;
    }
    EXPECT_EQ(platform::faultCalls(platform::Fault::moduleLoad), 0) << "the fallback ran";
}

TEST_F(Identify, NoFlatFileModuleToLoadMeansNull) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    FakeStream stream(NOTHING_KNOWN);
    // Makes the first module load fail. The settings above would have the module accept the
    // stream, so the failed load alone explains the null, and the injected count shows that the
    // load was tried.
    platform::faultArm(platform::Fault::moduleLoad, 0);
    EXPECT_EQ(identifyStream(stream), nullptr);
    EXPECT_EQ(platform::faultsInjected(platform::Fault::moduleLoad), 1);
}

} // namespace
