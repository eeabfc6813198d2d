// fake_stream.h -- a caller's stream for identification tests: scripted bytes behind plain procedures, every call recorded.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ravlo32.h"

namespace ravlo::test {

// One stream at a time: the procedures find it through FakeStream::current,
// as a caller's procedures find their state through the id or the record.
struct FakeStream {
    std::vector<uint8_t> bytes;               // contents, when pattern is empty
    std::function<uint8_t(int64_t)> pattern;  // contents computed per offset, for very long streams
    int64_t length = 0;                       // bytes the stream holds (set from bytes by the constructor)
    int64_t shrunkLength = -1;                // >= 0: the length once the stream has been rewound after a read
    int32_t openResult = 0;                   // what openProc answers (a stream id, or negative)

    int64_t position = 0;       // offset of the next byte read
    bool readSinceOpen = false; // a read has happened (for shrunkLength)
    int32_t opens = 0;          // openProc calls
    int32_t opened = 0;         // openProc calls that gave a stream id
    int32_t closes = 0;         // closeProc calls
    int32_t reads = 0;          // readProc calls
    int32_t headerReads = 0;    // readProc calls for 100 bytes at offset 0
    int32_t seeks = 0;          // lseekProc calls
    int32_t writes = 0;         // writeProc calls
    std::vector<int64_t> seekTargets; // position after each seek
    void *openSubject = nullptr;      // arguments of the last openProc call
    int32_t openFlags = -1;
    int32_t openPermission = -1;
    int32_t badIds = 0;               // calls with an id other than openResult

    explicit FakeStream(std::vector<uint8_t> contents = {})
        : bytes(std::move(contents)), length(static_cast<int64_t>(bytes.size())) {
        current = this;
    }
    ~FakeStream() {
        if (current == this) current = nullptr;
    }
    FakeStream(const FakeStream &) = delete;
    FakeStream &operator=(const FakeStream &) = delete;

    uint8_t at(int64_t offset) const {
        return pattern ? pattern(offset) : bytes[static_cast<std::size_t>(offset)];
    }

    // A record whose procedures are this stream's, with a memoryBlock that no
    // one should use (identification must not copy it into its own record).
    IoProcs record() const { return IoProcs{open, close, read, write, seek, nullptr}; }

    static inline FakeStream *current = nullptr;

    static int32_t RAVLO_CALL open(void *subject, int32_t flags, int32_t permission) {
        FakeStream &s = *current;
        ++s.opens;
        s.openSubject = subject, s.openFlags = flags, s.openPermission = permission;
        s.position = 0;
        s.readSinceOpen = false;
        s.opened += s.openResult >= 0;
        return s.openResult;
    }
    static int32_t RAVLO_CALL close(int32_t id) {
        FakeStream &s = *current;
        s.badIds += id != s.openResult;
        ++s.closes;
        return 0;
    }
    static int32_t RAVLO_CALL read(int32_t id, void *buffer, int32_t count) {
        FakeStream &s = *current;
        s.badIds += id != s.openResult;
        ++s.reads;
        if (count == 100 && s.position == 0) ++s.headerReads;
        s.readSinceOpen = true;
        int64_t available = s.length - s.position;
        int32_t n = available <= 0 ? 0 : static_cast<int32_t>(available < count ? available : count);
        auto *out = static_cast<uint8_t *>(buffer);
        for (int32_t i = 0; i < n; ++i) out[i] = s.at(s.position + i);
        s.position += n;
        return n;
    }
    static int32_t RAVLO_CALL write(int32_t, const void *, int32_t) {
        ++current->writes;
        return -1;
    }
    static int32_t RAVLO_CALL seek(int32_t id, int32_t offset, int32_t origin) {
        FakeStream &s = *current;
        s.badIds += id != s.openResult;
        ++s.seeks;
        if (origin == 0) s.position = offset;
        if (origin == 1) s.position += offset;
        if (origin == 2) s.position = s.length + offset;
        if (s.position == 0 && s.readSinceOpen && s.shrunkLength >= 0) s.length = s.shrunkLength;
        s.seekTargets.push_back(s.position);
        return static_cast<int32_t>(s.position);
    }
};

// Bytes of a subject: size bytes of fill with runs of bytes written at offsets.
struct Patch {
    int32_t offset;               // where the bytes go
    std::vector<uint8_t> bytes;   // what goes there
};

inline std::vector<uint8_t> makeBytes(std::size_t size, std::initializer_list<Patch> patches, uint8_t fill = 0) {
    std::vector<uint8_t> out(size, fill);
    for (const Patch &patch : patches) {
        if (out.size() < patch.offset + patch.bytes.size()) out.resize(patch.offset + patch.bytes.size(), fill);
        std::memcpy(out.data() + patch.offset, patch.bytes.data(), patch.bytes.size());
    }
    return out;
}

} // namespace ravlo::test
