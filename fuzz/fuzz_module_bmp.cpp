// fuzz_module_bmp.cpp -- ZORBMP32 over any input in memory: open, every line of every image of a bitmap array, palette, close.
#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::fuzzModule(data, size);
    return 0;
}
