// tool_platform.h -- what the ravlo tool needs of its platform: terminals, the module search places, a module's exports.
#pragma once

#include <string>
#include <vector>

namespace ravlo::tool {

// True when standard error is a terminal (progress lines go only there).
bool standardErrorIsTerminal();

// The places the library looks for a module file by bare name, in its search
// order.  A place is a file path to test, or (when path is empty) a
// description of a search only the system loader can do.
struct SearchPlace {
    std::string path;        // the candidate file, or empty
    std::string description; // what the place is
};
std::vector<SearchPlace> moduleSearchPlaces(const std::string &moduleName);

// Where the system loader itself finds a bare module name that none of the
// listed folders holds; empty when it does not.
std::string loaderFinds(const std::string &moduleName);

// The six entry points a module file exports, loading it for the look.
struct ModuleExports {
    bool loaded = false;
    std::string error;     // why it did not load
    bool entry[6] = {};    // ZOROpen, ZORClose, ZORGetLine, ZORPutLine, ZORSeek, ZORControl
};
ModuleExports inspectModule(const std::string &path);

inline constexpr const char *ENTRY_NAMES[6] = {"ZOROpen", "ZORClose", "ZORGetLine", "ZORPutLine", "ZORSeek", "ZORControl"};

} // namespace ravlo::tool
