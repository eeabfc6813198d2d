// identify.cpp -- RavloIdentify: opens the subject, reads its header, runs the probes in order, then the fallback.
#include "identify/probes.h"
#include "streams/file_stream.h"
#include "streams/memory_stream.h"

namespace ravlo::identify {

namespace {

constexpr int32_t IDENTIFY_FLAGS = IO_BINARY;  // read only, untranslated
constexpr int32_t IDENTIFY_PERMISSION = 438;   // octal 666; no procedure set looks at it

// Fills procs with the procedures that read the subject; false when the
// subject cannot be read (nothing has been called then).
bool chooseProcs(const void *subject, int32_t isPath, WorkingProcs &procs) noexcept {
    if (isPath != 0) {
        if (static_cast<const char *>(subject)[0] == '\0') return false;
        procs = {file_open, file_close, file_read, file_write, file_lseek};
        return true;
    }
    const IoProcs *record = static_cast<const IoProcs *>(subject);
    if (record->openProc == nullptr) {
        // The memory stream; the caller's record is only read, never filled in.
        // Its close waits until it holds the table's lock: a close whose wait
        // ran out would leave the slot taken, and nothing would ever free it.
        procs = {dm_open, closeMemoryStreamWaiting, dm_read, dm_write, dm_lseek};
        return true;
    }
    // A caller's own stream must be closable, readable and seekable, or the
    // walk would call a null procedure; its write procedure is never called.
    if (record->closeProc == nullptr || record->readProc == nullptr || record->lseekProc == nullptr) return false;
    procs = {record->openProc, record->closeProc, record->readProc, record->writeProc, record->lseekProc};
    return true;
}

// Reads the header from offset 0; false unless all HEADER_SIZE bytes came.
bool readHeader(const WorkingProcs &procs, int32_t id, Header &header) noexcept {
    procs.lseekProc(id, 0, 0); // a failed seek shows through the read
    return procs.readProc(id, header, HEADER_SIZE) == HEADER_SIZE;
}

} // namespace

} // namespace ravlo::identify

using namespace ravlo::identify;

extern "C" RAVLO_API const char *RAVLO_CALL RavloIdentify(const void *subject, int32_t isPath) noexcept {
    if (subject == nullptr) return nullptr;
    WorkingProcs procs;
    if (!chooseProcs(subject, isPath, procs)) return nullptr;

    // The subject itself is opened (the path, or the caller's own record), never a copy.
    const int32_t id = procs.openProc(const_cast<void *>(subject), IDENTIFY_FLAGS, IDENTIFY_PERMISSION);
    if (id < 0) return nullptr;

    Header header;
    const char *result = nullptr;
    bool reread = true;
    for (const ProbeStep &step : PROBE_ORDER) {
        if (reread) {
            // Too short a subject, or one that gives less after a walk, is
            // refused outright: the fallback is not tried on it.
            if (!readHeader(procs, id, header)) {
                procs.closeProc(id);
                return nullptr;
            }
            reread = false;
        }
        if (step.headerProbe != nullptr) {
            result = step.headerProbe(header);
        } else {
            bool moved = false;
            result = step.streamProbe(procs, id, header, moved);
            reread = moved; // the walk overwrote the header's first bytes
        }
        if (result != nullptr) break;
    }
    procs.closeProc(id); // its result changes nothing

    if (result == nullptr) result = probeFlatFileModule(subject, isPath);
    return result;
}
