// memory_stream_test.cpp -- the memory stream against heap and lock failures, and the heap calls it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "platform/platform.h"
#include "ravlo32.h"
#include "streams/memory_stream.h"

namespace {

using ravlo::platform::Fault;
namespace platform = ravlo::platform;

// Compares the data pointers, not the bytes behind them. A block that was moved counts as changed,
// and holdsPattern must vouch for the contents separately.
bool sameFields(const MemoryBlock &a, const MemoryBlock &b) {
    return a.position == b.position && a.capacity == b.capacity && a.size == b.size && a.data == b.data;
}

// 131 is odd, so 256 successive indexes give 256 different bytes before the pattern repeats: index
// 0 gives 7, 1 gives 138, 2 gives 269 & 0xFF = 13. The 64-bit index keeps the product from
// overflowing.
unsigned char patternByte(int64_t i) { return static_cast<unsigned char>((i * 131 + 7) & 0xFF); }

// Records that outlive the test body, faults cleared on both sides, and every
// stream closed at the end, so that a failed check leaves no slot taken.
class MemoryStreamFaults : public testing::Test {
protected:
    void SetUp() override {
        platform::faultClearAll();
        // Slots are shared by the whole process. The tests expect index 0 from their first open,
        // so a stream left over from elsewhere has to stop the test here.
        ASSERT_EQ(ravlo::openMemoryStreamCount(), 0);
    }

    void TearDown() override {
        platform::faultClearAll();
        // Closing comes before freeing because a close may still trim, and so move, a record's
        // block. It comes after the faults are cleared so that it can succeed. Closing a free slot
        // returns -1, which is ignored here.
        for (int32_t index = 0; index < ravlo::MEMORY_SLOTS; ++index) dm_close(index);
        for (Owned &owned : records) {
            // Reads the pointer at the end rather than remembering the first one, since growth and
            // trimming replace block->data. Records over static arrays are skipped, as that memory
            // never came from the heap.
            if (owned.ownsData) platform::heapFree(owned.block->data);
        }
    }

    MemoryBlock &record(MemoryBlock initial = {}, bool ownsData = true) {
        // The stream goes on updating the caller's record after the open, so its address must not
        // change. The vector may move its Owned elements as it grows, but the MemoryBlock behind
        // the unique_ptr stays put.
        records.push_back(Owned{std::make_unique<MemoryBlock>(initial), ownsData});
        return *records.back().block;
    }

    // A caller's block of size bytes on the process heap, holding the pattern.
    MemoryBlock &heapRecord(int32_t size) {
        // The bytes must come from the platform heap, because a write that grows the stream hands
        // this same block to the heap for reallocation.
        auto *bytes = static_cast<unsigned char *>(platform::heapAlloc(static_cast<std::size_t>(size)));
        for (int32_t i = 0; i < size; ++i) bytes[i] = patternByte(i);
        return record(MemoryBlock{0, 0, size, bytes});
    }

    static int32_t open(MemoryBlock &block, int32_t flags) {
        // The IoProcs is gone when this returns, while the MemoryBlock it points to has to outlive
        // the stream.
        IoProcs procs{};
        procs.memoryBlock = &block;
        return dm_open(&procs, flags, 438);
    }

    // A length of 0 is true without touching data, which the growth test needs for its record with
    // null data.
    static bool holdsPattern(const MemoryBlock &block, int32_t length) {
        const auto *bytes = static_cast<const unsigned char *>(block.data);
        for (int32_t i = 0; i < length; ++i) {
            if (bytes[i] != patternByte(i)) return false;
        }
        return true;
    }

private:
    struct Owned {
        std::unique_ptr<MemoryBlock> block; // the record, at a fixed address
        bool ownsData;                      // data goes back to the process heap at the end
    };
    std::vector<Owned> records;
};

TEST_F(MemoryStreamFaults, FirstBlockThatCannotBeAllocatedLeavesNoStream) {
    static char stale[8];
    // Every field starts non-zero so that the checks can tell a reset field from an untouched one.
    // IO_CREAT drops the caller's old pointer without freeing it: after the failed open, data is
    // null and size and capacity are 0, but position is still 5.
    MemoryBlock &block = record(MemoryBlock{5, 77, 33, stale}, false);
    platform::faultArm(Fault::allocation, 0, 1);
    EXPECT_EQ(open(block, IO_CREAT), -1);
    EXPECT_EQ(platform::faultsInjected(Fault::allocation), 1);
    EXPECT_EQ(block.position, 5);
    EXPECT_EQ(block.size, 0);
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.capacity, 0) << "no bytes were allocated";
    EXPECT_EQ(ravlo::openMemoryStreamCount(), 0);
    EXPECT_EQ(open(block, IO_CREAT), 0) << "the slot stayed empty";
    EXPECT_EQ(dm_close(0), 0);
    // The second open put a heap block in the record, yet the record was registered as not owning
    // its data, so TearDown will not free it. Closing the stream leaves the block with the caller.
    platform::heapFree(block.data);
}

