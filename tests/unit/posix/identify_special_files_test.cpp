// identify_special_files_test.cpp -- RavloIdentify on what only POSIX has or does: a FIFO, a file the caller may not read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "ravlo32.h"
#include "support/host.h"
#include "support/module_host.h"

namespace {

using ravlo::test::ScopedEnvironment;

// The test flat-file module would accept anything, so a null answer also
// shows that the fallback was not reached.
constexpr const char *REPORT = "RAVLO_TEST_FLATFILE";
constexpr const char *ACCEPT_ANY = "0 3 640 480 8 0 0";

TEST(IdentifySpecialFiles, AFifoIsRefusedWithoutBlocking) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    const std::string path = ravlo::test::fullPath("identify_fifo");
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int32_t handles = ravlo::test::openHandleCount();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RavloIdentify(path.c_str(), 1), nullptr); // no writer: a blocking open would never return
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(ravlo::test::moduleIsMapped("ZORFLT32.DLL"));
    EXPECT_EQ(ravlo::test::openHandleCount(), handles);
    std::remove(path.c_str());
}

TEST(IdentifySpecialFiles, AFifoWithBytesWaitingKeepsThemForItsReader) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    const std::string path = ravlo::test::fullPath("identify_fifo_full");
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The program's own reader and writer, so that a GIF's bytes wait in it.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string bytes = "GIF89a" + std::string(200, '\x01');
    ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const int32_t handles = ravlo::test::openHandleCount();
    EXPECT_EQ(RavloIdentify(path.c_str(), 1), nullptr) << "a FIFO is no file, whatever it carries";
    EXPECT_FALSE(ravlo::test::moduleIsMapped("ZORFLT32.DLL"));
    EXPECT_EQ(ravlo::test::openHandleCount(), handles);
    std::string left(bytes.size() + 1, '\0');
    EXPECT_EQ(read(reader, left.data(), left.size()), static_cast<ssize_t>(bytes.size())) << "identification took bytes";
    left.resize(bytes.size());
    EXPECT_EQ(left, bytes);
    close(writer);
    close(reader);
    std::remove(path.c_str());
}

TEST(IdentifySpecialFiles, AFileTheCallerMayNotReadIsRefused) {
    ScopedEnvironment accept(REPORT, ACCEPT_ANY);
    const std::string path = ravlo::test::fullPath("identify_unreadable.gif");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "GIF89a" << std::string(200, '\0');
    }
    ASSERT_EQ(RavloIdentify(path.c_str(), 1), std::string("ZORGIF32.DLL")) << "readable, it is a GIF";
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(RavloIdentify(path.c_str(), 1), nullptr);
    } else {
        // Root reads every file: identify as an unprivileged user in a child.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(RavloIdentify(path.c_str(), 1) == nullptr ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "could not drop privileges" : "answered");
    }
    std::remove(path.c_str());
}

} // namespace
