// bench_identify.cpp -- the library's costs as ratios to floors and to peer libraries measured in the same run, printed as one table.
//
// Every figure is a ratio of two benchmarks of this run (or, for a line read,
// a difference), so that the table does not depend on the machine:
//   floors  the least work the same job needs: the same kernel or memory-
//           stream calls made directly;
//   peers   libmagic, FreeImage and GdkPixbuf on the same files, where they
//           were found at build time (the library itself depends on none).
// Options: --smoke runs the quick subset that the test command uses; --check
// fails when a ratio of that subset passes its (generous) bound.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ravlo32.h"
#include "reference_identify.h"

#if defined(RAVLO_BENCH_MAGIC)
#include <magic.h>
#endif
#if defined(RAVLO_BENCH_FREEIMAGE)
#include <FreeImage.h>
#endif
#if defined(RAVLO_BENCH_PIXBUF)
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif

namespace {

// ---- subjects ---------------------------------------------------------------------

std::vector<uint8_t> readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Subject {
    std::string label;           // what the table calls it
    std::string path;            // a file holding it
    std::vector<uint8_t> bytes;  // the same bytes in memory
    bool walked;                 // a stream-walking probe reads beyond the header
};

// One sample of every family, each under 4 KiB; the walked ones are CUT,
// PICT and the Photo CD overview that comes after PICT's whole scan.
struct Family {
    const char *label;
    const char *file;
    bool walked;
};
const Family FAMILIES[] = {
    {"sun", "sun-colourmapped.ras", false},  {"tiff", "tiff-little-endian.tif", false},
    {"gif", "gif89a.gif", false},            {"pcx", "pcx-colourmapped.pcx", false},
    {"bmp", "bmp-4bit.bmp", false},          {"jpeg", "jfif.jpg", false},
    {"targa", "targa-truecolour.tga", false}, {"eps", "eps-from-pnmtops.eps", false},
    {"cut", "cut-runs.cut", true},           {"pict", "pict-version2.pict", true},
    {"photocd", "photocd-image-pac.pcd", true}, {"pcd-overview", "photocd-overview.pcd", true},
    {"refused", "unrecognised.png", true},
};

std::string scratch;                // a folder of this run's own files
std::vector<Subject> subjects;      // FAMILIES, in order
std::string modulePath;             // ZORBEN32.DLL beside this program
std::vector<std::string> perThreadTiff; // one copy of the TIFF sample per thread
int threadsMost = 1;                // N: the core count, at most 8

// A CUT file whose first line is packets literals of length bytes each.
std::vector<uint8_t> cutFile(int packets, int length) {
    const int width = packets * length, count = packets * (length + 1) + 1;
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), 1, 0, 0, 0,
                                  static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    for (int i = 0; i < packets; ++i) {
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.insert(bytes.end(), static_cast<std::size_t>(length), 0x55);
    }
    bytes.push_back(0);
    if (bytes.size() < 100) bytes.resize(100, 0);
    return bytes;
}

std::vector<uint8_t> cutLong, cutShort; // 500 packets of 127 and of 1 literal bytes
std::string cutLongPath, cutShortPath, tiffSmallPath, tiffHugePath;

void makeSubjects() {
    char folder[] = "/tmp/ravlo_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    scratch = folder;
    for (const Family &family : FAMILIES) {
        Subject s{family.label, scratch + "/" + family.file, readAll(std::string(RAVLO_BENCH_DATA_DIR) + "/" + family.file),
                  family.walked};
        writeAll(s.path, s.bytes);
        subjects.push_back(std::move(s));
    }
    cutLong = cutFile(500, 127);
    cutShort = cutFile(500, 1);
    cutLongPath = scratch + "/cut-long.cut";
    cutShortPath = scratch + "/cut-short.cut";
    writeAll(cutLongPath, cutLong);
    writeAll(cutShortPath, cutShort);
    // The same TIFF header at the start of 1 KB and of 100 MB (sparse: only
    // the header is ever read).
    std::vector<uint8_t> tiff = subjects[1].bytes;
    tiff.resize(1000);
    tiffSmallPath = scratch + "/small.tif";
    tiffHugePath = scratch + "/huge.tif";
    writeAll(tiffSmallPath, tiff);
    writeAll(tiffHugePath, tiff);
    if (truncate(tiffHugePath.c_str(), 100 * 1000 * 1000) != 0) std::abort();
    for (int t = 0; t < 8; ++t) {
        perThreadTiff.push_back(scratch + "/thread" + std::to_string(t) + ".tif");
        writeAll(perThreadTiff.back(), subjects[1].bytes);
    }
    modulePath = RAVLO_BENCH_MODULE;
}

