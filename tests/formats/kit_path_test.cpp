// kit_path_test.cpp -- writing over what a POSIX path can be beyond a file, a folder or a link: a FIFO, which a rename would turn into a regular file.
#include "formats/format_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace ravlo::formats;

TEST(ModuleKitPosix, AFifoAtThePathIsRefused) {
    const std::string path = "kit_fifo.kit";
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(writePictureFile("ZORKIT32.DLL", path, pattern(8, 4, ZOR_CLASS_GREY, 8)), -ZOR_E_OPEN);
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "still a FIFO";
    std::filesystem::remove(path);
}

} // namespace
