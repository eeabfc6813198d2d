// library.cpp -- the library's life cycle, its image table and moduleString.
#include "frame/frame.h"
#include "frame/slots.h"

#include <atomic>

namespace ravlo {

std::atomic<platform::Mutex *> imageMutex{nullptr};
std::atomic<platform::Mutex *> memoryMutex{nullptr};
char moduleString[MODULE_STRING_SIZE] = {};

namespace {

// Operations inside a MutexUse, and whether the unload has begun.  Both
// sequentially consistent: either an entering operation sees the unload, or
// the unload sees the operation and leaves the mutexes alive.
std::atomic<int32_t> mutexUsers{0};
std::atomic<bool> unloading{false};

} // namespace

// A null pointer marks a free slot.  Stores happen under imageMutex; loads
// (findImage) take no lock, hence atomics.
std::atomic<OpenImage *> imageTable[IMAGE_SLOTS];

MutexUse::MutexUse() noexcept {
    mutexUsers.fetch_add(1);
    admitted_ = !unloading.load();
    if (!admitted_) mutexUsers.fetch_sub(1);
}

MutexUse::~MutexUse() {
    if (admitted_) mutexUsers.fetch_sub(1);
}

int32_t libraryEntry(int32_t reason) noexcept {
    switch (reason) {
    case REASON_PROCESS_ATTACH:
        imageMutex.store(platform::mutexCreate());
        memoryMutex.store(platform::mutexCreate());
        unloading.store(false);
        break;
    case REASON_PROCESS_DETACH:
        unloading.store(true);
        // Threads still inside keep their mutex: the process is ending (exit()
        // on POSIX runs this with them alive), and a closed mutex under a
        // waiting thread is undefined behaviour.  With nobody inside (a
        // dlclose, FreeLibrary) both are closed.
        if (mutexUsers.load() == 0) {
            platform::mutexClose(imageMutex.exchange(nullptr));
            platform::mutexClose(memoryMutex.exchange(nullptr));
        }
        break;
    default: break;
    }
    return 1;
}

int32_t takeImageSlot(int32_t &index) noexcept {
    MutexUse use;
    if (!use) return RESULT_NO_SLOT;
    platform::Mutex *mutex = imageMutex.load();
    if (platform::mutexWait(mutex, LOCK_WAIT_MS) != platform::WaitResult::acquired) return RESULT_NO_SLOT;
    int32_t slot = lowestFreeSlot_unlocked(imageTable);
    if (slot < 0) {
        platform::mutexRelease(mutex);
        return RESULT_NO_SLOT;
    }
    auto *record = static_cast<OpenImage *>(platform::localAlloc(sizeof(OpenImage)));
    if (record == nullptr) {
        platform::mutexRelease(mutex);
        return RESULT_NO_MEMORY;
    }
    *record = OpenImage{};
    imageTable[slot].store(record, std::memory_order_release);
    platform::mutexRelease(mutex);
    index = slot;
    return RESULT_OK;
}

void freeImageSlot(int32_t index) noexcept {
    if (index < 0 || index >= IMAGE_SLOTS) return;
    MutexUse use;
    platform::Mutex *mutex = use ? imageMutex.load() : nullptr;
    // Without the mutex no slot was ever taken, so there is nothing to free.
    if (mutex == nullptr) return;
    // The module is closed and unloaded by now: keep waiting out time-outs
    // rather than leave the slot pointing at a dead record.
    platform::WaitResult waited;
    while ((waited = platform::mutexWait(mutex, LOCK_WAIT_MS)) == platform::WaitResult::timedOut) {
    }
    if (waited != platform::WaitResult::acquired) {
        // A broken mutex: the slot cannot be freed without it, but nothing
        // may call through the record into the module that is gone.
        if (OpenImage *record = imageTable[index].load(std::memory_order_acquire)) *record = OpenImage{};
        return;
    }
    OpenImage *record = imageTable[index].exchange(nullptr, std::memory_order_acq_rel);
    platform::localFree(record);
    platform::mutexRelease(mutex);
}

} // namespace ravlo
