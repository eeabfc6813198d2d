// memory_stream_api_test.cpp -- the memory stream (dm_open, dm_read, dm_write, dm_close, dm_lseek) through the shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ravlo32.h"
#include "support/process_heap.h"

namespace {

using ravlo::test::processHeapAlloc;
using ravlo::test::processHeapBlockSize;
using ravlo::test::processHeapFree;

constexpr int32_t SLOTS = 4;
constexpr int32_t PERMISSION = 438;
constexpr int32_t OPEN_STREAM = -2; // in a table of cases: the index of the stream under test

bool sameFields(const MemoryBlock &a, const MemoryBlock &b) {
    return a.position == b.position && a.capacity == b.capacity && a.size == b.size && a.data == b.data;
}

// Byte i of a test pattern; seed tells patterns apart.
unsigned char patternByte(int64_t i, unsigned seed) { return static_cast<unsigned char>((i * 131 + seed * 17 + 7) & 0xFF); }

// Opens streams on records it owns and closes whatever a test left open, so
// that every test starts with all four slots empty even after a failed check.
class MemoryStreamApi : public testing::Test {
protected:
    // A record that lives until TearDown.  ownsData: release data to the
    // process heap at the end (false for bytes that are not on the heap).
    MemoryBlock &record(MemoryBlock initial = {}, bool ownsData = true) {
        records.push_back(Owned{std::make_unique<MemoryBlock>(initial), ownsData});
        return *records.back().block;
    }

    // A caller's block of size bytes on the process heap, holding pattern 1.
    MemoryBlock &heapRecord(int32_t size) {
        auto *bytes = static_cast<unsigned char *>(size > 0 ? processHeapAlloc(static_cast<std::size_t>(size)) : nullptr);
        for (int32_t i = 0; i < size; ++i) bytes[i] = patternByte(i, 1);
        return record(MemoryBlock{0, 0, size, bytes});
    }

    int32_t open(MemoryBlock &block, int32_t flags) {
        IoProcs procs{};
        procs.memoryBlock = &block;
        int32_t index = dm_open(&procs, flags, PERMISSION);
        if (index >= 0) opened.push_back(index);
        return index;
    }

    int32_t close(int32_t index) {
        auto found = std::find(opened.begin(), opened.end(), index);
        if (found != opened.end()) opened.erase(found);
        return dm_close(index);
    }

