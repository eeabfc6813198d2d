// memory_stream.h -- the memory stream's table size and internal helpers; dm_open and its kin are in ravlo32.h.
#pragma once

#include <cstdint>

#include "ravlo32.h"

namespace ravlo {

inline constexpr int32_t MEMORY_SLOTS = 4; // memory streams open at once, process-wide

// Largest value a stream's position, size or capacity may take.
inline constexpr int64_t MEMORY_LIMIT = INT32_MAX;

// Number of memory-stream slots that hold a stream right now.  Takes no lock,
// so the answer is only exact while no other thread opens or closes a stream.
// Used by tests to see that every open was matched by a close.
int32_t openMemoryStreamCount() noexcept;

// dm_close for the library's own streams (identification's read of a caller's
// block): the same, except that it waits for memoryMutex again after each
// time-out, as freeing an image slot does (a wait that fails ends it).  The library ignores its close results, so a
// wait that ran out would otherwise lose the slot for good.  A procedure of
// the record's shape, to stand in a working procedure record.
int32_t RAVLO_CALL closeMemoryStreamWaiting(int32_t index) noexcept;

} // namespace ravlo
