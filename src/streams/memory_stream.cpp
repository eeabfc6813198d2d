// memory_stream.cpp -- the memory stream: dm_open, dm_read, dm_write, dm_close, dm_lseek over a caller's MemoryBlock.
#include "streams/memory_stream.h"

#include <atomic>
#include <cstring>

#include "frame/frame.h"
#include "frame/slots.h"
#include "platform/platform.h"
#include "ravlo32.h"

namespace ravlo {

namespace {

// Each slot holds the caller's record of an open stream, or null when empty.
// Stores happen under memoryMutex; dm_read, dm_write and dm_lseek load without
// it, hence atomics.
std::atomic<MemoryBlock *> memoryTable[MEMORY_SLOTS];

// The record of the open stream that index names, or null for an index
// outside 0 to 3 or an empty slot.  Takes no lock.
MemoryBlock *streamAt(int32_t index) noexcept {
    if (index < 0 || index >= MEMORY_SLOTS) return nullptr;
    return memoryTable[index].load(std::memory_order_acquire);
}

// True when the record's fields describe bytes that a read or write may touch.
// The caller owns the record and may have changed it since the last call, so
// every read and write asks again: nothing negative (a seek may have left a
// negative position, which no read or write honours), size within capacity
// once the stream owns the block, and data set whenever any byte is counted.
bool isUsable(const MemoryBlock &block) noexcept {
    if (block.position < 0 || block.size < 0 || block.capacity < 0) return false;
    if (block.capacity != 0 && block.size > block.capacity) return false;
    if (block.data == nullptr && (block.size != 0 || block.capacity != 0)) return false;
    return true;
}

// The capacity that a growing write needs: capacity plus the fewest whole
// MEMORY_GROWTH steps (at least one) that reach need.  need covers the write's
// end and the bytes that size counts, so that a caller's block larger than the
// write keeps all its bytes.  -1 when the result would not fit in 31 bits.
int64_t grownCapacity(int64_t capacity, int64_t need) noexcept {
    int64_t steps = (need - capacity + MEMORY_GROWTH - 1) / MEMORY_GROWTH;
    if (steps < 1) steps = 1;
    int64_t grown = capacity + steps * MEMORY_GROWTH;
    return grown > MEMORY_LIMIT ? -1 : grown;
}

} // namespace

int32_t openMemoryStreamCount() noexcept {
    int32_t count = 0;
    for (const auto &slot : memoryTable) count += slot.load(std::memory_order_acquire) != nullptr;
    return count;
}

} // namespace ravlo

// Opens a memory stream on record->memoryBlock and returns its index, 0 to 3.
// With IO_CREAT the record gets a fresh, uncleared block of MEMORY_GROWTH bytes
// from the process heap (the earlier data is neither freed nor copied), size 0
// and capacity MEMORY_GROWTH; without it size and data stay as the caller set
// them and capacity becomes 0.  position becomes 0 either way.  The other flags
// and permission are not looked at.
// Returns -1 and changes nothing for a null record or memoryBlock, a caller's
// block (no IO_CREAT) with a negative size or with null data and size above 0,
// all four slots taken, or memoryMutex not had within LOCK_WAIT_MS.  When the
// first block cannot be allocated: -1, the slot stays empty, and the record
// holds size 0, capacity 0 and null data, its position unchanged.
extern "C" RAVLO_API int32_t RAVLO_CALL dm_open(void *record, int32_t flags, int32_t /*permission*/) noexcept {
    const auto *procs = static_cast<const IoProcs *>(record);
    if (procs == nullptr || procs->memoryBlock == nullptr) return -1;
    MemoryBlock &block = *procs->memoryBlock;
    bool create = (flags & IO_CREAT) != 0;
    if (!create && (block.size < 0 || (block.data == nullptr && block.size > 0))) return -1;

    ravlo::MutexUse use;
    if (!use) return -1;
    ravlo::platform::Mutex *mutex = ravlo::memoryMutex.load();
    if (ravlo::platform::mutexWait(mutex, ravlo::LOCK_WAIT_MS) != ravlo::platform::WaitResult::acquired) return -1;
    int32_t slot = ravlo::lowestFreeSlot_unlocked(ravlo::memoryTable);
    if (slot < 0) {
        ravlo::platform::mutexRelease(mutex);
        return -1;
    }
    block.capacity = 0;
    if (create) {
        block.size = 0;
        block.data = ravlo::platform::heapAlloc(MEMORY_GROWTH);
        // capacity stays 0 on failure: it counts bytes that exist.
        if (block.data == nullptr) {
            ravlo::platform::mutexRelease(mutex);
            return -1;
        }
        block.capacity = MEMORY_GROWTH;
    }
    block.position = 0;
    ravlo::memoryTable[slot].store(&block, std::memory_order_release);
    ravlo::platform::mutexRelease(mutex);
    return slot;
}

