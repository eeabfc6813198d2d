// fuzz_module_gif.cpp -- ZORGIF32.DLL over any input in memory: open, every line of up to eight frames composed in turn, close; then the same frames selected last to first and read bottom up.
#include "fuzz_module.h"

namespace {

// Frames out of order step back over what the frames drawn before covered.
void backwards(const uint8_t *data, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    MemoryBlock block = {0, 0, static_cast<int32_t>(size), bytes.get()};
    IoProcs procs = {dm_open, dm_close, dm_read, dm_write, dm_lseek, &block};
    ImageDescriptor descriptor = {};
    int32_t handle = ZOROpen(&procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS, &descriptor);
    if (handle < 0) return;
    int32_t images = ZORControl(handle, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr);
    if (images > 8) images = 8;
    const int32_t lineBytes = ZOR_LINE_BYTES(descriptor.width, descriptor.bitDepth);
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[static_cast<size_t>(lineBytes > 0 ? lineBytes : 1)]);
    // A screen too large to compose within the timeout, as fuzzModule skips it.
    if (int64_t(descriptor.width) * descriptor.height > int64_t(1) << 24) images = 0;
    for (int32_t image = images - 1; line && image >= 0; image--) {
        if (ZORControl(handle, ZOR_CONTROL_SELECT_IMAGE, static_cast<int16_t>(image), 0, nullptr) < 0) break;
        for (int32_t y = descriptor.height - 1; y >= 0 && y >= descriptor.height - 64; y--)
            if (ZORGetLine(handle, y, reinterpret_cast<intptr_t>(line.get()), ZOR_LINE_LIMIT) < 0) break;
    }
    ZORClose(handle);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::fuzzModule(data, size);
    if (size <= 0x7FFFFFFF) backwards(data, size);
    return 0;
}
