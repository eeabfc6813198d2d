// identify_calls_test.cpp -- what identification costs in kernel calls, and that its three readers agree on every subject.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "identify/probes.h"
#include "platform/platform.h"
#include "ravlo32.h"
#include "streams/memory_stream.h"
#include "support/fake_stream.h"
#include "support/test_support.h"

namespace identify = ravlo::identify;
namespace platform = ravlo::platform;
using platform::SystemCall;
using ravlo::test::FakeStream;
using ravlo::test::makeBytes;

namespace {

// A scratch file in the working folder (the tests run in the build's bin folder).
// A scratch file's name, prefixed with the running test's: CTest runs each
// case as a process of its own, in parallel, in one folder.
inline std::string scratchName(const std::string &name) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test != nullptr ? std::string(test->name()) + "-" + name : name;
}

struct ScratchFile {
    ScratchFile(const std::string &name, const std::vector<uint8_t> &bytes) : path(scratchName(name)) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~ScratchFile() { std::remove(path.c_str()); }
    std::string path;
};

// Kernel calls of each kind made by one call of f.
struct Calls {
    int32_t open, status, control, seek, read, write, close, access;
    int32_t total() const { return open + status + control + seek + read + write + close + access; }
};

template <class F>
Calls countCalls(F &&f) {
    platform::systemCallsClear();
    f();
    auto n = [](SystemCall kind) { return platform::systemCalls(kind); };
    return Calls{n(SystemCall::open), n(SystemCall::status), n(SystemCall::control), n(SystemCall::seek),
                 n(SystemCall::read), n(SystemCall::write),  n(SystemCall::close),   n(SystemCall::access)};
}

// A CUT file whose first line is packets literals of length bytes each (the
// width and byte count wrap at 16 bits, which only makes the walk refuse at
// its end: the reading is what is counted).
std::vector<uint8_t> cutLine(int packets, int length) {
    std::vector<uint8_t> bytes = {0, 0, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < packets; ++i) {
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.insert(bytes.end(), static_cast<std::size_t>(length), 'x');
    }
    bytes.push_back(0);
    if (bytes.size() < 100) bytes.resize(100, 0);
    return bytes;
}

TEST(IdentifyCalls, AHeaderDecidedPathCostsOpenOneStatusOneReadAndClose) {
    const std::string path = ravlo::test::dataPath("tiff-little-endian.tif");
    const Calls calls = countCalls([&] { EXPECT_EQ(RavloIdentify(path.c_str(), 1), identify::MODULE_TIFF); });
    EXPECT_EQ(calls.open, 1);
    EXPECT_LE(calls.status, 1); // POSIX asks what the file is; Windows' open refuses a folder itself
    EXPECT_EQ(calls.read, 1);
    EXPECT_EQ(calls.close, 1);
    EXPECT_EQ(calls.control + calls.seek + calls.write + calls.access, 0);
}

TEST(IdentifyCalls, APathIsNeverAskedItsKindNorSeeked) {
    // Reads at offsets: the open asks nothing of the file, and a walk that
    // jumps about the file moves no file pointer.
    for (const char *name : {"tiff-little-endian.tif", "cut-literal.cut", "pict-version2.pict", "photocd-overview.pcd"}) {
        const std::string path = ravlo::test::dataPath(name);
        const Calls calls = countCalls([&] { EXPECT_NE(RavloIdentify(path.c_str(), 1), nullptr) << name; });
        EXPECT_EQ(calls.status + calls.seek + calls.control + calls.access, 0) << name;
        EXPECT_EQ(calls.open, 1) << name;
        EXPECT_EQ(calls.close, 1) << name;
    }
}

