// fuzz_memory_stream.cpp -- arbitrary sequences of dm_open, dm_read, dm_write, dm_lseek and dm_close, checked after every call.
//
// The input is a list of operations, each an operation byte followed by its
// arguments: give a record a new block with odd fields (null data with bytes
// counted, a negative size, the heap or not, bytes beyond the first growth,
// leftover position and capacity), open it with or without IO_CREAT (also a
// null record and a record with no block), read, write, seek and close with
// hostile indices (-1, 4, closed ones, any number), counts, offsets and
// origins, or change a record's position or size as a caller may.  The fuzzer
// keeps a model of each record, of the table's slots and of every byte the
// stream holds, and after every call compares all of it with what the library
// left: the result, every field of every record (nothing changes on a refused
// call), the bytes a read delivers and nothing beyond them, the block's
// contents after writes and after the trim at close, and the number of slots
// taken.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "ravlo32.h"
#include "streams/memory_stream.h"

namespace {

using ravlo::fuzz::Input;
namespace platform = ravlo::platform;

constexpr int32_t GROWTH = MEMORY_GROWTH;
constexpr int RECORDS = 3;
constexpr int SLOTS = ravlo::MEMORY_SLOTS;
constexpr int MAX_OPERATIONS = 256;
constexpr int64_t WRITE_REACH = 4 << 20;  // a write that is to succeed is made only when it ends below this
constexpr int64_t WRITE_TOTAL = 16 << 20; // bytes written by one input at most
constexpr int64_t FULL_COMPARE = 1 << 16; // blocks up to this size are compared whole after each write
constexpr uint8_t CANARY = 0xA5;          // fills read buffers beyond what a read may deliver

// What a record's data points at.
enum class Storage : uint8_t {
    none,    // null
    heap,    // a process-heap block the fuzzer releases (or the stream reallocates)
    foreign, // bytes from new[]: only ever read, never reallocated
};

// The bytes a stream holds, data[0..size), as far as they are known: a byte
// a write put there (or the caller's own, or a zero of the gap that a write
// beyond size clears), or unspecified (bytes a caller counted back in).  Works on ranges with
// the C library's block functions, so that large blocks stay cheap to check.
class Contents {
public:
    std::size_t length() const { return bytes_.size(); }

    void clear() {
        bytes_.clear();
        known_.clear();
    }

    // Cuts to length bytes, or extends with unspecified ones.
    void resize(std::size_t length) {
        bytes_.resize(length);
        known_.resize(length, 0);
    }

    void set(std::size_t at, const uint8_t *from, std::size_t count) {
        if (count == 0) return;
        if (at + count > length()) resize(at + count);
        std::memcpy(bytes_.data() + at, from, count);
        std::memset(known_.data() + at, 1, count);
    }

    // Known zeros: the gap that a write past size clears.
    void zero(std::size_t at, std::size_t count) {
        if (count == 0) return;
        if (at + count > length()) resize(at + count);
        std::memset(bytes_.data() + at, 0, count);
        std::memset(known_.data() + at, 1, count);
    }

