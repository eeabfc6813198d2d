// main.cpp -- the unit-test program's entry: attaches the library as the loader would, runs the tests.
#include <gtest/gtest.h>

#include "frame/frame.h"

int main(int argc, char **argv) {
    ravlo::libraryEntry(ravlo::REASON_PROCESS_ATTACH);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    ravlo::libraryEntry(ravlo::REASON_PROCESS_DETACH);
    return result;
}
