// readers.h -- the three ways identification reads a subject: a caller's procedures, a caller's block, a file.
//
// Each reader offers the same three calls, read, seek and passNoOps, so that
// the driver and the walks are written once (templates over the reader) and
// every subject kind pays only for its own reading:
// - ProcsReader calls the caller's own procedures, one call per request,
//   exactly as the requests come: their sequence is part of the contract.
// - MemoryReader reads the caller's MemoryBlock through a private position,
//   with the memory stream's rules but no slot, no lock, and no field of the
//   block written.
// - FileReader reads the file in large blocks, each at its offset, into a
//   buffer of its own and answers the requests from it: a walk costs a
//   handful of kernel calls, and no seek.
#pragma once

#include <cstdint>
#include <cstring>

#include "identify/probes.h"
#include "platform/platform.h"
#include "ravlo32.h"

namespace ravlo::identify {

// A seek's target from the memory stream's and the file's rules: origin 0 from
// the start, 1 from position; -1 when it does not fit in 32 bits (the
// position then stays), and any other origin leaves the position.
inline int64_t seekTarget(int64_t position, int32_t offset, int32_t origin) noexcept {
    if (origin == 0) return offset;
    if (origin == 1) return position + offset;
    return position;
}

// PICT units of 00 and a byte other than 11 at the start of bytes, of which
// available are at hand: how many, up to most, all whole.  Zero runs, the
// usual filling, go eight bytes at a time.
inline int32_t countNoOpUnits(const uint8_t *bytes, int64_t available, int32_t most) noexcept {
    int32_t passed = 0;
    int64_t at = 0;
    while (most - passed >= 4 && available - at >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        if (word != 0) break;
        at += 8;
        passed += 4;
    }
    while (passed < most && available - at >= 2 && bytes[at] == 0 && bytes[at + 1] != 0x11) {
        at += 2;
        ++passed;
    }
    return passed;
}

// ---- a caller's own procedures --------------------------------------------------

class ProcsReader {
public:
    ProcsReader(const WorkingProcs &procs, int32_t id) noexcept : procs_(procs), id_(id) {}

    int32_t read(uint8_t *into, int32_t count) noexcept { return procs_.readProc(id_, into, count); }
    void seek(int32_t offset, int32_t origin) noexcept { procs_.lseekProc(id_, offset, origin); }
    // The caller's procedures see every unit read: nothing is passed over in bulk.
    int32_t passNoOps(int32_t) noexcept { return 0; }

private:
    const WorkingProcs &procs_;
    int32_t id_;
};

// ---- a caller's block -------------------------------------------------------------

// Reads the block as a memory stream opened with IO_BINARY would (the same
// bytes at the same positions, the same refusals), but keeps the position to
// itself: the caller's four fields stay as the caller left them.
class MemoryReader {
public:
    // False for what dm_open refuses without IO_CREAT: no block, a negative
    // size, or null data with bytes counted.
    bool open(const MemoryBlock *block) noexcept {
        if (block == nullptr || block->size < 0 || (block->data == nullptr && block->size > 0)) return false;
        data_ = static_cast<const uint8_t *>(block->data);
        size_ = block->size;
        position_ = 0;
        return true;
    }

    int32_t read(uint8_t *into, int32_t count) noexcept {
        if (count < 0 || position_ < 0) return -1;
        if (position_ >= size_) return 0;
        const int64_t left = size_ - position_;
        const int32_t n = left < count ? static_cast<int32_t>(left) : count;
        if (n <= 2) {
            // The walks' one- and two-byte reads: no call into memcpy.
            for (int32_t i = 0; i < n; ++i) into[i] = data_[position_ + i];
        } else {
            std::memcpy(into, data_ + position_, static_cast<std::size_t>(n));
        }
        position_ += n;
        return n;
    }

    void seek(int32_t offset, int32_t origin) noexcept {
        const int64_t target = seekTarget(position_, offset, origin);
        if (target >= INT32_MIN && target <= INT32_MAX) position_ = target;
    }

