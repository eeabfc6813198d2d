// explain.h -- why identification answered what it did: the library's probe order run again with notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravlo::tool {

// A subject: a path, or bytes held in memory (standard input).
struct Subject {
    std::string name;                 // as shown: the path, or "-"
    bool inMemory = false;
    std::vector<unsigned char> bytes; // the subject when inMemory
    bool readFailed = false;          // standard input could not be read
    bool walked = false;              // found by a walk as a regular file
};

// The explanation of one subject, and the answer it comes to.
struct Explanation {
    const char *answer = nullptr;  // the module the probes and the library's fallback give
    bool agrees = true;            // answer equals RavloIdentify's
    std::string text;              // indented lines for --explain
    nlohmann::ordered_json json;           // the same for --json --explain
};

// Runs the probe table on subject and compares the result with libraryAnswer
// (what RavloIdentify said).  The fallback's part is asked of the library's
// flat-file module through RavloOpen, as identification asks it.
Explanation explain(const Subject &subject, const char *libraryAnswer);

} // namespace ravlo::tool