void removeSubjects() {
    std::string command = "rm -rf '" + scratch + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench: could not remove %s\n", scratch.c_str());
}

// ---- floors -------------------------------------------------------------------------

// The least a header read by path costs: open, seek to 0, read 100, close.
int floorPath(const char *path) {
    uint8_t header[100];
    int fd = open(path, O_RDONLY);
    lseek(fd, 0, SEEK_SET);
    int got = static_cast<int>(read(fd, header, sizeof header));
    close(fd);
    benchmark::DoNotOptimize(header);
    return got;
}

// The kernel calls that identification of a header-decided file makes, made
// directly: open, one read of the first 4 KiB at offset 0, close.
int ownCallsPath(const char *path) {
    uint8_t block[4096];
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int got = static_cast<int>(pread(fd, block, sizeof block, 0));
    close(fd);
    benchmark::DoNotOptimize(block);
    return got;
}

// What an open that asks the file's kind would add: the floor's calls with a
// status query in place of the seek.
int statusCallsPath(const char *path) {
    uint8_t header[100];
    struct stat st;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    fstat(fd, &st);
    int got = static_cast<int>(read(fd, header, sizeof header));
    close(fd);
    benchmark::DoNotOptimize(header);
    return got;
}

// The flat-file module where the library finds it (the folder ravlo32 beside
// the library's own file), spelt as the library spells it, so that a program
// holding it is seen as holding it.
std::string flatModulePath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&RavloIdentify), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string library = info.dli_fname;
    const std::size_t slash = library.rfind('/');
    return slash == std::string::npos ? std::string() : library.substr(0, slash) + "/ravlo32/ZORFLT32.DLL";
}

// The least a header read from memory costs: the memory stream's calls made
// directly, and the header probes (a plain rendering of them) on the buffer.
int floorMemory(std::vector<uint8_t> &bytes) {
    uint8_t header[100];
    MemoryBlock block{0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    int32_t id = dm_open(&record, IO_BINARY, 438);
    dm_lseek(id, 0, 0);
    int32_t got = dm_read(id, header, 100);
    dm_close(id);
    return got == 100 ? ravlo::fuzz::reference::firstHeaderProbe(header) : -1;
}

const char *identifyMemory(std::vector<uint8_t> &bytes) {
    MemoryBlock block{0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    return RavloIdentify(&record, 0);
}

// A caller's own procedures over a block of its own, one per thread.
struct CallerStream {
    const uint8_t *bytes;
    int64_t size, position;
};
thread_local CallerStream callerStream;
int32_t RAVLO_CALL callerOpen(void *, int32_t, int32_t) {
    callerStream.position = 0;
    return 0;
}
int32_t RAVLO_CALL callerClose(int32_t) { return 0; }
int32_t RAVLO_CALL callerRead(int32_t, void *buffer, int32_t count) {
    int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, callerStream.size - callerStream.position));
    std::memcpy(buffer, callerStream.bytes + callerStream.position, static_cast<std::size_t>(n));
    callerStream.position += n;
    return static_cast<int32_t>(n);
}
int32_t RAVLO_CALL callerWrite(int32_t, const void *, int32_t) { return -1; }
int32_t RAVLO_CALL callerSeek(int32_t, int32_t offset, int32_t origin) {
    callerStream.position = origin == 0 ? offset : callerStream.position + offset;
    return static_cast<int32_t>(callerStream.position);
}

// The existence test as the POSIX platform asks it.
bool existsForReading(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0;
}

// RavloOpen's platform work made directly: existence test, load, six look-ups, unload.
void floorOpenClose() {
    benchmark::DoNotOptimize(existsForReading(subjects[1].path.c_str()));
    void *module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    for (const char *name : {"ZOROpen", "ZORClose", "ZORGetLine", "ZORPutLine", "ZORSeek", "ZORControl"}) {
        benchmark::DoNotOptimize(dlsym(module, name));
    }
    dlclose(module);
}

