// module_beside_library_test.cpp -- a program that loads RAVLO32.DLL by its full path from another folder finds the modules beside the DLL, after the loader's own search.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ravlo32.h"

namespace {

// The library of the build's bin/ folder, beside the real modules, loaded by
// path from tests/bin/, where this program lives and which holds no ZORBMP32.DLL.
class LibraryElsewhere : public testing::Test {
protected:
    void SetUp() override {
        std::string path = std::string(RAVLO_MODULE_DIR) + "/RAVLO32.DLL";
        library = LoadLibraryA(path.c_str());
        ASSERT_NE(library, nullptr) << path;
        open = reinterpret_cast<decltype(open)>(reinterpret_cast<void *>(GetProcAddress(library, "RavloOpen")));
        read = reinterpret_cast<decltype(read)>(reinterpret_cast<void *>(GetProcAddress(library, "RavloRead")));
        close = reinterpret_cast<decltype(close)>(reinterpret_cast<void *>(GetProcAddress(library, "RavloClose")));
        ASSERT_TRUE(open && read && close);
    }
    void TearDown() override {
        if (library) FreeLibrary(library);
    }

    HMODULE library = nullptr;
    decltype(&RavloOpen) open = nullptr;
    decltype(&RavloRead) read = nullptr;
    decltype(&RavloClose) close = nullptr;
};

TEST_F(LibraryElsewhere, FindsAModuleBesideItself) {
    ASSERT_EQ(GetFileAttributesA("ZORBMP32.DLL"), INVALID_FILE_ATTRIBUTES) << "the test's own folder has the module";
    ImageDescriptor image = {"ZORBMP32.DLL", 0, 0, 0, 0, 0, 0, -1};
    const std::string sample = std::string(RAVLO_TEST_DATA_DIR) + "/bmp-4bit.bmp";
    ASSERT_EQ(open(&image, sample.c_str(), 0), RESULT_OK);
    EXPECT_EQ(image.width, 16);
    std::vector<unsigned char> line(8);
    EXPECT_EQ(read(&image, reinterpret_cast<intptr_t>(line.data()), 0), 8);
    EXPECT_EQ(close(&image), RESULT_OK);
}

// The loader's own order still comes first: the program's folder holds a test
// module named ZORFLT32.DLL, which refuses with the result asked for; the
// real one beside the library would answer otherwise.
TEST_F(LibraryElsewhere, TheLoadersOwnSearchComesFirst) {
    ASSERT_NE(GetFileAttributesA("ZORFLT32.DLL"), INVALID_FILE_ATTRIBUTES);
    // The module reads the C runtime's copy of the environment.
    _putenv("RAVLO_TEST_FLATFILE=-77 0 1 1 8 0 0");
    const std::string sample = std::string(RAVLO_TEST_DATA_DIR) + "/bmp-4bit.bmp";
    ImageDescriptor image = {"ZORFLT32.DLL", 0, 0, 0, 0, 0, 0, -1};
    EXPECT_EQ(open(&image, sample.c_str(), 0), 77);
    _putenv("RAVLO_TEST_FLATFILE=");
    ImageDescriptor missing = {"ZORNONE32.DLL", 0, 0, 0, 0, 0, 0, -1};
    EXPECT_EQ(open(&missing, sample.c_str(), 0), RESULT_NO_MODULE);
}

} // namespace
