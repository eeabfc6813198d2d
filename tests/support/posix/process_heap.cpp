// process_heap.cpp -- the process heap of the POSIX build: the C library's malloc, free and block size.
#include "support/process_heap.h"

#include <malloc.h>

#include <cstdlib>

namespace ravlo::test {

void *processHeapAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void processHeapFree(void *block) { std::free(block); }

std::size_t processHeapBlockSize(void *block) { return block == nullptr ? 0 : malloc_usable_size(block); }

} // namespace ravlo::test
