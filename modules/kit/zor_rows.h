// zor_rows.h -- the rows of a decoder that only goes forward, served in any order at bounded cost: straight into the caller's line when read in order, from a band of kept rows when read backwards.
#pragma once

#include "zor_kit.h"

#include <algorithm>
#include <cstring>

namespace zor {

// A forward-only decoder (JPEG's scanlines, a GIF frame's LZW rows) costs a
// decode from its start for every row behind it, so reading an image bottom
// up would cost rows x rows / 2 decoded rows.  This keeps the last rows
// decoded before a row that was reached by skipping (a band of at most
// `budget` bytes, allocated at the first skip or restart: a read in order
// never allocates it), so that reading every row bottom up costs about
// rows / (2 x band rows) forward passes, and any single row at most one.
//
// The decoder: int32_t restart() goes back to row 0; int32_t next(uint8_t *row)
// decodes the next row in the output layout (0 or a ZOR_E_* result);
// int32_t at() the row next() decodes next.
class RowBand {
public:
    // budget 0: 16 MiB and a tenth of the image, at most 64 MiB, so that a
    // program that keeps every line still reads bottom up within 1.1 x its
    // lines + 16 MiB, in about two forward passes for a 64-megapixel image.
    void setUp(size_t rowBytes, int32_t rows, size_t budget = 0) {
        rowBytes_ = rowBytes == 0 ? 1 : rowBytes;
        rows_ = rows;
        if (budget == 0) budget = std::min<size_t>((16u << 20) + rowBytes_ * static_cast<size_t>(rows) / 10, 64u << 20);
        size_t fit = budget / rowBytes_;
        bandRows_ = static_cast<int32_t>(fit < 1 ? 1 : fit > static_cast<size_t>(rows) ? static_cast<size_t>(rows) : fit);
        band_.release();
        first_ = end_ = 0;
    }

    // Forgets the kept rows (the decoder now decodes something else).
    void reset() { first_ = end_ = 0; }

    template <class Decoder> int32_t read(int32_t line, uint8_t *out, Decoder &decoder) {
        if (line >= first_ && line < end_) {
            std::memcpy(out, slot(line), rowBytes_);
            return 0;
        }
        if (line < decoder.at()) {
            int32_t restarted = decoder.restart();
            if (restarted < 0) return restarted;
            first_ = end_ = 0;
        }
        // In order and nothing kept: straight into the caller's line.
        if (line == decoder.at() && band_.size() == 0) return decoder.next(out);
        if (band_.size() == 0 && !band_.allocateUncleared(rowBytes_ * static_cast<size_t>(bandRows_))) {
            // No room for a band: still correct, only slower.
            while (decoder.at() < line) {
                int32_t skipped = decoder.next(out);
                if (skipped < 0) return skipped;
            }
            return decoder.next(out);
        }
        if (end_ != decoder.at()) first_ = end_ = decoder.at();
        while (decoder.at() <= line) {
            const int32_t row = decoder.at();
            int32_t decoded = decoder.next(slot(row));
            if (decoded < 0) return decoded;
            end_ = row + 1;
            if (end_ - first_ > bandRows_) first_ = end_ - bandRows_;
        }
        std::memcpy(out, slot(line), rowBytes_);
        return 0;
    }

private:
    uint8_t *slot(int32_t row) { return band_.data() + rowBytes_ * static_cast<size_t>(row % bandRows_); }

    Bytes band_;
    size_t rowBytes_ = 1;
    int32_t rows_ = 0, bandRows_ = 1;
    int32_t first_ = 0, end_ = 0; // rows [first_, end_) are in the band
};

} // namespace zor
