// fallback.cpp -- probeFlatFileModule: the flat-file module opens the subject, and its report of the image decides.
#include "frame/frame.h"
#include "frame/module.h"
#include "identify/probes.h"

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
    if (isPath != 0) {
        opened = RavloOpen(&descriptor, subject, 0); // access mode 0: describe an existing image
    } else {
        // A stream record goes with OPEN_WITH_PROCS, so that it is never taken
        // for a path.  The open would fill an empty record in with the memory
        // stream; identification writes nothing of the caller's, so such a
        // record is offered as a copy that already holds those procedures.
        const IoProcs *record = static_cast<const IoProcs *>(subject);
        IoProcs memoryCopy{dm_open, dm_close, dm_read, dm_write, dm_lseek, record->memoryBlock};
        const void *offered = record->openProc == nullptr ? static_cast<const void *>(&memoryCopy) : subject;
        opened = RavloOpen(&descriptor, offered, OPEN_WITH_PROCS);
    }
    if (opened != RESULT_OK) return nullptr;
    // RavloClose would leave the image of a module without ZORClose open for
    // good, holding a slot and the module: identification must leave neither.
    const OpenImage *image = findImage(descriptor.handle);
    if (image != nullptr && image->closeEntry == nullptr) {
        releaseImage(descriptor.handle);
    } else {
        RavloClose(&descriptor); // the module is unloaded whatever it answers
    }
    return plausibleReport(descriptor) ? moduleName : nullptr;
}

} // namespace ravlo::identify
