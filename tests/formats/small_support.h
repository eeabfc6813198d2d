// small_support.h -- what the Targa, PCX and Sun raster tests share: files built field by field, lines read out of order, every truncation of a file.
#pragma once

#include "formats/format_support.h"
#include "support/module_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ravlo::formats {

// The full path of a module of the build, mapped for the rest of the run:
// these tests open their module thousands of times (every truncation of a
// file), more fresh loads than a Win32 process survives (module_host.h).
inline std::string pinnedModule(const std::string &file) {
    const std::string path = modulePath(file);
    static std::vector<std::string> pinned;
    for (const std::string &done : pinned)
        if (done == path) return path;
    if (ravlo::test::pinModule(path)) pinned.push_back(path);
    return path;
}

// A bound on wall time for a decode that must stay bounded: the sanitizers'
// builds run the same work several times slower, and the bound is about the
// work staying bounded, not about the instrumented speed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kTimeScale = 8.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr double kTimeScale = 8.0;
#else
inline constexpr double kTimeScale = 1.0;
#endif
#else
inline constexpr double kTimeScale = 1.0;
#endif
inline double timeBound(double seconds) { return seconds * kTimeScale; }

// Little- and big-endian fields appended to a file under construction.
inline void le16(std::vector<uint8_t> &out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void le32(std::vector<uint8_t> &out, uint32_t v) {
    le16(out, v);
    le16(out, v >> 16);
}
inline void be32(std::vector<uint8_t> &out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// Opens bytes from memory and reads every line from the last to the first
// (random access); 0 and the picture, or the first failing result.
inline int32_t readPictureBackwards(const std::string &module, const std::vector<uint8_t> &bytes, Picture &out) {
    std::vector<uint8_t> copy = bytes;
    MemoryBlock block = {0, 0, static_cast<int32_t>(copy.size()), copy.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    ImageDescriptor d = {module.c_str(), 0, 0, 0, 0, 0, 0, 0};
    int32_t opened = RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
    if (opened != RESULT_OK) return opened;
    out.width = d.width;
    out.height = d.height;
    out.imageClass = d.imageClass;
    out.bitDepth = d.bitDepth;
    const size_t line = static_cast<size_t>(out.lineBytes());
    out.pixels.assign(line * static_cast<size_t>(d.height), 0);
    int32_t result = 0;
    for (int32_t y = d.height - 1; y >= 0 && result >= 0; y--)
        result = RavloRead(&d, reinterpret_cast<intptr_t>(out.pixels.data() + line * static_cast<size_t>(y)), y);
    RavloClose(&d);
    return result < 0 ? result : 0;
}

// Every prefix of bytes shorter than mustFailBelow fails (open or a line),
// and no prefix crashes or reads past its block (the sanitizer build shows that).
inline void expectTruncationsFail(const std::string &module, const std::vector<uint8_t> &bytes, size_t mustFailBelow) {
    for (size_t length = 0; length < bytes.size(); length++) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        Picture picture;
        int32_t result = readPictureMemory(module, prefix, picture);
        if (length < mustFailBelow) {
            EXPECT_NE(result, 0) << "a file cut to " << length << " bytes";
        }
    }
}

// Opens bytes from memory: RavloOpen's result (a module's failure as its positive code).
inline int32_t openResult(const std::string &module, const std::vector<uint8_t> &bytes) {
    Picture picture;
    std::vector<uint8_t> copy = bytes;
    MemoryBlock block = {0, 0, static_cast<int32_t>(copy.size()), copy.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    ImageDescriptor d = {module.c_str(), 0, 0, 0, 0, 0, 0, 0};
    int32_t opened = RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
    if (opened == RESULT_OK) RavloClose(&d);
    return opened;
}

// Writes picture through a path and through memory (moduleString given),
// reads both back and expects the same layout, pixels and palette.
inline void expectRoundTrip(const std::string &module, const Picture &written, const std::string &path,
                            const char *moduleString = nullptr) {
    SCOPED_TRACE(path);
    ASSERT_EQ(writePictureFile(module, path, written, moduleString), 0);
    std::vector<uint8_t> block;
    ASSERT_EQ(writePictureMemory(module, written, block, moduleString), 0);
    EXPECT_EQ(block, readBytes(path)) << "a path and a memory stream hold the same bytes";
    Picture fromFile, fromMemory;
    ASSERT_EQ(readPictureFile(module, path, fromFile), 0);
    ASSERT_EQ(readPictureMemory(module, block, fromMemory), 0);
    for (const Picture *read : {&fromFile, &fromMemory}) {
        EXPECT_EQ(read->width, written.width);
        EXPECT_EQ(read->height, written.height);
        EXPECT_EQ(read->imageClass, written.imageClass);
        EXPECT_EQ(read->bitDepth, written.bitDepth);
        EXPECT_EQ(read->pixels, written.pixels);
        if (written.imageClass == ZOR_CLASS_PALETTE) {
            EXPECT_EQ(read->palette, written.palette);
        }
    }
    std::remove(path.c_str());
}

} // namespace ravlo::formats