// RavloOpen and RavloClose of the TIFF sample through ZORBEN32.DLL.
void openClose() {
    ImageDescriptor descriptor{};
    descriptor.moduleName = "ZORBEN32.DLL";
    if (RavloOpen(&descriptor, subjects[1].path.c_str(), 0) != RESULT_OK) std::abort();
    RavloClose(&descriptor);
}

// ---- registration -------------------------------------------------------------------

struct Entry {
    std::string name;
    std::function<void(benchmark::State &)> body;
    int threads = 0; // 0: one, without the thread machinery
};
std::vector<Entry> entries;

void add(const std::string &name, std::function<void(benchmark::State &)> body, int threads = 0) {
    entries.push_back({name, std::move(body), threads});
}

// Runs a and b in turns, batch calls of each per turn (which one goes first
// alternates), and reports each one's time per call and their ratio.  The
// machine is shared: its speed drifts between two benchmarks run one after
// the other, much less within one turn.
// What a pair needs around its turns.
struct Hooks {
    std::function<void()> setup, teardown;
};

template <class A, class B>
void addPair(const std::string &name, A a, B b, int batch = 1, Hooks hooks = {}) {
    add(name, [a, b, batch, hooks](benchmark::State &state) mutable {
        if (hooks.setup) hooks.setup();
        using clock = std::chrono::steady_clock;
        double ta = 0, tb = 0;
        int64_t turns = 0;
        for (auto _ : state) {
            const bool aFirst = (turns & 1) == 0;
            const auto t0 = clock::now();
            for (int i = 0; i < batch; ++i) aFirst ? a() : b();
            const auto t1 = clock::now();
            for (int i = 0; i < batch; ++i) aFirst ? b() : a();
            const auto t2 = clock::now();
            const double first = std::chrono::duration<double, std::nano>(t1 - t0).count();
            const double second = std::chrono::duration<double, std::nano>(t2 - t1).count();
            (aFirst ? ta : tb) += first;
            (aFirst ? tb : ta) += second;
            ++turns;
        }
        if (hooks.teardown) hooks.teardown();
        const double calls = static_cast<double>(turns) * batch;
        state.counters["a_ns"] = ta / calls;
        state.counters["b_ns"] = tb / calls;
        state.counters["ratio"] = tb > 0 ? ta / tb : 0;
    });
}

void registerSmoke() {
    for (Subject &s : subjects) {
        // A walked file through the fallback loads a module: fewer turns.
        const int batch = s.label == "refused" ? 1 : 8;
        addPair("path/" + s.label, [&s] { benchmark::DoNotOptimize(RavloIdentify(s.path.c_str(), 1)); },
                [&s] { benchmark::DoNotOptimize(floorPath(s.path.c_str())); }, batch);
        addPair("memory/" + s.label, [&s] { benchmark::DoNotOptimize(identifyMemory(s.bytes)); },
                [&s] { benchmark::DoNotOptimize(floorMemory(s.bytes)); }, batch * 16);
    }
    addPair("path_own_calls/tiff", [] { benchmark::DoNotOptimize(RavloIdentify(subjects[1].path.c_str(), 1)); },
            [] { benchmark::DoNotOptimize(ownCallsPath(subjects[1].path.c_str())); }, 8);
    addPair("status_query/tiff", [] { benchmark::DoNotOptimize(statusCallsPath(subjects[1].path.c_str())); },
            [] { benchmark::DoNotOptimize(floorPath(subjects[1].path.c_str())); }, 8);
    // A 1 MiB stream in 4 KiB pieces against the same heap work done by hand:
    // a first block of MEMORY_GROWTH bytes, grown by as much whenever the next
    // piece does not fit, trimmed at the end.
    static std::vector<uint8_t> smallPiece(4096, 0x5A);
    addPair("stream1m/dm_write",
            [] {
                MemoryBlock block{0, 0, 0, nullptr};
                IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
                int32_t id = dm_open(&record, IO_CREAT, 0);
                for (int i = 0; i < 256; ++i) dm_write(id, smallPiece.data(), 4096);
                dm_close(id);
                std::free(block.data);
            },
            [] {
                std::size_t capacity = MEMORY_GROWTH, size = 0;
                auto *block = static_cast<uint8_t *>(std::malloc(capacity));
                for (int i = 0; i < 256; ++i) {
                    if (size + 4096 > capacity) {
                        capacity += MEMORY_GROWTH;
                        block = static_cast<uint8_t *>(std::realloc(block, capacity));
                    }
                    std::memcpy(block + size, smallPiece.data(), 4096);
                    size += 4096;
                }
                block = static_cast<uint8_t *>(std::realloc(block, size));
                benchmark::DoNotOptimize(block);
                std::free(block);
            });
    // Someone else holding the module keeps it mapped between opens.
    static void *held = nullptr;
    addPair("open_close/mapped", [] { openClose(); }, [] { floorOpenClose(); }, 8,
            Hooks{[] { held = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL); }, [] { dlclose(held); }});
}

