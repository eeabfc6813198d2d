// fuzz_module_pcd.cpp -- ZORPCD32 over arbitrary bytes: as a whole pack, or as the compressed part (attributes, Huffman tables, coded rows) of a pack whose stored resolutions are fixed.
#include "fuzz_module.h"

#include <vector>

namespace {

// Selects each compressed resolution (where the decoding happens) and reads
// its first and last lines; the stored ones are fixed and need no fuzzing.
void fuzzCompressed(std::vector<uint8_t> &pack) {
    ravlo::fuzz::ensureAttached();
    MemoryBlock block = {0, 0, static_cast<int32_t>(pack.size()), pack.data()};
    IoProcs procs = {dm_open, dm_close, dm_read, dm_write, dm_lseek, &block};
    ImageDescriptor d = {};
    const int32_t handle = ZOROpen(&procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, &d);
    if (handle < 0) return;
    const int32_t levels = ZORControl(handle, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr);
    static uint8_t line[3072 * 3];
    for (int16_t level = 3; level < levels; level++) {
        if (ZORControl(handle, ZOR_CONTROL_SELECT_IMAGE, level, reinterpret_cast<intptr_t>(&d), nullptr) < 0) break;
        if (ZOR_LINE_BYTES(d.width, d.bitDepth) > static_cast<int32_t>(sizeof line)) __builtin_trap();
        for (int32_t y : {d.height - 1, 0})
            if (ZORGetLine(handle, y, reinterpret_cast<intptr_t>(line), ZOR_LINE_LIMIT) != d.width * 3) __builtin_trap();
    }
    ZORClose(handle);
}

} // namespace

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
    fuzzCompressed(pack);
    return 0;
}
