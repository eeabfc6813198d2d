// gif_test.cpp -- ZORGIF32.DLL: real GIF files frame by frame against ImageMagick, composition by disposal, transparency and the screen's edges, palette round trips, hostile files, bounded time and memory.
#include "formats/format_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace ravlo::formats;

const std::string GIF = modulePath("ZORGIF32.DLL");

// Every frame of a file through codes 3 and 4, each read line by line.
struct Frames {
    int32_t result = 0, count = 0;
    std::vector<Picture> pictures;
};

Frames readFrames(const void *subject, uint32_t mode) {
    Frames out;
    ImageDescriptor d = {GIF.c_str(), 0, 0, 0, 0, 0, 0, 0};
    out.result = RavloOpen(&d, subject, mode);
    if (out.result != RESULT_OK) return out;
    out.count = RavloControl(&d, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr);
    for (int32_t k = 0; k < out.count; k++) {
        ImageDescriptor frame = d;
        if (k > 0 && (out.result = RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, k, reinterpret_cast<intptr_t>(&frame),
                                                nullptr)) != 0)
            break;
        Picture p;
        p.width = frame.width;
        p.height = frame.height;
        p.imageClass = frame.imageClass;
        p.bitDepth = frame.bitDepth;
        p.attribute1 = frame.attribute1;
        p.attribute2 = frame.attribute2;
        int32_t entries = RavloControl(&d, ZOR_CONTROL_GET_PALETTE, 0, 0, nullptr);
        p.palette.resize(static_cast<size_t>(entries > 0 ? entries : 0) * 3);
        if (entries > 0) RavloControl(&d, ZOR_CONTROL_GET_PALETTE, entries, reinterpret_cast<intptr_t>(p.palette.data()), nullptr);
        const size_t line = static_cast<size_t>(p.lineBytes());
        p.pixels.resize(line * static_cast<size_t>(p.height));
        for (int32_t y = 0; y < p.height && out.result == 0; y++) {
            int32_t got = RavloRead(&d, reinterpret_cast<intptr_t>(p.pixels.data() + line * y), y);
            if (got != static_cast<int32_t>(line)) out.result = got < 0 ? got : -1;
        }
        if (out.result != 0) break;
        out.pictures.push_back(p);
    }
    int32_t closed = RavloClose(&d);
    if (out.result == 0) out.result = closed;
    return out;
}

Frames readFramesFile(const std::string &sample) { return readFrames(samplePath(sample).c_str(), ZOR_ACCESS_READ); }

// Pixels that differ; two fully transparent pixels agree whatever their colour.
int differences(const std::vector<uint8_t> &ours, const uint8_t *peer, size_t pixels) {
    int count = 0;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t *a = &ours[i * 4], *b = peer + i * 4;
        if (a[3] == 0 && b[3] == 0) continue;
        if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || a[3] != b[3]) count++;
    }
    return count;
}

