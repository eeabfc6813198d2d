// flt_identify_test.cpp -- identification's fallback with the real ZORFLT32.DLL beside the program: unrecognised files are taken exactly when their size fits the geometry in moduleString.
#include "ravlo32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks which files identification hands to the flat-file module once a geometry text is set.
// Each test writes filler bytes to a file, sets the geometry, asks for a module name and compares
// it as text. The geometry is state the library holds outside any descriptor, so it has to be in
// place before the identify or open call that depends on it, and is cleared afterwards to keep it
// out of later cases.
void setModuleString(const char *text) { RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(text)); }

// Bytes that no header probe takes for its format.
std::vector<uint8_t> unrecognised(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Cycles through A to Z, so byte 26 is A again.
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(0x41 + i % 26);
    return bytes;
}

// Truncation matters because cases reuse one path: bytes left from a longer case would change the
// size under test. The stream closes on return, before the file is identified.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives a null answer a printable form, since a std::string cannot be built from a null pointer.
std::string answer(const char *name) { return name == nullptr ? "null" : name; }

TEST(FlatFileFallback, TakesExactlyTheFilesTheGeometryDescribes) {
    // A fitting size is offset plus height times line bytes: 16 pixels of 24 bits make 48 bytes,
    // times 8 lines is 384. A line of 100 one-bit pixels rounds up to 13 bytes, so offset 100
    // gives 113.
    struct Case {
        const char *geometry;
        size_t size;
        const char *expected;
    } cases[] = {
        {"16 8 1 8", 128, "ZORFLT32.DLL"},
        {"16 8 3 24", 384, "ZORFLT32.DLL"},
        {"16 8 1 8 4", 132, "ZORFLT32.DLL"},
        {"100 1 0 1 100", 113, "ZORFLT32.DLL"},
        {"16 8 1 8", 129, "null"},
        {"16 8 1 8", 127, "null"},
        {"16 8 1 8 4", 128, "null"},
        {"", 128, "null"},
        {"16 8 1", 128, "null"},
        {"16 8 1 8 junk", 128, "null"},
        {"16 8 7 8", 128, "null"},
    };
    const std::string path = "flt_fallback.bin";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.geometry + "\", " + std::to_string(c.size) + " bytes");
        std::vector<uint8_t> bytes = unrecognised(c.size);
        writeFile(path, bytes);
        setModuleString(c.geometry);
        EXPECT_EQ(answer(RavloIdentify(path.c_str(), 1)), c.expected) << "from a path";
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        EXPECT_EQ(answer(RavloIdentify(&procs, 0)), c.expected) << "from memory";
        EXPECT_EQ(procs.openProc, nullptr) << "the caller's record is not written";
        setModuleString("");
    }
    std::remove(path.c_str());
}

// A file that a probe recognises is that format's, whatever geometry is set.
TEST(FlatFileFallback, ProbesComeFirst) {
    std::vector<uint8_t> bytes = unrecognised(128);
    // The size still fits the geometry set below, so these two bytes alone decide the answer.
    bytes[0] = 'B';
    bytes[1] = 'M';
    const std::string path = "flt_fallback_bmp.bin";
    writeFile(path, bytes);
    setModuleString("16 8 1 8");
    EXPECT_EQ(answer(RavloIdentify(path.c_str(), 1)), "ZORBMP32.DLL");
    setModuleString("");
    std::remove(path.c_str());
}

// The real module's report, as identification judges it, opens the image.
TEST(FlatFileFallback, TheAnswerOpens) {
    std::vector<uint8_t> bytes = unrecognised(128);
    const std::string path = "flt_fallback_open.bin";
    writeFile(path, bytes);
    setModuleString("16 8 1 8");
    const char *module = RavloIdentify(path.c_str(), 1);
    ASSERT_EQ(answer(module), "ZORFLT32.DLL");
    ImageDescriptor d = {};
    d.moduleName = module;
    ASSERT_EQ(RavloOpen(&d, path.c_str(), 0), RESULT_OK);
    // Cleared after the open, which needs the geometry as much as identification did.
    setModuleString("");
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 8);
    EXPECT_EQ(d.imageClass, 1);
    EXPECT_EQ(d.bitDepth, 8);
    uint8_t line[16];
    ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line), 7), 16);
    EXPECT_EQ(line[0], bytes[112]);
    EXPECT_EQ(RavloClose(&d), 0);
    std::remove(path.c_str());
}

} // namespace
