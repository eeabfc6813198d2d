// kit_test.cpp -- what every module inherits from the module kit, shown through ZORKIT32.DLL: round trips, writes that never lose a file, moduleString per open, hostile input.
#include "formats/format_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace ravlo::formats;

const std::string KIT = "ZORKIT32.DLL";

std::string fileText(const std::string &path) {
    std::vector<uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ModuleKit, RoundTripThroughAPathAndThroughMemory) {
    Picture written = pattern(37, 5, ZOR_CLASS_GREY, 8);
    const std::string path = "kit_round_trip.kit";
    ASSERT_EQ(writePictureFile(KIT, path, written), 0);
    std::vector<uint8_t> block;
    ASSERT_EQ(writePictureMemory(KIT, written, block), 0);
    EXPECT_EQ(block, readBytes(path)) << "a path and a memory stream hold the same bytes";

    Picture fromFile, fromMemory;
    ASSERT_EQ(readPictureFile(KIT, path, fromFile), 0);
    ASSERT_EQ(readPictureMemory(KIT, block, fromMemory), 0);
    for (const Picture *read : {&fromFile, &fromMemory}) {
        EXPECT_EQ(read->width, 37);
        EXPECT_EQ(read->height, 5);
        EXPECT_EQ(read->imageClass, ZOR_CLASS_GREY);
        EXPECT_EQ(read->pixels, written.pixels);
    }
    std::remove(path.c_str());
}

// A writer that does not complete its image leaves the file that was there
// as it was, and no partial file beside it.
TEST(ModuleKit, UnfinishedWriteKeepsTheOldFile) {
    const std::string path = "kit_unfinished.kit";
    writeBytes(path, {'o', 'l', 'd'});
    Picture picture = pattern(8, 4, ZOR_CLASS_GREY, 8);

    ImageDescriptor d = {KIT.c_str(), 8, 4, ZOR_CLASS_GREY, 8, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_CREATE), RESULT_OK);
    EXPECT_EQ(RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data()), 0), 8);
    EXPECT_EQ(RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data()), 2), ZOR_E_LINE) << "lines in order";
    EXPECT_EQ(RavloClose(&d), ZOR_E_INCOMPLETE);
    EXPECT_EQ(fileText(path), "old");

    // Completed, the new image replaces it.
    ASSERT_EQ(writePictureFile(KIT, path, picture), 0);
    Picture read;
    ASSERT_EQ(readPictureFile(KIT, path, read), 0);
    EXPECT_EQ(read.pixels, picture.pixels);
    std::remove(path.c_str());
}

TEST(ModuleKit, RefusedCreations) {
    struct Case {
        const char *what;
        const char *path;
        int32_t width, height, imageClass, bitDepth;
        int32_t result;
    } cases[] = {
        {"a class this module does not write", "kit_refused.kit", 4, 4, ZOR_CLASS_RGB, 24, -ZOR_E_UNSUPPORTED},
        {"a depth that is no layout of the class", "kit_refused.kit", 4, 4, ZOR_CLASS_GREY, 16, -ZOR_E_UNSUPPORTED},
        {"more pixels than the limit", "kit_refused.kit", 65535, 65535, ZOR_CLASS_GREY, 8, -ZOR_E_TOO_LARGE},
        {"a folder that does not exist", "no-such-folder/kit.kit", 4, 4, ZOR_CLASS_GREY, 8, -ZOR_E_OPEN},
    };
    for (const Case &c : cases) {
        ImageDescriptor d = {KIT.c_str(), c.width, c.height, c.imageClass, c.bitDepth, 0, 0, 0};
        EXPECT_EQ(RavloOpen(&d, c.path, ZOR_ACCESS_CREATE), c.result) << c.what;
        EXPECT_TRUE(readBytes(c.path).empty()) << c.what << ": nothing written";
    }
    ImageDescriptor d = {KIT.c_str(), 4, 4, ZOR_CLASS_GREY, 8, 0, 0, 0};
    EXPECT_EQ(RavloOpen(&d, "kit_refused.kit", 5), -ZOR_E_ARGUMENT) << "an access mode of no meaning";
}

