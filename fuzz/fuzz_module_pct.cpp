// fuzz_module_pct.cpp -- ZORPCT32 over arbitrary bytes: open from memory (the opcode walk), every line, a line far out of order, palette, close.
#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::fuzzModule(data, size);
    return 0;
}
