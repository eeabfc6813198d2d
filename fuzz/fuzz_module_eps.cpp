// fuzz_module_eps.cpp -- ZOREPS32 over arbitrary bytes: the DOS header, the bounding box and its limits, the TIFF preview; the interpreter itself is never started.
#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A program run per input would fuzz Ghostscript at a few runs a second,
    // not the module: the interpreter named is never there.  Inputs of odd
    // size read the preview instead of rendering.
    ravlo::fuzz::fuzzModule(data, size, size % 2 ? "preview=1 gs=/no/such/gs" : "gs=/no/such/gs dpi=300");
    return 0;
}
