// bench_module_pct.cpp -- ZORPCT32: a large picture read line by line through RavloRead, against FreeImage decoding the same bytes in the same run.
//
// The pictures (2048 x 1536: DirectBitsRect of 32-bit pixels, run-length by
// component, and an 8-bit PackBitsRect) are made by the module's writer at
// start.  FreeImage decodes a whole picture in one call from memory; the
// module is opened from a memory stream and every line read in order.
// FreeImage keeps the palette form as indices too.
#include "bench_module_small.h"
#include "bench_modules.h"

#ifdef RAVLO_BENCH_FREEIMAGE
#include <FreeImage.h>
#endif

namespace {

using namespace ravlo::bench;

constexpr int32_t WIDTH = 2048, HEIGHT = 1536;
const char *const PCT = "ZORPCT32.DLL";

struct Form {
    int32_t imageClass, bitDepth;
};
const Form FORMS[] = {{ZOR_CLASS_RGB, 24}, {ZOR_CLASS_PALETTE, 8}};

std::vector<uint8_t> &file(int form) {
    static std::vector<uint8_t> files[2];
    if (files[form].empty()) files[form] = makeFile(PCT, WIDTH, HEIGHT, FORMS[form].imageClass, FORMS[form].bitDepth);
    return files[form];
}

void BM_PctRead(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    std::vector<uint8_t> line;
    if (readAllLines(PCT, bytes, line) <= 0) {
        state.SkipWithError("the module did not read its own file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(readAllLines(PCT, bytes, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}

BENCHMARK_CAPTURE(BM_PctRead, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PctRead, palette, 1)->Unit(benchmark::kMillisecond);

#ifdef RAVLO_BENCH_FREEIMAGE
void BM_PctFreeImage(benchmark::State &state, int form) {
    static const bool initialised = [] {
        FreeImage_Initialise(FALSE);
        return true;
    }();
    benchmark::DoNotOptimize(initialised);
    std::vector<uint8_t> &bytes = file(form);
    for (auto _ : state) {
        FIMEMORY *memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
        FIBITMAP *image = FreeImage_LoadFromMemory(FIF_PICT, memory, 0);
        if (image == nullptr || FreeImage_GetWidth(image) != WIDTH) {
            FreeImage_CloseMemory(memory);
            state.SkipWithError("FreeImage did not read the picture");
            return;
        }
        benchmark::DoNotOptimize(FreeImage_GetBits(image));
        FreeImage_Unload(image);
        FreeImage_CloseMemory(memory);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}
BENCHMARK_CAPTURE(BM_PctFreeImage, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PctFreeImage, palette, 1)->Unit(benchmark::kMillisecond);

// At least as fast as FreeImage; the bound catches work done many times over.
const bool registered = addRatio("BM_PctRead/rgb", "BM_PctFreeImage/rgb", 1.0, 4) &&
                        addRatio("BM_PctRead/palette", "BM_PctFreeImage/palette", 1.0, 4);
#endif

} // namespace
