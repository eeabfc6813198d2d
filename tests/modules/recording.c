/* recording.c -- a format module that hands every call to the test program's recorder and returns its answer.

   Built several times under different names; the ZOR_WITHOUT_* definitions
   leave out one entry point each, for the tests of missing entries.  The
   module keeps no state, so that it can be unloaded and loaded again freely. */
#include <stdlib.h>

#include "ravlo32.h"
#include "recording.h"

#ifndef ZOR_MODULE_FILE
#error "ZOR_MODULE_FILE must name the module's file"
#endif

/* The recorder whose address the test program published, or NULL.  Read at
   every call: the module may be loaded long after the address was set. */
static ZorRecorder *findRecorder(void) {
    const char *digits = getenv(ZOR_RECORDER_VARIABLE);
    uintptr_t address = 0;
    if (digits == NULL || digits[0] == '\0') return NULL;
    for (; *digits != '\0'; ++digits) {
        char c = *digits;
        unsigned value;
        if (c >= '0' && c <= '9') value = (unsigned)(c - '0');
        else if (c >= 'a' && c <= 'f') value = (unsigned)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value = (unsigned)(c - 'A' + 10);
        else return NULL;
        address = address * 16u + value;
    }
    return (ZorRecorder *)address;
}

static int32_t forward(int32_t entry, int32_t moduleHandle, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    ZorRecorder *recorder = findRecorder();
    ZorCall call;
    if (recorder == NULL) return 0;
    call.module = ZOR_MODULE_FILE;
    call.entry = entry;
    call.moduleHandle = moduleHandle;
    call.args[0] = a;
    call.args[1] = b;
    call.args[2] = c;
    call.args[3] = d;
    return recorder->answer(recorder, &call);
}

#if !defined(ZOR_WITHOUT_OPEN)
ZOR_EXPORT int32_t RAVLO_CALL ZOROpen(void *subject, uint32_t mode, ImageDescriptor *descriptor) {
    return forward(ZOR_OPEN, 0, (intptr_t)subject, (intptr_t)mode, (intptr_t)descriptor, 0);
}
#endif

#if !defined(ZOR_WITHOUT_CLOSE)
ZOR_EXPORT int32_t RAVLO_CALL ZORClose(int32_t moduleHandle) {
    return forward(ZOR_CLOSE, moduleHandle, 0, 0, 0, 0);
}
#endif

ZOR_EXPORT int32_t RAVLO_CALL ZORGetLine(int32_t moduleHandle, intptr_t third, intptr_t second, int32_t limit) {
    return forward(ZOR_GETLINE, moduleHandle, third, second, limit, 0);
}

ZOR_EXPORT int32_t RAVLO_CALL ZORPutLine(int32_t moduleHandle, intptr_t third, intptr_t second, int32_t limit) {
    return forward(ZOR_PUTLINE, moduleHandle, third, second, limit, 0);
}

#if !defined(ZOR_WITHOUT_SEEK)
ZOR_EXPORT int32_t RAVLO_CALL ZORSeek(int32_t moduleHandle, intptr_t second) {
    return forward(ZOR_SEEK, moduleHandle, second, 0, 0, 0);
}
#endif

#if !defined(ZOR_WITHOUT_CONTROL)
ZOR_EXPORT int32_t RAVLO_CALL ZORControl(int32_t moduleHandle, int32_t code, int16_t value16, intptr_t value,
                                         char *text) {
    return forward(ZOR_CONTROL, moduleHandle, code, value16, value, (intptr_t)text);
}
#endif