TEST(GifModule, ReadsRealFilesAsImageMagickShowsThem) {
    struct Case {
        const char *name;
        int32_t frames, imageClass, bitDepth;
    } cases[] = {
        {"im-still87a.gif", 1, ZOR_CLASS_PALETTE, 8},
        {"im-interlaced.gif", 1, ZOR_CLASS_PALETTE, 8},
        {"im-16colours.gif", 1, ZOR_CLASS_PALETTE, 4},
        {"im-bilevel.gif", 1, ZOR_CLASS_PALETTE, 1},
        {"im-transparent.gif", 1, ZOR_CLASS_RGBA, 32},
        {"im-animated.gif", 4, ZOR_CLASS_RGBA, 32},        // optimised frames over transparency
        {"im-dispose-previous.gif", 4, ZOR_CLASS_RGB, 24}, // frames with tables of their own, restored
        {"gifsicle-merged.gif", 2, ZOR_CLASS_PALETTE, 8},  // one table for both
        {"gifbuild-outside.gif", 2, ZOR_CLASS_RGBA, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sample = std::string("gif/") + c.name;
        Frames file = readFramesFile(sample);
        ASSERT_EQ(file.result, 0);
        ASSERT_EQ(file.count, c.frames);
        ASSERT_EQ(static_cast<int32_t>(file.pictures.size()), c.frames);
        std::vector<uint8_t> bytes = readBytes(samplePath(sample));
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        Frames memory = readFrames(&procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
        ASSERT_EQ(memory.result, 0);
        std::vector<uint8_t> peer;
        bool havePeer = peerRgba(sample, peer);
        if (!havePeer) ADD_FAILURE() << "no peer reference (ImageMagick missing?)";
        for (int32_t k = 0; k < c.frames; k++) {
            SCOPED_TRACE(k);
            const Picture &p = file.pictures[static_cast<size_t>(k)];
            EXPECT_EQ(p.imageClass, c.imageClass);
            EXPECT_EQ(p.bitDepth, c.bitDepth);
            EXPECT_EQ(p.attribute1, c.frames > 1 ? ZOR_ATTRIBUTE1_MULTIPLE : 0);
            EXPECT_EQ(p.attribute2, ZOR_ATTRIBUTE2_COMPRESSED);
            EXPECT_EQ(p.pixels, memory.pictures[static_cast<size_t>(k)].pixels) << "a path and memory read alike";
            if (!havePeer) continue;
            const size_t pixels = static_cast<size_t>(p.width) * p.height;
            ASSERT_GE(peer.size(), pixels * 4 * (k + 1));
            EXPECT_EQ(differences(toRgba(p), peer.data() + pixels * 4 * k, pixels), 0);
        }
    }
}

// Rows of palette indices, one character a pixel.
std::vector<uint8_t> indices(std::initializer_list<const char *> rows) {
    std::vector<uint8_t> out;
    for (const char *row : rows)
        for (const char *c = row; *c; c++) out.push_back(static_cast<uint8_t>(*c - '0'));
    return out;
}

std::vector<uint8_t> unpack(const Picture &p) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < p.height; y++)
        for (int32_t x = 0; x < p.width; x++) {
            int bit = x * p.bitDepth;
            out.push_back(static_cast<uint8_t>(
                (p.pixels[static_cast<size_t>(y * p.lineBytes() + bit / 8)] >> (8 - p.bitDepth - bit % 8)) & ((1 << p.bitDepth) - 1)));
        }
    return out;
}

// Disposal 1 keeps a frame, 2 restores its area to the background colour
// (index 2 here: GIF89a says the background colour, where ImageMagick shows
// transparency), 3 restores what was under it, 0 leaves it.  Without
// transparency and with one table, frames come as palette indices.
TEST(GifModule, FramesComposeByTheirDisposal) {
    Frames frames = readFramesFile("gif/gifbuild-disposal.gif");
    ASSERT_EQ(frames.result, 0);
    ASSERT_EQ(frames.count, 4);
    const std::vector<uint8_t> expected[4] = {
        indices({"00000000", "01111110", "01111110", "01111110", "01111110", "00000000"}),
        indices({"00000000", "03331110", "03331110", "01111110", "01111110", "00000000"}),
        indices({"00000000", "02221110", "02220000", "01110300", "01110000", "00000000"}),
        indices({"00000000", "02221110", "02221110", "01111110", "01111133", "00000033"}),
    };
    for (int k = 0; k < 4; k++) {
        const Picture &p = frames.pictures[static_cast<size_t>(k)];
        EXPECT_EQ(p.imageClass, ZOR_CLASS_PALETTE);
        EXPECT_EQ(p.palette.size(), 12u);
        EXPECT_EQ(unpack(p), expected[k]) << "frame " << k;
    }
    // ImageMagick agrees but for the area restored to the background, which
    // it shows transparent.
    std::vector<uint8_t> peer;
    if (!peerRgba("gif/gifbuild-disposal.gif", peer)) GTEST_SKIP() << "ImageMagick missing";
    ASSERT_EQ(peer.size(), 4u * 8 * 6 * 4);
    for (int k = 0; k < 4; k++) {
        const std::vector<uint8_t> ours = toRgba(frames.pictures[static_cast<size_t>(k)]);
        for (size_t i = 0; i < 8 * 6; i++) {
            const uint8_t *a = &ours[i * 4], *b = &peer[(static_cast<size_t>(k) * 48 + i) * 4];
            bool disposed = k >= 2 && i / 8 >= 1 && i / 8 <= 2 && i % 8 >= 1 && i % 8 <= 3;
            if (disposed) {
                EXPECT_EQ(b[3], 0) << "frame " << k << " pixel " << i;
                EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0, 0, 255, 255})) << "the background, blue";
            } else {
                EXPECT_EQ(std::vector<uint8_t>(a, a + 4), std::vector<uint8_t>(b, b + 4)) << "frame " << k << " pixel " << i;
            }
        }
    }
}