    void TearDown() override {
        for (int32_t index : opened) dm_close(index);
        for (Owned &owned : records) {
            if (owned.ownsData) processHeapFree(owned.block->data);
        }
    }

private:
    struct Owned {
        std::unique_ptr<MemoryBlock> block; // the record itself, at a fixed address
        bool ownsData;                      // data is released to the process heap at the end
    };
    std::vector<Owned> records;
    std::vector<int32_t> opened;
};

TEST_F(MemoryStreamApi, FourStreamsAtMostAndTheFreedSlotIsNext) {
    for (int32_t expected = 0; expected < SLOTS; ++expected) EXPECT_EQ(open(record(), IO_CREAT), expected);

    static char bytes[9] = "eightish";
    for (int32_t flags : {0, IO_CREAT}) {
        MemoryBlock &fifth = record(MemoryBlock{7, 8, 9, bytes}, false);
        const MemoryBlock before = fifth;
        EXPECT_EQ(open(fifth, flags), -1) << "flags " << flags;
        EXPECT_TRUE(sameFields(fifth, before)) << "flags " << flags;
    }

    EXPECT_EQ(close(2), 0);
    EXPECT_EQ(close(2), -1) << "a second close of one index";
    EXPECT_EQ(open(record(), IO_CREAT), 2);
}

// A caller's block that is only read may lie anywhere: here in static storage,
// where any reallocation would fail or be caught by the heap checks.
TEST_F(MemoryStreamApi, CallersBlockIsReadAndPositionedWhereItLies) {
    static char bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::vector<char> original(bytes, bytes + 10);
    // position and capacity left from earlier use.
    MemoryBlock &block = record(MemoryBlock{7, 123, 10, bytes}, false);
    int32_t index = open(block, IO_BINARY);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(block.position, 0);
    EXPECT_EQ(block.capacity, 0);

    char out[100] = {};
    EXPECT_EQ(dm_read(index, out, 100), 10);
    EXPECT_EQ(std::memcmp(out, bytes, 10), 0);
    EXPECT_EQ(dm_read(index, out, 100), 0);

    EXPECT_EQ(dm_lseek(index, 0, 2), 10);
    EXPECT_EQ(dm_lseek(index, -3, 1), 7);
    EXPECT_EQ(dm_lseek(index, 5, 7), 7) << "an unknown origin leaves the position";
    EXPECT_EQ(dm_read(index, out, 100), 3);
    EXPECT_EQ(std::memcmp(out, "789", 3), 0);

    EXPECT_EQ(dm_lseek(index, 50, 2), 60);
    EXPECT_EQ(dm_read(index, out, 100), 0);
    EXPECT_EQ(block.position, 60);

    EXPECT_EQ(close(index), 0);
    EXPECT_EQ(block.position, 60);
    EXPECT_EQ(block.capacity, 0);
    EXPECT_EQ(block.size, 10);
    EXPECT_EQ(block.data, static_cast<void *>(bytes));
    EXPECT_EQ(std::vector<char>(bytes, bytes + 10), original);
}

struct GrowthCase {
    const char *name;
    int32_t flags;      // open flags
    int32_t callerSize; // bytes of the caller's heap block (no IO_CREAT); -1: a null data
    int32_t seekTo;     // position of the write
    int32_t count;      // bytes written at once
    int32_t capacity;   // expected after the write
    int32_t size;       // expected after the write
};

// One write into a fresh stream; the fields it leaves and the bytes the stream
// holds before and after the close.
TEST_F(MemoryStreamApi, OneWriteGrowsInWholeStepsAndCloseKeepsTheBytes) {
    const GrowthCase cases[] = {
        {"one write into a new block", IO_CREAT, 0, 0, 600000, 786420, 600000},
        {"a write that fills the first block", IO_CREAT | IO_WRONLY, 0, 0, 262140, 262140, 262140},
        {"one byte past the first block", IO_CREAT | IO_RDWR | IO_BINARY, 0, 0, 262141, 524280, 262141},
        {"after a seek far past the end", IO_CREAT, 0, 1000000, 1, 1048560, 1000001},
        {"a caller's empty record", 0, -1, 0, 1, 262140, 1},
        {"into a caller's small block", 0, 10, 0, 3, 262140, 10},
        {"a caller's block past size + 50", IO_WRONLY, 20, 70, 10, 262140, 80},
        {"a caller's block past one step", 0, 10, 262140, 1, 524280, 262141},
        {"a caller's block larger than the write's step", IO_RDWR, 600000, 0, 1, 786420, 600000},
    };
    for (const GrowthCase &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBlock &block = c.callerSize < 0 ? record() : heapRecord(c.callerSize);
        int32_t index = open(block, c.flags);
        ASSERT_GE(index, 0);
        std::vector<unsigned char> written(static_cast<std::size_t>(c.count));
        for (int32_t i = 0; i < c.count; ++i) written[i] = patternByte(i, 2);
        ASSERT_EQ(dm_lseek(index, c.seekTo, 0), c.seekTo);
        ASSERT_EQ(dm_write(index, written.data(), c.count), c.count);
        EXPECT_EQ(block.capacity, c.capacity);
        EXPECT_EQ(block.size, c.size);
        EXPECT_EQ(block.position, c.seekTo + c.count);

        auto holdsItsBytes = [&] {
            const auto *bytes = static_cast<const unsigned char *>(block.data);
            int64_t wrong = 0;
            for (int32_t i = 0; i < std::min(c.callerSize, c.seekTo); ++i) wrong += bytes[i] != patternByte(i, 1);
            for (int32_t i = c.seekTo + c.count; i < c.callerSize; ++i) wrong += bytes[i] != patternByte(i, 1);
            wrong += std::memcmp(bytes + c.seekTo, written.data(), written.size()) != 0;
            return wrong == 0;
        };
        EXPECT_TRUE(holdsItsBytes()) << "before the close";

        ASSERT_EQ(close(index), 0);
        EXPECT_TRUE(holdsItsBytes()) << "after the close";
        EXPECT_EQ(block.capacity, c.capacity);
        EXPECT_EQ(block.size, c.size);
        EXPECT_EQ(block.position, c.seekTo + c.count);
        std::size_t held = processHeapBlockSize(block.data);
        EXPECT_GE(held, static_cast<std::size_t>(c.size));
        if (c.size < c.capacity) {
            EXPECT_LT(held, static_cast<std::size_t>(c.capacity)) << "the block was not trimmed";
        }
    }
}

TEST_F(MemoryStreamApi, SeveralWritesIntoANewStreamAreTrimmedToTheirLength) {
    MemoryBlock &block = record();
    int32_t index = open(block, IO_CREAT);
    ASSERT_EQ(index, 0);
    std::vector<unsigned char> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternByte(static_cast<int64_t>(i), 3);
    int32_t done = 0;
    for (int32_t piece : {1, 99, 400, 0, 500}) {
        ASSERT_EQ(dm_write(index, bytes.data() + done, piece), piece);
        done += piece;
    }
    ASSERT_EQ(close(index), 0);
    EXPECT_EQ(block.size, 1000);
    EXPECT_EQ(block.capacity, MEMORY_GROWTH);
    EXPECT_EQ(block.position, 1000);
    std::size_t held = processHeapBlockSize(block.data);
    EXPECT_GE(held, 1000u);
    EXPECT_LT(held, static_cast<std::size_t>(MEMORY_GROWTH));
    EXPECT_EQ(std::memcmp(block.data, bytes.data(), bytes.size()), 0);
}

// A write past size leaves zeros in between, never what the heap held there
// before: a stream's bytes often go on to a file or across a network.
TEST_F(MemoryStreamApi, WritePastSizeLeavesZerosBetween) {
    // A caller's block whose bytes past its size are not the stream's.
    auto *bytes = static_cast<unsigned char *>(processHeapAlloc(1000));
    std::memset(bytes, 0xEE, 1000);
    MemoryBlock &block = record(MemoryBlock{0, 0, 10, bytes});
    int32_t index = open(block, IO_BINARY);
    ASSERT_GE(index, 0);
    ASSERT_EQ(dm_lseek(index, 50, 0), 50);
    const unsigned char tail[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(dm_write(index, tail, 5), 5);
    ASSERT_EQ(dm_lseek(index, 100, 0), 100);
    ASSERT_EQ(dm_write(index, tail, 5), 5) << "a second gap, within the grown block";
    ASSERT_EQ(close(index), 0);
    ASSERT_EQ(block.size, 105);
    const auto *data = static_cast<const unsigned char *>(block.data);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(data[i], 0xEE) << "the caller's own bytes stay, at " << i;
    for (int i : {10, 30, 49, 55, 99}) EXPECT_EQ(data[i], 0) << "gap byte " << i;
    EXPECT_EQ(std::memcmp(data + 50, tail, 5), 0);
    EXPECT_EQ(std::memcmp(data + 100, tail, 5), 0);
}

TEST_F(MemoryStreamApi, NewStreamClosedUnwrittenLeavesAnEmptyBlockToRelease) {
    MemoryBlock &block = record();
    int32_t index = open(block, IO_CREAT);
    ASSERT_EQ(index, 0);
    char out[4];
    EXPECT_EQ(dm_read(index, out, 4), 0);
    ASSERT_EQ(close(index), 0);
    EXPECT_EQ(block.size, 0);
    EXPECT_EQ(block.capacity, MEMORY_GROWTH);
    EXPECT_NE(block.data, nullptr) << "the trimmed block is still the caller's to release";
    EXPECT_LT(processHeapBlockSize(block.data), static_cast<std::size_t>(MEMORY_GROWTH));
}

TEST_F(MemoryStreamApi, CreateGivesAFreshBlockAndLeavesTheEarlierOne) {
    auto *earlier = static_cast<unsigned char *>(processHeapAlloc(16));
    for (int i = 0; i < 16; ++i) earlier[i] = patternByte(i, 4);
    MemoryBlock &block = record(MemoryBlock{3, 5, 16, earlier});
    int32_t index = open(block, IO_CREAT);
    ASSERT_EQ(index, 0);
    EXPECT_NE(block.data, static_cast<void *>(earlier));
    EXPECT_EQ(block.position, 0);
    EXPECT_EQ(block.size, 0);
    EXPECT_EQ(block.capacity, MEMORY_GROWTH);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(earlier[i], patternByte(i, 4)) << "byte " << i;
    processHeapFree(earlier); // still the caller's: neither freed nor taken over
    EXPECT_EQ(close(index), 0);
}

TEST_F(MemoryStreamApi, TwoIndicesOnOneRecordShareItsPosition) {
    MemoryBlock &block = record();
    int32_t first = open(block, IO_CREAT);
    int32_t second = open(block, 0);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    // The second open took the record as a caller's block.
    EXPECT_EQ(block.capacity, 0);
    EXPECT_EQ(block.position, 0);

    ASSERT_EQ(dm_write(first, "hello", 5), 5);
    EXPECT_EQ(dm_lseek(second, 0, 1), 5);
    ASSERT_EQ(dm_write(second, " world", 6), 6);
    EXPECT_EQ(dm_lseek(first, 0, 1), 11);
    EXPECT_EQ(dm_lseek(first, 0, 0), 0);
    char out[16] = {};
    EXPECT_EQ(dm_read(second, out, sizeof out), 11);
    EXPECT_STREQ(out, "hello world");

    EXPECT_EQ(close(first), 0);
    EXPECT_EQ(close(second), 0);
    EXPECT_EQ(block.size, 11);
    EXPECT_EQ(std::memcmp(block.data, "hello world", 11), 0);
}

TEST_F(MemoryStreamApi, ClosingOneOfTwoIndicesLeavesTheBlockWholeForTheOther) {
    // The first close must not trim a block that the other index still fills
    // up to its capacity; the record's last close trims it.
    MemoryBlock &block = record();
    int32_t first = open(block, IO_CREAT);
    void *firstBlock = block.data; // the second open's fresh block replaces it, unfreed
    int32_t second = open(block, IO_CREAT);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    processHeapFree(firstBlock);
    EXPECT_EQ(close(first), 0);
    EXPECT_EQ(block.capacity, MEMORY_GROWTH);
    EXPECT_GE(processHeapBlockSize(block.data), static_cast<std::size_t>(MEMORY_GROWTH));
    std::vector<unsigned char> bytes(MEMORY_GROWTH, 0x3C);
    ASSERT_EQ(dm_write(second, bytes.data(), MEMORY_GROWTH), MEMORY_GROWTH);
    EXPECT_EQ(close(second), 0);
    EXPECT_EQ(block.size, MEMORY_GROWTH);
    EXPECT_EQ(static_cast<unsigned char *>(block.data)[MEMORY_GROWTH - 1], 0x3C);
}

TEST_F(MemoryStreamApi, OpenRefusesARecordItCannotUseAndTakesNoSlot) {
    static char bytes[4] = {1, 2, 3, 4};
    struct Case {
        const char *name;
        bool nullRecord;    // pass no record at all
        bool nullBlock;     // a record whose memoryBlock is null
        MemoryBlock fields; // the block otherwise
        int32_t flags;
    };
    const Case cases[] = {
        {"null record", true, false, {}, IO_CREAT},
        {"null memoryBlock", false, true, {}, IO_CREAT},
        {"negative size", false, false, {1, 2, -1, bytes}, 0},
        {"null data with size", false, false, {1, 2, 4, nullptr}, IO_BINARY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBlock &block = record(c.fields, false);
        IoProcs procs{};
        procs.memoryBlock = c.nullBlock ? nullptr : &block;
        const IoProcs procsBefore = procs;
        EXPECT_EQ(dm_open(c.nullRecord ? nullptr : &procs, c.flags, PERMISSION), -1);
        EXPECT_TRUE(sameFields(block, c.fields));
        EXPECT_EQ(std::memcmp(&procs, &procsBefore, sizeof procs), 0);
    }
    EXPECT_EQ(open(record(), IO_CREAT), 0) << "a refused open kept a slot";
}

// Requests that name no stream, or that a stream cannot honour: -1 (or, for an
// unknown origin, the unchanged position), and neither the record, nor the
// block, nor the caller's buffer changes.
TEST_F(MemoryStreamApi, BadRequestsChangeNothing) {
    MemoryBlock &block = record();
    int32_t index = open(block, IO_CREAT);
    ASSERT_EQ(index, 0);
    unsigned char content[100];
    for (int i = 0; i < 100; ++i) content[i] = patternByte(i, 5);
    ASSERT_EQ(dm_write(index, content, 100), 100);
    int32_t closed = open(record(), IO_CREAT);
    ASSERT_EQ(close(closed), 0);

    unsigned char buffer[256];
    enum class Call { read, write, seek, close };
    struct Case {
        const char *name;
        Call call;
        int32_t index;    // stream index, or OPEN_STREAM
        int32_t position; // set into the record before the call
        int32_t count;    // count, or offset for a seek
        int32_t origin;   // origin for a seek
        bool nullBuffer;  // pass no buffer
        int32_t result;   // expected result
    };
    const Case cases[] = {
        {"read index -1", Call::read, -1, 0, 10, 0, false, -1},
        {"read index 4", Call::read, 4, 0, 10, 0, false, -1},
        {"read index INT32_MIN", Call::read, INT32_MIN, 0, 10, 0, false, -1},
        {"read closed index", Call::read, closed, 0, 10, 0, false, -1},
        {"write index -1", Call::write, -1, 0, 10, 0, false, -1},
        {"write index 4", Call::write, 4, 0, 10, 0, false, -1},
        {"write closed index", Call::write, closed, 0, 10, 0, false, -1},
        {"seek index -1", Call::seek, -1, 0, 10, 0, false, -1},
        {"seek index 4", Call::seek, 4, 0, 10, 0, false, -1},
        {"seek closed index", Call::seek, closed, 0, 10, 0, false, -1},
        {"close index -1", Call::close, -1, 0, 0, 0, false, -1},
        {"close index 4", Call::close, 4, 0, 0, 0, false, -1},
        {"close closed index", Call::close, closed, 0, 0, 0, false, -1},
        {"read negative count", Call::read, OPEN_STREAM, 0, -1, 0, false, -1},
        {"read INT32_MIN count", Call::read, OPEN_STREAM, 0, INT32_MIN, 0, false, -1},
        {"write negative count", Call::write, OPEN_STREAM, 0, -1, 0, false, -1},
        {"read negative position", Call::read, OPEN_STREAM, -5, 10, 0, false, -1},
        {"write negative position", Call::write, OPEN_STREAM, -5, 10, 0, false, -1},
        {"write at INT32_MIN", Call::write, OPEN_STREAM, INT32_MIN, 10, 0, false, -1},
        {"read without buffer", Call::read, OPEN_STREAM, 0, 10, 0, true, -1},
        {"write without buffer", Call::write, OPEN_STREAM, 0, 10, 0, true, -1},
        {"write ending past 2^31-1", Call::write, OPEN_STREAM, INT32_MAX - 10, 100, 0, false, -1},
        {"write of one byte at 2^31-1", Call::write, OPEN_STREAM, INT32_MAX, 1, 0, false, -1},
        {"write whose growth passes 2^31-1", Call::write, OPEN_STREAM, 2147450880, 1, 0, false, -1},
        {"seek past 2^31-1 from the position", Call::seek, OPEN_STREAM, INT32_MAX - 1, 10, 1, false, -1},
        {"seek below -2^31 from the position", Call::seek, OPEN_STREAM, INT32_MIN + 1, -10, 1, false, -1},
        {"seek past 2^31-1 from the end", Call::seek, OPEN_STREAM, 0, INT32_MAX, 2, false, -1},
        {"seek with origin 3", Call::seek, OPEN_STREAM, 42, 5, 3, false, 42},
        {"seek with origin -1", Call::seek, OPEN_STREAM, 42, 5, -1, false, 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        block.position = c.position;
        const MemoryBlock before = block;
        std::memset(buffer, 0xEE, sizeof buffer);
        int32_t at = c.index == OPEN_STREAM ? index : c.index;
        void *where = c.nullBuffer ? nullptr : buffer;
        int32_t result = 0;
        switch (c.call) {
        case Call::read: result = dm_read(at, where, c.count); break;
        case Call::write: result = dm_write(at, where, c.count); break;
        case Call::seek: result = dm_lseek(at, c.count, c.origin); break;
        case Call::close: result = dm_close(at); break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(sameFields(block, before));
        EXPECT_EQ(std::memcmp(block.data, content, 100), 0);
        EXPECT_TRUE(std::all_of(buffer, buffer + sizeof buffer, [](unsigned char b) { return b == 0xEE; }));
    }
    block.position = 0;
    EXPECT_EQ(dm_read(index, buffer, 100), 100) << "the stream still works";
}

// position + count passes 2^31 - 1, but a read stops at size all the same.
TEST_F(MemoryStreamApi, ReadOfAnyCountStopsAtSize) {
    static char bytes[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    MemoryBlock &block = record(MemoryBlock{0, 0, 10, bytes}, false);
    int32_t index = open(block, 0);
    ASSERT_EQ(index, 0);
    char out[16];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(dm_lseek(index, 5, 0), 5);
    EXPECT_EQ(dm_read(index, out, INT32_MAX), 5);
    EXPECT_EQ(std::memcmp(out, "fghij#", 6), 0);
    EXPECT_EQ(block.position, 10);
}

// Each thread builds, reads back and closes its own streams; with more
// threads than slots, opens also meet a full table and try again.
TEST_F(MemoryStreamApi, StreamsUsedFromSeveralThreadsAtOnce) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 12;
    constexpr int32_t LENGTH = 300000; // past the first block: every stream grows once
    std::atomic<int> wrong{0}, built{0};
    auto work = [&](unsigned seed) {
        std::vector<unsigned char> in(LENGTH), out(LENGTH);
        for (int32_t i = 0; i < LENGTH; ++i) in[i] = patternByte(i, seed);
        for (int round = 0; round < ROUNDS; ++round) {
            MemoryBlock block{};
            IoProcs procs{};
            procs.memoryBlock = &block;
            int32_t index;
            auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while ((index = dm_open(&procs, IO_CREAT, PERMISSION)) < 0) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    ++wrong;
                    return;
                }
                std::this_thread::yield();
            }
            int32_t done = 0;
            for (int32_t piece = 1 + static_cast<int32_t>(seed); done < LENGTH; piece = piece * 3 + 1) {
                int32_t n = std::min(piece, LENGTH - done);
                if (dm_write(index, in.data() + done, n) != n) ++wrong;
                done += n;
            }
            if (dm_lseek(index, 0, 0) != 0) ++wrong;
            if (dm_read(index, out.data(), LENGTH) != LENGTH || out != in) ++wrong;
            if (dm_close(index) != 0 || block.size != LENGTH || std::memcmp(block.data, in.data(), LENGTH) != 0) ++wrong;
            processHeapFree(block.data);
            ++built;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < THREADS; ++t) threads.emplace_back(work, t + 10);
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(built.load(), THREADS * ROUNDS);
    for (int32_t expected = 0; expected < SLOTS; ++expected) EXPECT_EQ(open(record(), IO_CREAT), expected);
}

TEST_F(MemoryStreamApi, OfTwoClosesOfOneIndexExactlyOneFreesTheSlot) {
    constexpr int ROUNDS = 200;
    int mismatches = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        MemoryBlock block{};
        IoProcs procs{};
        procs.memoryBlock = &block;
        int32_t index = dm_open(&procs, IO_CREAT, PERMISSION);
        ASSERT_EQ(index, 0);
        std::atomic<bool> go{false};
        int32_t results[2] = {};
        auto closer = [&](int which) {
            while (!go.load()) std::this_thread::yield();
            results[which] = dm_close(index);
        };
        std::thread a(closer, 0), b(closer, 1);
        go.store(true);
        a.join();
        b.join();
        mismatches += std::min(results[0], results[1]) != -1 || std::max(results[0], results[1]) != 0;
        processHeapFree(block.data);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(open(record(), IO_CREAT), 0);
}

} // namespace

namespace {

// A stream that copies its own bytes: a read into, or a write from, the
// stream's block itself, overlapping the bytes copied, and a write whose
// source lies in a block the write has to grow (and so move).
TEST_F(MemoryStreamApi, CopiesWithinItsOwnBlockKeepTheSourceBytes) {
    const struct {
        const char *what;
        bool read;           // dm_read into the block, else dm_write from it
        bool owned;          // the stream has grown the block already (capacity set)
        int32_t size;        // bytes of pattern 1 in a caller's heap block
        int32_t position;    // where the stream stands for the copy
        int32_t sourceAt;    // the copy's source (write) or destination (read), as an offset into data
        int32_t count;       // bytes copied
    } cases[] = {
        {"write forward over its own source", false, true, 1000, 10, 0, 500},
        {"write backward over its own source", false, true, 1000, 0, 10, 500},
        {"read forward over its own source", true, false, 1000, 0, 5, 300},
        {"read backward over its own source", true, false, 1000, 5, 0, 300},
        {"write that grows a caller's block", false, false, 1000, 10, 0, 500},
        {"write that grows a stream's own block", false, true, MEMORY_GROWTH, MEMORY_GROWTH, 0, MEMORY_GROWTH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBlock &block = heapRecord(c.size);
        const int32_t index = open(block, 0);
        ASSERT_GE(index, 0);
        if (c.owned) {
            // The stream's first write grows a caller's block into one of its own.
            ASSERT_EQ(dm_lseek(index, c.size - 1, 0), c.size - 1);
            const unsigned char last = patternByte(c.size - 1, 1);
            ASSERT_EQ(dm_write(index, &last, 1), 1);
            ASSERT_GE(block.capacity, c.size);
        }
        ASSERT_EQ(dm_lseek(index, c.position, 0), c.position);
        auto *at = static_cast<unsigned char *>(block.data) + c.sourceAt;
        const int32_t moved = c.read ? dm_read(index, at, c.count) : dm_write(index, at, c.count);
        ASSERT_EQ(moved, c.count);
        // Byte by byte, what the copy must have left where it wrote.
        const int32_t from = c.read ? c.position : c.sourceAt;
        const int32_t to = c.read ? c.sourceAt : c.position;
        const auto *bytes = static_cast<const unsigned char *>(block.data);
        int32_t wrong = 0;
        for (int32_t i = 0; i < c.count; ++i) wrong += bytes[to + i] != patternByte(from + i, 1);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(close(index), 0);
    }
}

} // namespace
