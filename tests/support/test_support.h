// test_support.h -- helpers shared by the unit and API test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravlo::test {

// Absolute path of a fixture under tests/data.
std::string dataPath(const std::string &name);

// The whole contents of a file, or nothing when it cannot be read.
std::vector<uint8_t> readFile(const std::string &path);

} // namespace ravlo::test
