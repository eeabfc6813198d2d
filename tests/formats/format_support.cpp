// format_support.cpp -- whole images through the library for the format-module tests.
#include "formats/format_support.h"

#include "support/process_heap.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ravlo::formats {

// Moves whole images between Picture records and the library, so that a test can compare them in
// one step. The path and memory variants differ only in the subject and mode they hand to
// readPicture or writePicture, which do the work in a fixed order: open, palette, lines from 0
// upwards, close. A failure after the open closes the descriptor before it is returned. For
// comparing, toRgba brings the layouts to one form, and pattern makes pictures to write.
std::string modulePath(const std::string &file) { return std::string(RAVLO_MODULE_DIR) + "/" + file; }

std::string samplePath(const std::string &name) { return std::string(RAVLO_TEST_DATA_DIR) + "/formats/" + name; }

int32_t readPicture(const std::string &module, const void *subject, uint32_t mode, Picture &out) {
    ImageDescriptor descriptor = {};
    descriptor.moduleName = module.c_str();
    // The descriptor goes in with just the module name and comes back with the layout, which sizes
    // the buffers below. A failed open leaves out untouched; a later failure leaves it partly
    // filled.
    int32_t result = RavloOpen(&descriptor, subject, mode);
    if (result != RESULT_OK) return result;
    // A reused Picture would otherwise keep its old palette when the new image has none.
    out = Picture{};
    out.width = descriptor.width;
    out.height = descriptor.height;
    out.imageClass = descriptor.imageClass;
    out.bitDepth = descriptor.bitDepth;
    out.attribute1 = descriptor.attribute1;
    out.attribute2 = descriptor.attribute2;
    if (out.imageClass == ZOR_CLASS_PALETTE) {
        // Asked with no buffer, the control gives the entry count; the second call then fills
        // three bytes an entry, so 16 entries need 48.
        int32_t entries = RavloControl(&descriptor, ZOR_CONTROL_GET_PALETTE, 0, 0, nullptr);
        if (entries < 0) {
            RavloClose(&descriptor);
            return entries;
        }
        out.palette.resize(static_cast<size_t>(entries) * 3);
        RavloControl(&descriptor, ZOR_CONTROL_GET_PALETTE, entries, reinterpret_cast<intptr_t>(out.palette.data()),
                     nullptr);
    }
    const size_t line = static_cast<size_t>(out.lineBytes());
    out.pixels.resize(line * static_cast<size_t>(out.height));
    for (int32_t y = 0; y < out.height; y++) {
        int32_t got = RavloRead(&descriptor, reinterpret_cast<intptr_t>(out.pixels.data() + line * y), y);
        // A short line is a failure too: its count is not negative, so -1 stands in for it.
        if (got != static_cast<int32_t>(line)) {
            RavloClose(&descriptor);
            return got < 0 ? got : -1;
        }
    }
    return RavloClose(&descriptor);
}

int32_t readPictureFile(const std::string &module, const std::string &path, Picture &out) {
    return readPicture(module, path.c_str(), ZOR_ACCESS_READ, out);
}

int32_t readPictureMemory(const std::string &module, const std::vector<uint8_t> &bytes, Picture &out) {
    // The block needs a writable pointer and bytes is const. The copy outlives the image, as
    // readPicture closes it before returning.
    std::vector<uint8_t> copy(bytes);
    MemoryBlock block = {0, 0, static_cast<int32_t>(copy.size()), copy.data()};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    return readPicture(module, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, out);
}

int32_t writePicture(const std::string &module, const void *subject, uint32_t mode, const Picture &picture,
                     const char *moduleString) {
    // Set through a blank descriptor because no image is open yet; it has to come before the open
    // below.
    if (moduleString != nullptr) {
        ImageDescriptor none = {};
        RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(moduleString));
    }
    ImageDescriptor descriptor = {};
    descriptor.moduleName = module.c_str();
    descriptor.width = picture.width;
    descriptor.height = picture.height;
    descriptor.imageClass = picture.imageClass;
    descriptor.bitDepth = picture.bitDepth;
    int32_t result = RavloOpen(&descriptor, subject, mode);
    // Placed before the result check so that it runs after a failed open as well.
    if (moduleString != nullptr) {
        ImageDescriptor none = {};
        RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(""));
    }
    if (result != RESULT_OK) return result;
    // The count is in triples, 768 bytes being 256 entries, and the palette goes in before the
    // first line.
    if (!picture.palette.empty()) {
        int32_t set = RavloControl(&descriptor, ZOR_CONTROL_SET_PALETTE, static_cast<int32_t>(picture.palette.size() / 3),
                                   reinterpret_cast<intptr_t>(picture.palette.data()), nullptr);
        if (set < 0) {
            RavloClose(&descriptor);
            return set;
        }
    }
    const size_t line = static_cast<size_t>(picture.lineBytes());
    for (int32_t y = 0; y < picture.height; y++) {
        int32_t put = RavloWrite(&descriptor, reinterpret_cast<intptr_t>(picture.pixels.data() + line * y), y);
        if (put < 0) {
            RavloClose(&descriptor);
            return put;
        }
    }
    // Closing can fail by itself, for example with ZOR_E_INCOMPLETE, so its result is the result
    // of the write.
    return RavloClose(&descriptor);
}

