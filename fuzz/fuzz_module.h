// fuzz_module.h -- drives one format module, linked into the fuzz program, over an input in memory: open, every line of every image, palette, close.
#pragma once

#include "fuzz_support.h"
#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
int32_t RAVLO_CALL ZOROpen(void *subject, uint32_t mode, ImageDescriptor *descriptor) noexcept;
int32_t RAVLO_CALL ZORClose(int32_t moduleHandle) noexcept;
int32_t RAVLO_CALL ZORGetLine(int32_t moduleHandle, intptr_t third, intptr_t second, int32_t limit) noexcept;
int32_t RAVLO_CALL ZORPutLine(int32_t moduleHandle, intptr_t third, intptr_t second, int32_t limit) noexcept;
int32_t RAVLO_CALL ZORSeek(int32_t moduleHandle, intptr_t second) noexcept;
int32_t RAVLO_CALL ZORControl(int32_t moduleHandle, int32_t code, int16_t value16, intptr_t value, char *text) noexcept;
}

namespace ravlo::fuzz {

// Opens the input as a memory stream through the module (moduleString, when
// given, handed over first as RavloOpen does), reads every line of every image
// (at most maxImages) into a buffer of exactly the line's size, so that a
// write past it is caught, and closes.  Answers the open's result.
//
// A few hundred bytes of fax, LZW or run-length data may describe a hundred
// million pixels, which is a valid image: read under the sanitizers it takes
// longer than libFuzzer's timeout (an animation composes whole canvases at
// its first line) and says nothing new after the first lines.  So an image of
// more than maxArea pixels is opened but not read, and the lines read stop at
// maxPixels over all images (the out-of-order read still follows).  The
// limits on size themselves are the format tests' cases.
inline int32_t fuzzModule(const uint8_t *data, size_t size, const char *moduleString = nullptr, int maxImages = 8,
                          int64_t maxPixels = int64_t(1) << 22, int64_t maxArea = int64_t(1) << 24) {
    ensureAttached();
    if (size > 0x7FFFFFFF) return -1;
    // A copy the stream may not write past: data may be null for an empty input.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    MemoryBlock block = {0, 0, static_cast<int32_t>(size), bytes.get()};
    IoProcs procs = {dm_open, dm_close, dm_read, dm_write, dm_lseek, &block};
    ImageDescriptor descriptor = {};
    if (moduleString != nullptr) ZORControl(0, CONTROL_SET_STRING, 0, 0, const_cast<char *>(moduleString));
    int32_t handle = ZOROpen(&procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, &descriptor);
    if (handle < 0) return handle;
    uint8_t palette[256 * 3];
    ZORControl(handle, ZOR_CONTROL_GET_PALETTE, 256, reinterpret_cast<intptr_t>(palette), nullptr);
    int32_t images = ZORControl(handle, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr);
    if (images < 1) images = 1;
    for (int32_t image = 0; image < images && image < maxImages; image++) {
        if (image > 0 && ZORControl(handle, ZOR_CONTROL_SELECT_IMAGE, static_cast<int16_t>(image),
                                    reinterpret_cast<intptr_t>(&descriptor), nullptr) < 0)
            break;
        const int32_t lineBytes = ZOR_LINE_BYTES(descriptor.width, descriptor.bitDepth);
        if (lineBytes <= 0 || descriptor.height <= 0) break;
        if (int64_t(descriptor.width) * descriptor.height > maxArea) continue;
        std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[static_cast<size_t>(lineBytes)]);
        if (!line) break;
        for (int32_t y = 0; y < descriptor.height && maxPixels > 0; y++, maxPixels -= descriptor.width) {
            int32_t got = ZORGetLine(handle, y, reinterpret_cast<intptr_t>(line.get()), ZOR_LINE_LIMIT);
            if (got < 0) break;
            if (got != lineBytes) __builtin_trap(); // a line is exactly its layout's bytes
        }
        // A read far out of order, as a caller may ask.
        ZORGetLine(handle, 0, reinterpret_cast<intptr_t>(line.get()), ZOR_LINE_LIMIT);
    }
    ZORClose(handle);
    return 0;
}

} // namespace ravlo::fuzz
