// fault_sweep_test.cpp -- every platform call on the open, close, identify and memory-stream paths made to fail, one at a time.
//
// For each scenario and each kind of fault, a clean run counts the calls of
// that kind; then each of those calls in turn is made to fail.  After every
// run the scenario has either done all its work or reported a failure, and
// no image slot is held, no module stays loaded and no memory-stream slot is
// lost.  Each scenario checks the fields that must not change itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "platform/platform.h"
#include "streams/memory_stream.h"
#include "support/host.h"
#include "support/module_host.h"
#include "support/module_recorder.h"
#include "support/test_support.h"

namespace {

using ravlo::test::readFile;

namespace platform = ravlo::platform;
using platform::Fault;

// A lock wait is swept as a time-out, the fault another thread causes; a
// wait that fails outright (a broken mutex) is tested on its own, since the
// slot it could not free then stays taken by design.
const Fault KINDS[] = {Fault::allocation, Fault::reallocation, Fault::moduleLoad, Fault::fileOpen,
                       Fault::mutexTimeout};
const char *const KIND_NAMES[] = {"allocation", "reallocation", "module load", "file open", "lock time-out"};
const char *const MODULES[] = {"ZORTST32.DLL", "ZORFLT32.DLL"};

// Field by field: a 64-bit ImageDescriptor ends in padding.
bool sameDescriptor(const ImageDescriptor &a, const ImageDescriptor &b) {
    return a.moduleName == b.moduleName && a.width == b.width && a.height == b.height &&
           a.imageClass == b.imageClass && a.bitDepth == b.bitDepth && a.attribute1 == b.attribute1 &&
           a.attribute2 == b.attribute2 && a.handle == b.handle;
}

bool sameProcs(const IoProcs &a, const IoProcs &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Field by field: a 64-bit MemoryBlock has padding before data.
bool sameBlock(const MemoryBlock &a, const MemoryBlock &b) {
    return a.position == b.position && a.capacity == b.capacity && a.size == b.size && a.data == b.data;
}

// One scenario: runs its calls, checks what it must itself, and says whether
// it did all its work (true) or met a reported failure (false).
struct Scenario {
    const char *name;
    std::function<bool()> run;
};

class FaultSweep : public testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        recorder.keepCalls(false);
        subject = ravlo::test::executableFolder() + "/recording_subject.img";
        // A path of 128 bytes or more takes the file stream's second open route.
        longPath = ravlo::test::executableFolder() + "/" + std::string(130, 'l') + ".tif";
        std::ofstream(longPath, std::ios::binary) << std::string(
            reinterpret_cast<const char *>(readFile(ravlo::test::dataPath("tiff-little-endian.tif")).data()), 100);
        unrecognised = readFile(ravlo::test::dataPath("unrecognised.pgm"));
        ASSERT_GE(unrecognised.size(), 100u);
    }
    void TearDown() override {
        platform::faultClearAll();
        recorder.reset();
        std::remove(longPath.c_str());
    }

    // Nothing the library acquired may be left behind.
    void expectClean(const std::string &where) {
        for (int32_t slot = 0; slot < ravlo::IMAGE_SLOTS; ++slot) {
            EXPECT_EQ(ravlo::findImage(slot), nullptr) << where << ": image slot " << slot << " held";
        }
        for (const char *module : MODULES) EXPECT_FALSE(platform::moduleIsLoaded(module)) << where << ": " << module;
        EXPECT_EQ(ravlo::openMemoryStreamCount(), 0) << where << ": memory-stream slot lost";
    }

    std::vector<Scenario> scenarios();

    ravlo::test::ModuleRecorder &recorder = ravlo::test::ModuleRecorder::instance();
    std::string subject, longPath;
    std::vector<uint8_t> unrecognised;
};

// The library's codes for an open that failed before reaching the module.
bool isOpenFailure(int32_t result) {
    return result == RESULT_NO_SLOT || result == RESULT_NO_MEMORY || result == RESULT_NO_FILE ||
           result == RESULT_NO_MODULE;
}

