// bench_module_gif.cpp -- ZORGIF32.DLL: a large GIF read line by line through RavloRead (in order and bottom up), from memory and from a file, against giflib and stb_image decoding it; written against giflib encoding it.
#include "bench_modules.h"

#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <gif_lib.h>

#ifdef RAVLO_HAVE_STB_IMAGE
#include <stb/stb_image.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Synthetic pixels are made once, encoded once with giflib, and those shared bytes feed the
// decoding benchmarks, while the encoding ones start from the pixels themselves. The module's
// reads all go through one timed loop that opens, reads each line and closes, so they differ only
// in source and line order. giflib reaches memory through two small callbacks that find their
// vector or reader in UserData. Ratios between the benchmarks are registered at the end, by name.
constexpr int WIDTH = 2048, HEIGHT = 1536;

// giflib's output callback: UserData is the vector given to EGifOpen, which has to outlive the
// encoder. The full count is returned because giflib takes a smaller one as a failed write.
int appendBytes(GifFileType *gif, const GifByteType *data, int count) {
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// 256 colours in bands and blocks with some noise, as a quantised photograph
// compresses.
const std::vector<uint8_t> &largeIndices() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> out(static_cast<size_t>(WIDTH) * HEIGHT);
        uint32_t seed = 777;
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++) {
                // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same picture
                // on every run.
                seed = seed * 1103515245u + 12345u;
                // Noise is added when the top three bits of the seed are zero, about one pixel in
                // eight; seed >> 20 is then at most 511, and the mask brings the sum back to a
                // palette index. Without noise, x = 48, y = 24 gives 2 + 7 = 9.
                out[static_cast<size_t>(WIDTH) * y + x] =
                    static_cast<uint8_t>((x / 24 + (y / 24) * 7 + ((seed >> 29) == 0 ? seed >> 20 : 0)) & 255);
            }
        return out;
    }();
    return pixels;
}

// Those pixels made once into a GIF with giflib.
const std::vector<uint8_t> &largeGif() {
    // Built on the first call only. Callers fetch it before their timed loop, so the encoding is
    // not counted in their figures.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        int error = 0;
        GifFileType *gif = EGifOpen(&out, appendBytes, &error);
        GifColorType colours[256];
        // The casts keep the low byte: entry 100 becomes 100, 155 and 188 (700 - 512).
        for (int i = 0; i < 256; i++) colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                                                    static_cast<GifByteType>(i * 7)};
        ColorMapObject *map = GifMakeMapObject(256, colours);
        // giflib takes its own copy of the map, so the one made here is still freed below. The
        // screen descriptor has to come before the image descriptor, and both before the lines.
        EGifPutScreenDesc(gif, WIDTH, HEIGHT, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, WIDTH, HEIGHT, false, nullptr);
        std::vector<GifPixelType> row(WIDTH);
        for (int y = 0; y < HEIGHT; y++) {
            // EGifPutLine wants a writable line, so each row is copied out of the shared const
            // pixels.
            std::memcpy(row.data(), largeIndices().data() + static_cast<size_t>(WIDTH) * y, WIDTH);
            EGifPutLine(gif, row.data(), WIDTH);
        }
        // Closing writes the end of the GIF through appendBytes, so the vector is complete only
        // after this call.
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
        return out;
    }();
    return bytes;
}

// A reading place in bytes it does not own; at runs from 0 to the size.
struct MemoryReader {
    const std::vector<uint8_t> *bytes;
    size_t at;
};

// Near the end it gives what is left: with 1000 bytes, at = 900 and 255 asked for, it copies and
// returns 100, and after that 0.
int readBytes(GifFileType *gif, GifByteType *out, int count) {
    auto *reader = static_cast<MemoryReader *>(gif->UserData);
    size_t piece = std::min(static_cast<size_t>(count), reader->bytes->size() - reader->at);
    std::memcpy(out, reader->bytes->data() + reader->at, piece);
    reader->at += piece;
    return static_cast<int>(piece);
}

