// bench_module_tga.cpp -- ZORTGA32: a large Targa read line by line through RavloRead, against stb_image decoding the same bytes in the same run.
//
// The images (2048 x 1536, plain and run-length) are made by the module's
// writer at start.  stb_image decodes a whole image in one call from memory;
// the module is opened from a memory stream and every line read in order.
// FreeImage, where installed, decodes the same bytes into its own bitmap.
// For the colour-mapped form stb_image expands the indices to RGB, which the
// module does not (it delivers the palette class).
#include "bench_module_small.h"
#include "bench_modules.h"

#ifdef RAVLO_HAVE_STB_IMAGE
#include <stb/stb_image.h>
#endif

namespace {

using namespace ravlo::bench;

constexpr int32_t WIDTH = 2048, HEIGHT = 1536;
const char *const TGA = "ZORTGA32.DLL";

struct Form {
    int32_t imageClass, bitDepth;
    const char *moduleString;
};
const Form FORMS[] = {{ZOR_CLASS_RGB, 24, ""},
                      {ZOR_CLASS_RGB, 24, "compression=rle"},
                      {ZOR_CLASS_RGBA, 32, "compression=rle"},
                      {ZOR_CLASS_PALETTE, 8, "compression=rle"}};

std::vector<uint8_t> &file(int form) {
    static std::vector<uint8_t> files[4];
    if (files[form].empty())
        files[form] = makeFile(TGA, WIDTH, HEIGHT, FORMS[form].imageClass, FORMS[form].bitDepth, FORMS[form].moduleString);
    return files[form];
}

void BM_TgaRead(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    std::vector<uint8_t> line;
    if (readAllLines(TGA, bytes, line) <= 0) {
        state.SkipWithError("the module did not read its own file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(readAllLines(TGA, bytes, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}

// The floor of the plain form: the file copied into memory, then each line's
// bytes copied out of it.
void BM_TgaFloor(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    const size_t lineBytes = static_cast<size_t>(WIDTH) * FORMS[form].bitDepth / 8;
    std::vector<uint8_t> copy(bytes.size()), line(lineBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        for (int32_t y = 0; y < HEIGHT; y++) {
            std::memcpy(line.data(), copy.data() + 18 + lineBytes * static_cast<size_t>(y), lineBytes);
            benchmark::DoNotOptimize(line.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}
BENCHMARK_CAPTURE(BM_TgaFloor, rgb, 0)->Unit(benchmark::kMillisecond);
const bool registeredFloor = addRatio("BM_TgaRead/rgb", "BM_TgaFloor/rgb", 1.2, 5);

#ifdef RAVLO_HAVE_STB_IMAGE
void BM_TgaStb(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc *pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 0);
        if (pixels == nullptr) {
            state.SkipWithError("stb_image did not read the file");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}
BENCHMARK_CAPTURE(BM_TgaStb, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaStb, rgb_rle, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaStb, rgba_rle, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaStb, palette_rle, 3)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_CAPTURE(BM_TgaRead, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaRead, rgb_rle, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaRead, rgba_rle, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaRead, palette_rle, 3)->Unit(benchmark::kMillisecond);

// At least as fast as stb_image; the bound catches work done many times over.
const bool registered = addRatio("BM_TgaRead/rgb", "BM_TgaStb/rgb", 1.0, 4) &&
                        addRatio("BM_TgaRead/rgb_rle", "BM_TgaStb/rgb_rle", 1.0, 4) &&
                        addRatio("BM_TgaRead/rgba_rle", "BM_TgaStb/rgba_rle", 1.0, 4) &&
                        addRatio("BM_TgaRead/palette_rle", "BM_TgaStb/palette_rle", 1.0, 4);

#ifdef RAVLO_BENCH_FREEIMAGE
void BM_TgaFreeImage(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    for (auto _ : state) {
        if (!freeImageDecode(bytes, FIF_TARGA)) {
            state.SkipWithError("FreeImage did not read the file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}
BENCHMARK_CAPTURE(BM_TgaFreeImage, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaFreeImage, rgb_rle, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaFreeImage, rgba_rle, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaFreeImage, palette_rle, 3)->Unit(benchmark::kMillisecond);
const bool registeredFreeImage = addRatio("BM_TgaRead/rgb", "BM_TgaFreeImage/rgb", 1.0, 4) &&
                                   addRatio("BM_TgaRead/rgb_rle", "BM_TgaFreeImage/rgb_rle", 1.0, 4) &&
                                   addRatio("BM_TgaRead/rgba_rle", "BM_TgaFreeImage/rgba_rle", 1.0, 4) &&
                                   addRatio("BM_TgaRead/palette_rle", "BM_TgaFreeImage/palette_rle", 1.0, 4);
#endif

// The peak memory of a 64-megapixel run-length Targa read, its lines kept.
void BM_TgaPeakMemory(benchmark::State &state) { peakMemory(state, TGA, ZOR_CLASS_RGB, 24, "compression=rle"); }
BENCHMARK(BM_TgaPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