// Every family but the refused one (whose cost is the fallback's module),
// identified through f.
template <class F>
auto everySubject(F f) {
    return [f] {
        for (Subject &s : subjects) {
            if (s.label != "refused") f(s);
        }
    };
}

void ravloPath(Subject &s) { benchmark::DoNotOptimize(RavloIdentify(s.path.c_str(), 1)); }
void ravloMemory(Subject &s) { benchmark::DoNotOptimize(identifyMemory(s.bytes)); }

void registerFull() {
    // Goal 4: the peers on the same files, each paired with the library.
#if defined(RAVLO_BENCH_MAGIC)
    static magic_t cookie = [] {
        magic_t m = magic_open(MAGIC_NONE);
        magic_load(m, nullptr);
        return m;
    }();
    addPair("peer/magic_file", everySubject([](Subject &s) { benchmark::DoNotOptimize(magic_file(cookie, s.path.c_str())); }),
            everySubject(ravloPath));
    addPair("peer/magic_buffer", everySubject([](Subject &s) {
                benchmark::DoNotOptimize(magic_buffer(cookie, s.bytes.data(), s.bytes.size()));
            }),
            everySubject(ravloMemory));
#endif
#if defined(RAVLO_BENCH_FREEIMAGE)
    FreeImage_Initialise(FALSE);
    addPair("peer/freeimage_file", everySubject([](Subject &s) {
                benchmark::DoNotOptimize(FreeImage_GetFileType(s.path.c_str(), 0));
            }),
            everySubject(ravloPath));
    addPair("peer/freeimage_memory", everySubject([](Subject &s) {
                FIMEMORY *memory = FreeImage_OpenMemory(s.bytes.data(), static_cast<DWORD>(s.bytes.size()));
                benchmark::DoNotOptimize(FreeImage_GetFileTypeFromMemory(memory, 0));
                FreeImage_CloseMemory(memory);
            }),
            everySubject(ravloMemory));
#endif
#if defined(RAVLO_BENCH_PIXBUF)
    gdk_pixbuf_get_file_info(subjects[0].path.c_str(), nullptr, nullptr); // loads its loaders once
    addPair("peer/pixbuf_file", everySubject([](Subject &s) {
                int width = 0, height = 0;
                benchmark::DoNotOptimize(gdk_pixbuf_get_file_info(s.path.c_str(), &width, &height));
            }),
            everySubject(ravloPath));
#endif

    // Goal 2: the fallback against a recognised subject of the same kind, as
    // the library stands (the flat-file module loaded and unloaded for each
    // unrecognised subject) and with the program holding that module loaded.
    Subject &refused = subjects.back();
    static void *heldFlat = nullptr;
    const Hooks holdFlat{[] { heldFlat = dlopen(flatModulePath().c_str(), RTLD_NOW | RTLD_LOCAL); },
                         [] {
                             if (heldFlat != nullptr) dlclose(heldFlat);
                             heldFlat = nullptr;
                         }};
    addPair("fallback/path", [&refused] { ravloPath(refused); }, [] { ravloPath(subjects[1]); });
    addPair("fallback/memory", [&refused] { ravloMemory(refused); }, [] { ravloMemory(subjects[1]); });
    addPair("fallback/path_held", [&refused] { ravloPath(refused); }, [] { ravloPath(subjects[1]); }, 8, holdFlat);
    addPair("fallback/memory_held", [&refused] { ravloMemory(refused); }, [] { ravloMemory(subjects[1]); }, 8,
            holdFlat);

    // Goal 5: nothing else holds the module, so every open maps it afresh.
    addPair("open_close/unmapped", [] { openClose(); }, [] { floorOpenClose(); });

    // Goal 6: a line read through the library and straight into the module.
    static ImageDescriptor lineImage{};
    static ZorGetLineEntry getLine = nullptr;
    static uint8_t line[16];
    addPair("line/read",
            [] { benchmark::DoNotOptimize(RavloRead(&lineImage, reinterpret_cast<intptr_t>(line), 3)); },
            [] {
                benchmark::DoNotOptimize(getLine);
                benchmark::DoNotOptimize(getLine(1, 3, reinterpret_cast<intptr_t>(line), 65535));
            },
            4096,
            Hooks{[] {
                      lineImage = ImageDescriptor{};
                      lineImage.moduleName = "ZORBEN32.DLL";
                      if (RavloOpen(&lineImage, subjects[1].path.c_str(), 0) != RESULT_OK) std::abort();
                      void *module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
                      getLine = reinterpret_cast<ZorGetLineEntry>(dlsym(module, "ZORGetLine"));
                      dlclose(module); // the image's own load keeps it mapped
                  },
                  [] { RavloClose(&lineImage); }});

    // Goal 7: 256 MiB in 4 KiB pieces.
    constexpr std::size_t TOTAL = 256u << 20, PIECE = 4096;
    static std::vector<uint8_t> piece(PIECE, 0x5A);
    auto memoryStream = [] {
        MemoryBlock block{0, 0, 0, nullptr};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        int32_t id = dm_open(&record, IO_CREAT, 0);
        for (std::size_t done = 0; done < TOTAL; done += PIECE) dm_write(id, piece.data(), PIECE);
        dm_close(id);
        benchmark::DoNotOptimize(block.data);
        std::free(block.data);
    };
    auto plainCopy = [] {
        auto *block = static_cast<uint8_t *>(std::malloc(TOTAL));
        for (std::size_t done = 0; done < TOTAL; done += PIECE) std::memcpy(block + done, piece.data(), PIECE);
        benchmark::DoNotOptimize(block);
        std::free(block);
    };
    auto memstream = [] {
        char *data = nullptr;
        std::size_t size = 0;
        FILE *stream = open_memstream(&data, &size);
        for (std::size_t done = 0; done < TOTAL; done += PIECE) std::fwrite(piece.data(), 1, PIECE, stream);
        std::fclose(stream);
        benchmark::DoNotOptimize(data);
        std::free(data);
    };
    addPair("stream256/dm_write", memoryStream, plainCopy);
    addPair("stream256/open_memstream", memstream, memoryStream);

    // Goal 8: what the cost grows with.
    addPair("scale/tiff", [] { benchmark::DoNotOptimize(RavloIdentify(tiffHugePath.c_str(), 1)); },
            [] { benchmark::DoNotOptimize(RavloIdentify(tiffSmallPath.c_str(), 1)); }, 8);
    addPair("scale/cut_memory", [] { benchmark::DoNotOptimize(identifyMemory(cutLong)); },
            [] { benchmark::DoNotOptimize(identifyMemory(cutShort)); }, 64);
    addPair("scale/cut_path", [] { benchmark::DoNotOptimize(RavloIdentify(cutLongPath.c_str(), 1)); },
            [] { benchmark::DoNotOptimize(RavloIdentify(cutShortPath.c_str(), 1)); }, 8);
    addPair("scale/cut_path_memory", [] { benchmark::DoNotOptimize(RavloIdentify(cutShortPath.c_str(), 1)); },
            [] { benchmark::DoNotOptimize(identifyMemory(cutShort)); }, 8);

}

