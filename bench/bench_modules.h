// bench_modules.h -- what the format-module benchmarks share: ratios between two benchmarks of the same run, with a goal and a bound each.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace ravlo::bench {

// "name costs at most goal times baseline" (a figure to report; the table says
// met or missed) and "at most bound times" (generous: --check fails past it,
// so that the smoke run catches work done many times over, not drift).
struct Ratio {
    std::string name, baseline;
    double goal, bound;
};

std::vector<Ratio> &ratios();

// Registers a ratio from a benchmark file's namespace scope:
//   static const bool registered = ravlo::bench::addRatio("BM_Read", "BM_Floor", 1.2, 5);
inline bool addRatio(const std::string &name, const std::string &baseline, double goal, double bound) {
    ratios().push_back({name, baseline, goal, bound});
    return true;
}

// A sample file's bytes (tests/data/...), or empty.
std::vector<uint8_t> readSample(const std::string &relative);

} // namespace ravlo::bench