std::vector<Scenario> FaultSweep::scenarios() {
    std::vector<Scenario> list;
    list.push_back({"open a path, read a line, close", [this] {
                        ImageDescriptor image{"ZORTST32.DLL", 640, 480, -1, -2, -3, -4, -9};
                        ImageDescriptor before = image;
                        int32_t opened = RavloOpen(&image, subject.c_str(), 0);
                        if (opened != RESULT_OK) {
                            EXPECT_TRUE(isOpenFailure(opened)) << opened;
                            image.handle = before.handle; // the only field an open may write
                            EXPECT_TRUE(sameDescriptor(image, before));
                            return false;
                        }
                        EXPECT_EQ(RavloRead(&image, 1, 2), 0);
                        EXPECT_EQ(RavloClose(&image), 0);
                        return true;
                    }});
    list.push_back({"open a memory-stream record, close", [] {
                        MemoryBlock block{5, 6, 7, nullptr};
                        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
                        ImageDescriptor image{"ZORTST32.DLL", 640, 480, 0, 0, 0, 0, -9};
                        int32_t opened = RavloOpen(&image, &record, OPEN_WITH_PROCS);
                        MemoryBlock blockBefore{5, 6, 7, nullptr};
                        EXPECT_TRUE(sameBlock(block, blockBefore));
                        if (opened != RESULT_OK) {
                            EXPECT_TRUE(isOpenFailure(opened)) << opened;
                            // Every such failure comes before the record is filled in.
                            EXPECT_EQ(record.openProc, nullptr);
                            return false;
                        }
                        EXPECT_EQ(record.openProc, &dm_open);
                        EXPECT_EQ(RavloClose(&image), 0);
                        return true;
                    }});
    list.push_back({"flat-file open, close", [this] {
                        static const char parameter[] = "parameter";
                        ImageDescriptor image{"ZORTST32.DLL", 640, 480, 0, 0, 0, 0, -9};
                        int32_t opened = RavloOpenFlatFile(&image, subject.c_str(), 0, parameter);
                        EXPECT_STREQ(image.moduleName, "ZORTST32.DLL");
                        if (opened != RESULT_OK) {
                            EXPECT_TRUE(isOpenFailure(opened)) << opened;
                            return false;
                        }
                        EXPECT_EQ(RavloClose(&image), 0);
                        return true;
                    }});
    list.push_back({"identify a TIFF path", [] {
                        const std::string path = ravlo::test::dataPath("tiff-big-endian.tif");
                        const char *answer = RavloIdentify(path.c_str(), 1);
                        if (answer == nullptr) return false;
                        EXPECT_STREQ(answer, "ZORTIF32.DLL");
                        return true;
                    }});
    list.push_back({"identify a long path", [this] {
                        const char *answer = RavloIdentify(longPath.c_str(), 1);
                        if (answer == nullptr) return false;
                        EXPECT_STREQ(answer, "ZORTIF32.DLL");
                        return true;
                    }});
    list.push_back({"identify a path through the fallback", [] {
                        const std::string path = ravlo::test::dataPath("unrecognised.pgm");
                        const char *answer = RavloIdentify(path.c_str(), 1);
                        if (answer == nullptr) return false;
                        EXPECT_STREQ(answer, "ZORFLT32.DLL");
                        return true;
                    }});
    list.push_back({"identify memory through the fallback", [this] {
                        MemoryBlock block{3, 0, static_cast<int32_t>(unrecognised.size()), unrecognised.data()};
                        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
                        const IoProcs recordBefore = record;
                        const char *answer = RavloIdentify(&record, 0);
                        EXPECT_TRUE(sameProcs(record, recordBefore));
                        EXPECT_EQ(block.data, unrecognised.data());
                        EXPECT_EQ(block.size, static_cast<int32_t>(unrecognised.size()));
                        EXPECT_EQ(block.capacity, 0);
                        if (answer == nullptr) return false;
                        EXPECT_STREQ(answer, "ZORFLT32.DLL");
                        return true;
                    }});
    list.push_back({"build a memory stream", [] {
                        MemoryBlock block{0, 0, 0, nullptr};
                        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
                        int32_t index = dm_open(&record, IO_CREAT, 0);
                        if (index < 0) {
                            EXPECT_EQ(block.data, nullptr);
                            EXPECT_EQ(block.size, 0);
                            return false;
                        }
                        bool complete = true;
                        std::vector<uint8_t> bytes(600000, 0x5A);
                        for (int write = 0; write < 2; ++write) {
                            const MemoryBlock before = block;
                            if (dm_write(index, bytes.data(), static_cast<int32_t>(bytes.size())) !=
                                static_cast<int32_t>(bytes.size())) {
                                EXPECT_TRUE(sameBlock(block, before)) << "a failed write changed the record";
                                complete = false;
                            }
                        }
                        const int32_t size = block.size;
                        // A close whose wait failed leaves the stream open: the caller closes it again.
                        int32_t closed = dm_close(index);
                        if (closed != 0 && ravlo::openMemoryStreamCount() != 0) {
                            complete = false;
                            closed = dm_close(index);
                        }
                        if (closed != 0) complete = false;
                        EXPECT_EQ(block.size, size);
                        platform::heapFree(block.data);
                        return complete;
                    }});
    return list;
}

TEST_F(FaultSweep, EveryFailureIsReportedAndLeavesNothingBehind) {
    // The flat-file module reads the subject's first bytes ("P5") before it
    // reports, so that the fallback's subject really is opened: the memory
    // one through the stream procedures that the fallback hands the module.
    ravlo::test::ScopedEnvironment report("RAVLO_TEST_FLATFILE", "0 3 640 480 8 0 0 P5");
    int totalInjected = 0, totalReported = 0, totalSurvived = 0;
    std::printf("%-40s %-13s %6s %9s %9s\n", "scenario", "fault", "calls", "reported", "survived");
    for (const Scenario &scenario : scenarios()) {
        for (std::size_t k = 0; k < std::size(KINDS); ++k) {
            SCOPED_TRACE(std::string(scenario.name) + ", " + KIND_NAMES[k]);
            platform::faultClearAll();
            ASSERT_TRUE(scenario.run()) << "the scenario fails without any fault";
            expectClean("clean run");
            const int32_t calls = platform::faultCalls(KINDS[k]);
            int reported = 0, survived = 0;
            for (int32_t skip = 0; skip < calls; ++skip) {
                platform::faultClearAll();
                platform::faultArm(KINDS[k], skip, 1);
                bool complete = scenario.run();
                int32_t injected = platform::faultsInjected(KINDS[k]);
                platform::faultClearAll();
                expectClean("fault at call " + std::to_string(skip + 1) + " of " + std::to_string(calls));
                if (injected == 0) continue;
                ++totalInjected;
                // A time-out that the library waits out again (freeing an
                // image slot, its own stream closes) is survived; every other
                // fault is reported.
                if (complete) {
                    ++survived;
                } else {
                    ++reported;
                }
            }
            totalReported += reported;
            totalSurvived += survived;
            std::printf("%-40s %-13s %6d %9d %9d\n", scenario.name, KIND_NAMES[k], calls, reported, survived);
        }
    }
    std::printf("fault sweep: %d faults injected, %d reported as failures, %d survived, nothing left behind\n",
                totalInjected, totalReported, totalSurvived);
    EXPECT_GT(totalInjected, 0);
}

} // namespace
