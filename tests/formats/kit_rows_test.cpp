// kit_rows_test.cpp -- zor::RowBand: a forward-only decoder's rows in any order, each row right, at bounded cost, and a decoder's failure kept to the rows it spoils.
#include "zor_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Row r holds r's bytes; counts the rows decoded and the restarts; fails at
// row `failAt` (and every row after it) when that is set.
struct Counting {
    int32_t row = INT32_MAX, decoded = 0, restarts = 0, failAt = INT32_MAX;
    static constexpr size_t BYTES = 6;
    int32_t at() const { return row; }
    int32_t restart() {
        restarts++;
        row = 0;
        return 0;
    }
    int32_t next(uint8_t *out) {
        if (row >= failAt) return ZOR_E_FORMAT;
        for (size_t i = 0; i < BYTES; i++) out[i] = static_cast<uint8_t>((row >> (8 * (i % 4))) + i);
        decoded++;
        row++;
        return 0;
    }
    static std::vector<uint8_t> expected(int32_t r) {
        std::vector<uint8_t> out(BYTES);
        for (size_t i = 0; i < BYTES; i++) out[i] = static_cast<uint8_t>((r >> (8 * (i % 4))) + i);
        return out;
    }
};

TEST(KitRows, EveryOrderGivesEveryRowAtBoundedCost) {
    constexpr int32_t ROWS = 1000, BAND = 50;
    std::vector<int32_t> inOrder(ROWS), bottomUp(ROWS), shuffled(ROWS);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    std::iota(bottomUp.rbegin(), bottomUp.rend(), 0);
    shuffled = inOrder;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    struct Case {
        const char *what;
        const std::vector<int32_t> &order;
        int32_t mostDecoded; // rows decoded in all, at most
    } cases[] = {
        {"in order: one pass", inOrder, ROWS},
        // rows x rows / (2 x band) plus a pass: 11 forward passes here.
        {"bottom up", bottomUp, ROWS * ROWS / (2 * BAND) + ROWS},
        // Any single row costs at most one pass.
        {"shuffled", shuffled, ROWS * ROWS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zor::RowBand band;
        band.setUp(Counting::BYTES, ROWS, Counting::BYTES * BAND);
        Counting decoder;
        std::vector<uint8_t> out(Counting::BYTES);
        for (int32_t r : c.order) {
            ASSERT_EQ(band.read(r, out.data(), decoder), 0);
            ASSERT_EQ(out, Counting::expected(r)) << r;
        }
        EXPECT_LE(decoder.decoded, c.mostDecoded);
    }
}

// Rows before the decoder's failure still read, in any order; the failure
// is answered for the rows it spoils.
TEST(KitRows, FailureSpoilsOnlyTheRowsFromIt) {
    zor::RowBand band;
    band.setUp(Counting::BYTES, 100, Counting::BYTES * 8);
    Counting decoder;
    decoder.failAt = 60;
    std::vector<uint8_t> out(Counting::BYTES);
    EXPECT_EQ(band.read(70, out.data(), decoder), ZOR_E_FORMAT);
    for (int32_t r = 99; r >= 0; r--) {
        SCOPED_TRACE(r);
        int32_t result = band.read(r, out.data(), decoder);
        if (r >= 60) {
            EXPECT_EQ(result, ZOR_E_FORMAT);
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(out, Counting::expected(r));
        }
    }
}

} // namespace