    // True when actual, count bytes that stand for data[at..], agrees with
    // every known byte there.
    bool matches(std::size_t at, const uint8_t *actual, std::size_t count) const {
        const std::size_t end = at + count;
        std::size_t i = at;
        while (i < end) {
            const auto *gap = static_cast<const uint8_t *>(std::memchr(known_.data() + i, 0, end - i));
            const std::size_t runEnd = gap == nullptr ? end : static_cast<std::size_t>(gap - known_.data());
            if (std::memcmp(bytes_.data() + i, actual + (i - at), runEnd - i) != 0) return false;
            if (gap == nullptr) break;
            const auto *next = static_cast<const uint8_t *>(std::memchr(gap, 1, end - runEnd));
            i = next == nullptr ? end : static_cast<std::size_t>(next - known_.data());
        }
        return true;
    }

private:
    std::vector<uint8_t> bytes_; // the expected byte where known_ is 1
    std::vector<uint8_t> known_; // 1: known, 0: unspecified
};

// Fills count bytes with a pattern that seed varies, without a loop over
// every byte (the fuzzer's own loops are instrumented too).
void fillPattern(uint8_t *bytes, std::size_t count, uint8_t seed) {
    std::size_t filled = count < 256 ? count : 256;
    for (std::size_t i = 0; i < filled; ++i) bytes[i] = static_cast<uint8_t>(seed * 13 + i * 37);
    while (filled < count) {
        const std::size_t more = filled < count - filled ? filled : count - filled;
        std::memcpy(bytes + filled, bytes, more);
        filled += more;
    }
}

// One caller's record with its model.
struct Subject {
    IoProcs procs;                 // handed to dm_open; procedures empty, memoryBlock is &block
    MemoryBlock block;             // the caller's record, as the library sees it
    MemoryBlock expected;          // what block must hold after every call
    Storage storage;               // what expected.data points at
    int64_t allocated;             // bytes at data that may be touched
    Contents contents;             // what data[0..size) holds
};

struct State {
    Subject subjects[RECORDS];
    int slotRecord[SLOTS];    // the record each slot streams, or -1 when empty
    int32_t lastOpened = 0;   // the index the last successful open returned
    int64_t written = 0;      // bytes written so far
    uint8_t pattern = 0;      // varies the bytes written
};

bool sameFields(const MemoryBlock &a, const MemoryBlock &b) {
    return a.position == b.position && a.capacity == b.capacity && a.size == b.size && a.data == b.data;
}

int liveSlots(const State &state) {
    int live = 0;
    for (int record : state.slotRecord) live += record >= 0;
    return live;
}

bool isLive(const State &state, int record) {
    for (int slotRecord : state.slotRecord) {
        if (slotRecord == record) return true;
    }
    return false;
}

// The subject that index streams, or null when index names no open stream.
Subject *streamed(State &state, int32_t index) {
    if (index < 0 || index >= SLOTS || state.slotRecord[index] < 0) return nullptr;
    return &state.subjects[state.slotRecord[index]];
}

// Compares data[from..to) with the model where the model knows the byte.
void checkContents(const Subject &subject, int64_t from, int64_t to) {
    if (to <= from) return;
    const auto *bytes = static_cast<const uint8_t *>(subject.block.data);
    RAVLO_FUZZ_CHECK(subject.contents.matches(static_cast<std::size_t>(from), bytes + from,
                                              static_cast<std::size_t>(to - from)));
}

// After every call: each record holds what the model says, the procedures
// stay empty, an open stream's own block keeps size within capacity, and the
// library counts as many open streams as the model.
void checkAll(const State &state) {
    for (int record = 0; record < RECORDS; ++record) {
        const Subject &subject = state.subjects[record];
        RAVLO_FUZZ_CHECK(sameFields(subject.block, subject.expected));
        RAVLO_FUZZ_CHECK(subject.procs.openProc == nullptr && subject.procs.closeProc == nullptr &&
                         subject.procs.readProc == nullptr && subject.procs.writeProc == nullptr &&
                         subject.procs.lseekProc == nullptr && subject.procs.memoryBlock == &subject.block);
        // Before its first open a record's capacity is whatever the caller left.
        if (isLive(state, record) && subject.block.capacity != 0) {
            RAVLO_FUZZ_CHECK(subject.block.size <= subject.block.capacity);
        }
    }
    RAVLO_FUZZ_CHECK(ravlo::openMemoryStreamCount() == liveSlots(state));
}

// Gives back what the record's data points at (the fuzzer is the caller and
// owns it) and leaves the record with no data and nothing known.
void releaseStorage(Subject &subject) {
    if (subject.storage == Storage::heap) platform::heapFree(subject.expected.data);
    if (subject.storage == Storage::foreign) delete[] static_cast<uint8_t *>(subject.expected.data);
    subject.storage = Storage::none;
    subject.expected.data = nullptr;
    subject.block.data = nullptr;
    subject.allocated = 0;
    subject.contents.clear();
}

// ---- argument choices -----------------------------------------------------------

int32_t pickIndex(Input &in, const State &state) {
    switch (in.u8() % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return state.lastOpened;
    case 5: return -1;
    case 6: return SLOTS;
    default: return in.i32();
    }
}

int32_t pickCount(Input &in) {
    static const int32_t special[] = {0,          -1,     INT32_MIN,  INT32_MAX,         GROWTH - 1, GROWTH,
                                      GROWTH + 1, 600000, 2 * GROWTH + 5, INT32_MAX - 100, 1 << 20, -GROWTH};
    switch (in.u8() % 8) {
    case 4: return in.u16();
    case 5: return special[in.u8() % (sizeof special / sizeof special[0])];
    case 6: return in.i32();
    case 7: return GROWTH - 128 + in.u8();
    default: return in.u8();
    }
}

int32_t pickOffset(Input &in) {
    static const int32_t special[] = {0,      -1,         1,          INT32_MIN, INT32_MAX,      GROWTH,
                                      2147450880, 2147450881, 600000, -GROWTH, INT32_MAX - 10, 50};
    switch (in.u8() % 8) {
    case 2: return -static_cast<int32_t>(in.u8());
    case 3: return in.u16();
    case 4: return special[in.u8() % (sizeof special / sizeof special[0])];
    case 5:
    case 6: return in.i32();
    case 7: {
        const int32_t steps = in.u8() % 4;
        return GROWTH * steps + static_cast<int8_t>(in.u8()); // near a growth boundary
    }
    default: return in.u8();
    }
}

int32_t pickOrigin(Input &in) {
    switch (in.u8() % 8) {
    case 0:
    case 1: return 0;
    case 2:
    case 3: return 1;
    case 4:
    case 5: return 2;
    case 6: return 3 + in.u8() % 8;
    default: return in.i32();
    }
}

// ---- operations -----------------------------------------------------------------

// Gives a record that no stream uses a new block, with leftover fields.
void setUp(State &state, Input &in) {
    const int which = in.u8() % RECORDS;
    const int kind = in.u8() % 6;
    const int32_t position = in.i32();
    const int32_t capacity = in.i32();
    if (isLive(state, which)) return; // a caller does not pull a block from under an open stream
    Subject &subject = state.subjects[which];
    releaseStorage(subject);

    int32_t size = 0;
    int64_t length = 0; // bytes of a block to make
    switch (kind) {
    case 0: break;                                    // no data and nothing counted
    case 1: size = 1 + in.u16(); break;               // bytes counted without data
    case 2:                                           // on the heap
    case 3: length = in.u16() & 0x0FFF; break;        // not the heap's: only ever read
    case 4: length = in.u8(); break;                  // a negative size below
    default: length = GROWTH + in.u16(); break;       // larger than the first growth
    }
    if (kind >= 2) {
        const uint8_t seed = in.u8();
        uint8_t *bytes;
        if (kind == 3) {
            bytes = new uint8_t[static_cast<std::size_t>(length)];
            subject.storage = Storage::foreign;
        } else {
            bytes = static_cast<uint8_t *>(platform::heapAlloc(static_cast<std::size_t>(length)));
            RAVLO_FUZZ_CHECK(bytes != nullptr);
            subject.storage = Storage::heap;
        }
        fillPattern(bytes, static_cast<std::size_t>(length), seed);
        subject.allocated = length;
        subject.expected.data = bytes;
        if (kind == 4) {
            size = (in.u8() & 1) != 0 ? INT32_MIN : -1 - in.u8();
        } else {
            size = static_cast<int32_t>(length - (kind == 5 ? 0 : in.u8() % (length + 1)));
            subject.contents.set(0, bytes, static_cast<std::size_t>(size));
        }
    }
    subject.expected.position = position;
    subject.expected.capacity = capacity;
    subject.expected.size = size;
    subject.block = subject.expected;
    checkAll(state);
}

void open(State &state, Input &in) {
    const int which = in.u8() % (RECORDS + 2);
    const uint8_t raw = in.u8();
    int32_t flags = (raw & 1) != 0 ? IO_CREAT : 0;
    if ((raw & 2) != 0) flags |= IO_BINARY;
    if ((raw & 4) != 0) flags |= IO_RDWR;
    if ((raw & 8) != 0) flags |= IO_WRONLY;
    if ((raw & 16) != 0) flags |= in.i32() & ~IO_CREAT; // other bits change nothing
    const int32_t permission = (raw & 32) != 0 ? in.i32() : 438;

    if (which >= RECORDS) {
        // A null record, or one without a block: refused, nothing taken.
        IoProcs blockless{};
        RAVLO_FUZZ_CHECK(dm_open(which == RECORDS ? nullptr : &blockless, flags, permission) == -1);
        checkAll(state);
        return;
    }
    Subject &subject = state.subjects[which];
    MemoryBlock &expected = subject.expected;
    const bool create = (flags & IO_CREAT) != 0;
    int freeSlot = -1;
    for (int slot = SLOTS - 1; slot >= 0; --slot) {
        if (state.slotRecord[slot] < 0) freeSlot = slot;
    }
    const bool refused = freeSlot < 0 || (!create && (expected.size < 0 || (expected.data == nullptr && expected.size > 0)));

    const int32_t result = dm_open(&subject.procs, flags, permission);
    if (refused) {
        RAVLO_FUZZ_CHECK(result == -1);
        checkAll(state);
        return;
    }
    RAVLO_FUZZ_CHECK(result == freeSlot);
    state.slotRecord[freeSlot] = which;
    state.lastOpened = freeSlot;
    expected.position = 0;
    expected.capacity = 0;
    if (create) {
        // A fresh block; the earlier one is the caller's to release.
        void *fresh = subject.block.data;
        RAVLO_FUZZ_CHECK(fresh != nullptr);
        releaseStorage(subject);
        subject.block.data = expected.data = fresh;
        expected.size = 0;
        expected.capacity = GROWTH;
        subject.storage = Storage::heap;
        subject.allocated = GROWTH;
    }
    checkAll(state);
}

void read(State &state, int32_t index, int32_t count, bool nullBuffer) {
    Subject *subject = streamed(state, index);
    enum { refuse, zero, deliver, eitherWay } outcome;
    int64_t n = 0;
    if (subject == nullptr || count < 0 || subject->expected.position < 0) {
        outcome = refuse;
    } else if (subject->expected.size < 0) {
        outcome = eitherWay; // a size the caller made negative: refused or nothing read
    } else if (subject->expected.position >= subject->expected.size) {
        outcome = zero;
    } else {
        const int64_t left = static_cast<int64_t>(subject->expected.size) - subject->expected.position;
        n = count < left ? count : left;
        outcome = nullBuffer && n > 0 ? refuse : deliver;
    }

    // Exactly as many bytes as the read may deliver, and a few marked ones
    // behind them; anything beyond is outside the buffer.
    const int64_t length = count <= 0 ? 16 : (count < n + 16 ? count : n + 16);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<std::size_t>(length)]);
    std::memset(buffer.get(), CANARY, static_cast<std::size_t>(length));
    const int32_t result = dm_read(index, nullBuffer ? nullptr : buffer.get(), count);

    switch (outcome) {
    case refuse: RAVLO_FUZZ_CHECK(result == -1); break;
    case zero: RAVLO_FUZZ_CHECK(result == 0); break;
    case eitherWay: RAVLO_FUZZ_CHECK(result == -1 || result == 0); break;
    case deliver: {
        RAVLO_FUZZ_CHECK(result == n);
        const int64_t from = subject->expected.position;
        RAVLO_FUZZ_CHECK(subject->contents.matches(static_cast<std::size_t>(from), buffer.get(), static_cast<std::size_t>(n)));
        subject->expected.position = static_cast<int32_t>(from + n);
        break;
    }
    }
    for (int64_t i = result > 0 ? result : 0; i < length; ++i) RAVLO_FUZZ_CHECK(buffer[static_cast<std::size_t>(i)] == CANARY);
    checkAll(state);
}

