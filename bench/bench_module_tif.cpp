// bench_module_tif.cpp -- ZORTIF32 reading and writing large TIFFs through the library, against libtiff used directly, FreeImage, the floor of copying stored lines, and its own forward pass and memory goal.
//
// The images (4000 x 3000 RGB, and a 1000 x 750 piece of it: LZW with the
// horizontal predictor in strips of 16 rows; the large one also in 256 x 256
// tiles, uncompressed and in one Deflate strip; 8000 x 8000 PackBits for peak
// memory) are made in memory with libtiff when first used.  Both sides read
// from memory through read and seek procedures, without mapping: libtiff's
// own loop is TIFFReadEncodedStrip (or TIFFReadScanline, or
// TIFFReadEncodedTile) into one buffer; its writes are TIFFWriteEncodedStrip
// of strips the size the module writes.
#include "bench_modules.h"

#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <tiffio.h>
#ifdef RAVLO_BENCH_FREEIMAGE
#include <FreeImage.h>
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
std::vector<uint8_t> makePixels(uint32_t width, uint32_t height) {
    std::vector<uint8_t> image(size_t(width) * height * 3);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            noise = noise * 1103515245 + 12345;
            uint8_t *p = &image[(size_t(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / width + ((noise >> 16) & 7));
            p[1] = static_cast<uint8_t>(y * 255 / height + ((noise >> 20) & 3));
            p[2] = static_cast<uint8_t>((x + y) / 31);
        }
    return image;
}

const std::vector<uint8_t> &pixels() {
    static const std::vector<uint8_t> image = makePixels(WIDTH, HEIGHT);
    return image;
}

enum class Kind { LzwStrips, LzwTiles, NoneStrips, DeflateOneStrip };

// One of the images, written as a program would with libtiff.
std::vector<uint8_t> makeImage(Kind kind, const std::vector<uint8_t> &image, uint32_t width, uint32_t height) {
    Memory memory;
    TIFF *tif = openMemory(memory, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const size_t line = size_t(width) * 3;
    switch (kind) {
    case Kind::LzwStrips:
    case Kind::LzwTiles:
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    case Kind::NoneStrips: TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE); break;
    case Kind::DeflateOneStrip:
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1); // quick to make; decoding costs much the same
        break;
    }
    if (kind == Kind::LzwTiles) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
        std::vector<uint8_t> tile(256 * 256 * 3);
        for (uint32_t y0 = 0; y0 < height; y0 += 256)
            for (uint32_t x0 = 0; x0 < width; x0 += 256) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = y0; y < std::min(height, y0 + 256); y++) {
                    uint32_t columns = std::min(width - x0, 256u);
                    std::memcpy(&tile[(y - y0) * 256 * 3], &image[(size_t(y) * width + x0) * 3], columns * 3);
                }
                TIFFWriteTile(tif, tile.data(), x0, y0, 0, 0);
            }
    } else {
        const uint32_t rows = kind == Kind::DeflateOneStrip ? height : 16;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        // The predictor works in place: each strip from a copy.
        std::vector<uint8_t> strip(line * rows);
        for (uint32_t y = 0; y < height; y += rows) {
            const uint32_t count = std::min(rows, height - y);
            std::memcpy(strip.data(), &image[size_t(y) * line], line * count);
            TIFFWriteEncodedStrip(tif, y / rows, strip.data(), static_cast<tmsize_t>(line * count));
        }
    }
    TIFFClose(tif);
    return memory.bytes;
}

const std::vector<uint8_t> &image(Kind kind) {
    static std::vector<uint8_t> made[4];
    std::vector<uint8_t> &bytes = made[static_cast<int>(kind)];
    if (bytes.empty()) bytes = makeImage(kind, pixels(), WIDTH, HEIGHT);
    return bytes;
}

const std::vector<uint8_t> &image(bool tiled) { return image(tiled ? Kind::LzwTiles : Kind::LzwStrips); }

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

// One open of bytes from a memory stream, every line into line (in order or
// bottom-up), the close; false where the module did not open it.
bool readOnce(const std::vector<uint8_t> &bytes, std::vector<uint8_t> &line, bool bottomUp) {
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), const_cast<uint8_t *>(bytes.data())};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    ImageDescriptor d = {};
    d.moduleName = MODULE.c_str();
    if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return false;
    for (int32_t i = 0; i < d.height; i++)
        benchmark::DoNotOptimize(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), bottomUp ? d.height - 1 - i : i));
    RavloClose(&d);
    return true;
}

