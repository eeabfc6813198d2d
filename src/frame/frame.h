// frame.h -- the library's process-wide state: life cycle, the two mutexes, the image table, moduleString.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "ravlo32.h"

namespace ravlo {

inline constexpr int32_t IMAGE_SLOTS = 4;        // images open at once, process-wide
inline constexpr uint32_t LOCK_WAIT_MS = 2000;   // bound of every wait on a library mutex

// Load and unload notification reasons, as the Windows loader numbers them.
inline constexpr int32_t REASON_PROCESS_DETACH = 0;
inline constexpr int32_t REASON_PROCESS_ATTACH = 1;
inline constexpr int32_t REASON_THREAD_ATTACH = 2;
inline constexpr int32_t REASON_THREAD_DETACH = 3;

// The library's record of one open image.  Allocated when its slot is taken,
// freed when the slot is freed; never seen by callers.
struct OpenImage {
    int32_t moduleHandle;            // what the module's ZOROpen returned for this image
    ZorOpenEntry openEntry;          // the module's ZOROpen, or null
    ZorCloseEntry closeEntry;        // the module's ZORClose, or null
    ZorGetLineEntry getLineEntry;    // the module's ZORGetLine, or null
    ZorPutLineEntry putLineEntry;    // the module's ZORPutLine, or null
    ZorSeekEntry seekEntry;          // the module's ZORSeek, or null
    ZorControlEntry controlEntry;    // the module's ZORControl, or null
    platform::Module *moduleInstance; // the loaded module library, unloaded at close
};

// Guards the search for a free image slot with the store into it, and the
// freeing of a slot.  Null when it could not be created at load; every
// operation that needs it then fails as if its wait had failed.  Atomic: the
// unload stores it while other threads may read it (at process exit on POSIX
// they still run).
extern std::atomic<platform::Mutex *> imageMutex;
// Guards the memory stream's table.  Null and atomic as above.
extern std::atomic<platform::Mutex *> memoryMutex;

// Held by every operation for as long as it uses imageMutex or memoryMutex.
// The unload closes the mutexes only when no such operation is under way,
// and no operation starts on a mutex once the unload has begun: it then
// fails as if its wait had failed.  So exit() on POSIX, which unloads the
// library while other threads are still inside it, leaves the mutexes alive
// for those threads rather than destroying them under their feet.
class MutexUse {
public:
    MutexUse() noexcept;
    ~MutexUse();
    MutexUse(const MutexUse &) = delete;
    MutexUse &operator=(const MutexUse &) = delete;
    // False once the library is being unloaded: the caller must not wait.
    explicit operator bool() const noexcept { return admitted_; }

private:
    bool admitted_;
};

// Library-wide text handed to each module that RavloOpen opens; at most 259
// characters and always terminated.  No lock: callers must not set it while
// another thread opens an image or reads it.
extern char moduleString[MODULE_STRING_SIZE];

// The body of DllMain and of its POSIX twin.  Process attach creates
// imageMutex, then memoryMutex; process detach closes imageMutex, then
// memoryMutex, unless an operation is still using them (see MutexUse), and
// releases nothing else (open images stay as they are).
// Thread notifications change nothing.  Returns 1 (TRUE) for every reason,
// also when a mutex could not be created.
int32_t libraryEntry(int32_t reason) noexcept;

// Takes the lowest free image slot and gives it a fresh OpenImage record with
// every field zero.  Returns RESULT_OK with the slot in index, RESULT_NO_SLOT
// when all four are taken or imageMutex could not be had within LOCK_WAIT_MS,
// or RESULT_NO_MEMORY when the record cannot be allocated (the table is then
// unchanged).  index is written only on success.
int32_t takeImageSlot(int32_t &index) noexcept;

// The image table: a null pointer marks a free slot.  Stores happen under
// imageMutex (takeImageSlot, freeImageSlot); loads take no lock, hence atomics.
extern std::atomic<OpenImage *> imageTable[IMAGE_SLOTS];

// The record of the slot that handle names, or null for a handle outside 0 to
// 3 or a free slot.  Takes no lock: one atomic load, inline because every
// line read and write starts with it.
inline OpenImage *findImage(int32_t handle) noexcept {
    if (handle < 0 || handle >= IMAGE_SLOTS) return nullptr;
    return imageTable[handle].load(std::memory_order_acquire);
}

// Frees the record in slot index and marks the slot free.  index must come
// from takeImageSlot or an accepted findImage.  Waits for imageMutex again
// after each time-out, so that a slot never keeps the record of a closed
// image.  A wait that fails (a broken mutex) ends the retry: the slot then
// stays taken, its record emptied of the module's entries, so that a stale
// handle reaches RESULT_INVALID rather than an unloaded module.
void freeImageSlot(int32_t index) noexcept;

} // namespace ravlo
