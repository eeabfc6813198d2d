// zor_decode.h -- what decoders of compressed formats share: a chunked byte source over the subject's stream, file fields in either byte order, moduleString options.
#pragma once

#include "zor_kit.h"

#include <cstring>
#include <string_view>

namespace zor {

// R, G, B from B, G, R (and back: the swap is its own inverse), pixels of 3
// bytes; swapRedBlue32 the same for 4-byte pixels whose fourth byte stays.
// SIMD where the processor has it; out may be in.
void swapRedBlue(uint8_t *out, const uint8_t *in, size_t pixels);
void swapRedBlue32(uint8_t *out, const uint8_t *in, size_t pixels);

// Reads the stream forward in large pieces, so that a decoder that takes one
// byte at a time costs a compare and an increment per byte, not a call.
class ByteSource {
public:
    // Starts at position and never reads at or past end (the end of the data,
    // before a trailer, say).
    bool begin(Stream &stream, int64_t position, int64_t end) {
        stream_ = &stream;
        left_ = end - position;
        end_ = end;
        at_ = fill_ = 0;
        return left_ >= 0 && stream.seek(position) && (chunk_.size() == CHUNK || chunk_.allocateUncleared(CHUNK));
    }
    // The bytes read ahead from the current position on, refilled when none
    // are: false at the end of the data.  A decoder walks them through local
    // pointers (stores through its output could otherwise alias this
    // source's fields, reloaded at every byte) and says where it stopped.
    bool window(const uint8_t *&begin, const uint8_t *&end) {
        if (at_ == fill_ && !refill()) return false;
        begin = chunk_.data() + at_;
        end = chunk_.data() + fill_;
        return true;
    }
    void consumed(const uint8_t *upTo) { at_ = static_cast<size_t>(upTo - chunk_.data()); }
    // As window, with at least count bytes in it (at most the piece's size)
    // unless fewer are left: the bytes read ahead are moved to the front and
    // more read behind them, so that a code of up to count bytes never
    // straddles the window's end.
    bool window(size_t count, const uint8_t *&begin, const uint8_t *&end) {
        if (fill_ - at_ < count && left_ > 0) {
            std::memmove(chunk_.data(), chunk_.data() + at_, fill_ - at_);
            fill_ -= at_;
            at_ = 0;
            while (fill_ < count && left_ > 0) {
                const size_t room = CHUNK - fill_;
                const size_t want = left_ < static_cast<int64_t>(room) ? static_cast<size_t>(left_) : room;
                const int64_t got = stream_->read(chunk_.data() + fill_, want);
                if (got <= 0) {
                    left_ = 0;
                    break;
                }
                fill_ += static_cast<size_t>(got);
                left_ -= got;
            }
        }
        begin = chunk_.data() + at_;
        end = chunk_.data() + fill_;
        return fill_ > at_;
    }
    // The stream position of the next byte.
    int64_t position() const { return end_ - left_ - static_cast<int64_t>(fill_ - at_); }
    // Passes over count bytes; false at the end of the data.
    bool skip(size_t count) {
        while (count > 0) {
            if (at_ == fill_ && !refill()) return false;
            size_t piece = fill_ - at_ < count ? fill_ - at_ : count;
            at_ += piece;
            count -= piece;
        }
        return true;
    }
    bool next(uint8_t &byte) {
        if (at_ == fill_ && !refill()) return false;
        byte = chunk_[at_++];
        return true;
    }
    // Exactly count bytes, or false at the end of the data.
    bool take(uint8_t *out, size_t count) {
        while (count > 0) {
            if (at_ == fill_ && !refill()) return false;
            size_t piece = fill_ - at_ < count ? fill_ - at_ : count;
            std::memcpy(out, chunk_.data() + at_, piece);
            at_ += piece;
            out += piece;
            count -= piece;
        }
        return true;
    }

private:
    static constexpr size_t CHUNK = 64 * 1024;
    bool refill() {
        if (left_ <= 0) return false;
        size_t want = left_ < static_cast<int64_t>(CHUNK) ? static_cast<size_t>(left_) : CHUNK;
        int64_t got = stream_->read(chunk_.data(), want);
        if (got <= 0) return false;
        at_ = 0;
        fill_ = static_cast<size_t>(got);
        left_ -= got;
        return true;
    }
    Stream *stream_ = nullptr;
    Bytes chunk_;
    size_t at_ = 0, fill_ = 0;
    int64_t left_ = 0, end_ = 0;
};

} // namespace zor