TEST_F(MemoryStreamFaults, GrowthThatFailsChangesNothing) {
    struct Case {
        const char *name;
        int32_t callerSize; // caller's heap block; -1: a new IO_CREAT stream holding 100 bytes; 0: null data
        int32_t count;      // bytes of the write that must grow the block
        Fault fault;        // the heap call that fails
    };
    // The heap call depends on what the record holds: an existing block is reallocated, null data
    // needs a first allocation. In the second case 3 bytes written at position 0 would fit inside
    // the 10-byte size, but the record's capacity is 0, so the write still goes to the heap.
    const Case cases[] = {
        {"a new stream past its first block", -1, MEMORY_GROWTH, Fault::reallocation},
        {"a caller's block", 10, 3, Fault::reallocation},
        {"a caller's record without data", 0, 1, Fault::allocation},
    };
    std::vector<unsigned char> bytes(static_cast<std::size_t>(MEMORY_GROWTH));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBlock &block = c.callerSize > 0 ? heapRecord(c.callerSize) : record();
        int32_t index = open(block, c.callerSize < 0 ? IO_CREAT : 0);
        ASSERT_GE(index, 0);
        int32_t held = c.callerSize;
        if (c.callerSize < 0) {
            for (int32_t i = 0; i < 100; ++i) bytes[i] = patternByte(i);
            // 100 bytes are in the first block before the large write, so MEMORY_GROWTH more bytes
            // cannot fit beside them and the growth has something to preserve.
            ASSERT_EQ(dm_write(index, bytes.data(), 100), 100);
            held = 100;
        }
        // A copy, because block is a reference to the live record that the stream updates.
        const MemoryBlock before = block;
        // Armed after the set-up so that the open and the first write get their memory, and the
        // single fault falls on the growth.
        platform::faultArm(c.fault, 0, 1);
        EXPECT_EQ(dm_write(index, bytes.data(), c.count), -1);
        EXPECT_EQ(platform::faultsInjected(c.fault), 1);
        EXPECT_TRUE(sameFields(block, before));
        EXPECT_TRUE(holdsPattern(block, held));
        // The retry repeats the same write from the same position, which works only if the failed
        // one moved neither the position nor the size.
        platform::faultClearAll();
        EXPECT_EQ(dm_write(index, bytes.data(), c.count), c.count) << "the stream still works";
        EXPECT_EQ(dm_close(index), 0);
    }
}

// Here -1 from dm_close still ends the stream: the slot is free and the caller keeps the untrimmed
// block with all 1000 bytes. Compare the failed lock wait, where -1 leaves the stream open.
TEST_F(MemoryStreamFaults, TrimThatFailsFreesTheSlotAndLeavesTheWholeBlock) {
    MemoryBlock &block = record();
    int32_t index = open(block, IO_CREAT);
    ASSERT_EQ(index, 0);
    std::vector<unsigned char> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternByte(static_cast<int64_t>(i));
    ASSERT_EQ(dm_write(index, bytes.data(), 1000), 1000);
    const MemoryBlock before = block;
    platform::faultArm(Fault::reallocation, 0, 1);
    EXPECT_EQ(dm_close(index), -1);
    EXPECT_EQ(platform::faultsInjected(Fault::reallocation), 1);
    EXPECT_EQ(ravlo::openMemoryStreamCount(), 0);
    EXPECT_TRUE(sameFields(block, before));
    EXPECT_TRUE(holdsPattern(block, 1000));
    // The one armed fault is used up, so this -1 comes from the empty slot and not from another
    // failed trim.
    EXPECT_EQ(dm_close(index), -1) << "the slot is already free";
}

// The lock is needed before the record is touched. Even with IO_CREAT, which otherwise resets the
// record, a failed wait leaves all four fields as they were.
TEST_F(MemoryStreamFaults, FailedLockWaitOpensNothingAndClosesNothing) {
    static char bytes[10];
    MemoryBlock &block = record(MemoryBlock{7, 3, 10, bytes}, false);
    for (int32_t flags : {0, IO_CREAT}) {
        const MemoryBlock before = block;
        platform::faultArm(Fault::mutexWait, 0, 1);
        EXPECT_EQ(open(block, flags), -1) << "flags " << flags;
        EXPECT_TRUE(sameFields(block, before)) << "flags " << flags;
        EXPECT_EQ(ravlo::openMemoryStreamCount(), 0);
    }
    int32_t index = open(block, 0);
    ASSERT_EQ(index, 0);
    platform::faultArm(Fault::mutexWait, 0, 1);
    EXPECT_EQ(dm_close(index), -1);
    EXPECT_EQ(ravlo::openMemoryStreamCount(), 1) << "the stream stays open";
    char out[10];
    // All 10 bytes can be read although the record came in with position 7: a successful open
    // starts at 0.
    EXPECT_EQ(dm_read(index, out, 10), 10);
    EXPECT_EQ(dm_close(index), 0);
}