// The library's whole-file decode: every frame into memory.
void BM_GifGiflibDirect(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = largeGif();
    for (auto _ : state) {
        // Decoding uses the reader up, so each round starts a new one at 0.
        MemoryReader reader = {&bytes, 0};
        int error = 0;
        GifFileType *gif = DGifOpen(&reader, readBytes, &error);
        DGifSlurp(gif);
        // The pixels belong to gif and go with DGifCloseFile, so they are looked at first.
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
}

// Lives as long as the program, so the c_str() pointers put into descriptors stay valid.
const std::string MODULE = std::string(RAVLO_MODULE_DIR) + "/ZORGIF32.DLL";

// block is the memory stream behind subject, or null when subject is a path.
void readAll(benchmark::State &state, const void *subject, uint32_t mode, MemoryBlock *block, bool bottomUp = false) {
    std::vector<uint8_t> row(WIDTH * 4);
    for (auto _ : state) {
        // The same block serves every round, so its position goes back to the start before each
        // open.
        if (block != nullptr) block->position = 0;
        ImageDescriptor d = {MODULE.c_str(), 0, 0, 0, 0, 0, 0, 0};
        if (RavloOpen(&d, subject, mode) != RESULT_OK) {
            state.SkipWithError("ZORGIF32 did not open the picture");
            return;
        }
        for (int32_t y = 0; y < d.height; y++)
            RavloRead(&d, reinterpret_cast<intptr_t>(row.data()), bottomUp ? d.height - 1 - y : y);
        RavloClose(&d);
        benchmark::DoNotOptimize(row.data());
    }
}

void BM_GifRavloReadMemory(benchmark::State &state) {
    // A private copy, because MemoryBlock takes a writable pointer and the shared GIF is const.
    std::vector<uint8_t> bytes = largeGif();
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    readAll(state, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, &block);
}

void BM_GifRavloReadFile(benchmark::State &state) {
    const std::string path = (std::filesystem::temp_directory_path() / "ravlo_bench_large.gif").string();
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the module opens it.
        const std::vector<uint8_t> &bytes = largeGif();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    readAll(state, path.c_str(), ZOR_ACCESS_READ, nullptr);
    // Reached also when readAll gives up early, so the file does not stay behind.
    std::remove(path.c_str());
}

// Every line bottom up: rows kept behind the first skip, a few forward reads.
void BM_GifRavloReadMemoryBottomUp(benchmark::State &state) {
    std::vector<uint8_t> bytes = largeGif();
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    readAll(state, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, &block, true);
}

// giflib's encoder fed line by line, as the module feeds it.
void BM_GifGiflibEncode(benchmark::State &state) {
    GifColorType colours[256];
    // The same colours as the palette in BM_GifRavloWriteMemory, so both encoders are given the
    // same picture.
    for (int i = 0; i < 256; i++) colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i), 0};
    const std::vector<uint8_t> &pixels = largeIndices();
    std::vector<GifPixelType> row(WIDTH);
    for (auto _ : state) {
        std::vector<uint8_t> out;
        // Room for 4 MiB up front, so that growing the vector adds no copying to the timing below
        // that size.
        out.reserve(4u << 20);
        int error = 0;
        GifFileType *gif = EGifOpen(&out, appendBytes, &error);
        ColorMapObject *map = GifMakeMapObject(256, colours);
        EGifPutScreenDesc(gif, WIDTH, HEIGHT, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, WIDTH, HEIGHT, false, nullptr);
        for (int y = 0; y < HEIGHT; y++) {
            std::memcpy(row.data(), pixels.data() + static_cast<size_t>(WIDTH) * y, WIDTH);
            EGifPutLine(gif, row.data(), WIDTH);
        }
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_GifRavloWriteMemory(benchmark::State &state) {
    std::vector<uint8_t> palette(256 * 3);
    for (int i = 0; i < 256; i++) palette[i * 3] = palette[i * 3 + 1] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> &pixels = largeIndices();
    for (auto _ : state) {
        // Starts empty: the block's memory is obtained during the write, and data is read back
        // from it after the close.
        MemoryBlock block = {0, 0, 0, nullptr};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {MODULE.c_str(), WIDTH, HEIGHT, ZOR_CLASS_PALETTE, 8, 0, 0, 0};
        if (RavloOpen(&d, &procs, ZOR_ACCESS_CREATE | OPEN_WITH_PROCS) != RESULT_OK) {
            state.SkipWithError("ZORGIF32 did not create the picture");
            return;
        }
        // The palette goes in after the open and before the first line.
        RavloControl(&d, ZOR_CONTROL_SET_PALETTE, 256, reinterpret_cast<intptr_t>(palette.data()), nullptr);
        for (int32_t y = 0; y < HEIGHT; y++)
            RavloWrite(&d, reinterpret_cast<intptr_t>(pixels.data() + static_cast<size_t>(WIDTH) * y), y);
        RavloClose(&d);
        benchmark::DoNotOptimize(block.data);
        // Each round gets a new block, so it is freed here or every round would leave a whole GIF
        // allocated.
        std::free(block.data);
    }
}

#ifdef RAVLO_HAVE_STB_IMAGE
// stb_image's whole-file decode, to RGBA (what it gives a GIF).
void BM_GifStb(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = largeGif();
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc *pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 0);
        if (pixels == nullptr) {
            state.SkipWithError("stb_image did not read the picture");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}
BENCHMARK(BM_GifStb)->Unit(benchmark::kMillisecond);
// These strings must match the benchmarks' function names, so a rename has to be made in both
// places.
const bool registeredStb = ravlo::bench::addRatio("BM_GifRavloReadMemory", "BM_GifStb", 1.0, 4) &&
                           ravlo::bench::addRatio("BM_GifRavloReadFile", "BM_GifStb", 1.0, 4);
#endif

BENCHMARK(BM_GifGiflibDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifRavloReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifRavloReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifRavloReadMemoryBottomUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifGiflibEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifRavloWriteMemory)->Unit(benchmark::kMillisecond);

// The bottom-up read is set against the module's own forward read, not against giflib, so the
// ratio shows the cost of the order alone. The && chain stops at the first addRatio that returns
// false, leaving the later ones unregistered.
const bool registered = ravlo::bench::addRatio("BM_GifRavloReadMemory", "BM_GifGiflibDirect", 1.10, 4) &&
                        ravlo::bench::addRatio("BM_GifRavloReadFile", "BM_GifGiflibDirect", 1.10, 4) &&
                        ravlo::bench::addRatio("BM_GifRavloReadMemoryBottomUp", "BM_GifRavloReadMemory", 4.0, 10) &&
                        ravlo::bench::addRatio("BM_GifRavloWriteMemory", "BM_GifGiflibEncode", 1.10, 4);

} // namespace
