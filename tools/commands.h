// commands.h -- the verbs of the ravlo tool beside identify: modules, info, convert.
#pragma once

#include <string>
#include <vector>

namespace ravlo::tool {

inline constexpr int EXIT_UNREADABLE = 1; // some subject could not be read (or done)
inline constexpr int EXIT_USAGE = 2;      // the command line was not understood

struct InfoOptions {
    std::vector<std::string> paths;
    std::string geometry;
};

struct ConvertOptions {
    std::string in;
    std::string out;
    std::string geometry;
    std::string moduleString;
};

int runModules();
int runInfo(const InfoOptions &options);
int runConvert(const ConvertOptions &options);

} // namespace ravlo::tool