// Frames, and lines within a frame, may be read in any order.
TEST(GifModule, FramesAndLinesInAnyOrder) {
    for (const char *sample : {"gif/im-animated.gif", "gif/im-dispose-previous.gif", "gif/gifbuild-disposal.gif"}) {
        SCOPED_TRACE(sample);
        Frames inOrder = readFramesFile(sample);
        ASSERT_EQ(inOrder.result, 0);
        ImageDescriptor d = {GIF.c_str(), 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(RavloOpen(&d, samplePath(sample).c_str(), ZOR_ACCESS_READ), RESULT_OK);
        const Picture &first = inOrder.pictures[0];
        const size_t lineBytes = static_cast<size_t>(first.lineBytes());
        std::vector<uint8_t> line(lineBytes);
        for (int32_t k : {3, 1, 0, 2, 3}) {
            ASSERT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, k, 0, nullptr), 0);
            const Picture &p = inOrder.pictures[static_cast<size_t>(k)];
            for (int32_t y : {p.height - 1, 0, p.height / 2, 1}) {
                ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), static_cast<int32_t>(lineBytes));
                EXPECT_TRUE(std::equal(line.begin(), line.end(), p.pixels.begin() + lineBytes * y)) << k << " " << y;
            }
        }
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 4, 0, nullptr), ZOR_E_CONTROL);
        EXPECT_EQ(RavloClose(&d), 0);
    }
}

TEST(GifModule, RoundTripsEveryWritableClass) {
    struct Case {
        int32_t imageClass, bitDepth, readDepth;
    } cases[] = {{ZOR_CLASS_PALETTE, 1, 1}, {ZOR_CLASS_PALETTE, 4, 4}, {ZOR_CLASS_PALETTE, 8, 8},
                 {ZOR_CLASS_GREY, 8, 8},    {ZOR_CLASS_BILEVEL, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.imageClass << "/" << c.bitDepth);
        Picture written = pattern(61, 23, c.imageClass, c.bitDepth);
        const std::string path = "gif_round_trip.gif";
        ASSERT_EQ(writePictureFile(GIF, path, written), 0);
        std::vector<uint8_t> block;
        ASSERT_EQ(writePictureMemory(GIF, written, block), 0);
        EXPECT_EQ(block, readBytes(path)) << "a path and memory hold the same file";
        Picture fromFile, fromMemory;
        ASSERT_EQ(readPictureFile(GIF, path, fromFile), 0);
        ASSERT_EQ(readPictureMemory(GIF, block, fromMemory), 0);
        EXPECT_EQ(fromFile.pixels, fromMemory.pixels);
        EXPECT_EQ(fromFile.imageClass, ZOR_CLASS_PALETTE);
        EXPECT_EQ(fromFile.bitDepth, c.readDepth);
        EXPECT_EQ(toRgba(fromFile), toRgba(written));
        if (c.imageClass == ZOR_CLASS_PALETTE) {
            EXPECT_EQ(fromFile.pixels, written.pixels);
        }
        std::remove(path.c_str());
    }
}

TEST(GifModule, WriterRefusals) {
    for (int32_t imageClass : {ZOR_CLASS_RGB, ZOR_CLASS_RGBA}) {
        ImageDescriptor d = {GIF.c_str(), 8, 8, imageClass, imageClass == ZOR_CLASS_RGB ? 24 : 32, 0, 0, 0};
        EXPECT_EQ(RavloOpen(&d, "gif_refused.gif", ZOR_ACCESS_CREATE), -ZOR_E_UNSUPPORTED);
        EXPECT_TRUE(readBytes("gif_refused.gif").empty());
    }
    // An index the palette lacks would name no colour.
    Picture picture = pattern(16, 4, ZOR_CLASS_PALETTE, 8);
    picture.palette.resize(10 * 3);
    std::vector<uint8_t> block;
    EXPECT_EQ(writePictureMemory(GIF, picture, block), ZOR_E_ARGUMENT);
    // A palette image without a palette is written with a grey ramp.
    picture = pattern(16, 4, ZOR_CLASS_PALETTE, 4);
    picture.palette.clear();
    ASSERT_EQ(writePictureMemory(GIF, picture, block), 0);
    Picture read;
    ASSERT_EQ(readPictureMemory(GIF, block, read), 0);
    EXPECT_EQ(read.palette[15 * 3], 255);
    EXPECT_EQ(read.pixels, picture.pixels);
}

