// library.cpp -- the library's life cycle, its image table and moduleString.
#include "frame/frame.h"
#include "frame/slots.h"

#include <atomic>

namespace ravlo {

platform::Mutex *imageMutex = nullptr;
platform::Mutex *memoryMutex = nullptr;
char moduleString[MODULE_STRING_SIZE] = {};

std::atomic<OpenImage *> imageTable[IMAGE_SLOTS];

int32_t libraryEntry(int32_t reason) noexcept {
    switch (reason) {
    case REASON_PROCESS_ATTACH:
        imageMutex = platform::mutexCreate();
        memoryMutex = platform::mutexCreate();
        break;
    case REASON_PROCESS_DETACH:
        platform::mutexClose(imageMutex);
        imageMutex = nullptr;
        platform::mutexClose(memoryMutex);
        memoryMutex = nullptr;
        break;
    default: break;
    }
    return 1;
}

int32_t takeImageSlot(int32_t &index) noexcept {
    if (platform::mutexWait(imageMutex, LOCK_WAIT_MS) != platform::WaitResult::acquired) return RESULT_NO_SLOT;
    int32_t slot = lowestFreeSlot_unlocked(imageTable);
    if (slot < 0) {
        platform::mutexRelease(imageMutex);
        return RESULT_NO_SLOT;
    }
    auto *record = static_cast<OpenImage *>(platform::localAlloc(sizeof(OpenImage)));
    if (record == nullptr) {
        platform::mutexRelease(imageMutex);
        return RESULT_NO_MEMORY;
    }
    *record = OpenImage{};
    imageTable[slot].store(record, std::memory_order_release);
    platform::mutexRelease(imageMutex);
    index = slot;
    return RESULT_OK;
}

void freeImageSlot(int32_t index) noexcept {
    // Without the mutex no slot was ever taken, so there is nothing to free.
    if (imageMutex == nullptr || index < 0 || index >= IMAGE_SLOTS) return;
    // The module is closed and unloaded by now: keep waiting rather than leave
    // the slot pointing at a dead record.
    while (platform::mutexWait(imageMutex, LOCK_WAIT_MS) != platform::WaitResult::acquired) {
    }
    OpenImage *record = imageTable[index].exchange(nullptr, std::memory_order_acq_rel);
    platform::localFree(record);
    platform::mutexRelease(imageMutex);
}

} // namespace ravlo