namespace zor {

// The rows of an uncompressed image, read from the stream in blocks of
// about 256 KiB (one read each, straight into the block, past the stream's
// own buffer), so that a line costs one copy out of the file and random
// access still works.  A block is laid towards the direction of reading:
// a file stored bottom row first is read with upward set.
class RowBlocks {
public:
    // rowBytes a row, rows in all, the first at start; the data ends at end.
    bool begin(size_t rowBytes, int32_t rows, int64_t start, int64_t end) {
        rowBytes_ = rowBytes;
        rows_ = rows;
        start_ = start;
        end_ = end;
        size_t per = rowBytes == 0 ? 1 : (256 * 1024) / rowBytes;
        blockRows_ = per < 1 ? 1 : per > static_cast<size_t>(rows) ? static_cast<size_t>(rows) : per;
        first_ = 0;
        have_ = 0;
        return block_.allocate(blockRows_ * rowBytes);
    }
    // Row's stored bytes, or null when the file ends before it (or a read fails).
    const uint8_t *row(Stream &stream, int32_t row, bool upward) {
        if (row >= first_ && row < first_ + have_) return block_.data() + rowBytes_ * static_cast<size_t>(row - first_);
        const int32_t count = static_cast<int32_t>(blockRows_);
        int32_t first = upward ? row - count + 1 : row;
        if (first < 0) first = 0;
        if (first > rows_ - count) first = rows_ - count;
        const int64_t at = start_ + static_cast<int64_t>(rowBytes_) * first;
        int64_t want = static_cast<int64_t>(rowBytes_) * count;
        if (at + want > end_) want = end_ - at;
        have_ = 0;
        if (want <= 0 || !stream.seek(at)) return nullptr;
        int64_t got = stream.read(block_.data(), static_cast<size_t>(want));
        if (got < 0) return nullptr;
        first_ = first;
        have_ = static_cast<int32_t>(static_cast<size_t>(got) / rowBytes_);
        if (row >= first_ + have_) return nullptr;
        return block_.data() + rowBytes_ * static_cast<size_t>(row - first_);
    }

private:
    Bytes block_;
    size_t rowBytes_ = 0, blockRows_ = 1;
    int32_t rows_ = 0, first_ = 0, have_ = 0;
    int64_t start_ = 0, end_ = 0;
};

} // namespace zor

namespace zor {

// Where a run-length stream stands between two stored rows: the next
// packet's position, and what is left of a packet that runs on into the row
// (a run of value, or raw pixels still to come).
struct RunState {
    int64_t position = 0;
    uint32_t pending = 0;
    bool raw = false;
    uint8_t value[4] = {};
};

// Lays down what fits of a run of `pending` bytes of value in a row that has
// `left` bytes to go (stored null: a walk that only counts), and moves the
// three on; false for a run past the end of the image (from the last row).
inline bool putRun(uint32_t &pending, uint8_t value, size_t &left, uint8_t *&stored, bool last) {
    if (last && pending > left) return false;
    const size_t count = pending < left ? pending : left;
    if (stored != nullptr) {
        std::memset(stored, value, count);
        stored += count;
    }
    pending -= static_cast<uint32_t>(count);
    left -= count;
    return true;
}

// The stored rows of a run-length image, decoded in one pass and in any
// order without a buffer the size of the image.  Lines asked in order are
// unpacked straight from the stream, a row at a time; the state at every
// band of rows (about 256 KiB) is kept as a restart point, so that a line
// asked out of order costs one band decoded into the band buffer (after a
// pass that only walks the packets, the first time a band is reached), and
// lines read backwards cost about one forward decode in all.
//
// unpack(state, source, row, stored) unpacks stored row row from state (the
// source already at state.position), into stored, or passes over it when
// stored is null; it leaves state at the next row and answers 0 or a
// ZOR_E_* result, which then stands for that row and every later one.
class RunRows {
public:
    bool begin(Stream &stream, int64_t start, int64_t end, int32_t rows, size_t rowBytes) {
        stream_ = &stream;
        end_ = end;
        rows_ = rows;
        rowBytes_ = rowBytes;
        size_t per = rowBytes == 0 ? 1 : BAND / rowBytes;
        bandRows_ = static_cast<int32_t>(per < 1 ? 1 : per > static_cast<size_t>(rows) ? static_cast<size_t>(rows) : per);
        live_ = RunState{};
        live_.position = start;
        liveRow_ = 0;
        starts_.clear();
        starts_.push_back(live_);
        bandFirst_ = -1;
        band_.release();   // allocated at the first line out of order, for these rows
        failRow_ = rows;
        failResult_ = 0;
        sourceAt_ = -1;
        return row_.allocateUncleared(rowBytes == 0 ? 1 : rowBytes);
    }

