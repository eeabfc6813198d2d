// jpg_test.cpp -- ZORJPG32.DLL: the Exif block and its orientation, the Adobe marker, lines in any order at bounded cost, grey and RGB round trips with quality, damaged and truncated files.
#include "formats/format_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace ravlo::formats;

const std::string JPG = modulePath("ZORJPG32.DLL");

// Largest difference of any channel between two RGBA images of one size.
int maxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

double meanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) sum += std::abs(a[i] - b[i]);
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

TEST(JpegModule, ExifBlockIsSkipped) {
    Picture plain, withExif;
    ASSERT_EQ(readPictureFile(JPG, samplePath("jpg/baseline.jpg"), plain), 0);
    ASSERT_EQ(readPictureFile(JPG, samplePath("jpg/exif.jpg"), withExif), 0);
    EXPECT_EQ(plain.pixels, withExif.pixels) << "the same picture; the orientation tag is not applied";
}

int32_t orientationOf(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> copy = bytes;
    MemoryBlock block = {0, 0, static_cast<int32_t>(copy.size()), copy.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    ImageDescriptor d = {JPG.c_str(), 0, 0, 0, 0, 0, 0, 0};
    int32_t opened = RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
    if (opened != RESULT_OK) return -opened;
    int32_t answer = RavloControl(&d, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr);
    RavloClose(&d);
    return answer;
}

// baseline.jpg with an APP1 block after its start marker holding "Exif",
// a TIFF header in the byte order given and one directory of entries
// (tag, type, count, value; the value's first two bytes in the entry).
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint16_t value;
};
std::vector<uint8_t> withExif(bool little, const std::vector<Entry> &entries, uint32_t directory = 8,
                              int16_t entryCount = -1) {
    std::vector<uint8_t> tiff;
    auto u16 = [&](uint32_t v) {
        if (little) {
            tiff.insert(tiff.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
        } else {
            tiff.insert(tiff.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        }
    };
    auto u32 = [&](uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    tiff.insert(tiff.end(), little ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
    u16(42);
    u32(directory);
    u16(entryCount >= 0 ? static_cast<uint32_t>(entryCount) : static_cast<uint32_t>(entries.size()));
    for (const Entry &e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u16(e.value);
        u16(0);
    }
    u32(0);
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    const size_t length = app1.size() + 2;
    std::vector<uint8_t> bytes = readBytes(samplePath("jpg/baseline.jpg"));
    std::vector<uint8_t> marker = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    marker.insert(marker.end(), app1.begin(), app1.end());
    bytes.insert(bytes.begin() + 2, marker.begin(), marker.end());
    return bytes;
}

// Code 5 answers the Exif orientation as recorded (lines stay in stored
// order); 1 where none is recorded or the block cannot be read.
TEST(JpegModule, ExifOrientationAnswersCode5) {
    // exif.jpg was given orientation 6 by exiftool; ImageMagick reads it back alike.
    EXPECT_EQ(orientationOf(readBytes(samplePath("jpg/exif.jpg"))), 6);
    EXPECT_EQ(orientationOf(readBytes(samplePath("jpg/baseline.jpg"))), 1) << "no Exif block";
    const Entry make = {0x010F, 2, 4, 0};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t orientation;
    } cases[] = {
        {"little-endian, 3", withExif(true, {{0x0112, 3, 1, 3}}), 3},
        {"big-endian, 8", withExif(false, {{0x0112, 3, 1, 8}}), 8},
        {"after another entry, 5", withExif(true, {make, {0x0112, 3, 1, 5}}), 5},
        {"big-endian after another entry, 2", withExif(false, {make, {0x0112, 3, 1, 2}}), 2},
        {"value 0", withExif(true, {{0x0112, 3, 1, 0}}), 1},
        {"value 9", withExif(false, {{0x0112, 3, 1, 9}}), 1},
        {"not a SHORT", withExif(true, {{0x0112, 4, 1, 6}}), 1},
        {"two values", withExif(true, {{0x0112, 3, 2, 6}}), 1},
        {"no orientation entry", withExif(true, {make}), 1},
        {"directory past the block", withExif(true, {{0x0112, 3, 1, 6}}, 0xFFFFFFF0u), 1},
        {"more entries claimed than the block holds", withExif(false, {make, {0x0112, 3, 1, 6}}, 8, 0x7FFF), 6},
        {"entries claimed past the block before the tag", withExif(false, {make}, 8, 0x7FFF), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(orientationOf(c.bytes), c.orientation);
        Picture picture, plain;
        ASSERT_EQ(readPictureMemory(JPG, c.bytes, picture), 0);
        ASSERT_EQ(readPictureFile(JPG, samplePath("jpg/baseline.jpg"), plain), 0);
        EXPECT_EQ(picture.pixels, plain.pixels) << "lines in stored order";
    }
}

// The same picture stored as Adobe's inverted CMYK (with its marker) and as
// plain ink amounts (without): the marker decides, and both read as the
// picture.  Read the other way round either would be far off (its negative).
TEST(JpegModule, AdobeMarkerDecidesInvertedCmyk) {
    Picture rgb, adobe, plain;
    ASSERT_EQ(readPictureFile(JPG, samplePath("jpg/baseline.jpg"), rgb), 0);
    ASSERT_EQ(readPictureFile(JPG, samplePath("jpg/cmyk-adobe.jpg"), adobe), 0);
    ASSERT_EQ(readPictureFile(JPG, samplePath("jpg/cmyk-plain.jpg"), plain), 0);
    EXPECT_LT(meanDifference(adobe.pixels, rgb.pixels), 8);
    EXPECT_LT(meanDifference(plain.pixels, rgb.pixels), 8);
}

// Lines come from the decoder in order; a line behind the decoder restarts it,
// RavloSeek positions it.  Every order gives the lines of a plain read.
TEST(JpegModule, LinesInAnyOrder) {
    for (const char *name : {"jpg/baseline.jpg", "jpg/progressive.jpg", "jpg/cmyk-adobe.jpg", "jpg/gimp-grey.jpg"}) {
        SCOPED_TRACE(name);
        Picture whole;
        ASSERT_EQ(readPictureFile(JPG, samplePath(name), whole), 0);
        ImageDescriptor d = {JPG.c_str(), 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(RavloOpen(&d, samplePath(name).c_str(), ZOR_ACCESS_READ), RESULT_OK);
        const size_t lineBytes = static_cast<size_t>(whole.lineBytes());
        std::vector<uint8_t> line(lineBytes);
        auto expectLine = [&](int32_t y) {
            ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), static_cast<int32_t>(lineBytes));
            EXPECT_TRUE(std::equal(line.begin(), line.end(), whole.pixels.begin() + lineBytes * y)) << "line " << y;
        };
        for (int32_t y : {whole.height - 1, 0, 17, 16, 3, whole.height / 2, whole.height - 1, 1}) expectLine(y);
        EXPECT_EQ(RavloSeek(&d, 5), 5);
        expectLine(5);
        EXPECT_EQ(RavloSeek(&d, 40), 40);
        expectLine(40);
        EXPECT_EQ(RavloSeek(&d, whole.height), ZOR_E_LINE);
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), whole.height), ZOR_E_LINE);
        EXPECT_EQ(RavloClose(&d), 0);
    }
}