TEST(IdentifyCalls, AWalkCostsAHandfulOfCallsNotOnePerUnit) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *expected;
        int32_t mostReads;
    };
    const Case cases[] = {
        // 1024 no-operation units read two bytes at a time through procedures.
        {"a Photo CD overview behind PICT's whole scan", makeBytes(2600, {{0, {'P', 'C', 'D', '_', 'O', 'P', 'A'}}}),
         identify::MODULE_PHOTO_CD, 3},
        {"PICT's version opcode at the end of the scan", makeBytes(2572, {{2568, {0x00, 0x11, 0x02, 0xFF}}}),
         identify::MODULE_PICT, 3},
        {"a file that ends inside PICT's scan", makeBytes(1000, {{0, {'n', 'o', 'n', 'e', 1}}}), nullptr, 3},
        {"a CUT line of 500 short literals", cutLine(500, 1), nullptr, 3},
        {"a CUT line of 500 literals of 127 bytes", cutLine(500, 127), nullptr, 8},
    };
    for (const Case &c : cases) {
        ScratchFile file("identify_calls.bin", c.bytes);
        const Calls calls = countCalls([&] {
            const char *answer = RavloIdentify(file.path.c_str(), 1);
            if (c.expected != nullptr) {
                EXPECT_EQ(answer, c.expected) << c.what;
            }
        });
        EXPECT_LE(calls.read, c.mostReads) << c.what;
        EXPECT_LE(calls.seek, 2) << c.what;
        EXPECT_EQ(calls.control + calls.write, 0) << c.what;
    }
}

TEST(IdentifyCalls, ACallersProceduresSeeEveryRequestAsItComes) {
    // Only the library's own readers buffer: a caller's procedures get each
    // header read, seek and two-byte unit as its own call.
    FakeStream stream(makeBytes(2600, {{0, {'P', 'C', 'D', '_', 'O', 'P', 'A'}}}));
    IoProcs record = stream.record();
    EXPECT_EQ(RavloIdentify(&record, 0), identify::MODULE_PHOTO_CD);
    EXPECT_EQ(stream.reads, 1 + 1024 + 1);
    EXPECT_EQ(stream.headerReads, 2);
    EXPECT_EQ(stream.seekTargets, (std::vector<int64_t>{0, 522, 0}));
}

TEST(IdentifyCalls, TheExistenceTestCostsTwoCallsAtMost) {
    // POSIX asks (status, access) without opening; Windows opens and closes.
    const std::string path = ravlo::test::dataPath("gif89a.gif");
    const Calls calls = countCalls([&] { EXPECT_TRUE(platform::fileCanOpenForReading(path.c_str())); });
    EXPECT_LE(calls.total(), 2);
    EXPECT_EQ(calls.read + calls.control + calls.seek, 0);
    const Calls missing = countCalls([] { EXPECT_FALSE(platform::fileCanOpenForReading("no-such-file.gif")); });
    EXPECT_LE(missing.total(), 1);
}

TEST(IdentifyCalls, AModuleAlreadyMappedIsLoadedWithoutAskingTheDisk) {
    platform::Module *first = platform::moduleLoad("ZORPLN32.DLL");
    ASSERT_NE(first, nullptr);
    const Calls again = countCalls([] {
        platform::Module *second = platform::moduleLoad("ZORPLN32.DLL");
        EXPECT_NE(second, nullptr);
        platform::moduleUnload(second);
    });
    EXPECT_EQ(again.status + again.open, 0);
    platform::moduleUnload(first);
    EXPECT_FALSE(platform::moduleIsLoaded("ZORPLN32.DLL"));
}

