// identify.cpp -- RavloIdentify: opens the subject, reads its header, runs the probes in order, then the fallback.
#include "identify/driver.h"
#include "identify/probes.h"
#include "identify/readers.h"
#include "streams/file_stream.h"

namespace ravlo::identify {

namespace {

constexpr int32_t IDENTIFY_FLAGS = IO_BINARY;  // read only, untranslated
constexpr int32_t IDENTIFY_PERMISSION = 438;   // octal 666; no procedure set looks at it

// RavloIdentify's run of the probe order: the driver with no observer.
template <class Reader>
Verdict runProbes(Reader &reader) noexcept {
    Unobserved nobody;
    return driveProbes(reader, nobody);
}

// A path, opened by the file stream's route and read at offsets through a
// buffered reader.  Kept out of line: only a path needs the reader's buffer
// on the stack.
[[gnu::noinline]] Verdict identifyPath(const char *path) noexcept {
    const int32_t id = openForReadsAt(path);
    if (id < 0) return {nullptr, true};
    FileReader reader(id);
    const Verdict verdict = runProbes(reader);
    file_close(id); // its result changes nothing
    return verdict;
}

// A record with an empty openProc: the caller's block through a private
// reader.  No memory-stream slot is taken and no lock, so identification from
// memory never fails for want of a slot, and its reads write nothing of the
// caller's: position, capacity, size and data stay as they were.
Verdict identifyMemory(const IoProcs &record) noexcept {
    MemoryReader reader;
    if (!reader.open(record.memoryBlock)) return {nullptr, true};
    return runProbes(reader);
}

// A record with its own procedures: every request goes to them as it comes.
Verdict identifyProcs(const IoProcs &record, const void *subject) noexcept {
    // A caller's own stream must be closable, readable and seekable, or the
    // walk would call a null procedure; its write procedure is never called.
    if (record.closeProc == nullptr || record.readProc == nullptr || record.lseekProc == nullptr) {
        return {nullptr, true};
    }
    const WorkingProcs procs{record.openProc, record.closeProc, record.readProc, record.writeProc, record.lseekProc};
    // The subject itself is opened (the caller's own record), never a copy.
    const int32_t id = procs.openProc(const_cast<void *>(subject), IDENTIFY_FLAGS, IDENTIFY_PERMISSION);
    if (id < 0) return {nullptr, true};
    ProcsReader reader(procs, id);
    const Verdict verdict = runProbes(reader);
    procs.closeProc(id); // its result changes nothing
    return verdict;
}

} // namespace

} // namespace ravlo::identify

using namespace ravlo::identify;

extern "C" RAVLO_API const char *RAVLO_CALL RavloIdentify(const void *subject, int32_t isPath) noexcept {
    if (subject == nullptr) return nullptr;
    Verdict verdict;
    if (isPath != 0) {
        const char *path = static_cast<const char *>(subject);
        if (path[0] == '\0') return nullptr;
        verdict = identifyPath(path);
    } else {
        // The caller's record is only read, never filled in.
        const IoProcs &record = *static_cast<const IoProcs *>(subject);
        verdict = record.openProc == nullptr ? identifyMemory(record) : identifyProcs(record, subject);
    }
    if (verdict.refused) return nullptr;
    if (verdict.result != nullptr) return verdict.result;
    return probeFlatFileModule(subject, isPath);
}