// ---- threads ------------------------------------------------------------------------

// One thread's share of a thread run: its own subjects, a loop until told to
// stop, the loops it made and the null answers it got for valid files.
using Worker = std::function<int64_t(int thread, const std::atomic<bool> &stop, int64_t &wrong)>;

// Loops per nanosecond of n threads running worker together for about
// milliseconds; null answers are added to wrong.
double throughput(const Worker &worker, int n, int milliseconds, int64_t &wrong) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<int64_t> loops(static_cast<std::size_t>(n)), nulls(static_cast<std::size_t>(n));
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) {
            }
            loops[static_cast<std::size_t>(t)] = worker(t, stop, nulls[static_cast<std::size_t>(t)]);
        });
    }
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    stop.store(true, std::memory_order_release);
    for (std::thread &thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double, std::nano>(clock::now() - start).count();
    int64_t total = 0;
    for (int t = 0; t < n; ++t) total += loops[static_cast<std::size_t>(t)], wrong += nulls[static_cast<std::size_t>(t)];
    return static_cast<double>(total) / elapsed;
}

// Throughput of n threads over one thread's, in rounds that run one and then
// n threads back to back (the order alternating), so that the machine's load,
// which drifts over seconds on a shared machine, is nearly the same for both
// halves of a round; the median round.
double scalingInRounds(const Worker &worker, int n, int64_t &wrong) {
    constexpr int ROUNDS = 9, MILLISECONDS = 20;
    std::vector<double> ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        double one, many;
        if (round % 2 == 0) {
            one = throughput(worker, 1, MILLISECONDS, wrong);
            many = throughput(worker, n, MILLISECONDS, wrong);
        } else {
            many = throughput(worker, n, MILLISECONDS, wrong);
            one = throughput(worker, 1, MILLISECONDS, wrong);
        }
        ratios.push_back(one > 0 ? many / one : 0);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

// Checks the stop flag every few loops: a relaxed load is cheap, but not free
// beside a loop of 30 ns.
constexpr int64_t LOOPS_PER_LOOK = 16;

int64_t memoryWorker(int, const std::atomic<bool> &stop, int64_t &wrong) {
    std::vector<uint8_t> tiff = subjects[1].bytes, pcd = subjects[11].bytes;
    int64_t loops = 0, nulls = 0; // counted here: the threads' totals share a cache line
    while (!stop.load(std::memory_order_relaxed)) {
        for (int64_t i = 0; i < LOOPS_PER_LOOK; ++i) {
            nulls += identifyMemory(tiff) == nullptr;
            nulls += identifyMemory(pcd) == nullptr;
        }
        loops += LOOPS_PER_LOOK;
    }
    wrong = nulls;
    return loops;
}

int64_t procsWorker(int, const std::atomic<bool> &stop, int64_t &wrong) {
    std::vector<uint8_t> tiff = subjects[1].bytes, pcd = subjects[11].bytes;
    IoProcs record{callerOpen, callerClose, callerRead, callerWrite, callerSeek, nullptr};
    int64_t loops = 0, nulls = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        callerStream = {tiff.data(), static_cast<int64_t>(tiff.size()), 0};
        nulls += RavloIdentify(&record, 0) == nullptr;
        callerStream = {pcd.data(), static_cast<int64_t>(pcd.size()), 0};
        nulls += RavloIdentify(&record, 0) == nullptr;
        ++loops;
    }
    wrong = nulls;
    return loops;
}