// Copies up to count bytes from position onwards into buffer and advances
// position by as many.  Returns the number copied: fewer than count when size
// is reached, 0 when position is at or beyond size.  Returns -1 and changes
// nothing for an index that names no open stream, a negative count, a negative
// position, a null buffer when bytes would be copied, or a record whose fields
// no longer describe a block.  Takes no lock.
extern "C" RAVLO_API int32_t RAVLO_CALL dm_read(int32_t index, void *buffer, int32_t count) noexcept {
    MemoryBlock *block = ravlo::streamAt(index);
    if (block == nullptr || count < 0 || !ravlo::isUsable(*block)) return -1;
    if (block->position >= block->size) return 0;
    int64_t left = static_cast<int64_t>(block->size) - block->position;
    int32_t n = left < count ? static_cast<int32_t>(left) : count;
    if (n == 0) return 0;
    if (buffer == nullptr) return -1;
    // The caller's buffer may lie within the block itself.
    std::memmove(buffer, static_cast<const unsigned char *>(block->data) + block->position, static_cast<std::size_t>(n));
    block->position += n;
    return n;
}

// Writes count bytes from buffer at position, growing the block first when
// position + count lies beyond capacity: by the fewest MEMORY_GROWTH steps that
// cover both the write and size, with one reallocation on the process heap (a
// null data is allocated afresh; a caller's block is moved to the heap block
// that results).  Advances position by count and raises size to position when
// it passes it; a write that starts past size first clears the bytes between
// size and position.  Returns count.  buffer may lie in the stream's own block,
// overlapping what it is written over, also when the write grows (and moves)
// the block.
// Returns -1 and changes nothing (not a field, not a byte) for an index that
// names no open stream, a negative count, a negative position, a null buffer
// with a positive count, a record whose fields no longer describe a block, a
// write that would end, or a capacity that would grow, beyond 2^31 - 1, and a
// block that cannot be grown.  Takes no lock.
extern "C" RAVLO_API int32_t RAVLO_CALL dm_write(int32_t index, const void *buffer, int32_t count) noexcept {
    MemoryBlock *block = ravlo::streamAt(index);
    if (block == nullptr || count < 0 || !ravlo::isUsable(*block)) return -1;
    if (buffer == nullptr && count > 0) return -1;
    int64_t end = static_cast<int64_t>(block->position) + count;
    if (end > ravlo::MEMORY_LIMIT) return -1;
    if (end > block->capacity) {
        int64_t need = end > block->size ? end : block->size;
        int64_t grown = ravlo::grownCapacity(block->capacity, need);
        if (grown < 0) return -1;
        auto bytes = static_cast<std::size_t>(grown);
        // A source within the block (a stream copying its own bytes) would be
        // left behind when the block moves: find it again in the moved block,
        // which keeps every byte the old one held.
        const auto oldStart = reinterpret_cast<std::uintptr_t>(block->data);
        const auto source = reinterpret_cast<std::uintptr_t>(buffer);
        const auto held = static_cast<std::uintptr_t>(block->capacity != 0 ? block->capacity : block->size);
        const bool fromBlock = block->data != nullptr && source >= oldStart && source - oldStart < held;
        void *moved = block->data == nullptr ? ravlo::platform::heapAlloc(bytes)
                                             : ravlo::platform::heapRealloc(block->data, bytes);
        if (moved == nullptr) return -1;
        if (fromBlock) buffer = static_cast<const unsigned char *>(moved) + (source - oldStart);
        block->data = moved;
        block->capacity = static_cast<int32_t>(grown);
    }
    if (block->position > block->size) {
        // A write past size: the bytes in between become the stream's, so they
        // read as zeros (as in a file), never as whatever the heap held there.
        std::memset(static_cast<unsigned char *>(block->data) + block->size, 0,
                    static_cast<std::size_t>(block->position - block->size));
    }
    if (count > 0) {
        // The source may overlap the bytes it is written over.
        std::memmove(static_cast<unsigned char *>(block->data) + block->position, buffer, static_cast<std::size_t>(count));
    }
    block->position = static_cast<int32_t>(end);
    if (block->position > block->size) block->size = block->position;
    return count;
}

