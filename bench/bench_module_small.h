// bench_module_small.h -- what the Targa, PCX and Sun raster benchmarks share: a large image made through a module into memory, and every line of one read back through RavloRead.
#pragma once

#include "bench_modules.h"
#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef RAVLO_BENCH_FREEIMAGE
#include <FreeImage.h>
#endif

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

#ifdef RAVLO_BENCH_FREEIMAGE
// FreeImage decoding bytes from memory into its own bitmap, as a program
// using it would: true when it read them.
inline bool freeImageDecode(const std::vector<uint8_t> &bytes, FREE_IMAGE_FORMAT format) {
    FIMEMORY *memory = FreeImage_OpenMemory(const_cast<BYTE *>(bytes.data()), static_cast<DWORD>(bytes.size()));
    if (memory == nullptr) return false;
    FIBITMAP *bitmap = FreeImage_LoadFromMemory(format, memory, 0);
    const bool ok = bitmap != nullptr && FreeImage_GetBits(bitmap) != nullptr;
    if (bitmap != nullptr) FreeImage_Unload(bitmap);
    FreeImage_CloseMemory(memory);
    return ok;
}
#endif

// The process's resident peak (VmHWM) and current size (VmRSS) in bytes, -1
// where /proc cannot tell.
inline int64_t procStatus(const char *field) {
    FILE *file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char text[256];
    int64_t value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(text, sizeof text, file) != nullptr)
        if (std::strncmp(text, field, length) == 0) value = std::atoll(text + length + 1) * 1024;
    std::fclose(file);
    return value;
}

// The memory a read of bytes takes beyond what it started with, the program
// keeping every line (in one block, as a program that holds the image): the peak resident size (reset first through clear_refs)
// less the size before the open.  Negative where the system cannot tell.
inline int64_t peakOfReadKeepingLines(const char *module, std::vector<uint8_t> &bytes, int64_t &linesBytes) {
    FILE *reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset == nullptr) return -1;
    std::fputs("5", reset);
    std::fclose(reset);
    const int64_t before = procStatus("VmRSS:");
    const std::string path = modulePath(module);
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    ImageDescriptor d = {path.c_str(), 0, 0, 0, 0, 0, 0, 0};
    if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return -1;
    const size_t lineBytes = static_cast<size_t>(ZOR_LINE_BYTES(d.width, d.bitDepth));
    // One block of fresh pages (large enough that the C library maps it anew):
    // pages freed by earlier benchmarks and still resident would hide lines
    // kept in small pieces.
    std::unique_ptr<uint8_t[]> lines(new uint8_t[lineBytes * static_cast<size_t>(d.height)]);
    bool ok = true;
    for (int32_t y = 0; y < d.height && ok; y++)
        ok = RavloRead(&d, reinterpret_cast<intptr_t>(lines.get() + lineBytes * static_cast<size_t>(y)), y) >= 0;
    const int64_t peak = procStatus("VmHWM:");
    RavloClose(&d);
    linesBytes = static_cast<int64_t>(lineBytes) * d.height;
    return ok && before >= 0 && peak >= 0 ? peak - before : -1;
}

// The peak memory of a 64-megapixel read (8192 x 8192) of a file the
// module writes, against the goal of 1.2 x the lines kept + 16 MB: counters
// of the benchmark, and a line in the output.  Only with RAVLO_BENCH_MEMORY
// set (scripts/bench.sh --full): the file is large, the smoke run stays short.
inline void peakMemory(benchmark::State &state, const char *module, int32_t imageClass, int32_t bitDepth,
                       const char *moduleString) {
    if (std::getenv("RAVLO_BENCH_MEMORY") == nullptr) {
        state.SkipWithError("set RAVLO_BENCH_MEMORY (bench.sh --full) to measure");
        return;
    }
    std::vector<uint8_t> bytes = makeFile(module, 8192, 8192, imageClass, bitDepth, moduleString);
    int64_t lines = 0, peak = 0;
    for (auto _ : state) peak = peakOfReadKeepingLines(module, bytes, lines);
    if (peak < 0) {
        state.SkipWithError("no peak measured");
        return;
    }
    const double goal = 1.2 * static_cast<double>(lines) + 16.0 * 1024 * 1024;
    state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["lines_MB"] = static_cast<double>(lines) / (1024.0 * 1024.0);
    state.counters["of_goal"] = static_cast<double>(peak) / goal;
    std::printf("peak memory %s %s: %.1f MB for %.1f MB of lines (goal %.1f MB): %s\n", module, moduleString,
                static_cast<double>(peak) / 1048576.0, static_cast<double>(lines) / 1048576.0, goal / 1048576.0,
                static_cast<double>(peak) <= goal ? "met" : "missed");
}

} // namespace ravlo::bench
