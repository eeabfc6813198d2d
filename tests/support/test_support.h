// test_support.h -- helpers shared by the unit and API test programs.
#pragma once

#include <string>

namespace ravlo::test {

// Absolute path of a fixture under tests/data.
std::string dataPath(const std::string &name);

} // namespace ravlo::test
