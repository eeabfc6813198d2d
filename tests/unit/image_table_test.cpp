// image_table_test.cpp -- the library's life cycle and its table of four image slots.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/frame.h"

namespace platform = ravlo::platform;
using platform::Fault;
using ravlo::findImage;
using ravlo::freeImageSlot;
using ravlo::IMAGE_SLOTS;
using ravlo::takeImageSlot;

namespace {

// Every test starts and ends with all four slots free.
class ImageTable : public testing::Test {
protected:
    void SetUp() override {
        for (int32_t slot = 0; slot < IMAGE_SLOTS; ++slot) ASSERT_EQ(findImage(slot), nullptr) << slot;
    }
    void TearDown() override {
        // Faults go first: with a failing wait still armed, freeImageSlot would give up and leave
        // the slot taken for the next test.
        platform::faultClearAll();
        for (int32_t slot = 0; slot < IMAGE_SLOTS; ++slot) {
            if (findImage(slot) != nullptr) freeImageSlot(slot);
        }
    }
    // Uses EXPECT because googletest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. On failure the caller gets -1.
    int32_t take() {
        int32_t index = -1;
        EXPECT_EQ(takeImageSlot(index), RESULT_OK);
        return index;
    }
};

TEST_F(ImageTable, LowestFreeSlotIsTakenFirst) {
    EXPECT_EQ(take(), 0);
    EXPECT_EQ(take(), 1);
    EXPECT_EQ(take(), 2);
    EXPECT_EQ(take(), 3);
    // -7 is neither a slot nor the usual -1, so finding it afterwards proves that a refused call
    // does not write its argument.
    int32_t index = -7;
    EXPECT_EQ(takeImageSlot(index), RESULT_NO_SLOT);
    EXPECT_EQ(index, -7);

    freeImageSlot(3);
    freeImageSlot(1);
    EXPECT_EQ(take(), 1); // the lowest free index, not the slot freed last
    EXPECT_EQ(take(), 3);
}

TEST_F(ImageTable, FreshRecordIsZeroAndFoundByItsIndex) {
    int32_t index = take();
    ravlo::OpenImage *record = findImage(index);
    // Stops the test before a null record is read below.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->moduleHandle, 0);
    EXPECT_EQ(record->openEntry, nullptr);
    EXPECT_EQ(record->controlEntry, nullptr);
    EXPECT_EQ(record->moduleInstance, nullptr);
    freeImageSlot(index);
    EXPECT_EQ(findImage(index), nullptr);
}

TEST_F(ImageTable, FindImageOfNoOpenImageIsNull) {
    take();
    // Only slot 0 is taken. 1 and 3 are valid but free, 4 is the first index past the table, and
    // the rest would reach outside it if either bound went unchecked.
    const int32_t handles[] = {-1, 4, 1, 3, INT32_MIN, INT32_MAX};
    for (int32_t handle : handles) EXPECT_EQ(findImage(handle), nullptr) << handle;
}

TEST_F(ImageTable, FailedAllocationLeavesTheTableUnchanged) {
    take();
    // Only the next allocation fails. The slot it was meant for is 1, and the last line gets that
    // same 1, so the failure used nothing up.
    platform::faultArm(Fault::allocation, 0, 1);
    int32_t index = -7;
    EXPECT_EQ(takeImageSlot(index), RESULT_NO_MEMORY);
    EXPECT_EQ(index, -7);
    EXPECT_EQ(findImage(1), nullptr);
    EXPECT_EQ(take(), 1);
}

TEST_F(ImageTable, FailedWaitTakesNoSlot) {
    platform::faultArm(Fault::mutexWait, 0, 1);
    int32_t index = -7;
    // A failed wait gives the same result as a full table; the caller cannot tell them apart.
    EXPECT_EQ(takeImageSlot(index), RESULT_NO_SLOT);
    EXPECT_EQ(index, -7);
    EXPECT_EQ(findImage(0), nullptr);
    // The mutex was not taken by the failed wait, so it is free for the next.
    EXPECT_EQ(take(), 0);
}

TEST_F(ImageTable, FreeingWaitsOutTimeOutsUntilItHoldsTheMutex) {
    int32_t index = take();
    // Three waits time out and the fourth gets the mutex. A time-out is retried, unlike the failed
    // wait in the next test.
    platform::faultArm(Fault::mutexTimeout, 0, 3);
    freeImageSlot(index);
    EXPECT_EQ(platform::faultsInjected(Fault::mutexTimeout), 3);
    EXPECT_EQ(findImage(index), nullptr);
}

// A wait that fails will fail again: freeing gives up at once instead of
// spinning for ever, and the slot it could not free calls into nothing.
TEST_F(ImageTable, FreeingGivesUpOnAFailedWait) {
    int32_t index = take();
    ravlo::OpenImage *record = findImage(index);
    record->closeEntry = [](int32_t) RAVLO_CALL -> int32_t { return 0; }; // any entry
    record->moduleHandle = 9;
    // Starts the count afresh, so that the wait made by take() is not included in the 1 expected
    // below.
    platform::faultClearAll();
    // Far more failures than one call should meet, yet a finite number: a version that retried
    // would come to an end and fail on the count instead of hanging the test.
    platform::faultArm(Fault::mutexWait, 0, 100000);
    freeImageSlot(index);
    EXPECT_EQ(platform::faultCalls(Fault::mutexWait), 1) << "the failed wait was retried";
    platform::faultClearAll();
    // Must come before the two reads below, which are valid only while the record is still in the
    // table.
    ASSERT_EQ(findImage(index), record) << "freed without the mutex";
    EXPECT_EQ(record->closeEntry, nullptr);
    EXPECT_EQ(record->moduleInstance, nullptr);
    freeImageSlot(index); // the mutex works again
    EXPECT_EQ(findImage(index), nullptr);
}

TEST_F(ImageTable, FreeingWaitsForAnotherHolder) {
    int32_t index = take();
    ASSERT_EQ(platform::mutexWait(ravlo::imageMutex, 1000), platform::WaitResult::acquired);
    std::atomic<bool> freed{false};
    std::thread closer([&] {
        freeImageSlot(index);
        freed = true;
    });
    // Gives the closer time to reach the mutex. If it starts late the check below still holds, so
    // a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(freed.load());
    EXPECT_NE(findImage(index), nullptr);
    // Has to precede the join: the closer keeps waiting until it gets the mutex, so joining first
    // would never end.
    platform::mutexRelease(ravlo::imageMutex);
    closer.join();
    EXPECT_EQ(findImage(index), nullptr);
}

TEST_F(ImageTable, ConcurrentTakersNeverShareASlot) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 2000;
    // Holds the number of the thread using each slot, 0 for nobody, which is why threads are
    // numbered from 1.
    std::atomic<int> owner[IMAGE_SLOTS] = {};
    std::atomic<int> clashes{0}, taken{0}, refused{0}, inUse{0}, mostInUse{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                int32_t index = -1;
                int32_t result = takeImageSlot(index);
                if (result != RESULT_OK) {
                    EXPECT_EQ(result, RESULT_NO_SLOT);
                    ++refused;
                    continue;
                }
                ++taken;
                int now = ++inUse;
                // Raises the maximum to now without a lock. When another thread changes it first,
                // the exchange fails, seen is reloaded and the comparison is made again.
                for (int seen = mostInUse.load(); now > seen && !mostInUse.compare_exchange_weak(seen, now);) {
                }
                int expected = 0;
                if (!owner[index].compare_exchange_strong(expected, t)) ++clashes;
                if (findImage(index) == nullptr) ++clashes;
                // The claim and the count are given up before the slot is. In the other order
                // another thread could take the freed slot at once, meet the old owner and report
                // a false clash, or push inUse to 5.
                owner[index].store(0);
                --inUse;
                freeImageSlot(index);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(taken.load() + refused.load(), THREADS * ROUNDS);
    EXPECT_LE(mostInUse.load(), IMAGE_SLOTS);
    for (int32_t slot = 0; slot < IMAGE_SLOTS; ++slot) EXPECT_EQ(findImage(slot), nullptr);
}

// The library's load notifications, replayed on the running library.
class LifeCycle : public testing::Test {
protected:
    void TearDown() override {
        platform::faultClearAll();
        // A detach and an attach rebuild both mutexes whatever state the test left them in. The
        // faults are cleared first so that creating them succeeds; later tests in this process
        // need both.
        ravlo::libraryEntry(ravlo::REASON_PROCESS_DETACH);
        ravlo::libraryEntry(ravlo::REASON_PROCESS_ATTACH);
        ASSERT_NE(ravlo::imageMutex, nullptr);
        ASSERT_NE(ravlo::memoryMutex, nullptr);
    }
};

TEST_F(LifeCycle, EveryReasonAnswersTrueAndThreadsChangeNothing) {
    platform::Mutex *image = ravlo::imageMutex, *memory = ravlo::memoryMutex;
    EXPECT_EQ(ravlo::libraryEntry(ravlo::REASON_THREAD_ATTACH), 1);
    EXPECT_EQ(ravlo::libraryEntry(ravlo::REASON_THREAD_DETACH), 1);
    EXPECT_EQ(ravlo::libraryEntry(99), 1);
    EXPECT_EQ(ravlo::imageMutex, image);
    EXPECT_EQ(ravlo::memoryMutex, memory);
    EXPECT_EQ(ravlo::libraryEntry(ravlo::REASON_PROCESS_DETACH), 1);
    EXPECT_EQ(ravlo::imageMutex, nullptr);
    EXPECT_EQ(ravlo::memoryMutex, nullptr);
    EXPECT_EQ(ravlo::libraryEntry(ravlo::REASON_PROCESS_ATTACH), 1);
    EXPECT_NE(ravlo::imageMutex, nullptr);
    EXPECT_NE(ravlo::memoryMutex, nullptr);
}

TEST_F(LifeCycle, MutexThatCouldNotBeCreatedFailsItsOperations) {
    // The mutexes must be gone first, so that the attach has to create them and meets the armed
    // fault.
    ravlo::libraryEntry(ravlo::REASON_PROCESS_DETACH);
    platform::faultArm(Fault::mutexCreate, 0, 1); // imageMutex is created first
    // Attaching answers true even so. The missing mutex shows only later, when takeImageSlot
    // refuses.
    EXPECT_EQ(ravlo::libraryEntry(ravlo::REASON_PROCESS_ATTACH), 1);
    EXPECT_EQ(ravlo::imageMutex, nullptr);
    EXPECT_NE(ravlo::memoryMutex, nullptr);
    int32_t index = -7;
    EXPECT_EQ(takeImageSlot(index), RESULT_NO_SLOT);
    EXPECT_EQ(index, -7);
    freeImageSlot(0); // nothing to free, and no wait without end
}

// exit() on POSIX unloads the library while other threads are inside it: an
// operation under way keeps both mutexes alive, and none starts after.
TEST_F(LifeCycle, DetachWhileAnOperationUsesAMutexLeavesBothAlive) {
    platform::Mutex *image = ravlo::imageMutex, *memory = ravlo::memoryMutex;
    {
        // While this object lives, it counts as an operation under way. The end of the block is
        // what lets a later detach close the mutexes.
        ravlo::MutexUse inside;
        ASSERT_TRUE(inside);
        EXPECT_EQ(ravlo::libraryEntry(ravlo::REASON_PROCESS_DETACH), 1);
        EXPECT_EQ(ravlo::imageMutex.load(), image);
        EXPECT_EQ(ravlo::memoryMutex.load(), memory);
        // Refused although both mutexes still exist, so a non-null mutex does not by itself mean
        // that an operation may start.
        ravlo::MutexUse late;
        EXPECT_FALSE(late);
        int32_t index = -7;
        EXPECT_EQ(takeImageSlot(index), RESULT_NO_SLOT);
        EXPECT_EQ(index, -7);
        MemoryBlock block{0, 0, 0, nullptr};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        EXPECT_EQ(dm_open(&record, 0, 0), -1);
    }
    // With nobody inside, the next unload closes them (TearDown's).
}

TEST_F(LifeCycle, DetachLeavesOpenImagesAlone) {
    int32_t index = -1;
    ASSERT_EQ(takeImageSlot(index), RESULT_OK);
    ravlo::OpenImage *record = findImage(index);
    ravlo::libraryEntry(ravlo::REASON_PROCESS_DETACH);
    // Finding an image works even between detach and attach, when there is no mutex.
    EXPECT_EQ(findImage(index), record);
    // Freeing takes the mutex, so the attach comes first. This fixture frees no slots itself, and
    // one left taken would fail ImageTable's SetUp.
    ravlo::libraryEntry(ravlo::REASON_PROCESS_ATTACH);
    freeImageSlot(index);
}

} // namespace