    // Passes over up to most no-operation units that the block holds whole,
    // and answers how many.
    int32_t passNoOps(int32_t most) noexcept {
        if (position_ < 0 || position_ >= size_) return 0;
        const int32_t passed = countNoOpUnits(data_ + position_, size_ - position_, most);
        position_ += 2 * static_cast<int64_t>(passed);
        return passed;
    }

private:
    const uint8_t *data_ = nullptr; // the caller's bytes, only read
    int64_t size_ = 0;              // bytes the block counts
    int64_t position_ = 0;          // the next byte read; may lie beyond size or below 0
};

// ---- a file ---------------------------------------------------------------------------

// Answers file_read and file_lseek as the file itself would, from a buffer
// filled by reads at offsets: the file's own pointer is never moved or asked,
// so a walk that jumps costs no seek, and the kernel's refusal to read a
// folder or a FIFO at an offset is the open's kind test.  The first read asks
// for the header alone (a file that a header probe decides costs one read of
// it); a walk then reads on in blocks of the whole buffer.  Holds the buffer
// in itself: it lives in the caller's frame, and nothing is allocated.  Seeks
// from the start and from the position only (what identification asks).
class FileReader {
public:
    // 32 KiB of the caller's stack while a path is identified: a CUT line of
    // long literals, which every read must copy whole (no packet skips more
    // than 127 bytes), then costs two or three reads, not five.
    static constexpr int32_t BUFFER_SIZE = 32768;
    static constexpr int32_t FIRST_READ = 4096; // the header, and a short file whole

    explicit FileReader(platform::FileHandle file) noexcept : file_(file) {}

    int32_t read(uint8_t *into, int32_t count) noexcept {
        if (count < 0) return -1;
        const int64_t held = position_ - start_;
        if (count <= 2 && held >= 0 && held_ - held >= count) {
            // The walks' one- and two-byte reads of bytes at hand: no call into memcpy.
            for (int32_t i = 0; i < count; ++i) into[i] = buffer_[held + i];
            position_ += count;
            return count;
        }
        int32_t done = 0;
        while (done < count) {
            if (!fill(count - done < BUFFER_SIZE ? count - done : BUFFER_SIZE)) return -1;
            const int64_t at = position_ - start_;
            if (at < 0 || at >= held_) break; // the end of the file
            int64_t n = held_ - at;
            if (n > count - done) n = count - done;
            std::memcpy(into + done, buffer_ + at, static_cast<std::size_t>(n));
            done += static_cast<int32_t>(n);
            position_ += n;
        }
        return done;
    }

    void seek(int32_t offset, int32_t origin) noexcept {
        const int64_t target = seekTarget(position_, offset, origin);
        if (target >= 0 && target <= INT32_MAX) position_ = target; // else the pointer stays, as for the file
    }

    int32_t passNoOps(int32_t most) noexcept {
        int32_t passed = 0;
        while (passed < most && fill(2)) {
            const int64_t at = position_ - start_;
            if (at < 0 || held_ - at < 2) break;
            const int32_t units = countNoOpUnits(buffer_ + at, held_ - at, most - passed);
            position_ += 2 * static_cast<int64_t>(units);
            passed += units;
            if (held_ - (position_ - start_) >= 2) break; // stopped at a unit that is not passed over
        }
        return passed;
    }

private:
    // Makes the buffer hold need bytes from position on, or all that the file
    // has from there; false when the kernel reports a failure.
    bool fill(int32_t need) noexcept {
        int64_t at = position_ - start_;
        if (at >= 0 && held_ - at >= need) return true;
        if (ended_ && (position_ >= end_ || (at >= 0 && start_ + held_ >= end_))) return true;
        if (!(at >= 0 && at + need <= BUFFER_SIZE)) {
            // Start the buffer at position, keeping what it holds from there.
            const int64_t keep = (at >= 0 && at < held_) ? held_ - at : 0;
            if (keep > 0) std::memmove(buffer_, buffer_ + at, static_cast<std::size_t>(keep));
            start_ = position_;
            held_ = static_cast<int32_t>(keep);
            at = 0;
            ended_ = false;
        }
        // Otherwise the bytes asked for lie ahead within the buffer's reach:
        // the buffer grows on towards them.
        while (held_ < at + need) {
            const int32_t ask = reads_ == 0 ? FIRST_READ - held_ : BUFFER_SIZE - held_;
            const int32_t got = platform::fileReadAt(file_, buffer_ + held_, ask, start_ + held_);
            ++reads_;
            if (got < 0) return false;
            held_ += got;
            // A disk file read at an offset comes short only at its end: a
            // walk past the end of a small file costs no second read to learn it.
            if (got < ask) {
                ended_ = true;
                end_ = start_ + held_;
                break;
            }
        }
        return true;
    }

    platform::FileHandle file_;
    int64_t position_ = 0;    // where the next read starts, as the file stream would have it
    int64_t start_ = 0;       // file offset of buffer_[0]
    int32_t held_ = 0;        // bytes of the file in the buffer
    bool ended_ = false;      // a read has met the end of the file, at end_
    int64_t end_ = 0;
    int32_t reads_ = 0;       // kernel reads so far
    uint8_t buffer_[BUFFER_SIZE];
};

} // namespace ravlo::identify