TEST(GifModule, UnfinishedWriteKeepsTheOldFile) {
    const std::string path = "gif_unfinished.gif";
    writeBytes(path, {'o', 'l', 'd'});
    const Picture picture = pattern(16, 8, ZOR_CLASS_PALETTE, 8);
    ImageDescriptor d = {GIF.c_str(), 16, 8, ZOR_CLASS_PALETTE, 8, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_CREATE), RESULT_OK);
    ASSERT_EQ(RavloControl(&d, ZOR_CONTROL_SET_PALETTE, 256, reinterpret_cast<intptr_t>(picture.palette.data()), nullptr), 256);
    for (int32_t y = 0; y < 5; y++)
        ASSERT_EQ(RavloWrite(&d, reinterpret_cast<intptr_t>(picture.pixels.data() + 16 * y), y), 16);
    EXPECT_EQ(RavloClose(&d), ZOR_E_INCOMPLETE);
    EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::remove(path.c_str());
}

// A small GIF put together byte by byte: a screen of w x h with a global
// table of 2^bits entries, then one frame per entry of frames, each with its
// rectangle and raw indices, LZW-coded with a clear code before every index
// (valid, if not small).
struct RawFrame {
    int left, top, width, height;
    std::vector<uint8_t> pixels;
    int codeSize = 0; // the byte the frame's data starts with; 0: from the table
    int disposal = -1; // a graphic control block before the frame: its disposal
    int transparent = -1; // and its transparent index
};

// bits 0: no global colour table.
std::vector<uint8_t> buildGif(int width, int height, int bits, const std::vector<RawFrame> &frames) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
                                static_cast<uint8_t>(bits > 0 ? 0x80 | (bits - 1) : 0), 0, 0};
    for (int i = 0; bits > 0 && i < (1 << bits); i++) out.insert(out.end(), {static_cast<uint8_t>(i * 40), 0, 0});
    for (const RawFrame &f : frames) {
        if (f.disposal >= 0 || f.transparent >= 0)
            out.insert(out.end(), {0x21, 0xF9, 4,
                                   static_cast<uint8_t>((std::max(f.disposal, 0) << 2) | (f.transparent >= 0 ? 1 : 0)), 0,
                                   0, static_cast<uint8_t>(std::max(f.transparent, 0)), 0});
        out.insert(out.end(), {',', static_cast<uint8_t>(f.left), static_cast<uint8_t>(f.left >> 8),
                               static_cast<uint8_t>(f.top), static_cast<uint8_t>(f.top >> 8), static_cast<uint8_t>(f.width),
                               static_cast<uint8_t>(f.width >> 8), static_cast<uint8_t>(f.height),
                               static_cast<uint8_t>(f.height >> 8), 0});
        // Coded with the size given where a decoder can take it.
        const int minimum = f.codeSize >= 1 && f.codeSize <= 11 ? f.codeSize : std::max(2, bits);
        out.push_back(static_cast<uint8_t>(f.codeSize != 0 ? f.codeSize : minimum));
        // Codes of minimum + 1 bits: clear, index, clear, index, ..., end.
        const int clear = 1 << minimum, width_ = minimum + 1;
        std::vector<uint8_t> data;
        uint32_t accumulator = 0;
        int held = 0;
        auto put = [&](int code) {
            accumulator |= static_cast<uint32_t>(code) << held;
            held += width_;
            while (held >= 8) {
                data.push_back(static_cast<uint8_t>(accumulator));
                accumulator >>= 8;
                held -= 8;
            }
        };
        for (uint8_t index : f.pixels) {
            put(clear);
            put(index);
        }
        put(clear + 1);
        if (held > 0) data.push_back(static_cast<uint8_t>(accumulator));
        for (size_t at = 0; at < data.size(); at += 255) {
            size_t piece = std::min<size_t>(255, data.size() - at);
            out.push_back(static_cast<uint8_t>(piece));
            out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + piece));
        }
        out.push_back(0);
    }
    out.push_back(';');
    return out;
}

