// bench_module_pcd.cpp -- ZORPCD32: Photo CD resolutions read line by line through RavloRead, against FreeImage decoding the same pack in the same run.
//
// The pack is ImageMagick's (tests/data/formats/pcd/im-landscape.pcd) for the
// stored resolutions and the crafted one for 16Base.  FreeImage loads a
// whole resolution into an RGB bitmap from memory (Base/4 and Base; it reads
// no compressed resolution); the module is opened from a memory stream, the
// resolution selected and every line read in order, the open included.
#include "bench_module_small.h"
#include "bench_modules.h"

#ifdef RAVLO_BENCH_FREEIMAGE
#include <FreeImage.h>
#endif

namespace {

using namespace ravlo::bench;

const char *const PCD = "ZORPCD32.DLL";

std::vector<uint8_t> &pack(bool crafted) {
    static std::vector<uint8_t> packs[2];
    std::vector<uint8_t> &bytes = packs[crafted ? 1 : 0];
    if (bytes.empty()) bytes = readSample(crafted ? "formats/pcd/crafted-16base.pcd" : "formats/pcd/im-landscape.pcd");
    return bytes;
}

// Every line of one resolution; the bytes read, or -1.
int64_t readLevel(std::vector<uint8_t> &bytes, int32_t level, std::vector<uint8_t> &line) {
    const std::string path = modulePath(PCD);
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    ImageDescriptor d = {path.c_str(), 0, 0, 0, 0, 0, 0, 0};
    if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return -1;
    ImageDescriptor info{};
    int64_t total = -1;
    if (RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, level, reinterpret_cast<intptr_t>(&info), nullptr) == 0) {
        line.resize(static_cast<size_t>(info.width) * 3);
        total = 0;
        for (int32_t y = 0; y < info.height && total >= 0; y++) {
            int32_t got = RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y);
            total = got < 0 ? -1 : total + got;
        }
    }
    RavloClose(&d);
    return total;
}

void BM_PcdRead(benchmark::State &state, int32_t level, bool crafted) {
    std::vector<uint8_t> &bytes = pack(crafted);
    std::vector<uint8_t> line;
    const int64_t total = bytes.empty() ? -1 : readLevel(bytes, level, line);
    if (total <= 0) {
        state.SkipWithError("the module did not read the pack");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(readLevel(bytes, level, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK_CAPTURE(BM_PcdRead, base4, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PcdRead, base, 2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PcdRead, base16x, 4, true)->Unit(benchmark::kMillisecond);

#ifdef RAVLO_BENCH_FREEIMAGE
void BM_PcdFreeImage(benchmark::State &state, int flags, int64_t total) {
    std::vector<uint8_t> &bytes = pack(false);
    FreeImage_Initialise(FALSE);
    for (auto _ : state) {
        FIMEMORY *memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
        FIBITMAP *bitmap = FreeImage_LoadFromMemory(FIF_PCD, memory, flags);
        FreeImage_CloseMemory(memory);
        if (bitmap == nullptr) {
            state.SkipWithError("FreeImage did not read the pack");
            return;
        }
        benchmark::DoNotOptimize(bitmap);
        FreeImage_Unload(bitmap);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK_CAPTURE(BM_PcdFreeImage, base4, PCD_BASEDIV4, int64_t(384) * 256 * 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PcdFreeImage, base, PCD_BASE, int64_t(768) * 512 * 3)->Unit(benchmark::kMillisecond);

// At least as fast as FreeImage; the bound catches work done many times over.
// Base/4 is small enough (0.1 M pixels) that the library's load of the module
// at every open (about 0.15 ms) costs as much as FreeImage's whole decode:
// its bound is looser.
const bool registered = addRatio("BM_PcdRead/base4", "BM_PcdFreeImage/base4", 1.0, 8) &&
                        addRatio("BM_PcdRead/base", "BM_PcdFreeImage/base", 1.0, 4);
#endif

} // namespace
