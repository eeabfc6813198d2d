// fuzz_module_jpg.cpp -- ZORJPG32.DLL over any input in memory: open, every line in order, a line behind the decoder (a restart), close.
#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::fuzzModule(data, size);
    return 0;
}