void write(State &state, int32_t index, int32_t count, bool nullBuffer) {
    Subject *subject = streamed(state, index);
    enum { refuse, grow, inPlace } outcome = inPlace;
    bool mayRefuse = false; // the caller made size negative: refusing is as good as writing
    int64_t end = 0, grown = 0;
    if (subject == nullptr || count < 0 || subject->expected.position < 0 || (nullBuffer && count > 0)) {
        outcome = refuse;
    } else {
        const MemoryBlock &expected = subject->expected;
        end = static_cast<int64_t>(expected.position) + count;
        mayRefuse = expected.size < 0;
        if (end > INT32_MAX) {
            outcome = refuse;
        } else if (end > expected.capacity) {
            // The fewest whole steps (at least one) that cover the write and size.
            const int64_t need = end > expected.size ? end : expected.size;
            int64_t steps = (need - expected.capacity + GROWTH - 1) / GROWTH;
            if (steps < 1) steps = 1;
            grown = expected.capacity + steps * GROWTH;
            outcome = grown > INT32_MAX ? refuse : grow;
        }
    }
    if (outcome != refuse) {
        // Writes that would succeed are made only within a budget of memory,
        // and never on bytes that are not the heap's.
        if (end > WRITE_REACH || grown > WRITE_REACH + GROWTH || state.written + count > WRITE_TOTAL) return;
        if (outcome == grow && subject->storage == Storage::foreign) return;
    }

    // A refused write gets a short buffer: the library must not read it.
    const int64_t length = outcome != refuse && count > 0 ? count : 16;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<std::size_t>(length)]);
    const uint8_t seed = state.pattern++;
    fillPattern(buffer.get(), static_cast<std::size_t>(length), seed);
    const int32_t result = dm_write(index, nullBuffer ? nullptr : buffer.get(), count);

    if (outcome == refuse || (mayRefuse && result == -1)) {
        RAVLO_FUZZ_CHECK(result == -1);
        checkAll(state);
        return;
    }
    RAVLO_FUZZ_CHECK(result == count);
    MemoryBlock &expected = subject->expected;
    if (outcome == grow) {
        RAVLO_FUZZ_CHECK(subject->block.data != nullptr);
        expected.data = subject->block.data; // the old block went with the reallocation
        expected.capacity = static_cast<int32_t>(grown);
        subject->storage = Storage::heap;
        subject->allocated = grown;
    }
    // Bytes between the old size and the write's start become zeros.
    const int64_t start = expected.position;
    if (expected.size < 0) subject->contents.clear();
    if (end > static_cast<int64_t>(subject->contents.length())) subject->contents.resize(static_cast<std::size_t>(end));
    if (expected.size >= 0 && start > expected.size)
        subject->contents.zero(static_cast<std::size_t>(expected.size), static_cast<std::size_t>(start - expected.size));
    subject->contents.set(static_cast<std::size_t>(start), buffer.get(), static_cast<std::size_t>(count));
    expected.position = static_cast<int32_t>(end);
    if (end > expected.size) expected.size = static_cast<int32_t>(end);
    state.written += count;

    checkAll(state);
    if (subject->block.capacity != 0) {
        RAVLO_FUZZ_CHECK(subject->block.size <= subject->block.capacity);
        RAVLO_FUZZ_CHECK(subject->block.position <= subject->block.capacity);
    }
    if (expected.size <= FULL_COMPARE) {
        checkContents(*subject, 0, expected.size);
    } else {
        checkContents(*subject, start, end);
    }
}

