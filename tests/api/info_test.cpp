// info_test.cpp -- RavloInfo through the shared library.
#include <gtest/gtest.h>

#include "ravlo32.h"

// Passes rows of zeros, minus ones, small numbers and the extremes of intptr_t, expecting
// RESULT_OK for each.
TEST(Info, ReturnsZeroWhateverItsArguments) {
    const intptr_t cases[][5] = {{0, 0, 0, 0, 0}, {-1, -1, -1, -1, -1}, {1, 2, 3, 4, 5}, {INTPTR_MAX, INTPTR_MIN, 0, 7, -7}};
    for (const auto &a : cases) EXPECT_EQ(RavloInfo(a[0], a[1], a[2], a[3], a[4]), RESULT_OK);
}
