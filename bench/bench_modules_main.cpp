// bench_modules_main.cpp -- runs the format-module benchmarks and prints each registered ratio with its goal; --check fails past a bound.
#include "bench_modules.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace ravlo::bench {

// The list is a function-local static, so it is constructed by the first addRatio call, whichever
// source file's static initialisers run first.
std::vector<Ratio> &ratios() {
    static std::vector<Ratio> all;
    return all;
}

// A file that cannot be opened yields no characters, so the result is an empty vector, just as for
// an empty file.
std::vector<uint8_t> readSample(const std::string &relative) {
    std::ifstream in(std::string(RAVLO_BENCH_DATA_DIR) + "/" + relative, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace ravlo::bench

namespace {

class TimeReporter : public benchmark::ConsoleReporter {
public:
    TimeReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        // Aggregates such as mean or median are left out. With repetitions, a later run of the
        // same name overwrites the earlier one. Times are in each benchmark's own unit, so a ratio
        // needs both sides to use the same one.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                perIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration;
};

} // namespace

int main(int argc, char **argv) {
    bool check = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out before Initialize sees the arguments, since the flag belongs to this program
        // and not to the benchmark library.
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    int over = 0;
    std::printf("\nformat modules, %u cores\n%-40s %-36s %8s %6s %6s %s\n", std::thread::hardware_concurrency(),
                "benchmark", "against", "ratio", "goal", "bound", "");
    for (const ravlo::bench::Ratio &ratio : ravlo::bench::ratios()) {
        auto a = reporter.perIteration.find(ratio.name), b = reporter.perIteration.find(ratio.baseline);
        if (a == reporter.perIteration.end() || b == reporter.perIteration.end() || b->second <= 0) {
            // Filtered out, or a peer that is not installed.
            continue;
        }
        double value = a->second / b->second;
        // With goal 1.2 and bound 5, times of 30 against 20 give 1.50, "missed" but no failure;
        // 120 against 20 gives 6.00, "OVER BOUND".
        bool fails = value > ratio.bound;
        over += fails;
        std::printf("%-40s %-36s %8.2f %6.2f %6.1f %s\n", ratio.name.c_str(), ratio.baseline.c_str(), value, ratio.goal,
                    ratio.bound, fails ? "OVER BOUND" : value <= ratio.goal ? "met" : "missed");
    }
    // Skipped ratios never count, so a filtered --check run judges just the pairs it measured.
    return check && over > 0 ? 1 : 0;
}
