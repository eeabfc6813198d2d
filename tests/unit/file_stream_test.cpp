// file_stream_test.cpp -- the file stream's procedures on both open routes, chosen by the path's length.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "streams/file_stream.h"
#include "support/host.h"

namespace {

using ravlo::file_close;
using ravlo::file_lseek;
using ravlo::file_open;
using ravlo::file_read;
using ravlo::file_write;
using ravlo::PATH_ROUTE_LIMIT;

const std::string TEN = "0123456789";

bool exists(const std::string &path) { return std::ifstream(path, std::ios::binary).good(); }

void writeFile(const std::string &path, const std::string &contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

void *subject(const std::string &path) { return const_cast<char *>(path.c_str()); }

// A full path of exactly `length` bytes in the working folder; its name
// starts with stem and is padded with 'p'.  Empty when the folder's own path
// is too long for it.
std::string pathOfLength(std::size_t length, const std::string &stem) {
    std::string probe = ravlo::test::fullPath(stem);
    std::string folder = probe.substr(0, probe.size() - stem.size());
    if (folder.size() + stem.size() > length) return {};
    return folder + stem + std::string(length - folder.size() - stem.size(), 'p');
}

struct Route {
    const char *name;   // which platform call the length selects
    std::size_t length; // bytes of the path
};
const Route ROUTES[] = {{"short (127 bytes)", PATH_ROUTE_LIMIT - 1}, {"long (128 bytes)", PATH_ROUTE_LIMIT}};

struct FlagCase {
    int32_t flags;     // stream open flags
    bool existing;     // the file is there before the open
    bool opens[2];     // per route: the open succeeds
    bool writable[2];  // per route: a write through the id succeeds
    int32_t size[2];   // per route: the file's length right after the open (-1: still missing)
};

// Write access comes from IO_RDWR alone; IO_CREAT creates or truncates on
// the short route only with IO_RDWR, on the long route always.
const FlagCase FLAG_CASES[] = {
    {IO_BINARY, false, {false, false}, {false, false}, {-1, -1}},
    {IO_BINARY, true, {true, true}, {false, false}, {10, 10}},
    {IO_CREAT, false, {false, true}, {false, false}, {-1, 0}},
    {IO_CREAT, true, {true, true}, {false, false}, {10, 0}},
    {IO_WRONLY, true, {true, true}, {false, false}, {10, 10}},
    {IO_RDWR, true, {true, true}, {true, true}, {10, 10}},
    {IO_RDWR | IO_BINARY, false, {false, false}, {false, false}, {-1, -1}},
    {IO_RDWR | IO_CREAT, false, {true, true}, {true, true}, {0, 0}},
    {IO_RDWR | IO_CREAT, true, {true, true}, {true, true}, {0, 0}},
};

TEST(FileStream, FlagsOnBothRoutes) {
    for (int route = 0; route < 2; ++route) {
        std::string path = pathOfLength(ROUTES[route].length, "file_stream_flags_");
        if (path.empty()) GTEST_SKIP() << "working folder's path too long";
        ASSERT_EQ(path.size(), ROUTES[route].length);
        for (const FlagCase &c : FLAG_CASES) {
            SCOPED_TRACE(std::string(ROUTES[route].name) + ", flags " + std::to_string(c.flags) +
                         (c.existing ? ", existing file" : ", missing file"));
            std::remove(path.c_str());
            if (c.existing) writeFile(path, TEN);
            int32_t id = file_open(subject(path), c.flags, 438);
            if (!c.opens[route]) {
                EXPECT_EQ(id, -1);
                EXPECT_EQ(exists(path), c.existing) << "the open created or removed the file";
                continue;
            }
            ASSERT_GE(id, 0);
            EXPECT_EQ(file_lseek(id, 0, 2), c.size[route]);
            EXPECT_EQ(file_lseek(id, 0, 0), 0);
            EXPECT_EQ(file_write(id, "x", 1), c.writable[route] ? 1 : -1);
            EXPECT_EQ(file_close(id), 0);
        }
        std::remove(path.c_str());
    }
}

TEST(FileStream, ReadsSeeksAndClosesOnBothRoutes) {
    for (const Route &route : ROUTES) {
        SCOPED_TRACE(route.name);
        std::string path = pathOfLength(route.length, "file_stream_read_");
        if (path.empty()) GTEST_SKIP() << "working folder's path too long";
        std::string contents(99, '\0');
        for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i);
        writeFile(path, contents);

        int32_t id = file_open(subject(path), IO_BINARY, 438);
        ASSERT_GE(id, 0);
        char buffer[100] = {};
        EXPECT_EQ(file_read(id, buffer, 100), 99); // a 99-byte file gives 99 of 100
        EXPECT_EQ(std::string(buffer, 99), contents);
        EXPECT_EQ(file_read(id, buffer, 1), 0);
        EXPECT_EQ(file_lseek(id, 0, 2), 99);
        EXPECT_EQ(file_lseek(id, 8, 0), 8);
        EXPECT_EQ(file_read(id, buffer, 2), 2);
        EXPECT_EQ(buffer[0], 8);
        EXPECT_EQ(file_lseek(id, 5, 1), 15);
        EXPECT_EQ(file_read(id, buffer, 1), 1);
        EXPECT_EQ(buffer[0], 15);
        EXPECT_EQ(file_lseek(id, 522, 0), 522); // past the end is allowed...
        EXPECT_EQ(file_read(id, buffer, 2), 0); // ...and reads nothing
        EXPECT_EQ(file_lseek(id, -1, 0), -1);
        EXPECT_EQ(file_close(id), 0);
        EXPECT_EQ(file_close(id), -1); // no longer open
        std::remove(path.c_str());
    }
}

// A relative path shorter than the limit whose full path reaches it is
// opened as a long path is: it reads, and IO_CREAT alone creates (OpenFile,
// which keeps only 128 bytes of full path, would refuse it).
TEST(FileStream, ShortPathWithALongFullPathTakesTheLongRoute) {
    const std::size_t folderLength = ravlo::test::fullPath("x").size() - 2; // FOLDER, a separator, x
    if (folderLength + 20 > PATH_ROUTE_LIMIT + 10) GTEST_SKIP() << "working folder's path too long";
    const std::string name = "file_stream_rel_" + std::string(PATH_ROUTE_LIMIT + 10 - folderLength - 1 - 16, 'r');
    ASSERT_LT(name.size(), PATH_ROUTE_LIMIT);
    ASSERT_GE(ravlo::test::fullPath(name).size(), PATH_ROUTE_LIMIT);
    writeFile(name, TEN);
    int32_t id = file_open(subject(name), IO_BINARY, 438);
    ASSERT_GE(id, 0);
    char buffer[10];
    EXPECT_EQ(file_read(id, buffer, 10), 10);
    EXPECT_EQ(file_close(id), 0);
    std::remove(name.c_str());
    id = file_open(subject(name), IO_CREAT, 438);
    EXPECT_GE(id, 0);
    EXPECT_TRUE(exists(name)) << "IO_CREAT alone creates on the long route";
    if (id >= 0) {
        EXPECT_EQ(file_close(id), 0);
    }
    std::remove(name.c_str());
}

TEST(FileStream, PermissionChangesNothing) {
    const std::string path = "file_stream_permission.bin";
    writeFile(path, TEN);
    for (int32_t permission : {0, 438, 0777, -1, 0x7FFFFFFF}) {
        int32_t id = file_open(subject(path), IO_BINARY, permission);
        ASSERT_GE(id, 0) << permission;
        char buffer[10];
        EXPECT_EQ(file_read(id, buffer, 10), 10);
        EXPECT_EQ(file_write(id, "x", 1), -1);
        EXPECT_EQ(file_close(id), 0);
    }
    std::remove(path.c_str());
}

TEST(FileStream, WhatCannotBeOpened) {
    ASSERT_EQ(file_open(nullptr, IO_BINARY, 438), -1);
    char empty[] = "";
    EXPECT_EQ(file_open(empty, IO_BINARY, 438), -1);
    EXPECT_EQ(file_open(subject("file_stream_missing.bin"), IO_BINARY, 438), -1);
    EXPECT_EQ(file_close(-1), -1);
    // A path of the working folder itself: a directory, on both routes.
    std::string here = ravlo::test::fullPath(".");
    EXPECT_EQ(file_open(subject(here), IO_BINARY, 438), -1);
    std::string longHere = here;
    while (longHere.size() < PATH_ROUTE_LIMIT) longHere += "/.";
    EXPECT_EQ(file_open(subject(longHere), IO_BINARY, 438), -1);
}

TEST(FileStream, PlatformOpenFailureOnBothRoutes) {
    for (const Route &route : ROUTES) {
        std::string path = pathOfLength(route.length, "file_stream_fault_");
        if (path.empty()) GTEST_SKIP() << "working folder's path too long";
        writeFile(path, TEN);
        ravlo::platform::faultArm(ravlo::platform::Fault::fileOpen, 0);
        EXPECT_EQ(file_open(subject(path), IO_BINARY, 438), -1) << route.name;
        EXPECT_EQ(ravlo::platform::faultsInjected(ravlo::platform::Fault::fileOpen), 1);
        ravlo::platform::faultClearAll();
        std::remove(path.c_str());
    }
}

} // namespace
