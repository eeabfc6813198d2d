// open.cpp -- RavloOpen and RavloOpenFlatFile: the argument tests, the image slot, the module and its open.
#include "frame/frame.h"
#include "frame/module.h"
#include "platform/platform.h"
#include "ravlo32.h"

namespace ravlo {

namespace {

// An image between its preparation and the module's open: its slot is taken,
// its module loaded, and the descriptor names the slot.
struct PendingOpen {
    int32_t index;      // the image slot taken for it
    OpenImage *record;  // that slot's record, entries and moduleInstance written
};

// Access modes 1 to 3 describe the image in the descriptor: its size is tested.
bool sizeIsTested(uint32_t accessMode) noexcept { return accessMode >= 1 && accessMode <= 3; }

// Access modes 0, 2 and 3 work on an existing file: a path subject must name one.
bool fileIsTested(uint32_t accessMode) noexcept { return accessMode == 0 || accessMode == 2 || accessMode == 3; }

// Signed on purpose: a negative width or height passes, only 0 and values
// above MAX_DIMENSION are refused.
bool dimensionFails(int32_t value) noexcept { return value > MAX_DIMENSION || value == 0; }

// The open's result for a module open that returned r < 0.  Negated with
// wrap-around, so that INT32_MIN (whose negation does not exist) comes back
// as itself: still a failure, never RESULT_OK, and no undefined arithmetic.
int32_t negatedModuleResult(int32_t r) noexcept {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(r));
}

// Everything both opens do before the module's open, in the order whose first
// failing test decides the result: descriptor, subject, size, file, slot,
// module name, module, ZOROpen.  On RESULT_OK, pending holds a taken slot with
// its module loaded, a record with an empty openProc has received the
// memory-stream procedures, and descriptor->handle names the slot.  On any
// other result nothing is left behind: no slot taken, no module loaded, the
// descriptor and the subject as they were.
int32_t prepareOpen(ImageDescriptor *descriptor, const void *subject, uint32_t mode, PendingOpen &pending) noexcept {
    if (descriptor == nullptr) return RESULT_INVALID;
    if (subject == nullptr) return RESULT_NO_FILE;
    const uint32_t accessMode = mode & OPEN_MODE_MASK;
    const bool withProcs = (mode & OPEN_WITH_PROCS) != 0;
    if (sizeIsTested(accessMode) && (dimensionFails(descriptor->width) || dimensionFails(descriptor->height))) {
        return RESULT_BAD_SIZE;
    }
    if (!withProcs && fileIsTested(accessMode) && !fileExists(static_cast<const char *>(subject))) {
        return RESULT_NO_FILE;
    }

    int32_t index = -1;
    const int32_t taken = takeImageSlot(index);
    if (taken != RESULT_OK) return taken;
    // The slot is ours until it is freed; nobody else stores into it.
    OpenImage *record = findImage(index);
    const char *moduleName = descriptor->moduleName;
    if (moduleName == nullptr) {
        freeImageSlot(index);
        return RESULT_INVALID;
    }
    record->moduleInstance = loadModule(moduleName, *record);
    if (record->moduleInstance == nullptr) {
        freeImageSlot(index);
        return RESULT_NO_MODULE;
    }
    pending = PendingOpen{index, record};
    if (record->openEntry == nullptr) {
        releaseImage(pending.index);
        return RESULT_INVALID;
    }

    if (withProcs) {
        // An empty record asks for the memory stream.  Written before the
        // module's open and kept whatever it returns: the caller may reuse
        // the record.  memoryBlock is the caller's and stays as it is.
        IoProcs *procs = static_cast<IoProcs *>(const_cast<void *>(subject));
        if (procs->openProc == nullptr) {
            procs->openProc = dm_open;
            procs->closeProc = dm_close;
            procs->readProc = dm_read;
            procs->writeProc = dm_write;
            procs->lseekProc = dm_lseek;
        }
    }
    // The module's open already finds the slot index here.
    descriptor->handle = index;
    return RESULT_OK;
}

// Calls the module's open and settles the result: RESULT_OK when it returned
// 0 or more (which becomes moduleHandle), else the negated result, with the
// module unloaded and the slot freed.
int32_t finishOpen(const PendingOpen &pending, ImageDescriptor *descriptor, const void *subject,
                   uint32_t mode) noexcept {
    OpenImage &record = *pending.record;
    const int32_t r = record.openEntry(const_cast<void *>(subject), mode, descriptor);
    record.moduleHandle = r;
    if (r >= 0) return RESULT_OK;
    releaseImage(pending.index);
    return negatedModuleResult(r);
}

} // namespace

} // namespace ravlo

namespace ravlo {

int32_t openOwnImage(ImageDescriptor *descriptor, const void *subject, uint32_t mode, int32_t &index) noexcept {
    PendingOpen pending{};
    const int32_t prepared = prepareOpen(descriptor, subject, mode, pending);
    if (prepared != RESULT_OK) return prepared;
    // The module learns the library-wide string before each open; what it
    // answers does not matter, and a module without ZORControl opens anyway.
    if (pending.record->controlEntry != nullptr) {
        pending.record->controlEntry(0, CONTROL_SET_STRING, 0, 0, moduleString);
    }
    const int32_t result = finishOpen(pending, descriptor, subject, mode);
    if (result == RESULT_OK) index = pending.index;
    return result;
}

} // namespace ravlo

extern "C" RAVLO_API int32_t RAVLO_CALL RavloOpen(ImageDescriptor *descriptor, const void *subject,
                                                  uint32_t mode) noexcept {
    int32_t index = -1;
    return ravlo::openOwnImage(descriptor, subject, mode, index);
}

extern "C" RAVLO_API int32_t RAVLO_CALL RavloOpenFlatFile(ImageDescriptor *descriptor, const void *subject,
                                                          uint32_t mode, const void *moduleParameter) noexcept {
    ravlo::PendingOpen pending{};
    const int32_t prepared = ravlo::prepareOpen(descriptor, subject, mode, pending);
    if (prepared != RESULT_OK) return prepared;
    // The flat-file module reads its parameter where the module name was, for
    // the length of its open only; no moduleString is handed over.
    const char *moduleName = descriptor->moduleName;
    descriptor->moduleName = static_cast<const char *>(moduleParameter);
    const int32_t result = ravlo::finishOpen(pending, descriptor, subject, mode);
    descriptor->moduleName = moduleName;
    return result;
}
