// fuzz_identify_procs.cpp -- RavloIdentify through a caller's own stream procedures that fail where the input says.
//
// Input: eight control bytes, then the stream's contents.
//   0  bits 0-2: what the open returns (ids 0, 1, 3, 1000, 65536, INT32_MAX;
//      6: -1; 7: INT32_MIN); bit 3: every close fails (-1); bits 4-5: how a
//      faulty read fails (-1, 0, one byte short, half); bit 6: a failing seek
//      still moves; bit 7: the record has no write procedure
//   1  0xA8 to 0xAF: the low three bits take away the close, read and seek
//      procedures (the library must then call nothing)
//   2-3  which of the first 16 reads fail (bit i: read i)
//   4-5  which of the first 16 seeks fail
//   6  from read 16 on, every n-th read fails (0: none)
//   7  from seek 16 on, every n-th seek fails (0: none)
// The same stream, with the same faults, is walked by the reference driver;
// the library must make exactly the calls the reference makes, in order, and
// give its answer.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "frame/frame.h"
#include "fuzz_check.h"
#include "fuzz_support.h"
#include "identify/probes.h"
#include "ravlo32.h"
#include "reference_identify.h"
#include "streams/memory_stream.h"

namespace {

namespace reference = ravlo::fuzz::reference;

constexpr std::size_t CONTROL_BYTES = 8;
constexpr int32_t OPEN_IDS[6] = {0, 1, 3, 1000, 65536, INT32_MAX};

enum class Op : uint8_t { open, close, read, write, seek };

// One call of a stream procedure, with its arguments and result.
struct Call {
    Op op;          // which procedure
    int32_t id;     // the stream id (open: flags)
    int32_t first;  // count, offset (open: permission)
    int32_t second; // origin
    int32_t result; // what the procedure returned
    bool operator==(const Call &other) const {
        return op == other.op && id == other.id && first == other.first && second == other.second &&
               result == other.result;
    }
};

// A stream over the contents that fails as the control bytes say, and keeps
// the trace of every call made on it.
class FaultyStream {
public:
    FaultyStream(const uint8_t *control, const uint8_t *contents, std::size_t length)
        : contents_(contents), length_(static_cast<int64_t>(length)) {
        std::memcpy(control_, control, CONTROL_BYTES);
    }

    int32_t open(void *subject, int32_t flags = IO_BINARY, int32_t permission = 438) {
        (void)subject;
        const int choice = control_[0] & 7;
        const int32_t id = choice < 6 ? OPEN_IDS[choice] : (choice == 6 ? -1 : INT32_MIN);
        if (id >= 0) {
            ++live_;
            ++opens_;
            position_ = 0;
        }
        return record(Call{Op::open, flags, permission, 0, id});
    }

    int32_t close(int32_t id) {
        if (id == openId() && live_ > 0) {
            --live_;
        } else {
            strayCalls_ = true; // a close that matches no open
        }
        return record(Call{Op::close, id, 0, 0, (control_[0] & 8) != 0 ? -1 : 0});
    }

    int32_t read(int32_t id, void *buffer, int32_t count) {
        if (id != openId() || live_ == 0) strayCalls_ = true;
        const int index = reads_++;
        int64_t available = position_ < length_ ? length_ - position_ : 0;
        int64_t n = count < 0 ? -1 : (count < available ? count : available);
        if (n >= 0 && failsAt(index, control_[2] | (control_[3] << 8), control_[6])) {
            switch ((control_[0] >> 4) & 3) {
            case 0: n = -1; break;
            case 1: n = 0; break;
            case 2: n = n > 0 ? n - 1 : 0; break;
            default: n /= 2; break;
            }
        }
        if (n > 0) {
            std::memcpy(buffer, contents_ + position_, static_cast<std::size_t>(n));
            position_ += n;
        }
        return record(Call{Op::read, id, count, 0, static_cast<int32_t>(n)});
    }

    int32_t write(int32_t id, int32_t count) {
        strayCalls_ = true; // identification never writes
        return record(Call{Op::write, id, count, 0, -1});
    }

    int32_t seek(int32_t id, int32_t offset, int32_t origin) {
        if (id != openId() || live_ == 0) strayCalls_ = true;
        const int index = seeks_++;
        int64_t target = -1;
        if (origin == 0) target = offset;
        if (origin == 1) target = position_ + offset;
        if (origin == 2) target = length_ + offset;
        const bool fails = failsAt(index, control_[4] | (control_[5] << 8), control_[7]);
        int32_t result = -1;
        if (target >= 0 && target <= INT32_MAX && (!fails || (control_[0] & 0x40) != 0)) position_ = target;
        if (target >= 0 && target <= INT32_MAX && !fails) result = static_cast<int32_t>(target);
        return record(Call{Op::seek, id, offset, origin, result});
    }

    const std::vector<Call> &trace() const { return trace_; }
    int opens() const { return opens_; }
    int live() const { return live_; }
    bool strayCalls() const { return strayCalls_; }

private:
    int32_t openId() const {
        const int choice = control_[0] & 7;
        return choice < 6 ? OPEN_IDS[choice] : -1;
    }

    static bool failsAt(int index, int mask, int period) {
        if (index < 16) return ((mask >> index) & 1) != 0;
        return period != 0 && index % period == 0;
    }

    int32_t record(const Call &call) {
        if (trace_.size() < MAX_TRACE) trace_.push_back(call);
        return call.result;
    }

