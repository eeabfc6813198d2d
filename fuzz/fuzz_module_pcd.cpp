// fuzz_module_pcd.cpp -- ZORPCD32 over arbitrary bytes: as a whole pack, or as the compressed part (attributes, Huffman tables, coded rows) of a pack whose stored resolutions are fixed.
#include "fuzz_module.h"

#include <vector>

// A whole pack is about 800 KB before its first compressed byte, more than a
// fuzzer mutates well: an input whose first byte is even is the attributes
// byte (second byte) and everything from sector 388 on, the tables and rows
// of 4Base and 16Base, behind a grey Base made here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || (data[0] & 1) != 0) {
        ravlo::fuzz::fuzzModule(data, size);
        return 0;
    }
    constexpr size_t SECTOR = 2048, TABLES = 388 * SECTOR;
    static const std::vector<uint8_t> base = [] {
        std::vector<uint8_t> pack(TABLES, 128);
        std::memset(pack.data(), 0xFF, 16);
        std::memcpy(pack.data() + 0x800, "PCD_IPI", 7);
        return pack;
    }();
    std::vector<uint8_t> pack = base;
    pack[0xE02] = data[1];
    pack.insert(pack.end(), data + 2, data + size);
    ravlo::fuzz::fuzzModule(pack.data(), pack.size());
    return 0;
}
