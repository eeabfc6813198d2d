// zor_decode.h -- what decoders of compressed formats share: a chunked byte source over the subject's stream, file fields in either byte order, moduleString options.
#pragma once

#include "zor_kit.h"

#include <cstring>
#include <string_view>

namespace zor {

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

inline uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
inline void putLe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t *p, uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}
inline void putBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Whether moduleString holds option (say "compression=rle") as one of its
// words, separated by spaces, commas or semicolons.  moduleString is shared by
// every module a program opens, so words meant for other modules are ignored.
inline bool hasOption(std::string_view text, std::string_view option) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" \t,;", at);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(at, end - at) == option) return true;
        at = end + 1;
    }
    return false;
}

} // namespace zor
