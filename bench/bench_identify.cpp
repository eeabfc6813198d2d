// bench_identify.cpp -- the cost of identification and of the memory stream, as ratios to a floor measured in the same run.
//
// The floor is the least work any identification from memory does: open a
// memory stream, seek to 0, read 100 bytes, close.  Every other benchmark is
// reported as a multiple of it, so the figures do not depend on the machine.
// With --check the program fails when a ratio passes its bound (generous
// bounds: they catch work done many times over, not small drifts).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ravlo32.h"

namespace {

std::vector<uint8_t> sample(const char *name) {
    std::ifstream in(std::string(RAVLO_BENCH_DATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_Floor_HeaderRead(benchmark::State &state) {
    std::vector<uint8_t> bytes = sample("tiff-little-endian.tif");
    uint8_t header[100];
    for (auto _ : state) {
        MemoryBlock block{0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        int32_t id = dm_open(&record, IO_BINARY, 438);
        dm_lseek(id, 0, 0);
        benchmark::DoNotOptimize(dm_read(id, header, 100));
        dm_close(id);
    }
}

// Identification of one sample from memory; range 0 picks the sample.
const char *const SAMPLES[] = {"tiff-little-endian.tif", "jfif.jpg", "targa-truecolour.tga", "cut-runs.cut",
                               "pict-version2.pict", "photocd-overview.pcd"};

void BM_IdentifyMemory(benchmark::State &state) {
    const char *name = SAMPLES[state.range(0)];
    std::vector<uint8_t> bytes = sample(name);
    state.SetLabel(name);
    for (auto _ : state) {
        MemoryBlock block{0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        benchmark::DoNotOptimize(RavloIdentify(&record, 0));
    }
}

// The floor of building a stream: the same heap work done by hand -- a
// block of MEMORY_GROWTH bytes, grown by MEMORY_GROWTH whenever the next 4 KiB
// piece does not fit, trimmed at the end -- so that the ratio is what the
// stream adds to the heap's own cost.
void BM_Floor_HeapGrowth(benchmark::State &state) {
    std::vector<uint8_t> piece(4096, 0x5A);
    for (auto _ : state) {
        std::size_t capacity = MEMORY_GROWTH, size = 0;
        auto *block = static_cast<uint8_t *>(std::malloc(capacity));
        for (int i = 0; i < 256; ++i) {
            if (size + 4096 > capacity) {
                capacity += MEMORY_GROWTH;
                block = static_cast<uint8_t *>(std::realloc(block, capacity));
            }
            std::memcpy(block + size, piece.data(), 4096);
            size += 4096;
        }
        block = static_cast<uint8_t *>(std::realloc(block, size));
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

// A 1 MiB memory stream written in 4 KiB pieces, then trimmed.
void BM_MemoryStreamBuild(benchmark::State &state) {
    std::vector<uint8_t> piece(4096, 0x5A);
    for (auto _ : state) {
        MemoryBlock block{0, 0, 0, nullptr};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        int32_t id = dm_open(&record, IO_CREAT, 0);
        for (int i = 0; i < 256; ++i) dm_write(id, piece.data(), 4096);
        dm_close(id);
        std::free(block.data);
    }
}

BENCHMARK(BM_Floor_HeaderRead);
BENCHMARK(BM_IdentifyMemory)->DenseRange(0, static_cast<int>(std::size(SAMPLES)) - 1);
BENCHMARK(BM_Floor_HeapGrowth);
BENCHMARK(BM_MemoryStreamBuild);

// Keeps each run's time per iteration, by name, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the runs go to logs as often as to terminals.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                perIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
                labels[run.benchmark_name()] = run.report_label;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration; // time per iteration, in the run's unit
    std::map<std::string, std::string> labels;  // the sample a run identified
};

// The floor each benchmark is measured against.
const char *floorFor(const std::string &name) {
    return name.rfind("BM_MemoryStreamBuild", 0) == 0 ? "BM_Floor_HeapGrowth" : "BM_Floor_HeaderRead";
}

// Bounds on the ratio to the floor.  Header-probe families do the floor's work
// once; CUT and PICT walk the stream (PICT up to 1025 two-byte reads) and Photo
// CD comes after both walks and three header reads.  A stream does the heap
// work of its floor and little else.
double boundFor(const std::string &name, const std::string &label) {
    if (name.rfind("BM_MemoryStreamBuild", 0) == 0) return 3;
    if (label.find("pict") != std::string::npos || label.find("photocd") != std::string::npos) return 400;
    if (label.find("cut") != std::string::npos) return 40;
    return 10;
}

} // namespace

int main(int argc, char **argv) {
    bool check = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    // A fixed mmap threshold: glibc's moving one would let the order of the
    // benchmarks decide whether a block comes from mmap, and so its cost.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    int over = 0;
    std::printf("\n%-28s %-24s %-20s %8s %6s\n", "benchmark", "sample", "floor", "x floor", "bound");
    for (const auto &[name, time] : reporter.perIteration) {
        if (name.rfind("BM_Floor_", 0) == 0) continue;
        auto floor = reporter.perIteration.find(floorFor(name));
        if (floor == reporter.perIteration.end() || floor->second <= 0) {
            std::fprintf(stderr, "bench: the floor of %s did not run\n", name.c_str());
            over += check;
            continue;
        }
        const std::string &label = reporter.labels[name];
        double ratio = time / floor->second, bound = boundFor(name, label);
        bool fails = ratio > bound;
        over += fails;
        std::printf("%-28s %-24s %-20s %8.1f %6.0f%s\n", name.c_str(), label.c_str(), floor->first.c_str(), ratio,
                    bound, fails ? "  OVER" : "");
    }
    return check && over > 0 ? 1 : 0;
}
