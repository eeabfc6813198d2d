// bench_module_jpg.cpp -- ZORJPG32.DLL: a large JPEG read line by line through RavloRead, from memory and from a file, against libjpeg decoding it directly.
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

namespace {

constexpr int WIDTH = 2048, HEIGHT = 1536;

// A photograph-like picture (gradients with fine detail), quality 90, 4:2:0,
// made once with libjpeg.
const std::vector<uint8_t> &largeJpeg() {
    static const std::vector<uint8_t> bytes = [] {
        jpeg_compress_struct c;
        jpeg_error_mgr error;
        c.err = jpeg_std_error(&error);
        jpeg_create_compress(&c);
        unsigned char *out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = WIDTH;
        c.image_height = HEIGHT;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        std::vector<uint8_t> row(WIDTH * 3);
        uint32_t seed = 12345;
        for (int y = 0; y < HEIGHT; y++) {
            for (int x = 0; x < WIDTH; x++) {
                seed = seed * 1103515245u + 12345u;
                int noise = static_cast<int>(seed >> 28);
                row[x * 3] = static_cast<uint8_t>((x * 255 / WIDTH + noise) & 255);
                row[x * 3 + 1] = static_cast<uint8_t>((y * 255 / HEIGHT + ((x / 16 + y / 16) & 1) * 40) & 255);
                row[x * 3 + 2] = static_cast<uint8_t>(((x ^ y) & 63) + noise * 4);
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&c, rows, 1);
        }
        jpeg_finish_compress(&c);
        std::vector<uint8_t> result(out, out + size);
        std::free(out);
        jpeg_destroy_compress(&c);
        return result;
    }();
    return bytes;
}

void BM_JpegLibjpegDirect(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = largeJpeg();
    std::vector<uint8_t> row(WIDTH * 3);
    for (auto _ : state) {
        jpeg_decompress_struct d;
        jpeg_error_mgr error;
        d.err = jpeg_std_error(&error);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&d, TRUE);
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

void readAll(benchmark::State &state, const void *subject, uint32_t mode, MemoryBlock *block) {
    std::vector<uint8_t> row(WIDTH * 3);
    for (auto _ : state) {
        if (block != nullptr) block->position = 0;
        ImageDescriptor d = {MODULE.c_str(), 0, 0, 0, 0, 0, 0, 0};
        if (RavloOpen(&d, subject, mode) != RESULT_OK) {
            state.SkipWithError("ZORJPG32 did not open the picture");
            return;
        }
        for (int32_t y = 0; y < d.height; y++) RavloRead(&d, reinterpret_cast<intptr_t>(row.data()), y);
        RavloClose(&d);
        benchmark::DoNotOptimize(row.data());
    }
}

void BM_JpegRavloReadMemory(benchmark::State &state) {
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
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    readAll(state, path.c_str(), ZOR_ACCESS_READ, nullptr);
    std::remove(path.c_str());
}

BENCHMARK(BM_JpegLibjpegDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegRavloReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegRavloReadFile)->Unit(benchmark::kMillisecond);

const bool registered = ravlo::bench::addRatio("BM_JpegRavloReadMemory", "BM_JpegLibjpegDirect", 1.15, 4) &&
                        ravlo::bench::addRatio("BM_JpegRavloReadFile", "BM_JpegLibjpegDirect", 1.15, 4);

} // namespace
