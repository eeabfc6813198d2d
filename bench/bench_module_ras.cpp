// bench_module_ras.cpp -- ZORRAS32: a large Sun raster image read line by line through RavloRead, against a floor measured in the same run.
//
// FreeImage, where installed, is the peer (decoding the same bytes into its
// own bitmap).  stb_image reads no Sun raster: the floor is the least work any reader does,
// copying the file into memory and its lines out of it.
// The images (2048 x 1536) are made by the module's writer at start.
// The floor moves the image's bytes once (a memcpy); the goal is a multiple of
// it (a reader converts every pixel).
#include "bench_module_small.h"
#include "bench_modules.h"

#include <algorithm>

namespace {

using namespace ravlo::bench;

constexpr int32_t WIDTH = 2048, HEIGHT = 1536;
const char *const MODULE = "ZORRAS32.DLL";

struct Form {
    int32_t imageClass, bitDepth;
    const char *moduleString;
};
const Form FORMS[] = {{ZOR_CLASS_RGB, 24, ""}, {ZOR_CLASS_PALETTE, 8, ""}, {ZOR_CLASS_RGB, 24, ""}};

// The run-length type of a plain file: the data coded with 0x80 escapes
// (runs of 3 or more, a lone 0x80 as 0x80 0x00), runs across line ends as
// the format allows; type 2 and the coded length in the header.
std::vector<uint8_t> runLength(const std::vector<uint8_t> &plain) {
    const size_t start = 32 + ((size_t(plain[28]) << 24) | (size_t(plain[29]) << 16) | (size_t(plain[30]) << 8) | plain[31]);
    std::vector<uint8_t> out(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(start));
    for (size_t at = start; at < plain.size();) {
        size_t run = 1;
        while (at + run < plain.size() && run < 256 && plain[at + run] == plain[at]) run++;
        if (run >= 3 || plain[at] == 0x80) {
            if (run < 3) run = 1;
            out.push_back(0x80);
            out.push_back(static_cast<uint8_t>(run - 1));
            if (run > 1 || plain[at] != 0x80) out.push_back(plain[at]);
        } else {
            run = 1;
            out.push_back(plain[at]);
        }
        at += run;
    }
    const size_t coded = out.size() - start;
    out[23] = 2;
    for (int i = 0; i < 4; i++) out[16 + i] = static_cast<uint8_t>(coded >> (24 - 8 * i));
    return out;
}

std::vector<uint8_t> &file(int form) {
    static std::vector<uint8_t> files[3];
    if (files[form].empty()) {
        if (form == 2) {
            files[form] = runLength(file(0));
        } else {
            files[form] = makeFile(MODULE, WIDTH, HEIGHT, FORMS[form].imageClass, FORMS[form].bitDepth, FORMS[form].moduleString);
        }
    }
    return files[form];
}

void BM_RasRead(benchmark::State &state, int form) {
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
void BM_RasFloor(benchmark::State &state, int form) {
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

BENCHMARK_CAPTURE(BM_RasFloor, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasFloor, palette, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasRead, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasRead, palette, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasFloor, rgb_rle, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasRead, rgb_rle, 2)->Unit(benchmark::kMillisecond);

const bool registered = addRatio("BM_RasRead/rgb", "BM_RasFloor/rgb", 8.0, 40) &&
                        addRatio("BM_RasRead/palette", "BM_RasFloor/palette", 8.0, 40) &&
                        addRatio("BM_RasRead/rgb_rle", "BM_RasFloor/rgb_rle", 20.0, 80);

#ifdef RAVLO_BENCH_FREEIMAGE
void BM_RasFreeImage(benchmark::State &state, int form) {
    std::vector<uint8_t> &bytes = file(form);
    for (auto _ : state) {
        if (!freeImageDecode(bytes, FIF_RAS)) {
            state.SkipWithError("FreeImage did not read the file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WIDTH * HEIGHT * FORMS[form].bitDepth / 8);
}
BENCHMARK_CAPTURE(BM_RasFreeImage, rgb, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasFreeImage, palette, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasFreeImage, rgb_rle, 2)->Unit(benchmark::kMillisecond);
const bool registeredFreeImage = addRatio("BM_RasRead/rgb", "BM_RasFreeImage/rgb", 1.0, 4) &&
                                   addRatio("BM_RasRead/palette", "BM_RasFreeImage/palette", 1.0, 4) &&
                                   addRatio("BM_RasRead/rgb_rle", "BM_RasFreeImage/rgb_rle", 1.0, 4);
#endif

} // namespace