double secondsToRead(const std::string &path, bool bottomUp, std::vector<uint8_t> &pixels) {
    ImageDescriptor d = {JPG.c_str(), 0, 0, 0, 0, 0, 0, 0};
    if (RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ) != RESULT_OK) return -1;
    const size_t lineBytes = static_cast<size_t>(ZOR_LINE_BYTES(d.width, d.bitDepth));
    pixels.assign(lineBytes * static_cast<size_t>(d.height), 0);
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < d.height; i++) {
        const int32_t y = bottomUp ? d.height - 1 - i : i;
        if (RavloRead(&d, reinterpret_cast<intptr_t>(pixels.data() + lineBytes * y), y) != static_cast<int32_t>(lineBytes))
            return -1;
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    RavloClose(&d);
    return spent.count();
}

// Read bottom up, a progressive file of 2048 lines once cost a decode of the
// whole file for every line (some 2000 times a forward read); the lines kept
// behind a skip bound it to a few forward reads.
TEST(JpegModule, BottomUpCostsAFewForwardReads) {
    for (const char *name : {"jpg/tall-progressive.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> forward, backward;
        double best = 1e9;
        for (int round = 0; round < 3; round++) best = std::min(best, secondsToRead(samplePath(name), false, forward));
        ASSERT_GT(best, 0);
        const double upward = secondsToRead(samplePath(name), true, backward);
        ASSERT_GT(upward, 0);
        EXPECT_EQ(backward, forward);
        EXPECT_LT(upward, 20 * best + 0.05) << "forward " << best << " s, bottom up " << upward << " s";
    }
}

// A smooth picture: what JPEG keeps well, so that a round trip is close.
Picture smooth(int32_t width, int32_t height, int32_t imageClass) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.imageClass = imageClass;
    picture.bitDepth = imageClass == ZOR_CLASS_GREY ? 8 : 24;
    const int channels = picture.bitDepth / 8;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            for (int c = 0; c < channels; c++)
                picture.pixels.push_back(static_cast<uint8_t>((x * (3 + c) + y * (5 - c)) * 255 / (width * 5 + height * 5)));
    return picture;
}

