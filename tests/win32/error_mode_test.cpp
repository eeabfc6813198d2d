// error_mode_test.cpp -- module loads and short-route opens leave the process's error mode alone, under many threads.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ravlo32.h"

namespace {

// The application chose mode 0.  Four threads open a missing module (a
// LoadLibraryA that fails) and identify a missing short path (an OpenFile that
// fails), many times each.  Saving, replacing and restoring the process mode
// around each call races between the threads and leaves the library's bits
// behind; the calling thread's own mode, added to and put back, does not.
TEST(ErrorMode, ProcessModeStaysTheApplicationsAndEachThreadsModeComesBack) {
    const UINT saved = SetErrorMode(0);
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 3000;
    std::atomic<int> threadModeChanged{0}, unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            const DWORD own = GetThreadErrorMode();
            for (int round = 0; round < ROUNDS; ++round) {
                ImageDescriptor image{"ZORNONE32.DLL", 640, 480, 0, 0, 0, 0, -1};
                if (RavloOpen(&image, "any", 1) != RESULT_NO_MODULE) ++unexpected;
                if (round % 8 == 0 && RavloIdentify("no_such_subject.img", 1) != nullptr) ++unexpected;
                if (GetThreadErrorMode() != own) ++threadModeChanged;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    const UINT after = GetErrorMode();
    SetErrorMode(saved);
    EXPECT_EQ(after, 0u) << "the process's error mode was changed";
    EXPECT_EQ(threadModeChanged.load(), 0);
    EXPECT_EQ(unexpected.load(), 0);
}

} // namespace