namespace ravlo {

namespace {

// dm_close's work; waitUntilHeld waits for memoryMutex again after each
// time-out instead of giving up after one bounded wait.
int32_t closeStream(int32_t index, bool waitUntilHeld) noexcept {
    if (index < 0 || index >= MEMORY_SLOTS) return -1;
    MutexUse use;
    platform::Mutex *mutex = use ? memoryMutex.load() : nullptr;
    // Without the mutex no stream was ever opened, so there is nothing to close.
    if (mutex == nullptr) return -1;
    // Only a time-out is waited out again: a wait that failed will not succeed
    // on a retry, and the stream then stays open.
    platform::WaitResult waited;
    while ((waited = platform::mutexWait(mutex, LOCK_WAIT_MS)) == platform::WaitResult::timedOut && waitUntilHeld) {
    }
    if (waited != platform::WaitResult::acquired) return -1;
    // One step under the mutex, so that of two closes of one index exactly one
    // gets the record.
    MemoryBlock *block = memoryTable[index].exchange(nullptr, std::memory_order_acq_rel);
    // A record open under another index too is still being used there, up to
    // its capacity: trimming now would leave that stream writing past the end
    // of its block.  The record's last close trims it.
    bool stillOpen = false;
    for (const auto &slot : memoryTable) stillOpen = stillOpen || (block != nullptr && slot.load() == block);
    platform::mutexRelease(mutex);
    if (block == nullptr) return -1;
    if (block->capacity == 0 || stillOpen) return 0;
    if (block->size < 0 || block->data == nullptr) return -1;
    void *trimmed = platform::heapRealloc(block->data, static_cast<std::size_t>(block->size));
    if (trimmed == nullptr) return -1;
    block->data = trimmed;
    return 0;
}

} // namespace

int32_t RAVLO_CALL closeMemoryStreamWaiting(int32_t index) noexcept { return closeStream(index, true); }

} // namespace ravlo

// Closes the stream at index and frees its slot.  A block that the stream
// allocated or grew (capacity not 0) is then trimmed to size bytes on the
// process heap and stays in data for the caller to release; a caller's block
// that was never grown is not touched.  A record that another index still has
// open is trimmed only by its last close.  Only data changes.  Returns 0.
// Returns -1 and changes nothing for an index that names no open stream, or
// when memoryMutex is not had within LOCK_WAIT_MS (the stream stays open).
// Returns -1 with the slot freed when the block cannot be trimmed: data then
// still points at the larger block, whose first size bytes are the contents.
extern "C" RAVLO_API int32_t RAVLO_CALL dm_close(int32_t index) noexcept { return ravlo::closeStream(index, false); }

// Moves position: origin 0 to offset, 1 by offset, 2 to size + offset; any
// other origin leaves it.  Returns the new position.  The position is stored
// without a bound, beyond size or capacity and also when negative (reads and
// writes then refuse it); a caller sees a negative one as failure.  Returns -1
// and changes nothing for an index that names no open stream, or when the new
// position would not fit in 32 bits.  Takes no lock.
extern "C" RAVLO_API int32_t RAVLO_CALL dm_lseek(int32_t index, int32_t offset, int32_t origin) noexcept {
    MemoryBlock *block = ravlo::streamAt(index);
    if (block == nullptr) return -1;
    int64_t target;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(block->position) + offset; break;
    case 2: target = static_cast<int64_t>(block->size) + offset; break;
    default: return block->position;
    }
    if (target > INT32_MAX || target < INT32_MIN) return -1;
    block->position = static_cast<int32_t>(target);
    return block->position;
}
