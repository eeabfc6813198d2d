// standard_input.cpp -- reads standard input to its end once it is in binary mode.
#include "standard_input.h"

#include <cstdio>

namespace ravlo::tool {

bool readStandardInput(std::vector<unsigned char> &bytes) {
    setStandardInputBinary();
    unsigned char chunk[4096];
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) return std::ferror(stdin) == 0;
    }
}

} // namespace ravlo::tool
