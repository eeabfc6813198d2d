// fuzz_module_tif.cpp -- ZORTIF32's reader (libtiff through the subject's own stream) over hostile input from memory: every line of every page.
#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::fuzzModule(data, size);
    return 0;
}
