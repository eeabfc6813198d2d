// bench_module_cut.cpp -- ZORCUT32: a large CUT read line by line through RavloRead, against FreeImage decoding the same bytes in the same run.
//
// The image (2048 x 1536, 8-bit indices of flat stretches and ramps) is made
// by the module's writer at start, as grey (a memory stream has no palette
// beside it).  FreeImage loads the whole image from memory in one call; the
// module is opened from a memory stream and every line read in order.  Before
// timing, FreeImage's pixels are checked against the module's lines.  The
// peak memory of a 64-megapixel read is measured only with RAVLO_BENCH_MEMORY.
#include "bench_module_small.h"
#include "bench_modules.h"

#ifdef RAVLO_BENCH_FREEIMAGE
#include <FreeImage.h>
#endif

namespace {

using namespace ravlo::bench;

constexpr int32_t WIDTH = 2048, HEIGHT = 1536;
const char *const CUT = "ZORCUT32.DLL";

std::vector<uint8_t> &file() {
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) bytes = makeFile(CUT, WIDTH, HEIGHT, ZOR_CLASS_GREY, 8);
    return bytes;
}

void BM_CutRead(benchmark::State &state) {
    std::vector<uint8_t> &bytes = file();
    std::vector<uint8_t> line;
    if (readAllLines(CUT, bytes, line) <= 0) {
        state.SkipWithError("the module did not read its own file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(readAllLines(CUT, bytes, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT);
}
BENCHMARK(BM_CutRead)->Unit(benchmark::kMillisecond);

// The peak memory of a 64-megapixel CUT read, its lines kept.
void BM_CutPeakMemory(benchmark::State &state) { peakMemory(state, CUT, ZOR_CLASS_GREY, 8, ""); }
BENCHMARK(BM_CutPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef RAVLO_BENCH_FREEIMAGE
// Whether FreeImage's pixels (rows stored bottom up) are the module's lines:
// a peer that decodes the module's own file differently makes no baseline.
bool sameAsModule(FIBITMAP *bitmap, std::vector<uint8_t> &bytes) {
    const std::string path = modulePath(CUT);
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    ImageDescriptor d = {path.c_str(), 0, 0, 0, 0, 0, 0, 0};
    if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return false;
    std::vector<uint8_t> line(WIDTH);
    bool same = FreeImage_GetBPP(bitmap) == 8;
    for (int32_t y = 0; y < HEIGHT && same; y++)
        same = RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y) == WIDTH &&
               std::memcmp(line.data(), FreeImage_GetScanLine(bitmap, HEIGHT - 1 - y), WIDTH) == 0;
    RavloClose(&d);
    return same;
}

void BM_CutFreeImage(benchmark::State &state) {
    std::vector<uint8_t> &bytes = file();
    {
        FIMEMORY *memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
        FIBITMAP *bitmap = FreeImage_LoadFromMemory(FIF_CUT, memory, 0);
        FreeImage_CloseMemory(memory);
        const bool same = bitmap != nullptr && sameAsModule(bitmap, bytes);
        if (bitmap != nullptr) FreeImage_Unload(bitmap);
        if (!same) {
            state.SkipWithError("FreeImage's pixels differ from the module's");
            return;
        }
    }
    for (auto _ : state) {
        FIMEMORY *memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
        FIBITMAP *bitmap = FreeImage_LoadFromMemory(FIF_CUT, memory, 0);
        FreeImage_CloseMemory(memory);
        if (bitmap == nullptr || FreeImage_GetWidth(bitmap) != WIDTH) {
            if (bitmap != nullptr) FreeImage_Unload(bitmap);
            state.SkipWithError("FreeImage did not read the file");
            return;
        }
        benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
        FreeImage_Unload(bitmap);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT);
}
BENCHMARK(BM_CutFreeImage)->Unit(benchmark::kMillisecond);
const bool registered = addRatio("BM_CutRead", "BM_CutFreeImage", 1.0, 4);
#endif

} // namespace
