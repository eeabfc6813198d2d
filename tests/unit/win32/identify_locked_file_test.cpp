// identify_locked_file_test.cpp -- RavloIdentify on a file that Windows will not let it read: one held open unshared.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ravlo32.h"
#include "support/host.h"
#include "support/module_host.h"

namespace {

TEST(IdentifyLockedFile, AFileHeldWithoutSharingIsRefusedOnBothRoutes) {
    // The test flat-file module would accept anything: a null answer also
    // shows that the fallback was not reached.
    ravlo::test::ScopedEnvironment accept("RAVLO_TEST_FLATFILE", "0 3 640 480 8 0 0");
    for (std::size_t length : {100u, 160u}) { // the short route, then the long one
        std::string path = ravlo::test::fullPath("identify_locked_");
        if (path.size() > length) GTEST_SKIP() << "working folder's path too long";
        path.resize(length, 'k');
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << "GIF89a" << std::string(200, '\0');
        }
        ASSERT_EQ(RavloIdentify(path.c_str(), 1), std::string("ZORGIF32.DLL")) << "readable, it is a GIF";
        HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        EXPECT_EQ(RavloIdentify(path.c_str(), 1), nullptr) << path.size() << " bytes";
        EXPECT_FALSE(ravlo::test::moduleIsMapped("ZORFLT32.DLL"));
        CloseHandle(holder);
        EXPECT_EQ(RavloIdentify(path.c_str(), 1), std::string("ZORGIF32.DLL"));
        std::remove(path.c_str());
    }
}

} // namespace