// Every line through the library and the module, from a memory stream, in
// order or bottom-up.
void readThroughRavlo(benchmark::State &state, const std::vector<uint8_t> &bytes, bool bottomUp = false) {
    std::vector<uint8_t> line(WIDTH * 3);
    for (auto _ : state) {
        if (!readOnce(bytes, line, bottomUp)) {
            state.SkipWithError("ZORTIF32 did not open the image");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

void BM_TifRavloRead(benchmark::State &state) { readThroughRavlo(state, image(Kind::LzwStrips)); }
void BM_TifRavloReadTiles(benchmark::State &state) { readThroughRavlo(state, image(Kind::LzwTiles)); }
void BM_TifRavloReadNone(benchmark::State &state) { readThroughRavlo(state, image(Kind::NoneStrips)); }
void BM_TifRavloDeflateStrip(benchmark::State &state) { readThroughRavlo(state, image(Kind::DeflateOneStrip)); }
void BM_TifRavloDeflateStripBottomUp(benchmark::State &state) {
    readThroughRavlo(state, image(Kind::DeflateOneStrip), true);
}

// Sixteen reads of a 1000 x 750 LZW image, the pixels of one 4000 x 3000
// read: time per megapixel against image size (the fixed open cost apart).
void BM_TifRavloReadSixteenSmall(benchmark::State &state) {
    // A piece of the large picture, so that the texture per pixel is the same.
    static const std::vector<uint8_t> small = [] {
        std::vector<uint8_t> piece(1000 * 750 * 3);
        for (size_t y = 0; y < 750; y++) std::memcpy(&piece[y * 3000], &pixels()[y * WIDTH * 3], 3000);
        return makeImage(Kind::LzwStrips, piece, 1000, 750);
    }();
    std::vector<uint8_t> line(1000 * 3);
    for (auto _ : state) {
        for (int round = 0; round < 16; round++) {
            if (!readOnce(small, line, false)) {
                state.SkipWithError("ZORTIF32 did not open the image");
                return;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

// The fixed cost of an image: open (the module loaded, the directory read)
// and close, no line.
void BM_TifRavloOpenCloseNone(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = image(Kind::NoneStrips);
    for (auto _ : state) {
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), const_cast<uint8_t *>(bytes.data())};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {};
        d.moduleName = MODULE.c_str();
        if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) state.SkipWithError("no open");
        RavloClose(&d);
    }
}

// The floor of an uncompressed file: its stored lines copied out one by one.
void BM_Floor_TifNone(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = image(Kind::NoneStrips);
    std::vector<uint8_t> line(WIDTH * 3);
    for (auto _ : state) {
        // The strips follow the 8-byte header in order.
        for (uint32_t y = 0; y < HEIGHT; y++) std::memcpy(line.data(), bytes.data() + 8 + size_t(y) * line.size(), line.size());
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

// libtiff on the one Deflate strip, as a program with the whole image in
// memory would read it: one call (libdeflate, where libtiff has it).
void BM_TifLibtiffDeflateStrip(benchmark::State &state) {
    Memory memory;
    memory.bytes = image(Kind::DeflateOneStrip);
    for (auto _ : state) {
        TIFF *tif = openMemory(memory, "rm");
        std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
        benchmark::DoNotOptimize(TIFFReadEncodedStrip(tif, 0, strip.data(), -1));
        TIFFClose(tif);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

// libtiff on the one Deflate strip line by line, as a program that keeps no
// whole image reads it (zlib: libdeflate decodes whole buffers only).
void BM_TifLibtiffDeflateStripScanlines(benchmark::State &state) {
    Memory memory;
    memory.bytes = image(Kind::DeflateOneStrip);
    for (auto _ : state) {
        TIFF *tif = openMemory(memory, "rm");
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < HEIGHT; y++) benchmark::DoNotOptimize(TIFFReadScanline(tif, line.data(), y, 0));
        TIFFClose(tif);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}

#ifdef RAVLO_BENCH_FREEIMAGE
// FreeImage (on libtiff) decoding the LZW strips from memory into its bitmap.
void BM_TifFreeImageStrips(benchmark::State &state) {
    std::vector<uint8_t> bytes = image(Kind::LzwStrips);
    FreeImage_Initialise(FALSE);
    for (auto _ : state) {
        FIMEMORY *memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
        FIBITMAP *bitmap = FreeImage_LoadFromMemory(FIF_TIFF, memory, 0);
        if (bitmap == nullptr) state.SkipWithError("FreeImage did not read the image");
        benchmark::DoNotOptimize(bitmap);
        FreeImage_Unload(bitmap);
        FreeImage_CloseMemory(memory);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WIDTH * HEIGHT * 3);
}
BENCHMARK(BM_TifFreeImageStrips)->Unit(benchmark::kMillisecond);
#endif

// ---- writing ----------------------------------------------------------------

// Writes are of a 1024 x 768 picture (a sixteenth of the reads' pixels, so
// that the smoke run stays short: libdeflate takes 18 MB a second of this
// texture); a strip the module writes holds about 64 KiB.
constexpr uint32_t WRITE_WIDTH = 1024, WRITE_HEIGHT = 768;
constexpr uint32_t WRITE_ROWS = 65536 / (WRITE_WIDTH * 3);

const std::vector<uint8_t> &writePixels() {
    static const std::vector<uint8_t> image = makePixels(WRITE_WIDTH, WRITE_HEIGHT);
    return image;
}

// libtiff writing the picture as the module does: 8-bit RGB, strips of
// WRITE_ROWS rows each in one TIFFWriteEncodedStrip, the predictor with LZW
// and Deflate (which works in place: strips from a copy, as any program must).
void writeWithLibtiff(benchmark::State &state, uint16_t compression) {
    const std::vector<uint8_t> &image = writePixels();
    const size_t line = size_t(WRITE_WIDTH) * 3;
    std::vector<uint8_t> strip(line * WRITE_ROWS);
    for (auto _ : state) {
        Memory memory;
        TIFF *tif = openMemory(memory, "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, WRITE_WIDTH);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, WRITE_HEIGHT);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, WRITE_ROWS);
        if (compression != COMPRESSION_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        for (uint32_t y = 0; y < WRITE_HEIGHT; y += WRITE_ROWS) {
            const uint32_t count = std::min(WRITE_ROWS, WRITE_HEIGHT - y);
            const uint8_t *from = &image[size_t(y) * line];
            if (compression != COMPRESSION_NONE) {
                std::memcpy(strip.data(), from, line * count);
                from = strip.data();
            }
            TIFFWriteEncodedStrip(tif, y / WRITE_ROWS, const_cast<uint8_t *>(from), static_cast<tmsize_t>(line * count));
        }
        TIFFClose(tif);
        state.counters["MB"] = double(memory.bytes.size()) / 1e6;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WRITE_WIDTH * WRITE_HEIGHT * 3);
}

// The module writing the same picture line by line into a memory stream.
void writeThroughRavlo(benchmark::State &state, const char *options) {
    const std::vector<uint8_t> &image = writePixels();
    for (auto _ : state) {
        RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(options));
        MemoryBlock block = {0, 0, 0, nullptr};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {MODULE.c_str(), int32_t(WRITE_WIDTH), int32_t(WRITE_HEIGHT), ZOR_CLASS_RGB, 24, 0, 0, 0};
        if (RavloOpen(&d, &procs, ZOR_ACCESS_CREATE | OPEN_WITH_PROCS) != RESULT_OK) {
            state.SkipWithError("ZORTIF32 did not create the image");
            break;
        }
        for (uint32_t y = 0; y < WRITE_HEIGHT; y++)
            RavloWrite(&d, reinterpret_cast<intptr_t>(&image[size_t(y) * WRITE_WIDTH * 3]), static_cast<intptr_t>(y));
        if (RavloClose(&d) != 0) state.SkipWithError("ZORTIF32 did not complete the image");
        state.counters["MB"] = double(block.size) / 1e6;
        std::free(block.data);
    }
    RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(""));
    state.SetBytesProcessed(int64_t(state.iterations()) * WRITE_WIDTH * WRITE_HEIGHT * 3);
}

void BM_TifLibtiffWriteDeflate(benchmark::State &state) { writeWithLibtiff(state, COMPRESSION_ADOBE_DEFLATE); }
void BM_TifLibtiffWriteLzw(benchmark::State &state) { writeWithLibtiff(state, COMPRESSION_LZW); }
void BM_TifLibtiffWriteNone(benchmark::State &state) { writeWithLibtiff(state, COMPRESSION_NONE); }
void BM_TifRavloWriteDeflate(benchmark::State &state) { writeThroughRavlo(state, "compression=deflate"); }
void BM_TifRavloWriteLzw(benchmark::State &state) { writeThroughRavlo(state, "compression=lzw"); }
void BM_TifRavloWriteNone(benchmark::State &state) { writeThroughRavlo(state, "compression=none"); }

// ---- peak memory ------------------------------------------------------------

// A 64-megapixel decode's peak memory, against its goal: at most 1.2 times
// the decoded lines, which the program keeps, and 16 MB.  A child process
// reads every line into lines of its own; what its resident set grows by is
// the figure, reported as the "time" of one iteration (1 ms a megabyte), so
// that the table's ratio against BM_TifPeakGoal is the fraction of the goal.
constexpr uint32_t BIG = 8000;

enum class Big { Strips, OneStrip };

const std::vector<uint8_t> &bigImage(Big which) {
    static std::vector<uint8_t> made[2];
    std::vector<uint8_t> &bytes = made[static_cast<int>(which)];
    if (bytes.empty()) {
        // PackBits of one colour: quick to make and to decode, and not read
        // straight into the lines, so that what is measured is the module's
        // band or window of decoded rows.
        std::vector<uint8_t> picture(size_t(BIG) * BIG * 3, 0x5A);
        Memory memory;
        TIFF *tif = openMemory(memory, "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, BIG);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, BIG);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        const uint32_t rows = which == Big::OneStrip ? BIG : 16;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        for (uint32_t y = 0; y < BIG; y += rows)
            TIFFWriteEncodedStrip(tif, y / rows, &picture[size_t(y) * BIG * 3], static_cast<tmsize_t>(size_t(rows) * BIG * 3));
        TIFFClose(tif);
        bytes = std::move(memory.bytes);
    }
    return bytes;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == std::string(field) + ":") {
            long kb = -1;
            status >> kb;
            return kb;
        }
    return -1;
}

void BM_TifPeakMemory(benchmark::State &state, Big which) {
    const std::vector<uint8_t> &bytes = bigImage(which);
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            const long before = statusKb("VmRSS");
            std::vector<uint8_t> lines;
            MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), const_cast<uint8_t *>(bytes.data())};
            IoProcs procs = {};
            procs.memoryBlock = &block;
            ImageDescriptor d = {};
            d.moduleName = MODULE.c_str();
            long grown = -1;
            if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) == RESULT_OK) {
                const size_t lineBytes = size_t(d.width) * 3;
                lines.resize(lineBytes * size_t(d.height)); // the program's lines
                for (int32_t y = 0; y < d.height; y++)
                    RavloRead(&d, reinterpret_cast<intptr_t>(lines.data() + lineBytes * size_t(y)), y);
                grown = statusKb("VmHWM") - before;
                RavloClose(&d);
            }
            ssize_t written = write(channel[1], &grown, sizeof grown);
            _exit(written == sizeof grown ? 0 : 1);
        }
        close(channel[1]);
        long grown = -1;
        if (read(channel[0], &grown, sizeof grown) != sizeof grown) grown = -1;
        close(channel[0]);
        waitpid(child, nullptr, 0);
        if (grown < 0) {
            state.SkipWithError("the child measured nothing");
            break;
        }
        state.SetIterationTime(double(grown) * 1024 / 1e9);
        state.counters["peak_MB"] = double(grown) * 1024 / 1e6;
    }
}

void BM_TifPeakGoal(benchmark::State &state) {
    const double lines = double(BIG) * BIG * 3;
    for (auto _ : state) state.SetIterationTime((1.2 * lines + 16e6) / 1e9);
    state.counters["goal_MB"] = (1.2 * lines + 16e6) / 1e6;
    state.counters["lines_MB"] = lines / 1e6;
}

BENCHMARK(BM_TifLibtiffStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffScanlines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloReadTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloReadSixteenSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_TifNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloOpenCloseNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloReadNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffDeflateStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffDeflateStripScanlines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloDeflateStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloDeflateStripBottomUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffWriteDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloWriteDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffWriteLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloWriteLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifLibtiffWriteNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifRavloWriteNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TifPeakGoal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TifPeakMemory, strips, Big::Strips)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TifPeakMemory, one_strip, Big::OneStrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

using ravlo::bench::addRatio;
const bool registered =
    addRatio("BM_TifRavloRead", "BM_TifLibtiffStrips", 1.10, 4) && addRatio("BM_TifRavloRead", "BM_TifLibtiffScanlines", 1.10, 4) &&
    addRatio("BM_TifRavloReadTiles", "BM_TifLibtiffTiles", 1.10, 4) && addRatio("BM_TifRavloRead", "BM_TifFreeImageStrips", 1.0, 4) &&
    addRatio("BM_TifRavloReadNone", "BM_Floor_TifNone", 1.2, 8) &&
    addRatio("BM_TifRavloReadSixteenSmall", "BM_TifRavloRead", 1.10, 4) &&
    addRatio("BM_TifRavloDeflateStrip", "BM_TifLibtiffDeflateStrip", 1.10, 6) &&
    addRatio("BM_TifRavloDeflateStrip", "BM_TifLibtiffDeflateStripScanlines", 1.10, 4) &&
    // Reading in any order costs a few forward reads at most.
    addRatio("BM_TifRavloDeflateStripBottomUp", "BM_TifRavloDeflateStrip", 4.0, 10) &&
    addRatio("BM_TifRavloWriteDeflate", "BM_TifLibtiffWriteDeflate", 1.10, 4) &&
    addRatio("BM_TifRavloWriteLzw", "BM_TifLibtiffWriteLzw", 1.10, 4) &&
    addRatio("BM_TifRavloWriteNone", "BM_TifLibtiffWriteNone", 1.10, 6) &&
    addRatio("BM_TifPeakMemory/strips/iterations:1/manual_time", "BM_TifPeakGoal/iterations:1/manual_time", 1.0, 1.5) &&
    addRatio("BM_TifPeakMemory/one_strip/iterations:1/manual_time", "BM_TifPeakGoal/iterations:1/manual_time", 1.0, 1.5);

} // namespace
