/* bench_module.c -- ZORBEN32.DLL: six entry points that return at once, so that a benchmark sees only the library's own cost. */
#include "ravlo32.h"

/* No call here keeps state or touches a buffer. Open gives the same handle, 1, for whatever
   subject it is asked, and the line calls answer with the line number they were given, cut to 32
   bits. */
ZOR_EXPORT int32_t RAVLO_CALL ZOROpen(void *subject, uint32_t mode, ImageDescriptor *descriptor) {
    (void)subject, (void)mode, (void)descriptor;
    return 1;
}
/* The 1 from ZOROpen gives 0 here; a different handle gives something else, 3 giving 2. */
ZOR_EXPORT int32_t RAVLO_CALL ZORClose(int32_t moduleHandle) { return moduleHandle - 1; }
ZOR_EXPORT int32_t RAVLO_CALL ZORGetLine(int32_t moduleHandle, intptr_t line, intptr_t buffer, int32_t limit) {
    (void)moduleHandle, (void)buffer, (void)limit;
    /* The buffer stays as the caller left it. */
    return (int32_t)line;
}
ZOR_EXPORT int32_t RAVLO_CALL ZORPutLine(int32_t moduleHandle, intptr_t line, intptr_t buffer, int32_t limit) {
    (void)moduleHandle, (void)buffer, (void)limit;
    return (int32_t)line;
}
ZOR_EXPORT int32_t RAVLO_CALL ZORSeek(int32_t moduleHandle, intptr_t line) {
    (void)moduleHandle;
    return (int32_t)line;
}
ZOR_EXPORT int32_t RAVLO_CALL ZORControl(int32_t moduleHandle, int32_t code, int16_t value16, intptr_t value,
                                         char *text) {
    (void)moduleHandle, (void)code, (void)value16, (void)value, (void)text;
    return 0;
}
