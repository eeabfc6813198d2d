// bench_module_tif.cpp -- ZORTIF32 reading a large LZW TIFF line by line through RavloRead, against libtiff decoding the same bytes directly.
//
// The image (4000 x 3000 RGB, LZW with the horizontal predictor, strips of 16
// rows; and the same in 256 x 256 tiles) is made in memory with libtiff when
// the program starts.  Both sides read from memory through read and seek
// procedures, without mapping: libtiff's own loop is TIFFReadEncodedStrip
// (or TIFFReadScanline, or TIFFReadEncodedTile) into one buffer.
#include "bench_modules.h"

#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string MODULE = std::string(RAVLO_MODULE_DIR) + "/ZORTIF32.DLL";
constexpr uint32_t WIDTH = 4000, HEIGHT = 3000;

// A TIFF in memory, for libtiff's client procedures.
struct Memory {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t memoryRead(thandle_t h, void *buffer, tmsize_t size) {
    auto *m = static_cast<Memory *>(h);
    uint64_t available = m->position < m->bytes.size() ? m->bytes.size() - m->position : 0;
    size_t count = static_cast<size_t>(std::min<uint64_t>(available, static_cast<uint64_t>(size)));
    std::memcpy(buffer, m->bytes.data() + m->position, count);
    m->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t memoryWrite(thandle_t h, void *buffer, tmsize_t size) {
    auto *m = static_cast<Memory *>(h);
    if (m->position + size > m->bytes.size()) m->bytes.resize(m->position + size);
    std::memcpy(m->bytes.data() + m->position, buffer, static_cast<size_t>(size));
    m->position += size;
    return size;
}

toff_t memorySeek(thandle_t h, toff_t offset, int whence) {
    auto *m = static_cast<Memory *>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : m->bytes.size();
    m->position = base + offset;
    return m->position;
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t h) { return static_cast<Memory *>(h)->bytes.size(); }
int memoryMap(thandle_t, void **, toff_t *) { return 0; }
void memoryUnmap(thandle_t, void *, toff_t) {}

TIFF *openMemory(Memory &memory, const char *mode) {
    memory.position = 0;
    return TIFFClientOpen("bench", mode, &memory, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                          memoryMap, memoryUnmap);
}

// Smooth gradients with some texture, so that LZW finds work of a photograph's kind.
std::vector<uint8_t> makeImage(bool tiled) {
    Memory memory;
    TIFF *tif = openMemory(memory, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, WIDTH);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, HEIGHT);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    std::vector<uint8_t> image(size_t(WIDTH) * HEIGHT * 3);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < HEIGHT; y++)
        for (uint32_t x = 0; x < WIDTH; x++) {
            noise = noise * 1103515245 + 12345;
            uint8_t *p = &image[(size_t(y) * WIDTH + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / WIDTH + ((noise >> 16) & 7));
            p[1] = static_cast<uint8_t>(y * 255 / HEIGHT + ((noise >> 20) & 3));
            p[2] = static_cast<uint8_t>((x + y) / 31);
        }
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
        std::vector<uint8_t> tile(256 * 256 * 3);
        for (uint32_t y0 = 0; y0 < HEIGHT; y0 += 256)
            for (uint32_t x0 = 0; x0 < WIDTH; x0 += 256) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = y0; y < std::min(HEIGHT, y0 + 256); y++) {
                    uint32_t columns = std::min(WIDTH - x0, 256u);
                    std::memcpy(&tile[(y - y0) * 256 * 3], &image[(size_t(y) * WIDTH + x0) * 3], columns * 3);
                }
                TIFFWriteTile(tif, tile.data(), x0, y0, 0, 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        for (uint32_t y = 0; y < HEIGHT; y++) TIFFWriteScanline(tif, &image[size_t(y) * WIDTH * 3], y, 0);
    }
    TIFFClose(tif);
    return memory.bytes;
}

const std::vector<uint8_t> &image(bool tiled) {
    static const std::vector<uint8_t> strips = makeImage(false), tiles = makeImage(true);
    return tiled ? tiles : strips;
}

void BM_TifLibtiffStrips(benchmark::State &state) {
    Memory memory;
    memory.bytes = image(false);
    for (auto _ : state) {
        TIFF *tif = openMemory(memory, "rm");
        std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); s++)
            benchmark::DoNotOptimize(TIFFReadEncodedStrip(tif, s, strip.data(), -1));
        TIFFClose(tif);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

void BM_TifLibtiffScanlines(benchmark::State &state) {
    Memory memory;
    memory.bytes = image(false);
    for (auto _ : state) {
        TIFF *tif = openMemory(memory, "rm");
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < HEIGHT; y++) benchmark::DoNotOptimize(TIFFReadScanline(tif, line.data(), y, 0));
        TIFFClose(tif);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

void BM_TifLibtiffTiles(benchmark::State &state) {
    Memory memory;
    memory.bytes = image(true);
    for (auto _ : state) {
        TIFF *tif = openMemory(memory, "rm");
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); t++)
            benchmark::DoNotOptimize(TIFFReadEncodedTile(tif, t, tile.data(), -1));
        TIFFClose(tif);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

// Every line in order through the library and the module, from a memory stream.
void readThroughRavlo(benchmark::State &state, bool tiled) {
    std::vector<uint8_t> bytes = image(tiled);
    std::vector<uint8_t> line(WIDTH * 3);
    for (auto _ : state) {
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {};
        d.moduleName = MODULE.c_str();
        if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) {
            state.SkipWithError("ZORTIF32 did not open the image");
            return;
        }
        for (int32_t y = 0; y < d.height; y++)
            benchmark::DoNotOptimize(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y));
        RavloClose(&d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

void BM_TifRavloRead(benchmark::State &state) { readThroughRavlo(state, false); }
void BM_TifRavloReadTiles(benchmark::State &state) { readThroughRavlo(state, true); }

BENCHMARK(BM_TifLibtiffStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffScanlines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloReadTiles)->Unit(benchmark::kMillisecond);

const bool registered = ravlo::bench::addRatio("BM_TifRavloRead", "BM_TifLibtiffStrips", 1.15, 4) &&
                        ravlo::bench::addRatio("BM_TifRavloRead", "BM_TifLibtiffScanlines", 1.15, 4) &&
                        ravlo::bench::addRatio("BM_TifRavloReadTiles", "BM_TifLibtiffTiles", 1.15, 4);

} // namespace
