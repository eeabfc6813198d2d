// bench_module_jpg.cpp -- ZORJPG32.DLL: a large JPEG read line by line through RavloRead, from memory and from a file, against libjpeg and stb_image decoding it; a tall progressive one read bottom up against in order.
#include "bench_modules.h"

#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#ifdef RAVLO_HAVE_STB_IMAGE
#include <stb/stb_image.h>
#endif

namespace {

// WIDTH also sizes the line buffer in readAll, so a picture read there may be at most 2048 pixels
// wide at three bytes each. The 1024-wide progressive one uses half of it.
constexpr int WIDTH = 2048, HEIGHT = 1536;

// A photograph-like picture (gradients with fine detail), quality 90, 4:2:0,
// made with libjpeg (progressive: libjpeg's simple progression).
std::vector<uint8_t> makeJpeg(int width, int height, bool progressive) {
    {
        jpeg_compress_struct c;
        jpeg_error_mgr error;
        // The error manager must be in place before the compressor is created. The standard one
        // ends the process on a fatal error, so the calls below have no failure path.
        c.err = jpeg_std_error(&error);
        jpeg_create_compress(&c);
        unsigned char *out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = width;
        c.image_height = height;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        // The scan script has to be set after the defaults and quality and before compression
        // starts.
        if (progressive) jpeg_simple_progression(&c);
        jpeg_start_compress(&c, TRUE);
        std::vector<uint8_t> row(width * 3);
        uint32_t seed = 12345;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                // A fixed seed and wrapping unsigned arithmetic give the same picture on every
                // run. The top four bits become noise from 0 to 15.
                seed = seed * 1103515245u + 12345u;
                int noise = static_cast<int>(seed >> 28);
                // The mask lets the sum wrap: at x = 2047 of 2048 the gradient is 254, and noise
                // of 15 makes 269, stored as 13.
                row[x * 3] = static_cast<uint8_t>((x * 255 / width + noise) & 255);
                row[x * 3 + 1] = static_cast<uint8_t>((y * 255 / height + ((x / 16 + y / 16) & 1) * 40) & 255);
                // No mask is needed here, as the largest sum is 63 + 60 = 123.
                row[x * 3 + 2] = static_cast<uint8_t>(((x ^ y) & 63) + noise * 4);
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&c, rows, 1);
        }
        jpeg_finish_compress(&c);
        // The pointer and size are final only once compression has finished. libjpeg allocated the
        // buffer with malloc and leaves it to the caller, hence the copy and then the free.
        std::vector<uint8_t> result(out, out + size);
        std::free(out);
        jpeg_destroy_compress(&c);
        return result;
    }
}

const std::vector<uint8_t> &largeJpeg() {
    // Encoded once, on the first call, and then shared. Callers fetch it before their timed loop,
    // so the encoding is not measured.
    static const std::vector<uint8_t> bytes = makeJpeg(WIDTH, HEIGHT, false);
    return bytes;
}

// Tall and progressive: the case where every line bottom up once decoded the whole file again.
const std::vector<uint8_t> &tallProgressive() {
    static const std::vector<uint8_t> bytes = makeJpeg(1024, 4096, true);
    return bytes;
}

void BM_JpegLibjpegDirect(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = largeJpeg();
    std::vector<uint8_t> row(WIDTH * 3);
    for (auto _ : state) {
        // Created and destroyed on every pass, so that setup and header parsing count here just as
        // open and close do in readAll.
        jpeg_decompress_struct d;
        jpeg_error_mgr error;
        d.err = jpeg_std_error(&error);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&d, TRUE);
        // Reading the header sets the default output space, so this must come after it and before
        // decompression starts.
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&d, rows, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(row.data());
    }
}

const std::string MODULE = std::string(RAVLO_MODULE_DIR) + "/ZORJPG32.DLL";

// The mode tells RavloOpen whether subject is a path or an IoProcs. The block is null for a path,
// as there is no memory position to rewind.
void readAll(benchmark::State &state, const void *subject, uint32_t mode, MemoryBlock *block, bool bottomUp = false) {
    std::vector<uint8_t> row(WIDTH * 3);
    for (auto _ : state) {
        // Each pass must start at the first byte again, since the same block serves every
        // iteration.
        if (block != nullptr) block->position = 0;
        ImageDescriptor d = {MODULE.c_str(), 0, 0, 0, 0, 0, 0, 0};
        if (RavloOpen(&d, subject, mode) != RESULT_OK) {
            state.SkipWithError("ZORJPG32 did not open the picture");
            return;
        }
        for (int32_t y = 0; y < d.height; y++)
            RavloRead(&d, reinterpret_cast<intptr_t>(row.data()), bottomUp ? d.height - 1 - y : y);
        RavloClose(&d);
        benchmark::DoNotOptimize(row.data());
    }
}

void BM_JpegRavloReadMemory(benchmark::State &state) {
    // A copy made outside the timed loop, as the block is given a mutable pointer and the shared
    // bytes are const.
    std::vector<uint8_t> bytes = largeJpeg();
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    readAll(state, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, &block);
}

void BM_JpegRavloReadFile(benchmark::State &state) {
    const std::string path = (std::filesystem::temp_directory_path() / "ravlo_bench_large.jpg").string();
    {
        const std::vector<uint8_t> &bytes = largeJpeg();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the module opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    readAll(state, path.c_str(), ZOR_ACCESS_READ, nullptr);
    std::remove(path.c_str());
}

void readTall(benchmark::State &state, bool bottomUp) {
    std::vector<uint8_t> bytes = tallProgressive();
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    readAll(state, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, &block, bottomUp);
}
void BM_JpegProgressiveInOrder(benchmark::State &state) { readTall(state, false); }
void BM_JpegProgressiveBottomUp(benchmark::State &state) { readTall(state, true); }

#ifdef RAVLO_HAVE_STB_IMAGE
void BM_JpegStb(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = largeJpeg();
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        // The final 3 forces RGB output, the same layout the libjpeg benchmark asks for.
        stbi_uc *pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 3);
        if (pixels == nullptr) {
            state.SkipWithError("stb_image did not read the picture");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}
BENCHMARK(BM_JpegStb)->Unit(benchmark::kMillisecond);
const bool registeredStb = ravlo::bench::addRatio("BM_JpegRavloReadMemory", "BM_JpegStb", 1.0, 4) &&
                           ravlo::bench::addRatio("BM_JpegRavloReadFile", "BM_JpegStb", 1.0, 4);
#endif

BENCHMARK(BM_JpegLibjpegDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegRavloReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegRavloReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegProgressiveInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegProgressiveBottomUp)->Unit(benchmark::kMillisecond);

// Runs during static initialisation. Each name must match a registered benchmark, and the && chain
// stops at the first call that returns false. With 1.10, a peer time of 20 ms gives a goal of 22
// ms; the last argument is the looser bound.
const bool registered = ravlo::bench::addRatio("BM_JpegRavloReadMemory", "BM_JpegLibjpegDirect", 1.10, 4) &&
                        ravlo::bench::addRatio("BM_JpegRavloReadFile", "BM_JpegLibjpegDirect", 1.10, 4) &&
                        ravlo::bench::addRatio("BM_JpegProgressiveBottomUp", "BM_JpegProgressiveInOrder", 4.0, 10);

} // namespace