// The answer by path, from memory and through a caller's procedures, which
// read the same bytes through three different readers.
void expectReadersAgree(const std::vector<uint8_t> &bytes, const std::string &what) {
    ScratchFile file("identify_agree.bin", bytes);
    const char *byPath = RavloIdentify(file.path.c_str(), 1);

    std::vector<uint8_t> copy = bytes;
    MemoryBlock block{3, 9, static_cast<int32_t>(copy.size()), copy.data()};
    IoProcs memory{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const char *fromMemory = RavloIdentify(&memory, 0);

    FakeStream stream(bytes);
    IoProcs procs = stream.record();
    const char *throughProcs = RavloIdentify(&procs, 0);

    EXPECT_EQ(byPath, throughProcs) << what;
    EXPECT_EQ(fromMemory, throughProcs) << what;
    if (throughProcs != identify::MODULE_FLAT_FILE) {
        EXPECT_EQ(block.position, 3) << what;
        EXPECT_EQ(block.capacity, 9) << what;
    }
}

TEST(IdentifyCalls, PathMemoryAndProceduresAgree) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> subjects;
    for (const char *name : {"cut-runs.cut", "cut-literal.cut", "pict-version1.pict", "pict-version2.pict",
                             "photocd-overview.pcd", "photocd-image-pac.pcd", "jfif.jpg", "unrecognised.png"}) {
        subjects.emplace_back(name, ravlo::test::readFile(ravlo::test::dataPath(name)));
    }
    // PICT units at every place of the scan and past it, and files that end
    // on every side of a unit.
    for (int32_t at : {522, 524, 1030, 2566, 2568, 2570}) {
        for (const std::vector<uint8_t> &unit :
             std::vector<std::vector<uint8_t>>{{0x11, 0x01}, {0x00, 0x11, 0x02, 0xFF}, {0x00, 0x11, 0x02}, {0x01, 0x00}}) {
            std::vector<uint8_t> bytes = makeBytes(static_cast<std::size_t>(at), {{0, {'x'}}});
            bytes.insert(bytes.end(), unit.begin(), unit.end());
            subjects.emplace_back("PICT unit at " + std::to_string(at), bytes);
            for (std::size_t cut = 1; cut < unit.size(); ++cut) {
                subjects.emplace_back("PICT unit cut at " + std::to_string(at),
                                      std::vector<uint8_t>(bytes.begin(), bytes.end() - static_cast<long>(cut)));
            }
        }
    }
    // CUT lines that cross the header, the first block and the buffer, and
    // lines that end short.
    for (int length : {1, 50, 127}) {
        for (int packets : {1, 3, 40, 200}) {
            std::vector<uint8_t> bytes = cutLine(packets, length);
            const int width = packets * length;
            const int count = packets * (length + 1) + 1;
            bytes[0] = static_cast<uint8_t>(width), bytes[1] = static_cast<uint8_t>(width >> 8);
            bytes[6] = static_cast<uint8_t>(count), bytes[7] = static_cast<uint8_t>(count >> 8);
            subjects.emplace_back("CUT " + std::to_string(packets) + "x" + std::to_string(length), bytes);
            bytes.resize(bytes.size() > 120 ? bytes.size() - 3 : 100);
            subjects.emplace_back("CUT cut short", bytes);
        }
    }
    for (const auto &[what, bytes] : subjects) expectReadersAgree(bytes, what);
}

TEST(IdentifyCalls, CutLinesLongerThanTheFileReadersBufferAgreeAndCostThreeReads) {
    // Lines of 38 KB and 64 KB cross the path reader's 32 KiB buffer: the
    // buffer starts again at the walk's position, and a short read ends it.
    for (int packets : {300, 500}) {
        std::vector<uint8_t> bytes = cutLine(packets, 127);
        const int width = packets * 127, count = packets * 128 + 1;
        bytes[0] = static_cast<uint8_t>(width), bytes[1] = static_cast<uint8_t>(width >> 8);
        bytes[6] = static_cast<uint8_t>(count), bytes[7] = static_cast<uint8_t>(count >> 8);
        const std::string what = "CUT " + std::to_string(packets) + "x127";
        expectReadersAgree(bytes, what);
        ScratchFile file("identify_long_cut.bin", bytes);
        const Calls calls = countCalls([&] { EXPECT_EQ(RavloIdentify(file.path.c_str(), 1), identify::MODULE_CUT) << what; });
        EXPECT_LE(calls.read, 3) << what;
        EXPECT_EQ(calls.seek + calls.status, 0) << what;
        bytes.resize(bytes.size() - 2); // the terminator and the last literal byte gone
        expectReadersAgree(bytes, what + " cut short");
    }
}

TEST(IdentifyCalls, ThreadsIdentifyFromMemoryWhileEveryMemorySlotIsTaken) {
    std::vector<uint8_t> held(100, 0);
    MemoryBlock heldBlock{0, 0, 100, held.data()};
    IoProcs heldRecord{nullptr, nullptr, nullptr, nullptr, nullptr, &heldBlock};
    int32_t streams[ravlo::MEMORY_SLOTS];
    for (int32_t &index : streams) index = dm_open(&heldRecord, IO_BINARY, 438);
    for (int32_t index : streams) ASSERT_GE(index, 0);

    const std::vector<uint8_t> tiff = ravlo::test::readFile(ravlo::test::dataPath("tiff-big-endian.tif"));
    const std::vector<uint8_t> pcd = ravlo::test::readFile(ravlo::test::dataPath("photocd-overview.pcd"));
    std::atomic<int32_t> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> bytes = (t % 2 == 0) ? tiff : pcd;
            const char *expected = (t % 2 == 0) ? identify::MODULE_TIFF : identify::MODULE_PHOTO_CD;
            for (int i = 0; i < 2000; ++i) {
                MemoryBlock block{0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
                IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
                if (RavloIdentify(&record, 0) != expected) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int32_t index : streams) dm_close(index);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