// moduleString reaches the one open that RavloOpen hands it to: a flat-file
// open after it (which hands over nothing) does not see the earlier text.
TEST(ModuleKit, ModuleStringBelongsToOneOpen) {
    const std::string path = "kit_string.kit";
    ASSERT_EQ(writePictureFile(KIT, path, pattern(2, 2, ZOR_CLASS_GREY, 8)), 0);
    ImageDescriptor none = {};
    char refuse[] = "refuse";
    ASSERT_EQ(RavloControl(&none, CONTROL_SET_STRING, 0, 0, refuse), RESULT_OK);
    ImageDescriptor d = {};
    d.moduleName = KIT.c_str();
    EXPECT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ), -ZOR_E_UNSUPPORTED);
    ImageDescriptor flat = {};
    flat.moduleName = KIT.c_str();
    ASSERT_EQ(RavloOpenFlatFile(&flat, path.c_str(), ZOR_ACCESS_READ, nullptr), RESULT_OK)
        << "the text went to the open it was handed to, not to a later one";
    EXPECT_EQ(RavloClose(&flat), 0);
    char empty[] = "";
    RavloControl(&none, CONTROL_SET_STRING, 0, 0, empty);
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ), RESULT_OK);
    EXPECT_EQ(RavloClose(&d), 0);
    std::remove(path.c_str());
}

TEST(ModuleKit, DamagedFilesAndBadRequests) {
    const std::string path = "kit_damaged.kit";
    writeBytes(path, {'K', 'I', 'T', '1', 4, 0, 4, 0, 1, 2, 3});
    Picture read;
    EXPECT_EQ(readPictureFile(KIT, path, read), -ZOR_E_READ) << "pixels missing";
    writeBytes(path, {'K', 'I', 'T', '1', 0, 0, 4, 0});
    EXPECT_EQ(readPictureFile(KIT, path, read), -ZOR_E_FORMAT) << "width 0";
    writeBytes(path, {'K', 'I', 'T', '2', 1, 0, 1, 0, 9});
    EXPECT_EQ(readPictureFile(KIT, path, read), -ZOR_E_FORMAT) << "not this format";

    writeBytes(path, {'K', 'I', 'T', '1', 2, 0, 2, 0, 1, 2, 3, 4});
    ImageDescriptor d = {};
    d.moduleName = KIT.c_str();
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ), RESULT_OK);
    uint8_t line[2];
    EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line), 1), 2);
    EXPECT_EQ(line[0], 3);
    EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line), 2), ZOR_E_LINE);
    EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line), -1), ZOR_E_LINE);
    EXPECT_EQ(RavloRead(&d, 0, 0), ZOR_E_ARGUMENT);
    EXPECT_EQ(RavloSeek(&d, 1), 1);
    EXPECT_EQ(RavloControl(&d, 77, 0, 0, nullptr), ZOR_E_CONTROL);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr), 1);
    EXPECT_EQ(RavloClose(&d), 0);
    std::remove(path.c_str());
}

// pixels=N lowers one open's pixel limit, for reads and creates alike; a bad
// value fails the open, as a known key's bad value does in every module.
TEST(ModuleKit, PixelLimitOfOneOpen) {
    const std::string path = "kit_pixels.kit";
    ASSERT_EQ(writePictureFile(KIT, path, pattern(8, 4, ZOR_CLASS_GREY, 8)), 0);
    struct Case {
        const char *text;
        int32_t result;
    } cases[] = {
        {"pixels=32", RESULT_OK},       {"pixels=31", -ZOR_E_TOO_LARGE}, {"pixels=0", -ZOR_E_ARGUMENT},
        {"pixels=x", -ZOR_E_ARGUMENT},  {"pixels=", -ZOR_E_ARGUMENT},    {"dpi=1 pixels=1000000000000", -ZOR_E_ARGUMENT},
        {"pixel=1", RESULT_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Picture read;
        EXPECT_EQ(writePictureFile(KIT, "kit_pixels_new.kit", pattern(8, 4, ZOR_CLASS_GREY, 8), c.text), c.result);
        std::remove("kit_pixels_new.kit");
        ImageDescriptor d = {};
        d.moduleName = KIT.c_str();
        RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(c.text));
        EXPECT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ), c.result);
        if (c.result == RESULT_OK) RavloClose(&d);
    }
    std::remove(path.c_str());
}

// Bits past a line's last pixel are 0 on the way out of every module and
// never reach a file on the way in, whatever the file or the caller held
// there: shown with the flat-file module, which stores lines as they are.
TEST(ModuleKit, BitsPastTheLastPixelAreZero) {
    const std::string flt = modulePath("ZORFLT32.DLL"), path = "kit_tail.raw";
    writeBytes(path, {0xFF, 0xFF, 0xFF});
    ImageDescriptor d = {};
    d.moduleName = flt.c_str();
    ASSERT_EQ(RavloOpenFlatFile(&d, path.c_str(), ZOR_ACCESS_READ, "3 3 0 1"), RESULT_OK);
    for (int32_t line = 0; line < 3; line++) {
        uint8_t byte = 0x55;
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(&byte), line), 1);
        EXPECT_EQ(byte, 0xE0) << "line " << line;
    }
    EXPECT_EQ(RavloClose(&d), 0);

    Picture written;
    written.width = 5;
    written.height = 2;
    written.imageClass = ZOR_CLASS_PALETTE;
    written.bitDepth = 4;
    written.pixels = {0x12, 0x34, 0x5F, 0x67, 0x89, 0xAF};   // each last byte's low half is past the fifth pixel
    ASSERT_EQ(writePictureFile(flt, path, written), 0);
    EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{0x12, 0x34, 0x50, 0x67, 0x89, 0xA0}));
    std::remove(path.c_str());
}

