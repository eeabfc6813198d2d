// exit_during_calls.cpp -- exit() while other threads are inside the library: no crash, no hang, no race at unload.
//
// exit() runs the library's unload with the other threads still running (on
// POSIX; ExitProcess on Windows ends them first).  Four threads loop over the
// calls that use the library's two mutexes; once each has made some rounds
// the main thread calls exit(0).  The test passes when the process ends with
// status 0 (ThreadSanitizer and AddressSanitizer builds make any report
// they see at exit a failure).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ravlo32.h"

namespace {

constexpr int THREADS = 4;
constexpr int ROUNDS_BEFORE_EXIT = 200;

std::atomic<int> rounds[THREADS];

// Memory streams: dm_open and dm_close take memoryMutex.
[[noreturn]] void streams(int self) {
    MemoryBlock block{0, 0, 0, nullptr};
    static char bytes[16];
    block.size = sizeof bytes;
    block.data = bytes;
    IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    for (;;) {
        const int32_t index = dm_open(&record, 0, 438);
        if (index >= 0) dm_close(index);
        rounds[self].fetch_add(1);
    }
}

// Image opens that fail at the module: the slot is taken and freed under imageMutex.
[[noreturn]] void images(int self) {
    for (;;) {
        ImageDescriptor image{"ZORNONE32.DLL", 640, 480, 0, 0, 0, 0, -1};
        RavloOpen(&image, "any", 1);
        rounds[self].fetch_add(1);
    }
}

} // namespace

int main() {
    for (int t = 0; t < THREADS; ++t) {
        std::thread(t % 2 == 0 ? streams : images, t).detach();
    }
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < THREADS; ++t) {
        while (rounds[t].load() < ROUNDS_BEFORE_EXIT) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
                std::fprintf(stderr, "thread %d made only %d rounds\n", t, rounds[t].load());
                return 1;
            }
            std::this_thread::yield();
        }
    }
    std::exit(0); // the other threads are still inside the library
}