void seek(State &state, int32_t index, int32_t offset, int32_t origin) {
    Subject *subject = streamed(state, index);
    const int32_t result = dm_lseek(index, offset, origin);
    if (subject == nullptr) {
        RAVLO_FUZZ_CHECK(result == -1);
    } else if (origin < 0 || origin > 2) {
        RAVLO_FUZZ_CHECK(result == subject->expected.position); // an unknown origin moves nothing
    } else {
        int64_t target = offset;
        if (origin == 1) target += subject->expected.position;
        if (origin == 2) target += subject->expected.size;
        if (target < INT32_MIN || target > INT32_MAX) {
            RAVLO_FUZZ_CHECK(result == -1); // no 32-bit position: refused, nothing moves
        } else {
            RAVLO_FUZZ_CHECK(result == target);
            subject->expected.position = static_cast<int32_t>(target);
        }
    }
    checkAll(state);
}

void close(State &state, int32_t index) {
    Subject *subject = streamed(state, index);
    const int32_t result = dm_close(index);
    if (subject == nullptr) {
        RAVLO_FUZZ_CHECK(result == -1);
        checkAll(state);
        return;
    }
    state.slotRecord[index] = -1;
    MemoryBlock &expected = subject->expected;
    if (expected.capacity == 0) {
        RAVLO_FUZZ_CHECK(result == 0); // a block the stream never grew is not touched
    } else if (expected.size < 0) {
        RAVLO_FUZZ_CHECK(result == -1 || result == 0); // no size to trim to; the slot is free either way
        RAVLO_FUZZ_CHECK(subject->block.data == expected.data);
    } else {
        // Trimmed to size, and holding the stream's contents.
        RAVLO_FUZZ_CHECK(result == 0);
        RAVLO_FUZZ_CHECK(subject->block.data != nullptr);
        expected.data = subject->block.data;
        subject->allocated = expected.size;
        checkAll(state);
        checkContents(*subject, 0, expected.size);
    }
    checkAll(state);
}