int64_t arithmeticWorker(int, const std::atomic<bool> &stop, int64_t &) {
    uint64_t x = 88172645463325252ull;
    int64_t loops = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        for (int64_t i = 0; i < LOOPS_PER_LOOK; ++i) {
            for (int k = 0; k < 64; ++k) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            benchmark::DoNotOptimize(x);
        }
        loops += LOOPS_PER_LOOK;
    }
    return loops;
}

// A branchy loop over private bytes, as identification from memory is: the
// machine's scaling for work that loads and branches, beside the arithmetic.
int64_t scanWorker(int, const std::atomic<bool> &stop, int64_t &) {
    std::vector<uint8_t> bytes = subjects[11].bytes;
    int64_t loops = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        benchmark::DoNotOptimize(bytes.data());
        uint64_t sum = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == 0) {
                sum += i;
            } else {
                sum ^= bytes[i];
            }
        }
        benchmark::DoNotOptimize(sum);
        ++loops;
    }
    return loops;
}

int64_t pathWorker(int thread, const std::atomic<bool> &stop, int64_t &wrong) {
    const std::string &path = perThreadTiff[static_cast<std::size_t>(thread)];
    int64_t loops = 0, nulls = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        nulls += RavloIdentify(path.c_str(), 1) == nullptr;
        ++loops;
    }
    wrong = nulls;
    return loops;
}

int64_t floorPathWorker(int thread, const std::atomic<bool> &stop, int64_t &) {
    const std::string &path = perThreadTiff[static_cast<std::size_t>(thread)];
    int64_t loops = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        benchmark::DoNotOptimize(floorPath(path.c_str()));
        ++loops;
    }
    return loops;
}

// ---- results ------------------------------------------------------------------------

class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0 || run.error_occurred) continue;
            std::string name = run.run_name.function_name; // without the thread suffix
            time[name] = run.GetAdjustedRealTime();
            for (const auto &[key, counter] : run.counters) counters[name + ":" + key] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> time;     // ns per iteration (per item, for threads)
    std::map<std::string, double> counters; // "name:counter": a pair's a_ns, b_ns and ratio
};