    // Stored row row's bytes (valid until the next call), or a ZOR_E_* result.
    template <class Unpack> int32_t row(int32_t row, const uint8_t *&bytes, Unpack unpack) {
        if (row >= failRow_) return failResult_;
        if (bandFirst_ >= 0 && row >= bandFirst_ && row < bandFirst_ + bandHave_) {
            bytes = band_.data() + rowBytes_ * static_cast<size_t>(row - bandFirst_);
            return 0;
        }
        if (row == liveRow_) {
            int32_t result = step(live_, liveRow_, row_.data(), unpack);
            if (result < 0) return result;
            bytes = row_.data();
            return 0;
        }
        const int32_t band = row / bandRows_;
        // Restart points up to the band, by walking the packets only.
        while (static_cast<int32_t>(starts_.size()) <= band) {
            RunState state = starts_.back();
            int32_t at = static_cast<int32_t>(starts_.size() - 1) * bandRows_;
            for (int32_t r = 0; r < bandRows_; r++)
                if (step(state, at, nullptr, unpack) < 0) return failResult_;
        }
        if (band_.size() == 0 && !band_.allocateUncleared(rowBytes_ * static_cast<size_t>(bandRows_)))
            return ZOR_E_MEMORY;
        RunState state = starts_[static_cast<size_t>(band)];
        int32_t at = band * bandRows_;
        bandFirst_ = at;
        bandHave_ = 0;
        const int32_t last = at + bandRows_ < rows_ ? at + bandRows_ : rows_;
        while (at < last) {
            if (step(state, at, band_.data() + rowBytes_ * static_cast<size_t>(bandHave_), unpack) < 0) break;
            bandHave_++;
        }
        if (at == last && last > liveRow_) {
            // Lines asked in order from here on come straight from the stream.
            live_ = state;
            liveRow_ = last;
        }
        if (row >= bandFirst_ + bandHave_) return failResult_;
        bytes = band_.data() + rowBytes_ * static_cast<size_t>(row - bandFirst_);
        return 0;
    }

private:
    static constexpr size_t BAND = 256 * 1024;

    // Unpacks row at from state, then moves both on; a failure is kept for
    // that row and every later one.
    template <class Unpack> int32_t step(RunState &state, int32_t &at, uint8_t *stored, Unpack &unpack) {
        if (at >= failRow_) return failResult_;
        if (sourceAt_ != state.position) {
            if (!source_.begin(*stream_, state.position, end_)) return fail(at, ZOR_E_READ);
        }
        int32_t result = unpack(state, source_, at, stored);
        if (result < 0) {
            sourceAt_ = -1;
            return fail(at, result);
        }
        state.position = sourceAt_ = source_.position();
        at++;
        if (at % bandRows_ == 0 && at / bandRows_ == static_cast<int32_t>(starts_.size()) && at < rows_)
            starts_.push_back(state);
        return 0;
    }
    int32_t fail(int32_t at, int32_t result) {
        if (at < failRow_) {
            failRow_ = at;
            failResult_ = result;
        }
        return result;
    }

    Stream *stream_ = nullptr;
    ByteSource source_;
    int64_t end_ = 0, sourceAt_ = -1;
    int32_t rows_ = 0, bandRows_ = 1;
    size_t rowBytes_ = 0;
    RunState live_;
    int32_t liveRow_ = 0;
    std::vector<RunState> starts_;   // starts_[b]: the state at row b * bandRows_
    Bytes row_, band_;
    int32_t bandFirst_ = -1, bandHave_ = 0;
    int32_t failRow_ = 0, failResult_ = 0;
};

} // namespace zor
