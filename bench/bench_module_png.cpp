// bench_module_png.cpp -- ZORPNG32: a large PNG read line by line through RavloRead, against libspng used directly and stb_image decoding the same bytes in the same run.
//
// The images (2048 x 1536; RGB, RGBA, grey and palette 8, zlib level 6) are
// made by the module's writer at start.  libspng decodes the whole image from
// the bytes in one call, into the stored layout (what the module delivers);
// stb_image likewise (it expands the palette form to RGB, which the module
// does not).  The module is opened from a memory stream and every line read in order.
#include "bench_module_small.h"
#include "bench_modules.h"

#include <spng.h>

#ifdef RAVLO_HAVE_STB_IMAGE
#include <stb/stb_image.h>
#endif

namespace {

using namespace ravlo::bench;

constexpr int32_t WIDTH = 2048, HEIGHT = 1536;
const char *const PNG = "ZORPNG32.DLL";

struct Form {
    int32_t imageClass, bitDepth;
};
const Form FORMS[] = {{ZOR_CLASS_RGB, 24}, {ZOR_CLASS_RGBA, 32}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 8}};

std::vector<uint8_t> &file(int form) {
    static std::vector<uint8_t> files[4];
    if (files[form].empty()) files[form] = makeFile(PNG, WIDTH, HEIGHT, FORMS[form].imageClass, FORMS[form].bitDepth);
    return files[form];
}

int64_t bytesOf(benchmark::State &state, int form) {
    return static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8;
}

void BM_PngRead(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    std::vector<uint8_t> line;
    if (readAllLines(PNG, bytes, line) <= 0) {
        state.SkipWithError("the module did not read its own file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(readAllLines(PNG, bytes, line));
    state.SetBytesProcessed(bytesOf(state, form));
}

void BM_PngSpng(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    std::vector<uint8_t> image(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    for (auto _ : state) {
        spng_ctx *ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, bytes.data(), bytes.size());
        size_t size = 0;
        int error = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
        if (error == 0) error = spng_decode_image(ctx, image.data(), size, SPNG_FMT_PNG, 0);
        spng_ctx_free(ctx);
        if (error != 0) {
            state.SkipWithError("libspng did not read the file");
            return;
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(bytesOf(state, form));
}

BENCHMARK_CAPTURE(BM_PngRead, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngRead, rgba, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngRead, grey, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngRead, palette, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngSpng, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngSpng, rgba, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngSpng, grey, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngSpng, palette, 3)->Unit(benchmark::kMillisecond);

#ifdef RAVLO_HAVE_STB_IMAGE
// stb_image skips every checksum (chunk CRCs, Adler-32); libspng checks both,
// the module the CRCs: the goal is to match it, the bound is looser than libspng's.
void BM_PngStb(benchmark::State &state, int form) {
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
    state.SetBytesProcessed(bytesOf(state, form));
}
BENCHMARK_CAPTURE(BM_PngStb, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngStb, rgba, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngStb, grey, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngStb, palette, 3)->Unit(benchmark::kMillisecond);
const bool stbRegistered = addRatio("BM_PngRead/rgb", "BM_PngStb/rgb", 1.0, 6) &&
                           addRatio("BM_PngRead/rgba", "BM_PngStb/rgba", 1.0, 6) &&
                           addRatio("BM_PngRead/grey", "BM_PngStb/grey", 1.0, 6) &&
                           addRatio("BM_PngRead/palette", "BM_PngStb/palette", 1.0, 6);
#endif

// The module reads these forms on its own road (zlib and its own row
// filters, lines straight into the caller's buffer): the goal is libspng's
// own time and a tenth.
const bool registered = addRatio("BM_PngRead/rgb", "BM_PngSpng/rgb", 1.10, 4) &&
                        addRatio("BM_PngRead/rgba", "BM_PngSpng/rgba", 1.10, 4) &&
                        addRatio("BM_PngRead/grey", "BM_PngSpng/grey", 1.10, 4) &&
                        addRatio("BM_PngRead/palette", "BM_PngSpng/palette", 1.10, 4);

} // namespace