// A caller may move position anywhere, and set size to any count of bytes its
// block holds (or to a negative value), between calls.
void changePosition(State &state, Input &in) {
    Subject &subject = state.subjects[in.u8() % RECORDS];
    subject.expected.position = subject.block.position = pickOffset(in);
}

void changeSize(State &state, Input &in) {
    Subject &subject = state.subjects[in.u8() % RECORDS];
    const uint8_t choice = in.u8();
    const uint32_t raw = static_cast<uint32_t>(in.i32());
    const int32_t size = (choice & 7) == 0 ? -1 : static_cast<int32_t>(raw % static_cast<uint64_t>(subject.allocated + 1));
    subject.expected.size = subject.block.size = size;
    // Bytes that come back into the count are unspecified.
    subject.contents.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::ensureAttached();
    RAVLO_FUZZ_CHECK(ravlo::openMemoryStreamCount() == 0);

    auto state = std::make_unique<State>();
    for (Subject &subject : state->subjects) {
        subject.procs = IoProcs{nullptr, nullptr, nullptr, nullptr, nullptr, &subject.block};
        subject.block = subject.expected = MemoryBlock{0, 0, 0, nullptr};
        subject.storage = Storage::none;
        subject.allocated = 0;
    }
    for (int &record : state->slotRecord) record = -1;

    Input in(data, size);
    for (int step = 0; step < MAX_OPERATIONS && !in.empty(); ++step) {
        switch (in.u8() % 16) {
        case 0: setUp(*state, in); break;
        case 1:
        case 2: open(*state, in); break;
        case 3:
        case 4:
        case 5: {
            const int32_t index = pickIndex(in, *state);
            const int32_t count = pickCount(in);
            read(*state, index, count, (in.u8() & 15) == 0);
            break;
        }
        case 6:
        case 7:
        case 8: {
            const int32_t index = pickIndex(in, *state);
            const int32_t count = pickCount(in);
            write(*state, index, count, (in.u8() & 15) == 0);
            break;
        }
        case 9:
        case 10:
        case 11: {
            const int32_t index = pickIndex(in, *state);
            const int32_t offset = pickOffset(in);
            seek(*state, index, offset, pickOrigin(in));
            break;
        }
        case 12:
        case 13: close(*state, pickIndex(in, *state)); break;
        case 14: changePosition(*state, in); break;
        default: changeSize(*state, in); break;
        }
    }

    // Every stream still open is closed, with the same checks.
    for (int32_t slot = 0; slot < SLOTS; ++slot) {
        if (state->slotRecord[slot] >= 0) close(*state, slot);
    }
    RAVLO_FUZZ_CHECK(ravlo::openMemoryStreamCount() == 0);
    for (Subject &subject : state->subjects) releaseStorage(subject);
    return 0;
}
