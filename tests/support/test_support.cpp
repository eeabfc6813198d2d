// test_support.cpp -- helpers shared by the unit and API test programs.
#include "support/test_support.h"

#include <fstream>
#include <iterator>

namespace ravlo::test {

std::string dataPath(const std::string &name) { return std::string(RAVLO_TEST_DATA_DIR) + "/" + name; }

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace ravlo::test
