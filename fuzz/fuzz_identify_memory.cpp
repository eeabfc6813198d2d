// fuzz_identify_memory.cpp -- RavloIdentify on arbitrary bytes through a record with no procedures, that is the memory stream.
//
// The input is the stream's contents, as they stand.  The answer must be the
// one a plain reference driver gives over a model of the memory stream, and
// afterwards the record must be as it was, the block's four fields as the
// caller left them (identification reads it through a private position; only
// the fallback's module, reading through a memory stream of its own, may move
// position and capacity), no memory-stream or image slot taken, and the same
// bytes identified by path answered alike.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "frame/frame.h"
#include "fuzz_check.h"
#include "fuzz_support.h"
#include "ravlo32.h"
#include "reference_identify.h"
#include "streams/memory_stream.h"

namespace {

namespace reference = ravlo::fuzz::reference;

// The memory stream's rules for a block that is only read: position starts at
// 0, a seek stores any position, a read stops at size and delivers nothing at
// or beyond it.
class MemoryModel {
public:
    MemoryModel(const uint8_t *bytes, int64_t size) : bytes_(bytes), size_(size) {}

    int32_t open(void *) {
        position_ = 0;
        return 0;
    }
    int32_t close(int32_t) { return 0; }

    int32_t seek(int32_t, int32_t offset, int32_t origin) {
        int64_t target = position_;
        if (origin == 0) target = offset;
        if (origin == 1) target = position_ + offset;
        if (origin == 2) target = size_ + offset;
        position_ = target;
        return static_cast<int32_t>(target);
    }

    int32_t read(int32_t, uint8_t *buffer, int32_t count) {
        if (count < 0 || position_ < 0) return -1;
        if (position_ >= size_) return 0;
        const int64_t n = count < size_ - position_ ? count : size_ - position_;
        std::memcpy(buffer, bytes_ + position_, static_cast<std::size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }

    int64_t position() const { return position_; }

private:
    const uint8_t *bytes_; // the block's bytes, owned by the caller
    int64_t size_;         // bytes in the block
    int64_t position_ = 0; // where the next read starts
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::ensureAttached();
    RAVLO_FUZZ_CHECK(ravlo::openMemoryStreamCount() == 0);
    // A block of exactly the input's length, so that a read outside it is seen.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    if (size > 0) std::memcpy(bytes.get(), data, size);

    // position and capacity hold leftovers, which the open must overwrite.
    MemoryBlock block{static_cast<int32_t>(size * 7 + 3), -static_cast<int32_t>(size % 1000) - 1,
                      static_cast<int32_t>(size), bytes.get()};
    IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const MemoryBlock blockBefore = block;

    const char *answer = RavloIdentify(&record, 0);

    MemoryModel model(data, static_cast<int64_t>(size));
    const int verdict = reference::identify(model, &record);
    RAVLO_FUZZ_CHECK(reference::answerFits(verdict, answer));

    // The record is only read, and so is the block.
    RAVLO_FUZZ_CHECK(record.openProc == nullptr && record.closeProc == nullptr && record.readProc == nullptr &&
                     record.writeProc == nullptr && record.lseekProc == nullptr && record.memoryBlock == &block);
    RAVLO_FUZZ_CHECK(block.size == blockBefore.size && block.data == blockBefore.data);
    if (verdict != reference::NO_PROBE) {
        RAVLO_FUZZ_CHECK(block.position == blockBefore.position && block.capacity == blockBefore.capacity);
    }
    RAVLO_FUZZ_CHECK(size == 0 || std::memcmp(bytes.get(), data, size) == 0);

    // The same bytes as a file: identification by path reads them through its
    // own buffered reader, and must come to the same answer wherever a probe
    // or a short header decides (the fallback opens a path and a stream by
    // different routes).
    if (verdict != reference::NO_PROBE) {
        const char *path = "fuzz_identify_memory.input";
        if (std::FILE *file = std::fopen(path, "wb")) {
            const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
            std::fclose(file);
            if (written) RAVLO_FUZZ_CHECK(RavloIdentify(path, 1) == answer);
            std::remove(path);
        }
    }

    RAVLO_FUZZ_CHECK(ravlo::openMemoryStreamCount() == 0);
    for (int32_t slot = 0; slot < ravlo::IMAGE_SLOTS; ++slot) RAVLO_FUZZ_CHECK(ravlo::findImage(slot) == nullptr);
    return 0;
}
