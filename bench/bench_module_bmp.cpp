// bench_module_bmp.cpp -- ZORBMP32 reading a 4000 x 3000 bitmap (24-bit, and 8-bit run-length coded) and writing the 24-bit one, against stb_image and against the floor of copying its bytes.
//
// The images are made here, not read from the tree: a 24-bit bitmap of 36 MB
// and an 8-bit run-length coded one of the same size (and its pixels stored
// uncompressed), each in memory and in a file beside the program.  Every benchmark delivers the whole image into one
// buffer (lines one after another), as a program that reads it would.
#include "bench_modules.h"

#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef RAVLO_HAVE_STB_IMAGE
#include <stb/stb_image.h>
#endif
#ifdef RAVLO_BENCH_FREEIMAGE
#include <FreeImage.h>
#endif

namespace {

constexpr int32_t WIDTH = 4000, HEIGHT = 3000;

const std::string &module() {
    static const std::string path = std::string(RAVLO_MODULE_DIR) + "/ZORBMP32.DLL";
    return path;
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> header(int bpp, uint32_t compression, int entries, size_t pixelBytes) {
    std::vector<uint8_t> b(14 + 40 + 4 * entries, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size() + pixelBytes));
    put32(b, 10, static_cast<uint32_t>(b.size()));
    put32(b, 14, 40);
    put32(b, 18, WIDTH);
    put32(b, 22, HEIGHT);
    b[26] = 1;
    b[28] = static_cast<uint8_t>(bpp);
    put32(b, 30, compression);
    put32(b, 34, static_cast<uint32_t>(pixelBytes));
    put32(b, 46, static_cast<uint32_t>(entries));
    for (int i = 0; i < entries; i++) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<uint8_t>(i);
    return b;
}

struct Image {
    std::vector<uint8_t> bytes;
    std::string path;
};

// The benchmark's files go to the temporary folder, never the current one,
// and are removed when the program ends.
struct Scratch {
    std::vector<std::string> paths;
    ~Scratch() {
        for (const std::string &path : paths) std::remove(path.c_str());
    }
};

std::string scratchPath(const char *name) {
    static Scratch scratch;
    std::error_code error;
    std::string path = (std::filesystem::temp_directory_path(error) / name).string();
    scratch.paths.push_back(path);
    return path;
}

void save(Image &image) {
    FILE *file = std::fopen(image.path.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(image.bytes.data(), 1, image.bytes.size(), file);
    std::fclose(file);
}

const Image &rgb24() {
    static Image image = [] {
        Image made;
        const size_t stride = WIDTH * 3;
        made.bytes = header(24, 0, 0, stride * HEIGHT);
        const size_t at = made.bytes.size();
        made.bytes.resize(at + stride * HEIGHT);
        for (size_t i = 0; i < stride * HEIGHT; i++) made.bytes[at + i] = static_cast<uint8_t>(i * 7 + i / 4999);
        made.path = scratchPath("ravlo_bench_bmp_rgb24.bmp");
        save(made);
        return made;
    }();
    return image;
}

// Runs of 1 to 40 pixels with a literal now and then, as a drawing with
// flat areas codes.
const Image &rle8() {
    static Image image = [] {
        Image made;
        std::vector<uint8_t> coded;
        uint32_t seed = 12345;
        for (int32_t y = 0; y < HEIGHT; y++) {
            int32_t x = 0;
            while (x < WIDTH) {
                seed = seed * 1103515245 + 12345;
                int32_t run = 1 + static_cast<int32_t>((seed >> 16) % 40);
                if (run > WIDTH - x) run = WIDTH - x;
                if ((seed >> 8) % 8 == 0 && run >= 3) {
                    coded.push_back(0);
                    coded.push_back(static_cast<uint8_t>(run));
                    for (int32_t i = 0; i < run; i++) coded.push_back(static_cast<uint8_t>((x + i) * 3));
                    if (run % 2) coded.push_back(0);
                } else {
                    coded.push_back(static_cast<uint8_t>(run));
                    coded.push_back(static_cast<uint8_t>(seed >> 24));
                }
                x += run;
            }
            coded.push_back(0);
            coded.push_back(y == HEIGHT - 1 ? 1 : 0);
        }
        made.bytes = header(8, 1, 256, coded.size());
        made.bytes.insert(made.bytes.end(), coded.begin(), coded.end());
        made.path = scratchPath("ravlo_bench_bmp_rle8.bmp");
        save(made);
        return made;
    }();
    return image;
}

// The pixels of rle8(), stored uncompressed: stb_image decodes no
// run-length coded bitmap (it answers "BMP RLE"), so it is measured on these,
// its best case for the same image.
const Image &plain8() {
    static Image image = [] {
        Image made;
        const Image &coded = rle8();
        made.bytes = header(8, 0, 256, static_cast<size_t>(WIDTH) * HEIGHT);
        // Expanded by the module itself, bottom-up as stored.
        std::vector<uint8_t> lines;
        MemoryBlock block = {0, 0, static_cast<int32_t>(coded.bytes.size()), const_cast<uint8_t *>(coded.bytes.data())};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {};
        d.moduleName = module().c_str();
        if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) == RESULT_OK) {
            lines.resize(static_cast<size_t>(WIDTH) * HEIGHT);
            for (int32_t y = 0; y < HEIGHT; y++)
                RavloRead(&d, reinterpret_cast<intptr_t>(lines.data() + static_cast<size_t>(WIDTH) * (HEIGHT - 1 - y)), y);
            RavloClose(&d);
        }
        made.bytes.insert(made.bytes.end(), lines.begin(), lines.end());
        made.path = scratchPath("ravlo_bench_bmp_plain8.bmp");
        save(made);
        return made;
    }();
    return image;
}

