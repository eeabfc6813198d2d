// fuzz_module_gif.cpp -- ZORGIF32.DLL over any input in memory: open, every line of up to eight frames composed in turn, close.
#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::fuzzModule(data, size);
    return 0;
}
