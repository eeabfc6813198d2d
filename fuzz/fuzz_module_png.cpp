// fuzz_module_png.cpp -- ZORPNG32 over arbitrary bytes: open from memory, every line of every image, palette, close.
#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::fuzzModule(data, size);
    return 0;
}