// The whole image through RavloRead, line by line, into out.
bool readThroughLibrary(const void *subject, uint32_t mode, std::vector<uint8_t> &out) {
    ImageDescriptor d = {};
    d.moduleName = module().c_str();
    if (RavloOpen(&d, subject, mode) != RESULT_OK) return false;
    const int32_t line = ZOR_LINE_BYTES(d.width, d.bitDepth);
    out.resize(static_cast<size_t>(line) * d.height);
    bool ok = true;
    for (int32_t y = 0; y < d.height && ok; y++)
        ok = RavloRead(&d, reinterpret_cast<intptr_t>(out.data() + static_cast<size_t>(line) * y), y) == line;
    return RavloClose(&d) == 0 && ok;
}

// One read before the timing, as the floors fill their buffers before theirs:
// the output's first page faults are not the module's.
void readPath(benchmark::State &state, const Image &image) {
    std::vector<uint8_t> out;
    readThroughLibrary(image.path.c_str(), ZOR_ACCESS_READ, out);
    for (auto _ : state) {
        if (!readThroughLibrary(image.path.c_str(), ZOR_ACCESS_READ, out)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void readMemory(benchmark::State &state, const Image &image) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> bytes = image.bytes;
    readThroughLibrary(image.path.c_str(), ZOR_ACCESS_READ, out);
    for (auto _ : state) {
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        if (!readThroughLibrary(&procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, out)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// The floor: the file's bytes read, each stored line copied into place.
void floorPath(benchmark::State &state, const Image &image, size_t lineBytes) {
    std::vector<uint8_t> file(image.bytes.size()), out(lineBytes * HEIGHT);
    const size_t pixels = image.bytes.size() - lineBytes * HEIGHT;
    for (auto _ : state) {
        FILE *in = std::fopen(image.path.c_str(), "rb");
        if (in == nullptr || std::fread(file.data(), 1, file.size(), in) != file.size()) state.SkipWithError("read failed");
        if (in != nullptr) std::fclose(in);
        for (int32_t y = 0; y < HEIGHT; y++)
            std::memcpy(out.data() + lineBytes * y, file.data() + pixels + lineBytes * (HEIGHT - 1 - y), lineBytes);
        benchmark::DoNotOptimize(out.data());
    }
}

void floorMemory(benchmark::State &state, const Image &image, size_t lineBytes) {
    std::vector<uint8_t> out(lineBytes * HEIGHT);
    const uint8_t *pixels = image.bytes.data() + image.bytes.size() - lineBytes * HEIGHT;
    for (auto _ : state) {
        for (int32_t y = 0; y < HEIGHT; y++)
            std::memcpy(out.data() + lineBytes * y, pixels + lineBytes * (HEIGHT - 1 - y), lineBytes);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Bmp24_ReadPath(benchmark::State &state) { readPath(state, rgb24()); }
void BM_Bmp24_ReadMemory(benchmark::State &state) { readMemory(state, rgb24()); }
void BM_Floor_Bmp24_ReadPath(benchmark::State &state) { floorPath(state, rgb24(), WIDTH * 3); }
void BM_Floor_Bmp24_ReadMemory(benchmark::State &state) { floorMemory(state, rgb24(), WIDTH * 3); }
void BM_BmpRle8_ReadPath(benchmark::State &state) { readPath(state, rle8()); }
void BM_BmpRle8_ReadMemory(benchmark::State &state) { readMemory(state, rle8()); }
// Run-length coded: the floor is reading the file of the same pixels stored
// uncompressed and copying its lines (decoding costs more than a copy: a figure).
void BM_Floor_Bmp8_ReadPath(benchmark::State &state) { floorPath(state, plain8(), WIDTH); }
// The same 8-bit pixels stored plain, by path: bottom-up rows asked top first.
void BM_Bmp8_ReadPath(benchmark::State &state) { readPath(state, plain8()); }
BENCHMARK(BM_Bmp8_ReadPath)->Unit(benchmark::kMillisecond);
void BM_Floor_Bmp8_ReadMemory(benchmark::State &state) { floorMemory(state, plain8(), WIDTH); }
BENCHMARK(BM_Floor_Bmp8_ReadPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Bmp8_ReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24_ReadPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24_ReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Bmp24_ReadPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Bmp24_ReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRle8_ReadPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRle8_ReadMemory)->Unit(benchmark::kMillisecond);

// The floor of a write: the same bytes (header, then the stored lines
// bottom-up) built in a fresh block with memcpy.
void BM_Floor_Bmp24_WriteMemory(benchmark::State &state) {
    const Image &image = rgb24();
    const size_t line = WIDTH * 3, pixels = image.bytes.size() - line * HEIGHT;
    std::vector<uint8_t> lines(image.bytes.begin() + static_cast<std::ptrdiff_t>(pixels), image.bytes.end());
    for (auto _ : state) {
        auto *block = static_cast<uint8_t *>(std::malloc(image.bytes.size()));
        std::memcpy(block, image.bytes.data(), pixels);
        for (int32_t y = 0; y < HEIGHT; y++)
            std::memcpy(block + pixels + line * (HEIGHT - 1 - y), lines.data() + line * (HEIGHT - 1 - y), line);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

void BM_Bmp24_WriteMemory(benchmark::State &state) {
    std::vector<uint8_t> rgb;
    if (!readThroughLibrary(rgb24().path.c_str(), ZOR_ACCESS_READ, rgb)) state.SkipWithError("read failed");
    const size_t line = WIDTH * 3;
    for (auto _ : state) {
        MemoryBlock block = {0, 0, 0, nullptr};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {module().c_str(), WIDTH, HEIGHT, ZOR_CLASS_RGB, 24, 0, 0, 0};
        bool ok = RavloOpen(&d, &procs, ZOR_ACCESS_CREATE | OPEN_WITH_PROCS) == RESULT_OK;
        for (int32_t y = 0; y < HEIGHT && ok; y++)
            ok = RavloWrite(&d, reinterpret_cast<intptr_t>(rgb.data() + line * y), y) == static_cast<int32_t>(line);
        ok = RavloClose(&d) == 0 && ok;
        if (!ok || static_cast<size_t>(block.size) != rgb24().bytes.size()) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(block.data);
        std::free(block.data); // a memory stream's block is the caller's (POSIX: the C heap)
    }
}
BENCHMARK(BM_Floor_Bmp24_WriteMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24_WriteMemory)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    using ravlo::bench::addRatio;
    addRatio("BM_Bmp24_ReadPath", "BM_Floor_Bmp24_ReadPath", 1.2, 5);
    addRatio("BM_Bmp24_ReadMemory", "BM_Floor_Bmp24_ReadMemory", 1.2, 5);
    addRatio("BM_Bmp24_WriteMemory", "BM_Floor_Bmp24_WriteMemory", 1.2, 5);
    addRatio("BM_Bmp8_ReadPath", "BM_Floor_Bmp8_ReadPath", 1.2, 5);
    addRatio("BM_BmpRle8_ReadPath", "BM_Floor_Bmp8_ReadPath", 1.2, 10);
    addRatio("BM_BmpRle8_ReadMemory", "BM_Floor_Bmp8_ReadMemory", 1.2, 20);
    return true;
}();

#ifdef RAVLO_HAVE_STB_IMAGE
void decodeWithStb(benchmark::State &state, const Image &image) {
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        stbi_uc *pixels = stbi_load_from_memory(image.bytes.data(), static_cast<int>(image.bytes.size()), &w, &h,
                                                &channels, 0);
        if (pixels == nullptr) {
            state.SkipWithError(stbi_failure_reason());
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}
void BM_Stb_Bmp24(benchmark::State &state) { decodeWithStb(state, rgb24()); }
void BM_Stb_Bmp8(benchmark::State &state) { decodeWithStb(state, plain8()); }
BENCHMARK(BM_Stb_Bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stb_Bmp8)->Unit(benchmark::kMillisecond);

const bool registeredStb = [] {
    using ravlo::bench::addRatio;
    addRatio("BM_Bmp24_ReadPath", "BM_Stb_Bmp24", 1.0, 5);
    addRatio("BM_Bmp24_ReadMemory", "BM_Stb_Bmp24", 1.0, 5);
    addRatio("BM_BmpRle8_ReadPath", "BM_Stb_Bmp8", 1.0, 5);
    addRatio("BM_BmpRle8_ReadMemory", "BM_Stb_Bmp8", 1.0, 5);
    return true;
}();
#endif

#ifdef RAVLO_BENCH_FREEIMAGE
// FreeImage decoding the bytes from memory into its own bitmap (it reads
// run-length coded bitmaps too).
void decodeWithFreeImage(benchmark::State &state, const Image &image) {
    for (auto _ : state) {
        FIMEMORY *memory = FreeImage_OpenMemory(const_cast<BYTE *>(image.bytes.data()), static_cast<DWORD>(image.bytes.size()));
        FIBITMAP *bitmap = memory != nullptr ? FreeImage_LoadFromMemory(FIF_BMP, memory, 0) : nullptr;
        if (bitmap == nullptr) state.SkipWithError("FreeImage did not read the file");
        benchmark::DoNotOptimize(bitmap);
        if (bitmap != nullptr) FreeImage_Unload(bitmap);
        if (memory != nullptr) FreeImage_CloseMemory(memory);
        if (bitmap == nullptr) break;
    }
}
void BM_FreeImage_Bmp24(benchmark::State &state) { decodeWithFreeImage(state, rgb24()); }
void BM_FreeImage_Bmp8(benchmark::State &state) { decodeWithFreeImage(state, plain8()); }
void BM_FreeImage_BmpRle8(benchmark::State &state) { decodeWithFreeImage(state, rle8()); }
BENCHMARK(BM_FreeImage_Bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeImage_Bmp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeImage_BmpRle8)->Unit(benchmark::kMillisecond);

const bool registeredFreeImage = [] {
    using ravlo::bench::addRatio;
    addRatio("BM_Bmp24_ReadPath", "BM_FreeImage_Bmp24", 1.0, 5);
    addRatio("BM_Bmp8_ReadPath", "BM_FreeImage_Bmp8", 1.0, 5);
    addRatio("BM_Bmp24_ReadMemory", "BM_FreeImage_Bmp24", 1.0, 5);
    addRatio("BM_BmpRle8_ReadPath", "BM_FreeImage_BmpRle8", 1.0, 5);
    addRatio("BM_BmpRle8_ReadMemory", "BM_FreeImage_BmpRle8", 1.0, 5);
    return true;
}();
#endif

} // namespace
