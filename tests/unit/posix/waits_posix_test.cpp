// waits_posix_test.cpp -- the POSIX lock waits: bounded on the monotonic clock, and usable in a child made by fork().
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "frame/frame.h"
#include "platform/platform.h"
#include "ravlo32.h"

namespace {

// Seconds by which the wall clock, as this program reads it, lags the real
// one: a stand-in for the date being set back while a wait runs.
std::atomic<long> wallClockLag{0};

} // namespace

// Every clock_gettime of this program (the library's objects are linked in)
// comes here; the kernel's own timed waits still run on the real clocks.
extern "C" int clock_gettime(clockid_t clock, struct timespec *at) noexcept {
    const int rc = static_cast<int>(syscall(SYS_clock_gettime, clock, at));
    if (rc == 0 && clock == CLOCK_REALTIME) at->tv_sec -= wallClockLag.load();
    return rc;
}

namespace {

namespace platform = ravlo::platform;
using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A wait whose deadline came from the wall clock would end at once here (its
// deadline lies an hour in the past) or, with the clock set forward, an hour
// late.  Measured on the monotonic clock it lasts its bound either way.
TEST(WaitsPosix, BoundHoldsWhenTheWallClockIsSetBack) {
    platform::Mutex *mutex = platform::mutexCreate();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(platform::mutexWait(mutex, 1000), platform::WaitResult::acquired);
    std::atomic<int> seen{-1};
    std::atomic<long long> waited{0};
    wallClockLag = 3600;
    std::thread other([&] {
        const Clock::time_point start = Clock::now();
        seen = static_cast<int>(platform::mutexWait(mutex, 300));
        waited = millisecondsSince(start);
    });
    other.join();
    wallClockLag = 0;
    platform::mutexRelease(mutex);
    platform::mutexClose(mutex);
    EXPECT_EQ(seen.load(), static_cast<int>(platform::WaitResult::timedOut));
    EXPECT_GE(waited.load(), 250) << "the wait ended early";
    EXPECT_LT(waited.load(), 2000);
}

// fork() while another thread holds a table mutex: the fork waits for it, and
// the child finds both tables usable (before, the child inherited a mutex held
// by a thread it does not have, and every open timed out).
TEST(WaitsPosix, ChildOfAForkUsesBothTables) {
    // Detached, so that the child (which has no copy of it running) does not
    // count it as a thread never joined; done says it has finished.
    static std::atomic<int> state{0}; // 0 starting, 1 holding, 2 done, -1 no lock
    state = 0;
    std::thread([] {
        if (platform::mutexWait(ravlo::imageMutex, 1000) != platform::WaitResult::acquired) {
            state = -1;
            return;
        }
        state = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform::mutexRelease(ravlo::imageMutex);
        state = 2;
    }).detach();
    while (state.load() == 0) std::this_thread::yield();
    ASSERT_EQ(state.load(), 1);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe work and the library's own calls from here.
        int32_t index = -1;
        int status = 0;
        if (ravlo::takeImageSlot(index) != RESULT_OK) status |= 1;
        if (status == 0) ravlo::freeImageSlot(index);
        MemoryBlock block{0, 0, 0, nullptr};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        const int32_t stream = dm_open(&record, 0, 438);
        if (stream < 0 || dm_close(stream) != 0) status |= 2;
        _exit(status);
    }
    const long long forked = millisecondsSince(start);
    while (state.load() != 2) std::this_thread::yield();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no image slot in the child, 2: no memory stream";
    EXPECT_GE(forked, 200) << "fork did not wait for the holder";
}

} // namespace
