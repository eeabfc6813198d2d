// bench_module_small.h -- what the Targa, PCX and Sun raster benchmarks share: a large image made through a module into memory, and every line of one read back through RavloRead.
#pragma once

#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ravlo::bench {

inline std::string modulePath(const char *file) { return std::string(RAVLO_MODULE_DIR) + "/" + file; }

// A picture of the size and layout given, like a scan: smooth ramps broken
// into flat stretches (runs for the run-length forms), not noise.
inline std::vector<uint8_t> benchPixels(int32_t width, int32_t height, int32_t bytesPerPixel) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bytesPerPixel);
    uint8_t *p = pixels.data();
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            for (int32_t c = 0; c < bytesPerPixel; c++)
                *p++ = static_cast<uint8_t>(((x / 12) * (c + 1) + (y / 3) * (3 - c % 3) + ((x / 12) * (y / 3) >> 6)) & 0xFF);
    return pixels;
}

// Writes the picture through module into memory (moduleString given):
// the file's bytes, or empty.
inline std::vector<uint8_t> makeFile(const char *module, int32_t width, int32_t height, int32_t imageClass,
                                     int32_t bitDepth, const char *moduleString = "") {
    const std::string path = modulePath(module);
    const int32_t bytesPerPixel = bitDepth / 8;
    std::vector<uint8_t> pixels = benchPixels(width, height, bytesPerPixel);
    ImageDescriptor none = {};
    RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(moduleString));
    MemoryBlock block = {0, 0, 0, nullptr};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    ImageDescriptor d = {path.c_str(), width, height, imageClass, bitDepth, 0, 0, 0};
    std::vector<uint8_t> bytes;
    if (RavloOpen(&d, &procs, ZOR_ACCESS_CREATE | OPEN_WITH_PROCS) != RESULT_OK) return bytes;
    if (imageClass == ZOR_CLASS_PALETTE) {
        uint8_t rgb[768];
        for (int i = 0; i < 768; i++) rgb[i] = static_cast<uint8_t>(i * 7);
        RavloControl(&d, ZOR_CONTROL_SET_PALETTE, 256, reinterpret_cast<intptr_t>(rgb), nullptr);
    }
    const size_t line = static_cast<size_t>(width) * bytesPerPixel;
    bool ok = true;
    for (int32_t y = 0; y < height && ok; y++)
        ok = RavloWrite(&d, reinterpret_cast<intptr_t>(pixels.data() + line * y), y) >= 0;
    ok = RavloClose(&d) == 0 && ok;
    RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(""));
    auto *data = static_cast<uint8_t *>(block.data);
    if (ok && data != nullptr) bytes.assign(data, data + block.size);
    std::free(block.data);
    return bytes;
}

// Opens bytes from memory through module, reads every line, closes: the
// lines' total, or -1.
inline int64_t readAllLines(const char *module, std::vector<uint8_t> &bytes, std::vector<uint8_t> &line) {
    const std::string path = modulePath(module);
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    ImageDescriptor d = {path.c_str(), 0, 0, 0, 0, 0, 0, 0};
    if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return -1;
    const int32_t lineBytes = ZOR_LINE_BYTES(d.width, d.bitDepth);
    line.resize(static_cast<size_t>(lineBytes));
    int64_t total = 0;
    for (int32_t y = 0; y < d.height; y++) {
        int32_t got = RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y);
        if (got < 0) break;
        total += got;
    }
    RavloClose(&d);
    return total;
}

} // namespace ravlo::bench
