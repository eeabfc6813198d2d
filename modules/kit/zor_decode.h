// zor_decode.h -- what decoders of compressed formats share: a chunked byte source over the subject's stream, file fields in either byte order, moduleString options.
#pragma once

#include "zor_kit.h"

#include <cstring>
#include <string_view>

namespace zor {

// The stored rows of a run-length image, decoded all at once the first time
// any row is asked for, so that rows read in any order.  Rows complete before
// damage stay readable; the later ones answer what the decode answered.
class DecodedRows {
public:
    // The bytes of row index.  On the first call decode(out, total, done) runs
    // once: it fills out[0..total) and counts in done the bytes it filled
    // before the failure it answers, if any.
    template <class Decode>
    int32_t row(int32_t index, size_t rowBytes, int32_t rows, const uint8_t *&bytes, Decode decode) {
        if (!once_) {
            once_ = true;
            const size_t total = rowBytes * static_cast<size_t>(rows);
            if (!decoded_.allocate(total)) {
                result_ = ZOR_E_MEMORY;
            } else {
                size_t done = 0;
                result_ = decode(decoded_.data(), total, done);
                complete_ = static_cast<int32_t>(done / rowBytes);
            }
        }
        if (decoded_.size() == 0 || index >= complete_) return result_ < 0 ? result_ : ZOR_E_READ;
        bytes = decoded_.data() + rowBytes * static_cast<size_t>(index);
        return 0;
    }
    // Forgets the rows (another image of the file, say).
    void reset() {
        decoded_.release();
        once_ = false;
        complete_ = 0;
        result_ = 0;
    }

private:
    Bytes decoded_;
    bool once_ = false;
    int32_t complete_ = 0;
    int32_t result_ = 0;
};

// Reads the stream forward in large pieces, so that a decoder that takes one
// byte at a time costs a compare and an increment per byte, not a call.
class ByteSource {
public:
    // Starts at position and never reads at or past end (the end of the data,
    // before a trailer, say).
    bool begin(Stream &stream, int64_t position, int64_t end) {
        stream_ = &stream;
        left_ = end - position;
        at_ = fill_ = 0;
        return left_ >= 0 && stream.seek(position) && chunk_.allocate(CHUNK);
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
    int64_t left_ = 0;
};

// Whether moduleString holds option (say "compression=rle") as one of its
// words, by the one grammar of Options.
inline bool hasOption(std::string_view text, std::string_view option) {
    const size_t equals = option.find('=');
    if (equals == std::string_view::npos) return false;
    std::string_view value;
    return Options(text).find(option.substr(0, equals), value) && sameWord(value, option.substr(equals + 1));
}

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
