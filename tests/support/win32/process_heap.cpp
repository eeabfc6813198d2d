// process_heap.cpp -- the process heap of the Windows build: HeapAlloc, HeapFree and HeapSize on GetProcessHeap().
#include "support/process_heap.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace ravlo::test {

void *processHeapAlloc(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void processHeapFree(void *block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

std::size_t processHeapBlockSize(void *block) {
    if (block == nullptr) return 0;
    SIZE_T bytes = HeapSize(GetProcessHeap(), 0, block);
    return bytes == static_cast<SIZE_T>(-1) ? 0 : bytes;
}

} // namespace ravlo::test
