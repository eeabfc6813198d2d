// soak_test.cpp -- eight threads mixing opens, line calls, closes, identifications and memory streams for a bounded time.
//
// RAVLO_SOAK_SECONDS sets the time (default 2 s; the test command runs it for
// longer under ThreadSanitizer and AddressSanitizer).  Afterwards every image
// slot and memory-stream slot must be free and every module unloaded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/recording_fixture.h"
#include "ravlo32.h"
#include "support/host.h"
#include "support/process_heap.h"
#include "support/test_support.h"

namespace {

using ravlo::test::readFile;

using ravlo::test::RecordingTest;

constexpr int THREADS = 8;

// A sample and the answer identification gave for it before the threads ran.
struct Sample {
    std::string path;           // the file under tests/data
    std::vector<uint8_t> bytes; // its contents, for identification from memory
    const char *byPath;         // RavloIdentify(path, 1)
    const char *byMemory;       // RavloIdentify through the memory stream
};

const char *const SAMPLE_NAMES[] = {"tiff-little-endian.tif", "gif89a.gif", "jfif.jpg",      "cut-runs.cut",
                                    "pict-version2.pict",     "photocd-overview.pcd", "unrecognised.png",
                                    "targa-truecolour.tga",   "bmp-4bit.bmp"};

const char *identifyFromMemory(const std::vector<uint8_t> &bytes) {
    MemoryBlock block{0, 0, static_cast<int32_t>(bytes.size()), const_cast<uint8_t *>(bytes.data())};
    IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    return RavloIdentify(&record, 0);
}

bool sameAnswer(const char *a, const char *b) { return (a == nullptr) == (b == nullptr) && (!a || !std::strcmp(a, b)); }

// What the threads did, by kind of operation.
struct Tally {
    std::atomic<long> opens{0}, refusedOpens{0}, lineCalls{0}, identifications{0}, busyIdentifications{0};
    std::atomic<long> streams{0}, refusedStreams{0};
    std::atomic<long> faults{0}; // anything that contradicts the library's promises
};

class Soak : public RecordingTest {
protected:
    static double seconds() {
        const char *text = std::getenv("RAVLO_SOAK_SECONDS");
        double value = text ? std::atof(text) : 2.0;
        return value > 0 && value <= 60 ? value : 2.0;
    }

    // One image through the recording module: open, a few line calls, close.
    void imageRound(std::mt19937 &random, Tally &tally) {
        ImageDescriptor image = ravlo::test::describedFor("ZORTST32.DLL");
        const std::string path = existingPath();
        int32_t opened = (random() & 1) ? RavloOpen(&image, path.c_str(), 0) : RavloOpen(&image, "any", 1);
        if (opened == RESULT_NO_SLOT) {
            ++tally.refusedOpens;
            return;
        }
        if (opened != RESULT_OK || image.handle < 0 || image.handle > 3) {
            ++tally.faults;
            return;
        }
        ++tally.opens;
        for (int call = 0; call < 3; ++call, ++tally.lineCalls) {
            if (RavloRead(&image, call, 1) != 0 || RavloSeek(&image, call) != 0 ||
                RavloControl(&image, 20, call, 0, nullptr) != 0) {
                ++tally.faults;
            }
        }
        if (RavloClose(&image) != 0) ++tally.faults;
    }

    // A memory stream built in several writes, read back and trimmed.
    void streamRound(std::mt19937 &random, Tally &tally) {
        MemoryBlock block{0, 0, 0, nullptr};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        int32_t index = dm_open(&record, IO_CREAT | IO_RDWR, 438);
        if (index < 0) {
            ++tally.refusedStreams;
            return;
        }
        ++tally.streams;
        std::vector<uint8_t> chunk(1 + random() % 70000);
        int32_t total = 0;
        for (int write = 0, writes = 1 + static_cast<int>(random() % 6); write < writes; ++write) {
            std::memset(chunk.data(), static_cast<int>(write + 1), chunk.size());
            if (dm_write(index, chunk.data(), static_cast<int32_t>(chunk.size())) != static_cast<int32_t>(chunk.size())) {
                ++tally.faults;
            }
            total += static_cast<int32_t>(chunk.size());
        }
        if (dm_lseek(index, 0, 0) != 0) ++tally.faults;
        std::vector<uint8_t> back(static_cast<std::size_t>(total) + 10);
        if (dm_read(index, back.data(), total + 10) != total || back[0] != 1) ++tally.faults;
        if (dm_close(index) != 0 || block.size != total) ++tally.faults;
        ravlo::test::processHeapFree(block.data);
    }

