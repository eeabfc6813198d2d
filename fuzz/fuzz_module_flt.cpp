// fuzz_module_flt.cpp -- ZORFLT32 over any input in memory, its geometry taken from the input's first bytes: as numbers, or as the text itself.
#include "fuzz_module.h"

#include <string>

// The first byte chooses the form.  Even: bytes 1 to 4 are width, height,
// layout and offset (small numbers, so that sizes often fit) and the subject
// follows.  Odd: the text up to the first newline is moduleString, as a user
// would type it, and the subject follows the newline.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const int layouts[][2] = {{0, 1}, {1, 8}, {2, 1}, {2, 4}, {2, 8}, {3, 24}, {4, 32}};
    std::string geometry;
    size_t start;
    if (data[0] % 2 == 0) {
        if (size < 5) return 0;
        const int *layout = layouts[data[3] % 7];
        geometry = std::to_string(1 + data[1] % 64) + " " + std::to_string(1 + data[2] % 64) + " " +
                   std::to_string(layout[0]) + " " + std::to_string(layout[1]) + " " + std::to_string(data[4] % 16);
        start = 5;
    } else {
        start = 1;
        while (start < size && data[start] != '\n' && geometry.size() < MODULE_STRING_SIZE - 1)
            geometry += static_cast<char>(data[start++]);
        if (start < size) start++;
    }
    ravlo::fuzz::fuzzModule(data + start, size - start, geometry.c_str());
    return 0;
}