TEST(GifModule, HostileFiles) {
    const RawFrame two = {0, 0, 2, 2, {0, 1, 2, 3}};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t open;   // RavloOpen's result
        int32_t lines;  // then the first failing line's result, 0 for none
    } cases[] = {
        {"a plain 2 x 2 file (the builder works)", buildGif(2, 2, 2, {two}), 0, 0},
        {"code size 0", buildGif(2, 2, 2, {{0, 0, 2, 2, {0, 1, 2, 3}, 0x100}}), -ZOR_E_FORMAT, 0},
        {"code size 12", buildGif(2, 2, 2, {{0, 0, 2, 2, {0, 1, 2, 3}, 12}}), -ZOR_E_FORMAT, 0},
        {"code size 13", buildGif(2, 2, 2, {{0, 0, 2, 2, {0, 1, 2, 3}, 13}}), -ZOR_E_FORMAT, 0},
        {"code size 255", buildGif(2, 2, 2, {{0, 0, 2, 2, {0, 1, 2, 3}, 255}}), -ZOR_E_FORMAT, 0},
        {"an index past the colour table", buildGif(2, 2, 1, {{0, 0, 2, 2, {0, 1, 3, 1}}}), 0, ZOR_E_FORMAT},
        {"screen past the pixel limit", buildGif(40000, 40000, 2, {two}), -ZOR_E_TOO_LARGE, 0},
        {"screen of 0 x 0", buildGif(0, 0, 2, {two}), -ZOR_E_FORMAT, 0},
        {"a frame far larger than the screen", buildGif(2, 2, 2, {{0, 0, 60000, 60000, {0, 1}}}), 0, ZOR_E_TOO_LARGE},
        {"a frame with too little data", buildGif(2, 2, 2, {{0, 0, 2, 2, {0, 1}}}), 0, ZOR_E_READ},
        {"no frame", buildGif(2, 2, 2, {}), -ZOR_E_FORMAT, 0},
        {"not a GIF", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I'}, -ZOR_E_FORMAT, 0},
        {"empty", {}, -ZOR_E_READ, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.bytes;
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        Frames frames = readFrames(&procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
        if (c.open != 0) {
            EXPECT_EQ(frames.result, c.open);
        } else {
            EXPECT_EQ(frames.result, c.lines);
        }
    }
}

// 32768 frames is as many as code 4 reaches; one more is refused, not cut short.
TEST(GifModule, FrameLimit) {
    for (int count : {32768, 32769}) {
        std::vector<RawFrame> frames(static_cast<size_t>(count), RawFrame{0, 0, 1, 1, {1}});
        std::vector<uint8_t> bytes = buildGif(1, 1, 1, frames);
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {GIF.c_str(), 0, 0, 0, 0, 0, 0, 0};
        int32_t opened = RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
        if (count > 32768) {
            EXPECT_EQ(opened, -ZOR_E_TOO_LARGE);
            continue;
        }
        ASSERT_EQ(opened, RESULT_OK);
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr), count);
        EXPECT_EQ(d.attribute1, ZOR_ATTRIBUTE1_MULTIPLE);
        ASSERT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 32767, 0, nullptr), 0);
        uint8_t line = 0;
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(&line), 0), 1);
        EXPECT_EQ(RavloClose(&d), 0);
    }
}

