// test_support.cpp -- helpers shared by the unit and API test programs.
#include "support/test_support.h"

namespace ravlo::test {

std::string dataPath(const std::string &name) { return std::string(RAVLO_TEST_DATA_DIR) + "/" + name; }

} // namespace ravlo::test