// The library's own close (identification's streams, the fallback's) waits
// out a time-out, which dm_close gives up on, but not a wait that failed.
TEST_F(MemoryStreamFaults, LibrarysOwnCloseWaitsOutTimeOutsButNotAFailedWait) {
    static char bytes[10];
    MemoryBlock &block = record(MemoryBlock{0, 0, 10, bytes}, false);
    int32_t index = open(block, 0);
    ASSERT_EQ(index, 0);
    platform::faultArm(Fault::mutexTimeout, 0, 1);
    EXPECT_EQ(dm_close(index), -1);
    EXPECT_EQ(ravlo::openMemoryStreamCount(), 1);
    platform::faultClearAll();
    // Three waits time out in a row and the fourth gets the mutex. dm_close above gave up on the
    // first.
    platform::faultArm(Fault::mutexTimeout, 0, 3);
    EXPECT_EQ(ravlo::closeMemoryStreamWaiting(index), 0);
    EXPECT_EQ(platform::faultsInjected(Fault::mutexTimeout), 3);
    EXPECT_EQ(ravlo::openMemoryStreamCount(), 0);

    index = open(block, 0);
    ASSERT_EQ(index, 0);
    platform::faultClearAll();
    // Far more faults than one close should meet, yet a finite number: a loop that wrongly retried
    // failed waits would end and show in the call count instead of hanging the run.
    platform::faultArm(Fault::mutexWait, 0, 100000);
    EXPECT_EQ(ravlo::closeMemoryStreamWaiting(index), -1);
    EXPECT_EQ(platform::faultCalls(Fault::mutexWait), 1) << "the failed wait was retried";
    platform::faultClearAll();
    EXPECT_EQ(ravlo::openMemoryStreamCount(), 1) << "the stream stays open";
    EXPECT_EQ(dm_close(index), 0);
}

// A library whose memoryMutex could not be created at load opens no stream.
TEST_F(MemoryStreamFaults, WithoutItsMutexTheStreamNeitherOpensNorCloses) {
    MemoryBlock &block = record();
    int32_t index = open(block, IO_CREAT);
    ASSERT_EQ(index, 0);
    // The global pointer is put back before any check runs, since the later calls and TearDown
    // need the real mutex. The two results are kept in locals until then.
    platform::Mutex *saved = ravlo::memoryMutex;
    ravlo::memoryMutex = nullptr;
    MemoryBlock &other = record();
    int32_t refused = open(other, IO_CREAT);
    int32_t closed = dm_close(index);
    ravlo::memoryMutex = saved;
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(other.data, nullptr);
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(ravlo::openMemoryStreamCount(), 1);
    EXPECT_EQ(dm_close(index), 0);
}

// While another thread holds memoryMutex, open and close give up after the
// bound instead of waiting for ever or going ahead without the lock.
TEST_F(MemoryStreamFaults, OpenAndCloseGiveUpWhenTheMutexStaysTaken) {
    MemoryBlock &block = record();
    int32_t index = open(block, IO_CREAT);
    ASSERT_EQ(index, 0);

    std::mutex gate;
    std::condition_variable changed;
    bool held = false, done = false;
    // The holder takes memoryMutex, reports it through held, then sleeps until done is set. It
    // also does the release, because a mutex has to be released by the thread that owns it.
    std::thread holder([&] {
        bool got = platform::mutexWait(ravlo::memoryMutex, ravlo::LOCK_WAIT_MS) == platform::WaitResult::acquired;
        std::unique_lock<std::mutex> lock(gate);
        held = got;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
        if (got) platform::mutexRelease(ravlo::memoryMutex);
    });
    {
        std::unique_lock<std::mutex> lock(gate);
        changed.wait(lock, [&] { return held; });
    }

    MemoryBlock &other = record();
    auto start = std::chrono::steady_clock::now();
    // No ASSERT stands between here and the join: an early return would destroy a joinable
    // std::thread, which terminates the program.
    int32_t refused = open(other, IO_CREAT);
    int32_t closed = dm_close(index);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    {
        // Set under gate, so the change cannot slip between the holder's test of done and its
        // going to sleep.
        std::lock_guard<std::mutex> lock(gate);
        done = true;
    }
    changed.notify_all();
    holder.join();

    EXPECT_EQ(refused, -1);
    EXPECT_EQ(other.data, nullptr);
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(ravlo::openMemoryStreamCount(), 1);
    // Two bounded waits; the lower limit leaves room for a coarse clock.
    EXPECT_GE(waited.count(), 2 * static_cast<long long>(ravlo::LOCK_WAIT_MS) - 100);
    EXPECT_LT(waited.count(), 4 * static_cast<long long>(ravlo::LOCK_WAIT_MS));
    EXPECT_EQ(dm_close(index), 0);
}