// A file cut anywhere: a negative result, or the frames it still holds show
// as in the whole file (a frame cut short fails where its data ends; the
// layout may differ, as it depends on the frames there are).
TEST(GifModule, TruncatedFiles) {
    for (const char *sample : {"gif/im-dispose-previous.gif", "gif/im-interlaced.gif", "gif/gifbuild-disposal.gif"}) {
        SCOPED_TRACE(sample);
        const std::vector<uint8_t> bytes = readBytes(samplePath(sample));
        Frames whole = readFramesFile(sample);
        ASSERT_EQ(whole.result, 0);
        for (size_t length = 0; length + 1 < bytes.size(); length++) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
            MemoryBlock block = {0, 0, static_cast<int32_t>(cut.size()), cut.data()};
            IoProcs procs = {};
            procs.memoryBlock = &block;
            Frames frames = readFrames(&procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
            for (size_t k = 0; k < frames.pictures.size(); k++)
                EXPECT_EQ(toRgba(frames.pictures[k]), toRgba(whole.pictures[k])) << "cut at " << length << ", frame " << k;
            // Whole only where just the last frame's block terminator and the
            // trailer are missing: every pixel is there.
            if (frames.result == 0 && frames.count == whole.count) {
                EXPECT_GE(length, bytes.size() - 2) << "cut at " << length;
            }
        }
    }
}


// A picture read from a copy of bytes: its descriptor, palette and lines (or
// each line's result), frame `frame` selected first.
struct Lines {
    int32_t open = 0, imageClass = 0, bitDepth = 0;
    std::vector<uint8_t> palette;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<int32_t> results;
};
Lines readLines(std::vector<uint8_t> bytes, int32_t frame = 0) {
    Lines out;
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    ImageDescriptor d = {GIF.c_str(), 0, 0, 0, 0, 0, 0, 0};
    out.open = RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
    if (out.open != RESULT_OK) return out;
    if (frame > 0) RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, frame, reinterpret_cast<intptr_t>(&d), nullptr);
    out.imageClass = d.imageClass;
    out.bitDepth = d.bitDepth;
    out.palette.resize(256 * 3);
    out.palette.resize(static_cast<size_t>(std::max(0, RavloControl(&d, ZOR_CONTROL_GET_PALETTE, 256,
                                                                    reinterpret_cast<intptr_t>(out.palette.data()), nullptr))) * 3);
    for (int32_t y = 0; y < d.height; y++) {
        std::vector<uint8_t> row(static_cast<size_t>(ZOR_LINE_BYTES(d.width, d.bitDepth)));
        out.results.push_back(RavloRead(&d, reinterpret_cast<intptr_t>(row.data()), y));
        out.rows.push_back(row);
    }
    RavloClose(&d);
    return out;
}

// LZW minimum code sizes of 9 to 11 still give codes of at most 12 bits, the
// format's limit: giflib refuses them, ImageMagick, Pillow and netpbm read
// them alike, and so does the module.  12 and above cannot be coded within
// 12 bits (HostileFiles).
TEST(GifModule, CodeSizesUpToElevenRead) {
    for (int codeSize = 2; codeSize <= 11; codeSize++) {
        SCOPED_TRACE(codeSize);
        Lines lines = readLines(buildGif(4, 2, 2, {{0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, codeSize}}));
        ASSERT_EQ(lines.open, RESULT_OK);
        ASSERT_EQ(lines.rows.size(), 2u);
        EXPECT_EQ(lines.results, (std::vector<int32_t>{2, 2}));
        EXPECT_EQ(lines.rows[0], (std::vector<uint8_t>{0x01, 0x23}));
        EXPECT_EQ(lines.rows[1], (std::vector<uint8_t>{0x32, 0x10}));
    }
}

// Neither a global nor a local table (GIF89a lets a decoder use one of its
// own): indices as stored, with a grey ramp, index i as grey i.  Pillow shows
// the same greys; ImageMagick shows every index black; netpbm refuses.
TEST(GifModule, NoColourTableReadsWithAGreyRamp) {
    Lines lines = readLines(buildGif(4, 2, 0, {{0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}}}));
    ASSERT_EQ(lines.open, RESULT_OK);
    EXPECT_EQ(lines.imageClass, ZOR_CLASS_PALETTE);
    EXPECT_EQ(lines.bitDepth, 8);
    ASSERT_EQ(lines.palette.size(), 256u * 3);
    for (size_t i = 0; i < 256; i++) EXPECT_EQ(lines.palette[i * 3 + 1], i);
    EXPECT_EQ(lines.results, (std::vector<int32_t>{4, 4}));
    EXPECT_EQ(lines.rows[0], (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(lines.rows[1], (std::vector<uint8_t>{3, 2, 1, 0}));
    // Several frames, none with a table: the same ramp for all.
    Lines second = readLines(buildGif(4, 2, 0, {{0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}}, {1, 1, 1, 1, {0}}}), 1);
    ASSERT_EQ(second.open, RESULT_OK);
    EXPECT_EQ(second.imageClass, ZOR_CLASS_PALETTE);
    EXPECT_EQ(second.rows[1], (std::vector<uint8_t>{3, 0, 1, 0}));
}