    void identifyRound(std::mt19937 &random, const std::vector<Sample> &samples, Tally &tally) {
        const Sample &sample = samples[random() % samples.size()];
        bool fromPath = random() & 1;
        const char *answer = fromPath ? RavloIdentify(sample.path.c_str(), 1) : identifyFromMemory(sample.bytes);
        ++tally.identifications;
        const char *expected = fromPath ? sample.byPath : sample.byMemory;
        if (sameAnswer(answer, expected)) return;
        // Null is the answer when the resources a call needs are all in use by
        // other threads: a memory-stream slot to read from memory, an image
        // slot for the fallback.  Any other answer is a fault.
        bool busy = answer == nullptr && (!fromPath || sameAnswer(expected, "ZORFLT32.DLL"));
        if (busy) {
            ++tally.busyIdentifications;
        } else {
            ++tally.faults;
        }
    }
};

TEST_F(Soak, EightThreadsLeaveEverySlotFreeAndEveryModuleUnloaded) {
    // The flat-file module accepts what no probe recognises.
    ravlo::test::ScopedEnvironment report("RAVLO_TEST_FLATFILE", "0 3 640 480 8 0 0");
    recorder.keepCalls(false);

    std::vector<Sample> samples;
    for (const char *name : SAMPLE_NAMES) {
        Sample sample{ravlo::test::dataPath(name), readFile(ravlo::test::dataPath(name)), nullptr, nullptr};
        ASSERT_FALSE(sample.bytes.empty()) << name;
        sample.byPath = RavloIdentify(sample.path.c_str(), 1);
        sample.byMemory = identifyFromMemory(sample.bytes);
        ASSERT_NE(sample.byPath, nullptr) << name;
        samples.push_back(std::move(sample));
    }

    Tally tally;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds());
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            while (std::chrono::steady_clock::now() < deadline) {
                switch (random() % 3) {
                case 0: imageRound(random, tally); break;
                case 1: streamRound(random, tally); break;
                default: identifyRound(random, samples, tally); break;
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    std::printf("soak: %.1f s, %d threads: %ld opens (%ld refused, no slot), %ld line-call rounds, "
                "%ld identifications (%ld null while slots were busy), %ld memory streams (%ld refused), "
                "%ld faults\n",
                seconds(), THREADS, tally.opens.load(), tally.refusedOpens.load(), tally.lineCalls.load(),
                tally.identifications.load(), tally.busyIdentifications.load(), tally.streams.load(),
                tally.refusedStreams.load(), tally.faults.load());
    EXPECT_EQ(tally.faults.load(), 0);
    EXPECT_GT(tally.opens.load(), 0);
    EXPECT_GT(tally.identifications.load(), 0);
    EXPECT_GT(tally.streams.load(), 0);

    EXPECT_TRUE(allSlotsFree());
    EXPECT_FALSE(ravlo::test::moduleIsMapped("ZORFLT32.DLL"));
    // Every memory-stream slot is free again: four opens succeed, a fifth fails.
    MemoryBlock blocks[5] = {};
    IoProcs records[5] = {};
    int32_t indices[5];
    for (int i = 0; i < 5; ++i) {
        records[i].memoryBlock = &blocks[i];
        indices[i] = dm_open(&records[i], 0, 0);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(indices[i], i);
    EXPECT_EQ(indices[4], -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dm_close(indices[i]), 0);
}

} // namespace
