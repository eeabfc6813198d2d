// bench_module_pcx.cpp -- ZORPCX32: a large PCX image read line by line through RavloRead, against a floor measured in the same run.
//
// FreeImage, where installed, is the peer (decoding the same bytes into its
// own bitmap).  stb_image reads no PCX: the floor is the least work any reader does, copying
// the file into memory and its lines out of it.
// The images (2048 x 1536) are made by the module's writer at start.
// The floor moves the image's bytes once (a memcpy); a reader of run-length
// planes decodes every byte and interleaves the planes, so the goal is a
// multiple of it, not parity.
#include "bench_module_small.h"
#include "bench_modules.h"

#include <algorithm>

namespace {

using namespace ravlo::bench;

constexpr int32_t WIDTH = 2048, HEIGHT = 1536;
const char *const MODULE = "ZORPCX32.DLL";

struct Form {
    int32_t imageClass, bitDepth;
    const char *moduleString;
};
const Form FORMS[] = {{ZOR_CLASS_RGB, 24, ""}, {ZOR_CLASS_PALETTE, 8, ""}};

std::vector<uint8_t> &file(int form) {
    static std::vector<uint8_t> files[2];
    if (files[form].empty())
        files[form] = makeFile(MODULE, WIDTH, HEIGHT, FORMS[form].imageClass, FORMS[form].bitDepth, FORMS[form].moduleString);
    return files[form];
}

void BM_PcxRead(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    std::vector<uint8_t> line;
    if (readAllLines(MODULE, bytes, line) <= 0) {
        state.SkipWithError("the module did not read its own file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(readAllLines(MODULE, bytes, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}

// The file copied into memory, then each line's bytes copied out of it.
void BM_PcxFloor(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    const size_t lineBytes = static_cast<size_t>(WIDTH) * FORMS[form].bitDepth / 8;
    // As large as the image's lines, however small the compressed file.
    std::vector<uint8_t> copy(std::max(bytes.size(), lineBytes * HEIGHT + 1)), line(lineBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        for (int32_t y = 0; y < HEIGHT; y++) {
            std::memcpy(line.data(), copy.data() + (lineBytes * static_cast<size_t>(y)) % (copy.size() - lineBytes), lineBytes);
            benchmark::DoNotOptimize(line.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}

BENCHMARK_CAPTURE(BM_PcxFloor, rgb_rle, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PcxFloor, palette_rle, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PcxRead, rgb_rle, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PcxRead, palette_rle, 1)->Unit(benchmark::kMillisecond);

const bool registered = addRatio("BM_PcxRead/rgb_rle", "BM_PcxFloor/rgb_rle", 20.0, 80) &&
                        addRatio("BM_PcxRead/palette_rle", "BM_PcxFloor/palette_rle", 20.0, 80);

#ifdef RAVLO_BENCH_FREEIMAGE
void BM_PcxFreeImage(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    for (auto _ : state) {
        if (!freeImageDecode(bytes, FIF_PCX)) {
            state.SkipWithError("FreeImage did not read the file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}
BENCHMARK_CAPTURE(BM_PcxFreeImage, rgb_rle, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PcxFreeImage, palette_rle, 1)->Unit(benchmark::kMillisecond);
const bool registeredFreeImage = addRatio("BM_PcxRead/rgb_rle", "BM_PcxFreeImage/rgb_rle", 1.0, 4) &&
                                   addRatio("BM_PcxRead/palette_rle", "BM_PcxFreeImage/palette_rle", 1.0, 4);
#endif

// The peak memory of a 64-megapixel run-length RGB PCX read, its lines kept.
void BM_PcxPeakMemory(benchmark::State &state) { peakMemory(state, MODULE, ZOR_CLASS_RGB, 24, ""); }
BENCHMARK(BM_PcxPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