TEST(JpegModule, RoundTripsThroughAPathAndMemory) {
    for (int32_t imageClass : {ZOR_CLASS_GREY, ZOR_CLASS_RGB}) {
        SCOPED_TRACE(imageClass);
        const Picture written = smooth(83, 41, imageClass);
        const std::string path = "jpg_round_trip.jpg";
        ASSERT_EQ(writePictureFile(JPG, path, written), 0);
        std::vector<uint8_t> block;
        ASSERT_EQ(writePictureMemory(JPG, written, block), 0);
        EXPECT_EQ(block, readBytes(path)) << "a path and memory hold the same file";
        Picture fromFile, fromMemory;
        ASSERT_EQ(readPictureFile(JPG, path, fromFile), 0);
        ASSERT_EQ(readPictureMemory(JPG, block, fromMemory), 0);
        EXPECT_EQ(fromFile.pixels, fromMemory.pixels);
        EXPECT_EQ(fromFile.imageClass, imageClass);
        EXPECT_EQ(fromFile.width, 83);
        EXPECT_EQ(fromFile.height, 41);
        // Quality 90 (the default) on a smooth picture.
        EXPECT_LE(maxDifference(fromFile.pixels, written.pixels), 12);
        EXPECT_LT(meanDifference(fromFile.pixels, written.pixels), 1.5);
        std::remove(path.c_str());
    }
}

TEST(JpegModule, QualityFromModuleString) {
    const Picture picture = pattern(64, 48, ZOR_CLASS_RGB, 24);
    std::vector<uint8_t> low, standard, high, named90;
    ASSERT_EQ(writePictureMemory(JPG, picture, low, "quality=10"), 0);
    ASSERT_EQ(writePictureMemory(JPG, picture, standard), 0);
    ASSERT_EQ(writePictureMemory(JPG, picture, named90, "quality=90"), 0);
    ASSERT_EQ(writePictureMemory(JPG, picture, high, "quality=100"), 0);
    EXPECT_EQ(standard, named90) << "90 is the default";
    EXPECT_LT(low.size(), standard.size());
    EXPECT_LT(standard.size(), high.size());
    Picture lowRead, highRead;
    ASSERT_EQ(readPictureMemory(JPG, low, lowRead), 0);
    ASSERT_EQ(readPictureMemory(JPG, high, highRead), 0);
    EXPECT_LT(meanDifference(highRead.pixels, picture.pixels), meanDifference(lowRead.pixels, picture.pixels));

    // quality=N, N 1..100: any other value is refused, not guessed.
    for (const char *text : {"quality=0", "quality=101", "quality=", "quality=9x", "quality=-5", "quality= 50",
                             "quality=1000000000000", "compression=rle quality=0"}) {
        SCOPED_TRACE(text);
        const std::string path = "jpg_refused_quality.jpg";
        EXPECT_EQ(writePictureFile(JPG, path, picture, text), -ZOR_E_ARGUMENT);
        EXPECT_TRUE(readBytes(path).empty()) << "nothing written";
    }
    std::vector<uint8_t> one;
    EXPECT_EQ(writePictureMemory(JPG, picture, one, "quality=1"), 0);
    // One option text serves every module: words of other modules' keys
    // (and positional text) are not this one's, and leave the default.
    for (const char *text : {"compression=rle", "Quality=50", "q=50", "50", "quality=90 ", "dpi=300 palette=x.pal"}) {
        SCOPED_TRACE(text);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writePictureMemory(JPG, picture, bytes, text), 0);
        EXPECT_EQ(bytes, standard);
    }
    std::vector<uint8_t> mixed;
    ASSERT_EQ(writePictureMemory(JPG, picture, mixed, "compression=rle quality=10"), 0);
    EXPECT_EQ(mixed, low);
}

TEST(JpegModule, WritesOnlyGreyAndRgb) {
    struct Case {
        int32_t imageClass, bitDepth;
    } cases[] = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4}, {ZOR_CLASS_PALETTE, 8},
                 {ZOR_CLASS_RGBA, 32}};
    for (const Case &c : cases) {
        ImageDescriptor d = {JPG.c_str(), 16, 16, c.imageClass, c.bitDepth, 0, 0, 0};
        EXPECT_EQ(RavloOpen(&d, "jpg_refused.jpg", ZOR_ACCESS_CREATE), -ZOR_E_UNSUPPORTED) << c.imageClass;
        EXPECT_TRUE(readBytes("jpg_refused.jpg").empty());
    }
    ImageDescriptor wide = {JPG.c_str(), 65501, 1, ZOR_CLASS_GREY, 8, 0, 0, 0};
    EXPECT_EQ(RavloOpen(&wide, "jpg_refused.jpg", ZOR_ACCESS_CREATE), -ZOR_E_TOO_LARGE) << "JPEG's sides end at 65500";
    EXPECT_TRUE(readBytes("jpg_refused.jpg").empty());
}

