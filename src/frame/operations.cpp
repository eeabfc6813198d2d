// operations.cpp -- RavloClose, RavloRead, RavloWrite, RavloSeek and RavloControl: an open image's operations.
#include <cstddef>

#include "frame/frame.h"
#include "frame/module.h"
#include "platform/platform.h"
#include "ravlo32.h"

namespace ravlo {

namespace {

// The fourth argument of every line read and write: the longest line that a
// caller is taken to accept, which the module may rely on.
constexpr int32_t LINE_LIMIT = 65535;

// The open image that the descriptor names, or null for a null descriptor, a
// handle outside 0 to 3 or a free slot.  Takes no lock.
OpenImage *imageOf(const ImageDescriptor *descriptor) noexcept {
    return descriptor == nullptr ? nullptr : findImage(descriptor->handle);
}

// Copies text into out, at most MODULE_STRING_SIZE - 1 characters, and always
// terminates it.  Forward, byte by byte, so that text may lie within out at
// or after its start (a module may hand back the pointer it was given).
void copyModuleString(char *out, const char *text) noexcept {
    std::size_t length = 0;
    while (length < MODULE_STRING_SIZE - 1 && text[length] != '\0') {
        out[length] = text[length];
        ++length;
    }
    out[length] = '\0';
}

} // namespace

} // namespace ravlo

extern "C" RAVLO_API int32_t RAVLO_CALL RavloClose(ImageDescriptor *descriptor) noexcept {
    if (descriptor == nullptr) return RESULT_INVALID;
    const int32_t handle = descriptor->handle;
    ravlo::OpenImage *record = ravlo::findImage(handle);
    // Without ZORClose the image cannot be ended: it stays open, module and slot kept.
    if (record == nullptr || record->closeEntry == nullptr) return RESULT_INVALID;
    const int32_t r = record->closeEntry(record->moduleHandle);
    // A failed close still ends the image; the descriptor keeps the stale handle.
    ravlo::releaseImage(handle);
    return r;
}

extern "C" RAVLO_API int32_t RAVLO_CALL RavloRead(ImageDescriptor *descriptor, intptr_t second,
                                                  intptr_t third) noexcept {
    ravlo::OpenImage *record = ravlo::imageOf(descriptor);
    // A module that cannot seek is not read from either, by contract.
    if (record == nullptr || record->seekEntry == nullptr || record->getLineEntry == nullptr) return RESULT_INVALID;
    return record->getLineEntry(record->moduleHandle, third, second, ravlo::LINE_LIMIT);
}

extern "C" RAVLO_API int32_t RAVLO_CALL RavloWrite(ImageDescriptor *descriptor, intptr_t second,
                                                   intptr_t third) noexcept {
    ravlo::OpenImage *record = ravlo::imageOf(descriptor);
    if (record == nullptr || record->putLineEntry == nullptr) return RESULT_INVALID;
    return record->putLineEntry(record->moduleHandle, third, second, ravlo::LINE_LIMIT);
}

extern "C" RAVLO_API int32_t RAVLO_CALL RavloSeek(ImageDescriptor *descriptor, intptr_t second) noexcept {
    ravlo::OpenImage *record = ravlo::imageOf(descriptor);
    if (record == nullptr || record->seekEntry == nullptr) return RESULT_INVALID;
    return record->seekEntry(record->moduleHandle, second);
}

extern "C" RAVLO_API int32_t RAVLO_CALL RavloControl(ImageDescriptor *descriptor, int32_t code, int32_t third,
                                                     intptr_t fourth, char *text) noexcept {
    // The library's own codes come first: they look at no descriptor and reach
    // no module, not even those of open images.
    if (code == CONTROL_SET_STRING) {
        if (text == nullptr) {
            ravlo::moduleString[0] = '\0';
        } else {
            ravlo::copyModuleString(ravlo::moduleString, text);
        }
        return RESULT_OK;
    }
    if (code == CONTROL_GET_STRING) {
        if (text == nullptr) return RESULT_INVALID;
        // Bounded as well: a module was handed the string and may have written into it.
        ravlo::copyModuleString(text, ravlo::moduleString);
        return RESULT_OK;
    }
    ravlo::OpenImage *record = ravlo::imageOf(descriptor);
    if (record == nullptr || record->controlEntry == nullptr) return RESULT_INVALID;
    return record->controlEntry(record->moduleHandle, code, static_cast<int16_t>(third), fourth, text);
}