    static constexpr std::size_t MAX_TRACE = 1u << 16;

    uint8_t control_[CONTROL_BYTES];
    const uint8_t *contents_; // the stream's bytes, owned by the caller
    int64_t length_;          // bytes in contents_
    int64_t position_ = 0;    // where the next read starts
    int reads_ = 0, seeks_ = 0; // calls so far, for the fault schedule
    int opens_ = 0;           // successful opens
    int live_ = 0;            // successful opens not yet closed
    bool strayCalls_ = false; // a call on an id that is not open, or a write
    std::vector<Call> trace_; // every call, in order (the first MAX_TRACE)
};

// The stream that the record's procedures work on during RavloIdentify, and
// the record itself, which every open must receive as its subject.
FaultyStream *current = nullptr;
const IoProcs *currentRecord = nullptr;
bool wrongSubject = false;

int32_t RAVLO_CALL callerOpen(void *subject, int32_t flags, int32_t permission) {
    if (subject != currentRecord) wrongSubject = true;
    return current->open(subject, flags, permission);
}
int32_t RAVLO_CALL callerClose(int32_t id) { return current->close(id); }
int32_t RAVLO_CALL callerRead(int32_t id, void *buffer, int32_t count) { return current->read(id, buffer, count); }
int32_t RAVLO_CALL callerWrite(int32_t id, const void *, int32_t count) { return current->write(id, count); }
int32_t RAVLO_CALL callerSeek(int32_t id, int32_t offset, int32_t origin) { return current->seek(id, offset, origin); }

bool isLibraryModuleName(const char *answer) {
    namespace id = ravlo::identify;
    for (const char *name : {id::MODULE_SUN_RASTER, id::MODULE_TIFF, id::MODULE_GIF, id::MODULE_PCX, id::MODULE_BMP,
                             id::MODULE_JPEG, id::MODULE_TARGA, id::MODULE_EPS, id::MODULE_CUT, id::MODULE_PICT,
                             id::MODULE_PHOTO_CD, id::MODULE_FLAT_FILE}) {
        if (answer == name) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ravlo::fuzz::ensureAttached();
    uint8_t control[CONTROL_BYTES] = {};
    if (size > 0) std::memcpy(control, data, size < CONTROL_BYTES ? size : CONTROL_BYTES);
    const uint8_t *contents = size > CONTROL_BYTES ? data + CONTROL_BYTES : data;
    const std::size_t length = size > CONTROL_BYTES ? size - CONTROL_BYTES : 0;

    const int missing = (control[1] & 0xF8) == 0xA8 ? (control[1] & 7) : 0;
    MemoryBlock untouchedBlock{11, 22, 33, &untouchedBlock}; // never the stream's: the procedures are the caller's
    const MemoryBlock blockBefore = untouchedBlock;
    IoProcs record{callerOpen, callerClose, callerRead, callerWrite, callerSeek, &untouchedBlock};
    if ((missing & 1) != 0) record.closeProc = nullptr;
    if ((missing & 2) != 0) record.readProc = nullptr;
    if ((missing & 4) != 0) record.lseekProc = nullptr;
    if ((control[0] & 0x80) != 0) record.writeProc = nullptr;
    const IoProcs recordBefore = record;

    FaultyStream stream(control, contents, length);
    current = &stream;
    currentRecord = &record;
    wrongSubject = false;
    const char *answer = RavloIdentify(&record, 0);
    current = nullptr;

    // The reference walks the same stream, with the same faults.
    FaultyStream model(control, contents, length);
    const int verdict = missing != 0 ? reference::REFUSED : reference::identify(model, &record);

    // Every call the reference makes, in its order, with its arguments and
    // results; anything after that only from the fallback.
    const std::vector<Call> &made = stream.trace();
    const std::vector<Call> &expected = model.trace();
    RAVLO_FUZZ_CHECK(made.size() >= expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) RAVLO_FUZZ_CHECK(made[i] == expected[i]);
    if (verdict != reference::NO_PROBE) RAVLO_FUZZ_CHECK(made.size() == expected.size());

    RAVLO_FUZZ_CHECK(reference::answerFits(verdict, answer));
    RAVLO_FUZZ_CHECK(answer == nullptr || isLibraryModuleName(answer));

    // Each successful open closed exactly once, every call on an open id, the
    // record itself handed to every open, and nothing of the caller's written.
    RAVLO_FUZZ_CHECK(stream.live() == 0);
    RAVLO_FUZZ_CHECK(!stream.strayCalls());
    RAVLO_FUZZ_CHECK(!wrongSubject);
    RAVLO_FUZZ_CHECK(record.openProc == recordBefore.openProc && record.closeProc == recordBefore.closeProc &&
                     record.readProc == recordBefore.readProc && record.writeProc == recordBefore.writeProc &&
                     record.lseekProc == recordBefore.lseekProc && record.memoryBlock == recordBefore.memoryBlock);
    RAVLO_FUZZ_CHECK(untouchedBlock.position == blockBefore.position && untouchedBlock.capacity == blockBefore.capacity &&
                     untouchedBlock.size == blockBefore.size && untouchedBlock.data == blockBefore.data);

    // The library holds nothing afterwards.
    RAVLO_FUZZ_CHECK(ravlo::openMemoryStreamCount() == 0);
    for (int32_t slot = 0; slot < ravlo::IMAGE_SLOTS; ++slot) RAVLO_FUZZ_CHECK(ravlo::findImage(slot) == nullptr);
    return 0;
}
