// fallback.cpp -- probeFlatFileModule: the flat-file module opens the subject, and its report of the image decides.
#include "frame/frame.h"
#include "frame/module.h"
#include "identify/probes.h"
#include "streams/memory_stream.h"

namespace ravlo::identify {

namespace {

// The description a flat-file module gives of an image it can read.
bool plausibleReport(const ImageDescriptor &report) noexcept {
    return report.imageClass >= 0 && report.imageClass <= 9 && report.width >= 0 && report.height >= 0 &&
           report.bitDepth >= 1 && report.bitDepth <= 32 && (report.attribute1 == 0 || report.attribute1 == 1) &&
           (report.attribute2 == 0 || report.attribute2 == 2);
}

} // namespace

const char *probeFlatFileModule(const void *subject, int32_t isPath) noexcept {
    return probeModuleReport(MODULE_FLAT_FILE, subject, isPath);
}

const char *probeModuleReport(const char *moduleName, const void *subject, int32_t isPath) noexcept {
    // Cleared first: a module that leaves a field unwritten reports bit depth
    // 0 and is refused, rather than being judged on stale stack bytes.
    ImageDescriptor descriptor{};
    descriptor.moduleName = moduleName;

    int32_t opened;
    int32_t index = -1;
    // The record a stream subject is offered as lives until the module's
    // close below: a module may close its stream only then, through it.
    IoProcs memoryCopy{};
    if (isPath != 0) {
        opened = openOwnImage(&descriptor, subject, 0, index); // access mode 0: describe an existing image
    } else {
        // A stream record goes with OPEN_WITH_PROCS, so that it is never taken
        // for a path.  The open would fill an empty record in with the memory
        // stream; identification writes nothing of the caller's, so such a
        // record is offered as a copy that already holds those procedures.
        // Its close waits out time-outs, as identification's own does: the
        // module's close result is lost on it, and a close given up would
        // keep a memory-stream slot for good.
        const IoProcs *record = static_cast<const IoProcs *>(subject);
        memoryCopy = IoProcs{dm_open, closeMemoryStreamWaiting, dm_read, dm_write, dm_lseek, record->memoryBlock};
        const void *offered = record->openProc == nullptr ? static_cast<const void *>(&memoryCopy) : subject;
        opened = openOwnImage(&descriptor, offered, OPEN_WITH_PROCS, index);
    }
    if (opened != RESULT_OK) return nullptr;
    // Ended by the slot the open took, not by the descriptor's handle, which
    // the module may have rewritten (to another caller's image, say).  A
    // module without ZORClose is unloaded all the same: identification
    // leaves no slot taken and no module loaded.
    if (const OpenImage *image = findImage(index); image != nullptr && image->closeEntry != nullptr) {
        image->closeEntry(image->moduleHandle); // the module is unloaded whatever it answers
    }
    releaseImage(index);
    return plausibleReport(descriptor) ? moduleName : nullptr;
}

} // namespace ravlo::identify
