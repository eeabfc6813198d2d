// concurrency_test.cpp -- eight threads opening, reading and closing images of one module at once, through the shared library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "api/recording_fixture.h"

namespace {

using ravlo::test::describedFor;
using ravlo::test::ModuleCall;
using ravlo::test::moduleIsMapped;

class Concurrency : public ravlo::test::RecordingTest {};

// Raises most to at least value.
void raise(std::atomic<int32_t> &most, int32_t value) {
    int32_t seen = most.load();
    while (seen < value && !most.compare_exchange_weak(seen, value)) {
    }
}

TEST_F(Concurrency, EightThreadsShareTheFourSlotsOfOneModule) {
    constexpr int32_t THREADS = 8;
    constexpr int32_t IMAGES_PER_THREAD = 150;
    constexpr int32_t LINES = 3;

    // The module hands out a fresh moduleHandle per image and tells the
    // caller which one (in attribute1); a line read answers with the handle
    // it was called for, so a read that reached another image shows.
    std::atomic<int32_t> nextHandle{1}, inModule{0}, mostInModule{0}, moduleOpens{0}, moduleCloses{0};
    recorder.keepCalls(false);
    recorder.script([&](const ModuleCall &call) -> int32_t {
        switch (call.entry) {
        case ZOR_OPEN: {
            const int32_t handle = nextHandle++;
            raise(mostInModule, ++inModule);
            ++moduleOpens;
            call.descriptorArgument()->attribute1 = handle;
            return handle;
        }
        case ZOR_GETLINE: return call.moduleHandle;
        case ZOR_CLOSE:
            --inModule;
            ++moduleCloses;
            return 0;
        default: return 0;
        }
    });

    std::atomic<int32_t> owners[4] = {};
    std::atomic<int32_t> openNow{0}, mostOpen{0}, refused{0}, shared{0}, misrouted{0}, failed{0};
    auto worker = [&] {
        int32_t done = 0;
        while (done < IMAGES_PER_THREAD) {
            ImageDescriptor descriptor = describedFor("ZORTST32.DLL");
            const int32_t result = RavloOpen(&descriptor, "any", 4);
            if (result == RESULT_NO_SLOT) {
                ++refused;
                std::this_thread::yield();
                continue;
            }
            if (result != RESULT_OK || descriptor.handle < 0 || descriptor.handle > 3) {
                ++failed;
                return;
            }
            raise(mostOpen, ++openNow);
            if (owners[descriptor.handle].exchange(1) != 0) ++shared;
            for (int32_t line = 0; line < LINES; ++line) {
                if (RavloRead(&descriptor, line, 0) != descriptor.attribute1) ++misrouted;
            }
            // Given up before the close: from then on the slot may be another's.
            owners[descriptor.handle].store(0);
            --openNow;
            if (RavloClose(&descriptor) != 0) ++failed;
            ++done;
        }
    };
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < THREADS; ++t) threads.emplace_back(worker);
    for (std::thread &thread : threads) thread.join();

    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(shared.load(), 0) << "two open images held one handle";
    EXPECT_EQ(misrouted.load(), 0) << "a read reached another image";
    EXPECT_LE(mostOpen.load(), 4);
    EXPECT_LE(mostInModule.load(), 4);
    EXPECT_EQ(moduleOpens.load(), THREADS * IMAGES_PER_THREAD);
    EXPECT_EQ(moduleCloses.load(), moduleOpens.load()) << "every load matched by one close and unload";
    EXPECT_FALSE(moduleIsMapped("ZORTST32.DLL")) << "a load was not matched by an unload";
    EXPECT_TRUE(allSlotsFree());
    std::printf("[          ] %d images on %d threads: at most %d open at once (%d inside the module), "
                "%d opens refused for want of a slot\n",
                THREADS * IMAGES_PER_THREAD, THREADS, mostOpen.load(), mostInModule.load(), refused.load());
}

} // namespace
