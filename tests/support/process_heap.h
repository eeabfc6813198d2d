// process_heap.h -- the process heap as a caller of the memory stream sees it, for tests that cannot link the platform layer.
#pragma once

#include <cstddef>

namespace ravlo::test {

// A block of the heap that memory-stream blocks live on (HeapAlloc on the
// process heap on Windows, malloc elsewhere), so that a stream may grow it.
// Contents not cleared; null on failure.
void *processHeapAlloc(std::size_t bytes);

// Releases a block that processHeapAlloc or a memory stream left to the
// caller, the way the public header tells callers to.  Null does nothing.
void processHeapFree(void *block);

// Usable bytes of a block of that heap: exactly the bytes asked for on
// Windows, at least as many elsewhere.
std::size_t processHeapBlockSize(void *block);

} // namespace ravlo::test