// A damaged frame fails its own lines that lack pixels; the frames after it
// are drawn over what it left, rather than failing up to the next frame
// that covers the screen.
TEST(GifModule, DamagedFrameFailsAlone) {
    const std::vector<uint8_t> bytes = buildGif(4, 4, 1,
                                                {{0, 0, 4, 4, std::vector<uint8_t>(16, 0)},
                                                 {0, 0, 2, 2, {1, 1, 3, 1}}, // index 3 is past the two-entry table
                                                 {2, 2, 2, 2, {1, 1, 1, 1}}});
    Lines damaged = readLines(bytes, 1);
    ASSERT_EQ(damaged.open, RESULT_OK);
    EXPECT_EQ(damaged.results, (std::vector<int32_t>{1, ZOR_E_FORMAT, 1, 1}));
    EXPECT_EQ(damaged.rows[0][0], 0xC0);
    for (int32_t frame : {2, 0}) {
        SCOPED_TRACE(frame);
        Lines after = readLines(bytes, frame);
        EXPECT_EQ(after.results, (std::vector<int32_t>{1, 1, 1, 1}));
        const uint8_t expected[2][4] = {{0x00, 0x00, 0x00, 0x00}, {0xC0, 0x00, 0x30, 0x30}};
        for (size_t y = 0; y < 4; y++) EXPECT_EQ(after.rows[y][0], expected[frame == 2][y]) << y;
    }
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Frames selected last to first once composed each one again from the first
// frame (8000 frames: 92 s), and so did every frame after a damaged one
// read in order; kept canvases and a damaged frame that fails alone bound
// each selection to a few frames' drawing.
struct SelectionTimes {
    double inOrder = -1, reverse = -1;
};
SelectionTimes selectEveryFrame(bool damaged) {
    constexpr int FRAMES = 2000;
    std::vector<RawFrame> frames = {{0, 0, 64, 64, std::vector<uint8_t>(64 * 64, 0)}};
    for (int k = 1; k < FRAMES; k++) frames.push_back({k % 64, (k / 64) % 64, 1, 1, {1}});
    if (damaged) frames[1].pixels = {3}; // past the two-entry table
    std::vector<uint8_t> bytes = buildGif(64, 64, 1, frames);
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    ImageDescriptor d = {GIF.c_str(), 0, 0, 0, 0, 0, 0, 0};
    SelectionTimes times;
    if (RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS) != RESULT_OK) return times;
    std::vector<std::vector<uint8_t>> forward(FRAMES, std::vector<uint8_t>(8));
    // The line through each frame's own pixel: the damaged frame's fails.
    auto expected = [damaged](int k) { return damaged && k == 1 ? ZOR_E_FORMAT : 8; };
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < FRAMES; k++) {
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, k, 0, nullptr), 0);
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(forward[static_cast<size_t>(k)].data()), (k / 64) % 64), expected(k)) << k;
    }
    times.inOrder = seconds(start);
    // Frame 63's line 0: the pixels of frames 1 to 63, but the damaged one's.
    EXPECT_EQ(forward[63][0], damaged ? 0x3F : 0x7F);
    start = std::chrono::steady_clock::now();
    std::vector<uint8_t> line(8);
    for (int k = FRAMES - 1; k >= 0; k--) {
        EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, k, 0, nullptr), 0);
        EXPECT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), (k / 64) % 64), expected(k)) << k;
        if (expected(k) > 0) {
            EXPECT_EQ(line, forward[static_cast<size_t>(k)]) << k;
        }
    }
    times.reverse = seconds(start);
    EXPECT_EQ(RavloClose(&d), 0);
    return times;
}

