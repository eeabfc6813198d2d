// platform_posix_test.cpp -- what only the POSIX backend has: FIFOs, permissions, the ravlo32 module folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace platform = ravlo::platform;

namespace {

// Covers two kinds of path that are not regular files. Each open must return a plain failure
// value, and the test cleans up each name it makes in the working directory.
TEST(PlatformPosix, FifoAndSocketFailAtOnceInsteadOfBlocking) {
    const char *fifo = "platform_test.fifo";
    // A FIFO left by an aborted run would make mkfifo fail with EEXIST.
    unlink(fifo);
    ASSERT_EQ(mkfifo(fifo, 0600), 0);
    // No writer ever opens the FIFO: a blocking open would hang here.
    EXPECT_FALSE(platform::fileCanOpenForReading(fifo));
    EXPECT_EQ(platform::fileOpenShort(fifo, platform::SHORT_READ), platform::FILE_INVALID);
    EXPECT_EQ(platform::fileOpenLong(fifo, platform::GENERIC_READ_ACCESS, platform::SHARE_READ,
                                     platform::DISPOSITION_OPEN_EXISTING),
              platform::FILE_INVALID);
    unlink(fifo);

    const char *socketPath = "platform_test.sock";
    // bind refuses a path that already exists, so a leftover socket file has to go first.
    unlink(socketPath);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zero-filled, and strncpy copies at most one byte less than the array holds, so sun_path
    // stays terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_FALSE(platform::fileCanOpenForReading(socketPath));
    // Closing the listener leaves its name in the file system; unlink has to remove that
    // separately.
    close(listener);
    unlink(socketPath);
}

TEST(PlatformPosix, UnreadableFileCannotBeOpened) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const char *path = "platform_unreadable.bin";
    FILE *file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("secret", file);
    std::fclose(file);
    // Mode 0 blocks opening, yet the later remove works, because deleting a name needs rights on
    // the folder and not on the file.
    chmod(path, 0);
    EXPECT_FALSE(platform::fileCanOpenForReading(path));
    std::remove(path);
}

TEST(PlatformPosix, ModuleFoundInTheRavlo32FolderBesideTheLibrary) {
    // ZORSUB32.DLL exists only in tests/bin/ravlo32; the library's own file is this
    // test program, which links the library's objects.
    platform::Module *module = platform::moduleLoad("ZORSUB32.DLL");
    ASSERT_NE(module, nullptr);
    // Calling through the symbol proves more than a non-null pointer: the 7 shows that working
    // code was mapped.
    auto entry = reinterpret_cast<int32_t (*)(int32_t)>(platform::moduleSymbol(module, "ZORClose"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(0), 7);
    EXPECT_TRUE(platform::moduleIsLoaded("ZORSUB32.DLL"));
    platform::moduleUnload(module);
    // One load is balanced by one unload, so the module must now be gone.
    EXPECT_FALSE(platform::moduleIsLoaded("ZORSUB32.DLL"));
}

TEST(PlatformPosix, DirectoryNamedLikeAModuleIsNoModule) {
    const char *folder = "ZORFOLD32.DLL";
    // rmdir clears an empty folder left by an earlier run, or mkdir would fail.
    rmdir(folder);
    ASSERT_EQ(mkdir(folder, 0700), 0);
    EXPECT_EQ(platform::moduleLoad(folder), nullptr);
    // The same folder by explicit path, so that both the bare name and a name with a slash are
    // covered.
    EXPECT_EQ(platform::moduleLoad("./ZORFOLD32.DLL"), nullptr);
    rmdir(folder);
}

} // namespace