namespace paths {

namespace fs = std::filesystem;

// An 8 x 4 grey image written over path through the kit; RavloOpen's result
// when the open fails, else the close's.
int32_t writeOver(const std::string &path) {
    return writePictureFile(KIT, path, pattern(8, 4, ZOR_CLASS_GREY, 8));
}

// Names of the entries in folder.
std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    return names;
}

// A fresh, empty folder of the test's own.
std::string freshFolder(const std::string &name) {
    fs::remove_all(name);
    fs::create_directory(name);
    return name + "/";
}

// Writing over a path keeps what the path is: the permission bits of the
// file replaced, a read-only file refused as a copy would refuse it, a link
// still a link with its target written.  Nothing is left beside the target.
TEST(ModuleKit, WritingOverAPathKeepsWhatThePathIs) {
    const std::string folder = freshFolder("kit_over");
    {
        const std::string path = folder + "private.kit";
        writeBytes(path, {'o', 'l', 'd'});
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        const fs::perms before = fs::status(path).permissions();
        ASSERT_EQ(writeOver(path), 0);
        EXPECT_EQ(fs::status(path).permissions(), before) << "a private file stays private";
    }
    {
        const std::string path = folder + "read-only.kit";
        writeBytes(path, {'o', 'l', 'd'});
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(writeOver(path), -ZOR_E_OPEN) << "a file no one may write is not replaced";
        EXPECT_EQ(fileText(path), "old");
        fs::permissions(path, fs::perms::owner_all);
    }
    {
        const std::string target = folder + "target.kit", link = folder + "link.kit";
        writeBytes(target, {'o', 'l', 'd'});
        std::error_code error;
        fs::create_symlink("target.kit", link, error);
        if (!error) {
            ASSERT_EQ(writeOver(link), 0);
            EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
            Picture read;
            ASSERT_EQ(readPictureFile(KIT, target, read), 0) << "the file the link names holds the image";
            EXPECT_EQ(read.pixels, pattern(8, 4, ZOR_CLASS_GREY, 8).pixels);
        }
    }
    {
        // The longest name most systems allow is 255 bytes; the temporary
        // file's name must not be longer than the target's.
        const std::string path = folder + std::string(235, 'n') + ".kit";
        ASSERT_EQ(path.size() - folder.size(), 239u);
        EXPECT_EQ(writeOver(path), 0);
        Picture read;
        EXPECT_EQ(readPictureFile(KIT, path, read), 0);
    }
    {
        const std::string path = folder + "sub";
        fs::create_directory(path);
        EXPECT_EQ(writeOver(path), -ZOR_E_OPEN) << "a folder is refused";
        EXPECT_TRUE(fs::is_directory(path));
    }
    std::vector<std::string> left = entries(folder);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"private.kit", "read-only.kit", "sub", "target.kit",
                                         std::string(235, 'n') + ".kit"};
    if (fs::is_symlink(folder + "link.kit")) expected.push_back("link.kit");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << "no temporary file left beside the targets";
    fs::remove_all(folder);
}

// Opens path for a new image, writes one of its lines and ends the program
// with the image open; the exit code tells how far it came.
[[noreturn]] void writeThenExit(const std::string &folder, const std::string &path) {
    Picture picture = pattern(8, 4, ZOR_CLASS_GREY, 8);
    ImageDescriptor d = {KIT.c_str(), 8, 4, ZOR_CLASS_GREY, 8, 0, 0, 0};
    if (RavloOpen(&d, path.c_str(), ZOR_ACCESS_CREATE) != RESULT_OK) std::exit(3);
    if (RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data()), 0) != 8) std::exit(4);
    if (entries(folder).size() != 1) std::exit(5);   // the temporary file is there
    std::exit(0);
}

// A program that ends without closing an image it was writing leaves
// neither the image nor its temporary file.
TEST(ModuleKit, ExitWithoutCloseLeavesNoPartialFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string folder = freshFolder("kit_exit");
    const std::string path = folder + "never-closed.kit";
    EXPECT_EXIT(writeThenExit(folder, path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(entries(folder), std::vector<std::string>{}) << "the partial file is removed at exit";
    fs::remove_all(folder);
}

} // namespace paths

} // namespace
