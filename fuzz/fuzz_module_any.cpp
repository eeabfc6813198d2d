// fuzz_module_any.cpp -- the fuzz target of a format module without one of its own: open, every line of every image, palette, close, over any input in memory.
#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::fuzzModule(data, size);
    return 0;
}
