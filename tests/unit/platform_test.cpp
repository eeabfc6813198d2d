// platform_test.cpp -- the platform interface, on whichever backend this target compiles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "ravlo32.h"
#include "support/host.h"

namespace platform = ravlo::platform;
using platform::Fault;

namespace {

// A scratch file in the working folder (the tests run in the build's bin folder).
struct ScratchFile {
    explicit ScratchFile(const std::string &name, const std::string &contents = "0123456789") : path(name) {
        // Binary mode keeps the byte count exact on Windows too, and truncation drops what an
        // earlier run left. The stream closes as the constructor ends, so the contents are in the
        // file and no handle is open when a test starts using it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    // Runs on an early return from a failed ASSERT as well. If the test has already removed the
    // file, the failed remove does no harm.
    ~ScratchFile() { std::remove(path.c_str()); }
    std::string path;
};

class Platform : public testing::Test {
protected:
    // Armed faults belong to the process, not to the test, so one left over from a failed check
    // would hit the next test's calls.
    void TearDown() override { platform::faultClearAll(); }
};

using CloseEntry = int32_t(RAVLO_CALL *)(int32_t);

TEST_F(Platform, LoadsAModuleByBareNameFromTheExecutablesFolder) {
    // If an earlier test had left the module loaded, the check after the unload would say nothing
    // about this test's own load.
    ASSERT_FALSE(platform::moduleIsLoaded("ZORPLN32.DLL"));
    platform::Module *module = platform::moduleLoad("ZORPLN32.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(platform::moduleIsLoaded("ZORPLN32.DLL"));
    // The cast must match the entry's real signature and calling convention, as nothing checks it.
    // Calling the entry shows that the address is usable and not merely non-null. It must not be
    // called after the unload.
    auto entry = reinterpret_cast<CloseEntry>(platform::moduleSymbol(module, "ZORClose"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(1), 43);
    // A name the module lacks gives null, and the module stays loaded and usable.
    EXPECT_EQ(platform::moduleSymbol(module, "ZOROpen"), nullptr);
    platform::moduleUnload(module);
    EXPECT_FALSE(platform::moduleIsLoaded("ZORPLN32.DLL"));
}

// Loads are counted. After two loads, one unload leaves the module in place and the second removes
// it, so code that drops an unload keeps the module in the process.
TEST_F(Platform, EachLoadNeedsItsOwnUnload) {
    platform::Module *first = platform::moduleLoad("ZORPLN32.DLL");
    platform::Module *second = platform::moduleLoad("ZORPLN32.DLL");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    platform::moduleUnload(first);
    EXPECT_TRUE(platform::moduleIsLoaded("ZORPLN32.DLL"));
    platform::moduleUnload(second);
    EXPECT_FALSE(platform::moduleIsLoaded("ZORPLN32.DLL"));
}

TEST_F(Platform, ModulesThatCannotBeLoaded) {
    // Real files in the folder the modules are loaded from, so these two names fail because of
    // their contents: 4096 bytes of 'x' are no module image, and neither is an empty file. The
    // other names fail because nothing can be found under them.
    ScratchFile garbage("ZORJNK32.DLL", std::string(4096, 'x'));
    ScratchFile empty("ZOREMP32.DLL", "");
    const char *const names[] = {"ZORNONE32.DLL", "ZORJNK32.DLL", "ZOREMP32.DLL", "", "no/such/folder/ZORPLN32.DLL"};
    for (const char *name : names) {
        EXPECT_EQ(platform::moduleLoad(name), nullptr) << name;
        EXPECT_FALSE(platform::moduleIsLoaded(name)) << name;
    }
    // Null is accepted throughout: a failed load can be passed on to the symbol lookup and the
    // unload without a check in between.
    EXPECT_EQ(platform::moduleLoad(nullptr), nullptr);
    EXPECT_EQ(platform::moduleSymbol(nullptr, "ZORClose"), nullptr);
    platform::moduleUnload(nullptr);
}

TEST_F(Platform, InjectedModuleLoadFailure) {
    // Skip 1, then fail 1: the first load passes, the second fails, the third passes. faultCalls
    // counts all three, faultsInjected just the one in the middle.
    platform::faultArm(Fault::moduleLoad, 1, 1);
    platform::Module *passes = platform::moduleLoad("ZORPLN32.DLL");
    EXPECT_NE(passes, nullptr);
    EXPECT_EQ(platform::moduleLoad("ZORPLN32.DLL"), nullptr);
    platform::Module *again = platform::moduleLoad("ZORPLN32.DLL");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(platform::faultCalls(Fault::moduleLoad), 3);
    EXPECT_EQ(platform::faultsInjected(Fault::moduleLoad), 1);
    // Two loads succeeded, so two unloads are due; the failed one adds none.
    platform::moduleUnload(passes);
    platform::moduleUnload(again);
    EXPECT_FALSE(platform::moduleIsLoaded("ZORPLN32.DLL"));
}

TEST_F(Platform, MutexWaitTimesOutWhileAnotherThreadHoldsIt) {
    platform::Mutex *mutex = platform::mutexCreate();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(platform::mutexWait(mutex, 1000), platform::WaitResult::acquired);
    // Starts at -1, which is none of the results compared below, so a thread that stored nothing
    // cannot pass for one that did.
    std::atomic<int> seen{-1};
    // The wait has to come from another thread: a Win32 mutex lets its owner take it again at
    // once, so waiting here would never time out.
    std::thread other([&] { seen = static_cast<int>(platform::mutexWait(mutex, 50)); });
    other.join();
    EXPECT_EQ(seen.load(), static_cast<int>(platform::WaitResult::timedOut));
    platform::mutexRelease(mutex);

    std::thread after([&] {
        seen = static_cast<int>(platform::mutexWait(mutex, 1000));
        // Released on the thread that acquired it, before that thread ends, so that the mutex is
        // free when it is closed.
        if (seen == static_cast<int>(platform::WaitResult::acquired)) platform::mutexRelease(mutex);
    });
    after.join();
    EXPECT_EQ(seen.load(), static_cast<int>(platform::WaitResult::acquired));
    platform::mutexClose(mutex);
}

TEST_F(Platform, MutexExcludesOtherThreads) {
    platform::Mutex *mutex = platform::mutexCreate();
    ASSERT_NE(mutex, nullptr);
    // A plain int on purpose: if two threads were ever inside together, increments could be lost
    // and the total would miss 8 * 2000 = 16000. The joins make it proper to read the counter
    // without the mutex afterwards.
    int counter = 0; // guarded by mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // ASSERT returns from the lambda alone, so a failed wait ends this thread before
                // it touches the counter or releases a mutex it does not hold. The bound of 5000
                // ms keeps a stuck mutex from hanging the run.
                ASSERT_EQ(platform::mutexWait(mutex, 5000), platform::WaitResult::acquired);
                ++counter;
                platform::mutexRelease(mutex);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(counter, 8 * 2000);
    platform::mutexClose(mutex);
}

TEST_F(Platform, FailedMutexCallsSayFailed) {
    // A null mutex is reported as failed, not as a time-out. The difference matters to callers
    // that retry time-outs but give up on failures.
    EXPECT_EQ(platform::mutexWait(nullptr, 10), platform::WaitResult::failed);
    platform::mutexRelease(nullptr);
    platform::mutexClose(nullptr);
    platform::faultArm(Fault::mutexCreate, 0, 1);
    EXPECT_EQ(platform::mutexCreate(), nullptr);
    platform::Mutex *mutex = platform::mutexCreate();
    ASSERT_NE(mutex, nullptr);
    // An injected failure must not take the mutex. The next wait acquires it once, and the single
    // release below is enough.
    platform::faultArm(Fault::mutexWait, 0, 1);
    EXPECT_EQ(platform::mutexWait(mutex, 10), platform::WaitResult::failed);
    EXPECT_EQ(platform::mutexWait(mutex, 10), platform::WaitResult::acquired);
    platform::mutexRelease(mutex);
    platform::mutexClose(mutex);
}

// The C library's realloc may free the block and return null for size 0, which a caller could not
// tell from a failure. The platform call has to return a real block that can be grown again.
TEST_F(Platform, ReallocationToZeroBytesKeepsAValidBlock) {
    auto *block = static_cast<char *>(platform::heapAlloc(16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcdefghijklmnop", 16);
    auto *empty = static_cast<char *>(platform::heapRealloc(block, 0));
    ASSERT_NE(empty, nullptr);
    auto *grown = static_cast<char *>(platform::heapRealloc(empty, 8));
    ASSERT_NE(grown, nullptr);
    std::memcpy(grown, "12345678", 8);
    // A jump from 8 to 100000 bytes is likely to move the block, so the comparison tests that the
    // contents are carried along.
    auto *kept = static_cast<char *>(platform::heapRealloc(grown, 100000));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::memcmp(kept, "12345678", 8), 0);
    platform::heapFree(kept);

    // Reallocating null acts as a plain allocation.
    void *fresh = platform::heapRealloc(nullptr, 32);
    EXPECT_NE(fresh, nullptr);
    platform::heapFree(fresh);
    platform::heapFree(nullptr);
}

TEST_F(Platform, InjectedAllocationFailures) {
    // Both allocators draw on the same fault: of the two failures, heapAlloc takes the first and
    // localAlloc the second, so the third call passes.
    platform::faultArm(Fault::allocation, 0, 2);
    EXPECT_EQ(platform::heapAlloc(8), nullptr);
    EXPECT_EQ(platform::localAlloc(8), nullptr);
    void *local = platform::localAlloc(8);
    EXPECT_NE(local, nullptr);
    platform::localFree(local);
    platform::localFree(nullptr);

    void *block = platform::heapAlloc(8);
    ASSERT_NE(block, nullptr);
    platform::faultArm(Fault::reallocation, 0, 1);
    // The result is not stored over block: a failed reallocation leaves the old block valid, and
    // overwriting the pointer would lose it.
    EXPECT_EQ(platform::heapRealloc(block, 1 << 20), nullptr);
    void *grown = platform::heapRealloc(block, 1 << 20); // the old block was left as it was
    ASSERT_NE(grown, nullptr);
    // Only the new pointer is freed, as the successful reallocation has taken over the old block.
    platform::heapFree(grown);
}

TEST_F(Platform, FilesOpenReadSeekAndClose) {
    ScratchFile file("platform_file.bin", "0123456789");
    EXPECT_TRUE(platform::fileCanOpenForReading(file.path.c_str()));
    struct Route {
        const char *name;
        platform::FileHandle (*open)(const char *);
    };
    // Both ways of opening go through the same checks. The lambdas capture nothing, so they
    // convert to the plain function pointer that Route holds.
    const Route routes[] = {
        {"short", [](const char *path) { return platform::fileOpenShort(path, platform::SHORT_READ); }},
        {"long",
         [](const char *path) {
             return platform::fileOpenLong(path, platform::GENERIC_READ_ACCESS, platform::SHARE_READ,
                                           platform::DISPOSITION_OPEN_EXISTING);
         }},
    };
    for (const Route &route : routes) {
        SCOPED_TRACE(route.name);
        // Counted after the trace: GoogleTest's first trace takes a handle of its own on Windows.
        const int32_t before = ravlo::test::openHandleCount();
        platform::FileHandle id = route.open(file.path.c_str());
        ASSERT_NE(id, platform::FILE_INVALID);
        char buffer[16] = {};
        EXPECT_EQ(platform::fileRead(id, buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "0123");
        // A seek returns the new position, so moving 0 from the end gives the file's size, 10.
        // From there -3 leads to 7, and a read of 16 finds just the 3 bytes from 7 to 9.
        EXPECT_EQ(platform::fileSeek(id, 0, 2), 10);
        EXPECT_EQ(platform::fileSeek(id, -3, 1), 7);
        EXPECT_EQ(platform::fileRead(id, buffer, 16), 3);
        // A position past the end is accepted. Reading there returns 0 for end of file, whereas a
        // negative count is an error and returns -1.
        EXPECT_EQ(platform::fileSeek(id, 500, 0), 500);
        EXPECT_EQ(platform::fileRead(id, buffer, 16), 0);
        EXPECT_EQ(platform::fileRead(id, buffer, -1), -1);
        EXPECT_EQ(platform::fileSeek(id, 2, 0), 2);
        // Two refused seeks: one would land before the start of the file, the other names an
        // origin that does not exist.
        EXPECT_EQ(platform::fileSeek(id, -3, 0), -1);
        EXPECT_EQ(platform::fileSeek(id, 0, 7), -1);
        // A position past 2^31 - 1 is refused and the pointer stays.
        EXPECT_EQ(platform::fileSeek(id, 0x7FFFFFFF, 0), 0x7FFFFFFF);
        // 0x7FFFFFFF + 1 is 2^31, one past the limit. The zero move from the current position on
        // the next line reads the pointer back without changing it.
        EXPECT_EQ(platform::fileSeek(id, 1, 1), -1);
        EXPECT_EQ(platform::fileSeek(id, 0, 1), 0x7FFFFFFF);
        EXPECT_EQ(platform::fileWrite(id, "x", 1), -1); // opened for reading only
        EXPECT_EQ(platform::fileClose(id), 0);
        // The count is back where it was, so neither the failed calls nor the close left a handle
        // behind.
        EXPECT_EQ(ravlo::test::openHandleCount(), before);
    }
    EXPECT_EQ(platform::fileClose(platform::FILE_INVALID), -1);
}

TEST_F(Platform, ReadsAtOffsetsIgnoreTheFilePointer) {
    ScratchFile file("platform_read_at.bin", "0123456789");
    {
        // The first read at an offset of a process takes lasting handles of
        // its own (under wine at least): counted from the second on.
        platform::FileHandle id = platform::fileOpenForReadsAt(file.path.c_str(), false);
        char byte;
        EXPECT_EQ(platform::fileReadAt(id, &byte, 1, 0), 1);
        EXPECT_EQ(platform::fileClose(id), 0);
    }
    for (const bool longRoute : {false, true}) {
        SCOPED_TRACE(longRoute ? "long" : "short");
        const int32_t before = ravlo::test::openHandleCount();
        platform::FileHandle id = platform::fileOpenForReadsAt(file.path.c_str(), longRoute);
        ASSERT_NE(id, platform::FILE_INVALID);
        struct Read {
            int32_t count;
            int64_t offset;
            int32_t result;
            const char *bytes;
        };
        // With 10 bytes in the file, 16 bytes at offset 8 come back as 2, and a read at 10 or
        // beyond gives 0. A count of 0 is no error, but a negative count or offset is.
        const Read reads[] = {
            {4, 0, 4, "0123"}, {4, 6, 4, "6789"}, {16, 8, 2, "89"}, {4, 10, 0, ""},
            {4, 500, 0, ""},   {0, 3, 0, ""},     {-1, 0, -1, ""},  {4, -1, -1, ""},
        };
        for (const Read &r : reads) {
            char buffer[16] = {};
            EXPECT_EQ(platform::fileReadAt(id, buffer, r.count, r.offset), r.result) << r.count << " at " << r.offset;
            // The guard also keeps a result of -1 from being cast to a huge length for the string.
            if (r.result > 0) {
                EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(r.result)), r.bytes);
            }
        }
        // Wherever the pointer was left, a read at an offset reads there.
        EXPECT_EQ(platform::fileSeek(id, 7, 0), 7);
        char buffer[4] = {};
        EXPECT_EQ(platform::fileReadAt(id, buffer, 3, 1), 3);
        EXPECT_EQ(std::string(buffer, 3), "123");
        EXPECT_EQ(platform::fileClose(id), 0);
        EXPECT_EQ(ravlo::test::openHandleCount(), before);
    }
    // A folder is refused by the open (Windows) or by its first read (POSIX).
    for (const bool longRoute : {false, true}) {
        platform::FileHandle folder = platform::fileOpenForReadsAt(".", longRoute);
        // Either outcome passes: a refused open ends the matter, while an accepted one must fail
        // at the read and still close properly.
        if (folder != platform::FILE_INVALID) {
            char buffer[4];
            EXPECT_EQ(platform::fileReadAt(folder, buffer, 4, 0), -1);
            EXPECT_EQ(platform::fileClose(folder), 0);
        }
    }
    EXPECT_EQ(platform::fileOpenForReadsAt("no-such-file.bin", false), platform::FILE_INVALID);
    EXPECT_EQ(platform::fileOpenForReadsAt(nullptr, false), platform::FILE_INVALID);
}

TEST_F(Platform, CreatingRoutesTruncateAndWrite) {
    ScratchFile file("platform_create.bin", "old contents");
    platform::FileHandle shortId = platform::fileOpenShort(file.path.c_str(), platform::SHORT_CREATE | platform::SHORT_READWRITE);
    ASSERT_NE(shortId, platform::FILE_INVALID);
    // The end is at 0, so the create dropped the 12 bytes the file held before.
    EXPECT_EQ(platform::fileSeek(shortId, 0, 2), 0);
    EXPECT_EQ(platform::fileWrite(shortId, "abc", 3), 3);
    EXPECT_EQ(platform::fileClose(shortId), 0);

    // Opening an existing file keeps its contents, so the end is at 3, just after the "abc"
    // written above.
    platform::FileHandle longId =
        platform::fileOpenLong(file.path.c_str(), platform::GENERIC_READ_ACCESS | platform::GENERIC_WRITE_ACCESS, 0,
                               platform::DISPOSITION_OPEN_EXISTING);
    ASSERT_NE(longId, platform::FILE_INVALID);
    EXPECT_EQ(platform::fileSeek(longId, 0, 2), 3);
    EXPECT_EQ(platform::fileClose(longId), 0);

    ScratchFile created("platform_created.bin");
    // The ScratchFile is wanted for its clean-up alone. The file its constructor made is removed
    // at once, so the open-existing call finds nothing and create-always has to make it.
    std::remove(created.path.c_str());
    EXPECT_EQ(platform::fileOpenLong(created.path.c_str(), platform::GENERIC_READ_ACCESS, platform::SHARE_READ,
                                     platform::DISPOSITION_OPEN_EXISTING),
              platform::FILE_INVALID);
    platform::FileHandle made = platform::fileOpenLong(created.path.c_str(), platform::GENERIC_READ_ACCESS,
                                                       platform::SHARE_READ, platform::DISPOSITION_CREATE_ALWAYS);
    ASSERT_NE(made, platform::FILE_INVALID);
    EXPECT_EQ(platform::fileSeek(made, 0, 2), 0);
    EXPECT_EQ(platform::fileClose(made), 0);
    // Nothing is opened between the two closes, since a new file could be given the same id and
    // would then be closed instead.
    EXPECT_EQ(platform::fileClose(made), -1); // already closed
}

// Folders need care in a POSIX backend, where a plain open of a directory for reading succeeds.
// These three calls must refuse one at once, unlike fileOpenForReadsAt, which may leave that to
// the first read.
TEST_F(Platform, WhatNoFileOpenAccepts) {
    // The bin folder itself is a directory; "." names it too.
    const char *const paths[] = {".", "..", "no-such-file.bin", "no/such/folder/file.bin", ""};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::fileCanOpenForReading(path));
        EXPECT_EQ(platform::fileOpenShort(path, platform::SHORT_READ), platform::FILE_INVALID);
        EXPECT_EQ(platform::fileOpenLong(path, platform::GENERIC_READ_ACCESS, platform::SHARE_READ,
                                         platform::DISPOSITION_OPEN_EXISTING),
                  platform::FILE_INVALID);
    }
    EXPECT_FALSE(platform::fileCanOpenForReading(nullptr));
}

TEST_F(Platform, InjectedFileOpenFailure) {
    ScratchFile file("platform_fault.bin");
    // The three failures are shared by all the ways of opening: the check, the short open and the
    // long open use up one each. The fourth call succeeds, which shows that the file itself was
    // never the cause.
    platform::faultArm(Fault::fileOpen, 0, 3);
    EXPECT_FALSE(platform::fileCanOpenForReading(file.path.c_str()));
    EXPECT_EQ(platform::fileOpenShort(file.path.c_str(), platform::SHORT_READ), platform::FILE_INVALID);
    EXPECT_EQ(platform::fileOpenLong(file.path.c_str(), platform::GENERIC_READ_ACCESS, platform::SHARE_READ,
                                     platform::DISPOSITION_OPEN_EXISTING),
              platform::FILE_INVALID);
    EXPECT_TRUE(platform::fileCanOpenForReading(file.path.c_str()));
    platform::faultArm(Fault::fileOpen, 0, 1);
    EXPECT_EQ(platform::fileOpenForReadsAt(file.path.c_str(), false), platform::FILE_INVALID);
}

} // namespace