// The heap calls behind a long stream: one first block, at most one
// reallocation per write and one only when capacity grows, one trim.
TEST_F(MemoryStreamFaults, LongStreamGrowsInStepsWithOneReallocationAtMostPerWrite) {
    constexpr int32_t LENGTH = 10 * 1024 * 1024;
    constexpr int32_t PIECE = 4096;
    std::vector<unsigned char> piece(PIECE);
    for (int32_t i = 0; i < PIECE; ++i) piece[i] = patternByte(i);

    MemoryBlock &block = record();
    int32_t index = open(block, IO_CREAT);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(platform::faultCalls(Fault::allocation), 1);
    int32_t reallocations = 0, tooMany = 0;
    // 10 MiB in pieces of 4096 bytes is 2560 writes, with nothing left over, so the size ends
    // exactly at LENGTH.
    for (int32_t done = 0; done < LENGTH; done += PIECE) {
        int32_t capacity = block.capacity;
        int32_t calls = platform::faultCalls(Fault::reallocation);
        ASSERT_EQ(dm_write(index, piece.data(), PIECE), PIECE);
        int32_t made = platform::faultCalls(Fault::reallocation) - calls;
        reallocations += made;
        // Counts the writes whose reallocations do not match the capacity change: two calls for
        // one growth, or one call with no growth, each add 1. Summing keeps a failure from
        // printing thousands of lines.
        tooMany += made != (block.capacity != capacity ? 1 : 0);
    }
    // Rounded up: a length of two and a half steps would need 3 blocks. The open allocated the
    // first, so blocks - 1 reallocations remain.
    const int32_t blocks = (LENGTH + MEMORY_GROWTH - 1) / MEMORY_GROWTH;
    EXPECT_EQ(tooMany, 0);
    EXPECT_EQ(reallocations, blocks - 1);
    EXPECT_EQ(block.capacity, blocks * MEMORY_GROWTH);
    EXPECT_EQ(block.size, LENGTH);
    EXPECT_EQ(platform::faultCalls(Fault::allocation), 1);

    ASSERT_EQ(dm_close(index), 0);
    EXPECT_EQ(platform::faultCalls(Fault::reallocation), reallocations + 1) << "one trim";
    const auto *bytes = static_cast<const unsigned char *>(block.data);
    int32_t wrong = 0;
    // Each piece starts the pattern afresh, hence i % PIECE. 997 shares no factor with 4096, so
    // the samples fall on every offset within a piece without checking all 10 MiB.
    for (int32_t i = 0; i < LENGTH; i += 997) wrong += bytes[i] != patternByte(i % PIECE);
    EXPECT_EQ(wrong, 0);
    RecordProperty("reallocations", reallocations + 1);
}

// A block that is only read is never handed to the heap, whatever the calls.
TEST_F(MemoryStreamFaults, ReadOnlyUseMakesNoHeapCall) {
    // Static memory, which the heap must never be given. The stream may still use it because
    // reading, seeking and closing leave the block alone.
    static char bytes[64];
    MemoryBlock &block = record(MemoryBlock{0, 0, 64, bytes}, false);
    int32_t index = open(block, IO_RDWR | IO_BINARY);
    ASSERT_EQ(index, 0);
    char out[100];
    EXPECT_EQ(dm_read(index, out, 100), 64);
    // Seeking past the 64 bytes is allowed; the read there then finds nothing and returns 0, not
    // an error.
    EXPECT_EQ(dm_lseek(index, 1000, 0), 1000);
    EXPECT_EQ(dm_read(index, out, 100), 0);
    // Back to 0 before the empty write, so that it ends at 0 + 0 = 0, within the record's capacity
    // of 0.
    EXPECT_EQ(dm_lseek(index, 0, 0), 0);
    EXPECT_EQ(dm_write(index, out, 0), 0) << "an empty write at 0 needs no room";
    // No write took place, so there is nothing to trim and the close leaves the caller's pointer
    // alone.
    EXPECT_EQ(dm_close(index), 0);
    EXPECT_EQ(platform::faultCalls(Fault::allocation), 0);
    EXPECT_EQ(platform::faultCalls(Fault::reallocation), 0);
    EXPECT_EQ(block.data, static_cast<void *>(bytes));
}

} // namespace