TEST(JpegModule, UnfinishedWriteKeepsTheOldFile) {
    const std::string path = "jpg_unfinished.jpg";
    writeBytes(path, {'o', 'l', 'd'});
    const Picture picture = smooth(32, 32, ZOR_CLASS_RGB);
    ImageDescriptor d = {JPG.c_str(), 32, 32, ZOR_CLASS_RGB, 24, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_CREATE), RESULT_OK);
    for (int32_t y = 0; y < 20; y++)
        ASSERT_EQ(RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data() + 96 * y), y), 96);
    EXPECT_EQ(RavloClose(&d), ZOR_E_INCOMPLETE);
    EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::remove(path.c_str());
}

// A file cut anywhere either fails, or (cut only in its end marker, or in
// bytes the decoder never needs) reads exactly as the whole file: damaged
// data is never delivered as a picture.
TEST(JpegModule, TruncatedFilesNeverReadAsPictures) {
    for (const char *name : {"jpg/baseline.jpg", "jpg/progressive.jpg", "jpg/arithmetic.jpg", "jpg/ycck-adobe.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = readBytes(samplePath(name));
        Picture whole;
        ASSERT_EQ(readPictureMemory(JPG, bytes, whole), 0);
        int failures = 0;
        for (size_t length = 0; length < bytes.size(); length++) {
            Picture cut;
            int32_t result = readPictureMemory(JPG, std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), cut);
            if (result == 0) {
                EXPECT_EQ(cut.pixels, whole.pixels) << "cut at " << length;
            } else {
                failures++;
            }
        }
        EXPECT_GE(failures, static_cast<int>(bytes.size()) - 2);
    }
}

// Patches one byte of a sample at the first occurrence of a marker.
std::vector<uint8_t> patched(const char *sample, uint8_t marker, size_t offset, uint8_t value) {
    std::vector<uint8_t> bytes = readBytes(samplePath(sample));
    for (size_t i = 0; i + 1 < bytes.size(); i++)
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) {
            bytes.at(i + offset) = value;
            break;
        }
    return bytes;
}

std::vector<uint8_t> withSize(const char *sample, int32_t width, int32_t height) {
    std::vector<uint8_t> bytes = patched(sample, 0xC0, 5, static_cast<uint8_t>(height >> 8));
    for (size_t i = 0; i + 1 < bytes.size(); i++)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 6] = static_cast<uint8_t>(height);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return bytes;
}

TEST(JpegModule, DamagedHeadersAreRefused) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t result; // RavloOpen's, or 0 when the open succeeds and a line fails
    } cases[] = {
        {"width 0", withSize("jpg/baseline.jpg", 0, 53), -ZOR_E_FORMAT},
        {"height 0", withSize("jpg/baseline.jpg", 77, 0), -ZOR_E_FORMAT},
        {"sides past libjpeg's 65500", withSize("jpg/baseline.jpg", 65535, 65535), -ZOR_E_FORMAT},
        {"more pixels than the limit (a bomb)", withSize("jpg/baseline.jpg", 65000, 65000), -ZOR_E_TOO_LARGE},
        {"12-bit samples", patched("jpg/baseline.jpg", 0xC0, 4, 12), -ZOR_E_UNSUPPORTED},
        {"no frame at all", {0xFF, 0xD8, 0xFF, 0xD9}, -ZOR_E_FORMAT},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, -ZOR_E_FORMAT},
        {"empty", {}, -ZOR_E_READ},
        {"big picture, little data", withSize("jpg/baseline.jpg", 4000, 4000), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Picture picture;
        int32_t result = readPictureMemory(JPG, c.bytes, picture);
        if (c.result != 0) {
            EXPECT_EQ(result, c.result);
        } else {
            EXPECT_LT(result, 0);
        }
    }
}

// Bytes changed anywhere in the data: a negative result or a picture, never a crash.
TEST(JpegModule, CorruptDataNeverCrashes) {
    for (const char *name : {"jpg/baseline.jpg", "jpg/progressive.jpg", "jpg/restart-422.jpg"}) {
        const std::vector<uint8_t> bytes = readBytes(samplePath(name));
        for (size_t i = 2; i < bytes.size(); i += 7) {
            std::vector<uint8_t> copy = bytes;
            copy[i] ^= 0x5A;
            Picture picture;
            readPictureMemory(JPG, copy, picture);
        }
    }
}

} // namespace
