// format_support.h -- helpers of the format-module tests: whole images read and written through the library, pixels expanded for comparison, peer references.
#pragma once

#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ravlo::formats {

// A real module of the build, by its full path (test programs live apart from
// the folder where programs find the real modules).
std::string modulePath(const std::string &file);
// A sample under tests/data/formats/.
std::string samplePath(const std::string &name);

// One image as the convention delivers it: the descriptor after the open,
// every line one after another (lineBytes each), the palette's triples.
struct Picture {
    int32_t width = 0, height = 0, imageClass = 0, bitDepth = 0, attribute1 = 0, attribute2 = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
    int32_t lineBytes() const { return ZOR_LINE_BYTES(width, bitDepth); }
};

// Opens subject (a path, or with OPEN_WITH_PROCS an IoProcs record) through
// module with access mode 0 and reads every line in order.  RavloOpen's result,
// or the first negative line or control result.
int32_t readPicture(const std::string &module, const void *subject, uint32_t mode, Picture &out);
int32_t readPictureFile(const std::string &module, const std::string &path, Picture &out);
// From a copy of bytes in a caller's memory block.
int32_t readPictureMemory(const std::string &module, const std::vector<uint8_t> &bytes, Picture &out);

// Creates picture through module (access mode 1): palette (code 2) when it
// has one, every line, close.  The first failing result, else the close's.
int32_t writePicture(const std::string &module, const void *subject, uint32_t mode, const Picture &picture,
                     const char *moduleString = nullptr);
int32_t writePictureFile(const std::string &module, const std::string &path, const Picture &picture,
                         const char *moduleString = nullptr);
int32_t writePictureMemory(const std::string &module, const Picture &picture, std::vector<uint8_t> &bytes,
                           const char *moduleString = nullptr);

// Every pixel as R, G, B, A bytes (palette looked up, bilevel 1 = white).
std::vector<uint8_t> toRgba(const Picture &picture);
// A picture of the given layout filled with a pattern that tells lines and
// pixels apart (and, for palette classes, a palette of 2^depth entries).
Picture pattern(int32_t width, int32_t height, int32_t imageClass, int32_t bitDepth);

// The pixels that the peer decoder gives for a sample ("bmp/name.bmp"), made
// by the format_references fixture as R, G, B, A bytes; false (the test
// skips) when the peer is not installed or made nothing for it.
bool peerRgba(const std::string &sample, std::vector<uint8_t> &rgba);

std::vector<uint8_t> readBytes(const std::string &path);
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace ravlo::formats
