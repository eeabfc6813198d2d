// fuzz_check.h -- what the fuzz targets share beyond the attach: the invariant check and the input reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ravlo::fuzz {

// Stops the process when a promised property does not hold: libFuzzer reports
// the abort as a crash with the input, and a replayer test fails with the text.
[[noreturn]] inline void violated(const char *what, const char *file, int line) {
    std::fprintf(stderr, "fuzz invariant violated at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

// Reads a fuzz input front to back.  Once the bytes are used up every read
// gives 0, so that a short input still decodes to a complete operation.
class Input {
public:
    Input(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }

    uint8_t u8() { return offset_ < size_ ? data_[offset_++] : 0; }

    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | (static_cast<uint16_t>(u8()) << 8));
    }

    int32_t i32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(u8()) << shift;
        return static_cast<int32_t>(value);
    }

private:
    const uint8_t *data_; // the input, owned by the caller
    std::size_t size_;    // bytes in it
    std::size_t offset_ = 0; // next byte to read
};

} // namespace ravlo::fuzz

#define RAVLO_FUZZ_CHECK(condition)                                                                                   \
    do {                                                                                                              \
        if (!(condition)) ::ravlo::fuzz::violated(#condition, __FILE__, __LINE__);                                    \
    } while (0)