struct Row {
    std::string goal, what;
    double value;
    std::string target;
    int verdict; // 1 met, 0 missed, -1 not measured
};

} // namespace

int main(int argc, char **argv) {
    bool check = false, smoke = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    threadsMost = static_cast<int>(std::min(cores, 8u));
    makeSubjects();
    registerSmoke();
    if (!smoke) registerFull();
    for (Entry &entry : entries) {
        auto *b = benchmark::RegisterBenchmark(entry.name.c_str(), entry.body);
        b->Unit(benchmark::kNanosecond);
        if (entry.threads > 0) b->Threads(entry.threads)->UseRealTime();
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Collector results;
    benchmark::RunSpecifiedBenchmarks(&results);
    // Thread scaling outside the benchmark library: rounds of one thread and
    // of N back to back (see scalingInRounds), while the subjects' files exist.
    int64_t wrong = 0;
    std::map<std::string, double> scaled;
    if (!smoke) {
        const std::pair<const char *, Worker> workers[] = {
            {"memory", memoryWorker}, {"procs", procsWorker}, {"cpu", arithmeticWorker},
            {"scan", scanWorker},     {"path", pathWorker},   {"floor_path", floorPathWorker},
        };
        for (const auto &[what, worker] : workers) scaled[what] = scalingInRounds(worker, threadsMost, wrong);
    }
    removeSubjects();

    auto counter = [&](const std::string &name, const char *key) {
        auto found = results.counters.find(name + ":" + key);
        return found == results.counters.end() ? -1.0 : found->second;
    };
    auto ratio = [&](const std::string &pair) { return counter(pair, "ratio"); };
    auto inverse = [&](const std::string &pair) {
        const double r = ratio(pair);
        return r > 0 ? 1 / r : -1.0;
    };
    std::vector<Row> rows;
    auto bound = [](const char *sign, double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %g", sign, value);
        return std::string(text);
    };
    auto atMost = [&](const std::string &goal, const std::string &what, double value, double most) {
        rows.push_back({goal, what, value, bound("<=", most), value < 0 ? -1 : value <= most});
    };
    auto atLeast = [&](const std::string &goal, const std::string &what, double value, double least) {
        rows.push_back({goal, what, value, bound(">=", least), value < 0 ? -1 : value >= least});
    };
    auto shown = [&](const std::string &goal, const std::string &what, double value) {
        rows.push_back({goal, what, value, "-", -1});
    };

    // Bounds of the smoke run: generous, to catch work done many times over.
    int over = 0;
    auto bounded = [&](double value, double most) {
        if (value > most) ++over;
    };
    for (const Subject &s : subjects) {
        const double path = ratio("path/" + s.label), memory = ratio("memory/" + s.label);
        if (!s.walked) {
            atMost("1", "path, header decides: " + s.label + " x floor", path, 1.10);
            atMost("3", "memory, header decides: " + s.label + " x floor", memory, 1.2);
            bounded(path, 1.6), bounded(memory, 2.5);
        } else {
            atMost("2", "path, " + std::string(s.label == "refused" ? "fallback refuses: " : "walked: ") + s.label +
                            " x floor", path, 1.5);
            atMost("3", "memory, " + std::string(s.label == "refused" ? "fallback refuses: " : "walked: ") + s.label +
                            " x floor", memory, 3.0);
            if (s.label != "refused") bounded(path, 3.0), bounded(memory, 8.0);
        }
    }
    shown("1", "path, tiff x its three kernel calls made directly", ratio("path_own_calls/tiff"));
    shown("1", "floor with fstat in place of lseek x the floor", ratio("status_query/tiff"));
    const double build = ratio("stream1m/dm_write");
    shown("7", "1 MiB stream x the same heap work by hand", build);
    bounded(build, 3.0);
    const double mapped = ratio("open_close/mapped");
    atMost("5", "RavloOpen+RavloClose, module mapped x floor", mapped, 1.5);
    bounded(mapped, 4.0);
    if (!smoke) {
        shown("2", "fallback x recognised (tiff), path", ratio("fallback/path"));
        shown("2", "fallback x recognised (tiff), memory", ratio("fallback/memory"));
        shown("2", "  the same, flat-file module held by the program, path", ratio("fallback/path_held"));
        shown("2", "  the same, flat-file module held by the program, memory", ratio("fallback/memory_held"));
        atMost("5", "RavloOpen+RavloClose, module unmapped x floor", ratio("open_close/unmapped"), 1.10);
        for (const char *peer : {"magic_file", "freeimage_file", "pixbuf_file"}) {
            atLeast("4", std::string(peer) + " / ravlo, by path", ratio(std::string("peer/") + peer),
                    std::strcmp(peer, "magic_file") == 0 ? 20 : 2);
        }
        for (const char *peer : {"magic_buffer", "freeimage_memory"}) {
            atLeast("4", std::string(peer) + " / ravlo, from memory", ratio(std::string("peer/") + peer),
                    std::strcmp(peer, "magic_buffer") == 0 ? 50 : 2);
        }
        const double a = counter("line/read", "a_ns"), b = counter("line/read", "b_ns");
        atMost("6", "RavloRead - direct ZORGetLine, ns per call", a < 0 || b < 0 ? -1 : a - b, 2.0);
        atLeast("7", "memcpy / dm_write, 256 MiB in 4 KiB pieces", inverse("stream256/dm_write"), 0.9);
        shown("7", "open_memstream / dm_write, the same pieces", ratio("stream256/open_memstream"));
        atMost("8", "TIFF 100 MB / 1 KB, by path", ratio("scale/tiff"), 1.05);
        atMost("8", "CUT 500 long / 500 short packets, memory", ratio("scale/cut_memory"), 1.5);
        shown("8", "CUT 500 long / 500 short packets, path", ratio("scale/cut_path"));
        atMost("8", "CUT 500 packets, path / memory", ratio("scale/cut_path_memory"), 2.0);
        auto scaling = [&](const std::string &what) { return scaled[what]; };
        const double floorScaling = scaling("floor_path");
        shown("8", "threads, arithmetic alone (the machine's own scaling)", scaling("cpu"));
        atLeast("8", "threads from memory, throughput x one thread", scaling("memory"), 0.75 * threadsMost);
        atLeast("8", "threads through procedures, throughput x one", scaling("procs"), 0.75 * threadsMost);
        // On a machine whose cores are not all free the arithmetic alone
        // scales short of N too: this is the library's share of the shortfall.
        const double machine = scaling("cpu");
        const double scan = scaling("scan");
        shown("8", "threads, a loop over private bytes, throughput x one", scan);
        shown("8", "  from memory, scaling / the arithmetic's", machine > 0 ? scaling("memory") / machine : -1);
        shown("8", "  through procedures, scaling / the arithmetic's", machine > 0 ? scaling("procs") / machine : -1);
        shown("8", "  from memory, scaling / the private loop's", scan > 0 ? scaling("memory") / scan : -1);
        shown("8", "  through procedures, scaling / the private loop's", scan > 0 ? scaling("procs") / scan : -1);
        shown("8", "threads, floor loop by path, throughput x one", floorScaling);
        atLeast("8", "threads from paths, scaling / the floor's", floorScaling > 0 ? scaling("path") / floorScaling : -1,
                0.9);
        atMost("8", "null answers for valid files in the thread runs", static_cast<double>(wrong), 0);
    }

    std::printf("\nravlo figures (%u cores; threads N = %d)\n", cores, threadsMost);
    std::printf("%-4s %-52s %10s %8s  %s\n", "goal", "measure", "value", "target", "");
    for (const Row &row : rows) {
        const char *verdict = row.verdict < 0 ? (row.target == "-" ? "" : "not measured") : (row.verdict ? "met" : "MISSED");
        std::printf("%-4s %-52s %10.3f %8s  %s\n", row.goal.c_str(), row.what.c_str(), row.value, row.target.c_str(),
                    verdict);
    }
#if !defined(RAVLO_BENCH_MAGIC)
    std::printf("libmagic: not found at build time, not compared\n");
#endif
#if !defined(RAVLO_BENCH_FREEIMAGE)
    std::printf("FreeImage: not found at build time, not compared\n");
#endif
#if !defined(RAVLO_BENCH_PIXBUF)
    std::printf("GdkPixbuf: not found at build time, not compared\n");
#endif
    if (check && over > 0) std::printf("bench: %d ratio(s) of the smoke run past their bounds\n", over);
    return check && over > 0 ? 1 : 0;
}
