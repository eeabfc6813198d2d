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
    std::string module; // opens every subject with this module
    bool all = false;   // each image of a multi-image file
    bool json = false;
};

struct ConvertOptions {
    std::string in;
    std::string out;
    std::string geometry;
    std::string moduleString;
    std::string module;     // reads IN with this module
    std::string to;         // the extension written, for OUT "-" (or to override OUT's)
    int page = -1;          // the image of IN written; -1: the first, with a warning when there are more
    bool allPages = false;  // every image, into OUT-0.ext, OUT-1.ext, ...
    bool strict = false;    // a loss (alpha, colours, pages) is a failure
    bool keepOrientation = false;
};

int runModules();
int runInfo(const InfoOptions &options);
int runConvert(const ConvertOptions &options);

} // namespace ravlo::tool