int32_t writePictureFile(const std::string &module, const std::string &path, const Picture &picture,
                         const char *moduleString) {
    return writePicture(module, path.c_str(), ZOR_ACCESS_CREATE, picture, moduleString);
}

int32_t writePictureMemory(const std::string &module, const Picture &picture, std::vector<uint8_t> &bytes,
                           const char *moduleString) {
    MemoryBlock block = {0, 0, 0, nullptr};
    IoProcs procs = {};
    procs.memoryBlock = &block;
    int32_t result = writePicture(module, &procs, ZOR_ACCESS_CREATE | OPEN_WITH_PROCS, picture, moduleString);
    // The block is read only after writePicture has closed the image. If no buffer was made, the
    // range is empty and so is bytes; otherwise the data is copied before the buffer is freed.
    auto *data = static_cast<uint8_t *>(block.data);
    bytes.assign(data, data + (data != nullptr ? block.size : 0));
    ravlo::test::processHeapFree(block.data);
    return result;
}

// The result has four bytes a pixel and no padding between lines. A class the switch does not know
// gives opaque black.
std::vector<uint8_t> toRgba(const Picture &picture) {
    std::vector<uint8_t> rgba;
    rgba.reserve(static_cast<size_t>(picture.width) * picture.height * 4);
    const size_t line = static_cast<size_t>(picture.lineBytes());
    for (int32_t y = 0; y < picture.height; y++) {
        const uint8_t *row = picture.pixels.data() + line * y;
        for (int32_t x = 0; x < picture.width; x++) {
            uint8_t r = 0, g = 0, b = 0, a = 255;
            switch (picture.imageClass) {
            // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted right by 5.
            case ZOR_CLASS_BILEVEL: r = g = b = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
            case ZOR_CLASS_GREY: r = g = b = row[x]; break;
            case ZOR_CLASS_PALETTE: {
                int32_t depth = picture.bitDepth;
                int32_t bit = x * depth;
                // Indices are packed from the high bits down. At depth 4, pixel 3 starts at bit
                // 12, so it is byte 1 shifted by 8 - 4 - 4 = 0, the low half. Depths of 1, 2, 4
                // and 8 never straddle two bytes.
                int32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
                // An index past the palette stays opaque black. With 10 entries (30 bytes), index
                // 9 ends at byte 29 and passes; index 10 would need byte 32.
                if (static_cast<size_t>(index) * 3 + 2 < picture.palette.size()) {
                    r = picture.palette[index * 3];
                    g = picture.palette[index * 3 + 1];
                    b = picture.palette[index * 3 + 2];
                }
                break;
            }
            case ZOR_CLASS_RGB: r = row[x * 3]; g = row[x * 3 + 1]; b = row[x * 3 + 2]; break;
            case ZOR_CLASS_RGBA: r = row[x * 4]; g = row[x * 4 + 1]; b = row[x * 4 + 2]; a = row[x * 4 + 3]; break;
            default: break;
            }
            rgba.insert(rgba.end(), {r, g, b, a});
        }
    }
    return rgba;
}

Picture pattern(int32_t width, int32_t height, int32_t imageClass, int32_t bitDepth) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.imageClass = imageClass;
    picture.bitDepth = bitDepth;
    const size_t line = static_cast<size_t>(picture.lineBytes());
    picture.pixels.resize(line * height);
    for (size_t i = 0; i < picture.pixels.size(); i++)
        picture.pixels[i] = static_cast<uint8_t>((i / line) * 31 + (i % line) * 7 + (i / line) * (i % line));
    // Bits past the last pixel of a line are not part of the image: clear them
    // so that a round trip compares equal.
    int32_t used = static_cast<int32_t>((static_cast<int64_t>(width) * bitDepth) % 8);
    // For 61 pixels of 1 bit, used is 5 and the mask 0xF8 keeps the top five bits of the last
    // byte.
    if (used != 0)
        for (int32_t y = 0; y < height; y++) picture.pixels[line * y + line - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
    if (imageClass == ZOR_CLASS_PALETTE) {
        int32_t entries = 1 << bitDepth;
        // Green is 255 - i, different for each entry up to depth 8, so a wrong index always shows
        // as a wrong colour after toRgba.
        for (int32_t i = 0; i < entries; i++)
            picture.palette.insert(picture.palette.end(), {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i),
                                                           static_cast<uint8_t>(i * 7 + 11)});
    }
    return picture;
}

bool peerRgba(const std::string &sample, std::vector<uint8_t> &rgba) {
    rgba = readBytes(std::string(RAVLO_PEER_DIR) + "/" + sample + ".rgba");
    return !rgba.empty();
}

// A file that cannot be opened gives an empty vector, just as an empty file does. peerRgba relies
// on this, and so do tests that check that no file was left behind.
std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    // Replaces what the file held; the stream's destructor flushes and closes it before the
    // function returns.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace ravlo::formats