TEST(GifModule, FramesInAnyOrderCostAFewFramesEach) {
    const SelectionTimes clean = selectEveryFrame(false), damaged = selectEveryFrame(true);
    ASSERT_GT(clean.inOrder, 0);
    ASSERT_GT(damaged.inOrder, 0);
    EXPECT_LT(clean.reverse, 20 * clean.inOrder + 0.1) << "in order " << clean.inOrder << " s, reverse " << clean.reverse << " s";
    EXPECT_LT(damaged.inOrder, 20 * clean.inOrder + 0.1) << "after a damaged frame: " << damaged.inOrder << " s";
    EXPECT_LT(damaged.reverse, 20 * clean.inOrder + 0.1) << "reverse, a frame damaged: " << damaged.reverse << " s";
}

// ThreadSanitizer's allocator writes every byte calloc gives (the shared
// address and leak sanitizers' and the C library's leave fresh pages alone).
#if defined(__SANITIZE_THREAD__)
constexpr bool CALLOC_TOUCHES_PAGES = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool CALLOC_TOUCHES_PAGES = true;
#else
constexpr bool CALLOC_TOUCHES_PAGES = false;
#endif
#else
constexpr bool CALLOC_TOUCHES_PAGES = false;
#endif

// The process's resident memory, or -1 where it cannot be told.
int64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            int64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
    return -1;
}

// What a read keeps: a frame that shows alone goes straight into the lines
// (no canvas of the screen), and a canvas or the pixels under a "restore
// previous" frame cost only what is drawn on them.  Once a 16 MB picture
// kept a 16 MB canvas, and a small file claiming the largest screen with a
// full-screen "restore previous" frame took 2.1 GB.
TEST(GifModule, MemoryIsWhatIsDrawn) {
    if (residentBytes() < 0) GTEST_SKIP() << "no /proc/self/status here";
    {
        const Picture picture = pattern(4096, 4096, ZOR_CLASS_PALETTE, 8);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writePictureMemory(GIF, picture, bytes), 0);
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {GIF.c_str(), 0, 0, 0, 0, 0, 0, 0};
        const int64_t before = residentBytes();
        ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
        std::vector<uint8_t> line(4096);
        bool same = true;
        for (int32_t y = 0; y < 4096; y++) {
            ASSERT_EQ(RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y), 4096);
            same = same && std::equal(line.begin(), line.end(), picture.pixels.begin() + 4096 * y);
        }
        EXPECT_TRUE(same);
        EXPECT_LT(residentBytes() - before, 6 << 20) << "a 16 MB picture read in order";
        EXPECT_EQ(RavloClose(&d), 0);
    }
    {
        // 16384 x 16384, a transparent full-screen frame to be restored, with no
        // data, and a one-pixel frame after it.
        RawFrame cover = {0, 0, 16384, 16384, {}};
        cover.disposal = 3;
        cover.transparent = 0;
        std::vector<uint8_t> bytes = buildGif(16384, 16384, 1, {cover, {5, 5, 1, 1, {1}}});
        MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        IoProcs procs = {};
        procs.memoryBlock = &block;
        ImageDescriptor d = {GIF.c_str(), 0, 0, 0, 0, 0, 0, 0};
        const int64_t before = residentBytes();
        ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
        EXPECT_EQ(d.imageClass, ZOR_CLASS_RGBA);
        ASSERT_EQ(RavloControl(&d, ZOR_CONTROL_SELECT_IMAGE, 1, 0, nullptr), 0);
        std::vector<uint8_t> line(16384 * 4);
        const int32_t got = RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), 5);
        // A 1 GiB canvas is more than a 32-bit process can count on having:
        // there the honest answer is that memory could not be had.
        if (sizeof(void *) == 4 && got == ZOR_E_MEMORY) {
            EXPECT_EQ(RavloClose(&d), 0);
            return;
        }
        ASSERT_EQ(got, 16384 * 4);
        EXPECT_EQ(std::vector<uint8_t>(line.begin() + 20, line.begin() + 24), (std::vector<uint8_t>{40, 0, 0, 255}));
        EXPECT_EQ(line[3], 0) << "transparent around it";
        if (!CALLOC_TOUCHES_PAGES) {
            EXPECT_LT(residentBytes() - before, 64 << 20) << "a " << bytes.size() << "-byte file";
        }
        EXPECT_EQ(RavloClose(&d), 0);
    }
}

} // namespace
