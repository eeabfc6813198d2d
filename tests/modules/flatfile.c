/* flatfile.c -- ZORFLT32.DLL for the tests: a flat-file module whose open reports what the test asks for. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ravlo32.h"

/* The report is read afresh at each open from the environment variable
   RAVLO_TEST_FLATFILE, so that the module keeps no state of its own and is
   unloaded for good at each close.  Its form:

       "result imageClass width height bitDepth attribute1 attribute2 [prefix]"

   result is what ZOROpen returns (0 or more opens the image; a negative
   value refuses it and nothing is written).  When prefix is given, the open
   first reads that many bytes of the subject, through the subject's own
   procedures when mode has OPEN_WITH_PROCS and as a file otherwise, and
   refuses with -3 unless they match: a test sees so that the module could
   read the subject by the route the mode names.  Without the variable the
   module refuses every subject with -1.

   With RAVLO_TEST_FLATFILE_KEEP set as well, a stream subject stays open
   from the open to ZORClose, which closes it through the record it was
   given, as a module that reads its lines later does.

   Built a second time as ZORFLZ32.DLL with FLATFILE_CLEARS_DESCRIPTOR: that
   variant clears the whole descriptor before it writes its report, handle
   and moduleName included, as a careless module may. */
#define REPORT_VARIABLE "RAVLO_TEST_FLATFILE"
#define KEEP_VARIABLE "RAVLO_TEST_FLATFILE_KEEP"
#define PREFIX_MAX 32

/* The stream kept open until the close (one image at a time: the tests open one). */
static IoProcs *keptRecord;
static int32_t keptId = -1;

/* Reads the first length bytes of the subject into out; the count read, or -1. */
static long readSubject(void *subject, uint32_t mode, char *out, long length) {
    if ((mode & OPEN_WITH_PROCS) != 0) {
        IoProcs *record = (IoProcs *)subject;
        int32_t id = record->openProc(record, IO_BINARY, 438);
        long got;
        if (id < 0) return -1;
        got = record->readProc(id, out, (int32_t)length);
        if (getenv(KEEP_VARIABLE) != NULL) {
            keptRecord = record;
            keptId = id;
        } else {
            record->closeProc(id);
        }
        return got;
    } else {
        FILE *file = fopen((const char *)subject, "rb");
        long got;
        if (file == NULL) return -1;
        got = (long)fread(out, 1, (size_t)length, file);
        fclose(file);
        return got;
    }
}

ZOR_EXPORT int32_t RAVLO_CALL ZOROpen(void *subject, uint32_t mode, ImageDescriptor *descriptor) {
    const char *report = getenv(REPORT_VARIABLE);
    long result, imageClass, width, height, bitDepth, attribute1, attribute2;
    char prefix[PREFIX_MAX + 1] = "";
    if (report == NULL) return -1;
    if (sscanf(report, "%ld %ld %ld %ld %ld %ld %ld %32s", &result, &imageClass, &width, &height, &bitDepth,
               &attribute1, &attribute2, prefix) < 7) {
        return -22;
    }
    if (prefix[0] != '\0') {
        char seen[PREFIX_MAX];
        long length = (long)strlen(prefix);
        if (readSubject(subject, mode, seen, length) != length || memcmp(seen, prefix, (size_t)length) != 0) return -3;
    }
    if (result < 0) return (int32_t)result;
#if defined(FLATFILE_CLEARS_DESCRIPTOR)
    memset(descriptor, 0, sizeof *descriptor);
#endif
    descriptor->imageClass = (int32_t)imageClass;
    descriptor->width = (int32_t)width;
    descriptor->height = (int32_t)height;
    descriptor->bitDepth = (int32_t)bitDepth;
    descriptor->attribute1 = (int32_t)attribute1;
    descriptor->attribute2 = (int32_t)attribute2;
    return (int32_t)result;
}

ZOR_EXPORT int32_t RAVLO_CALL ZORClose(int32_t moduleHandle) {
    (void)moduleHandle;
    if (keptRecord != NULL) {
        int32_t closed = keptRecord->closeProc(keptId);
        keptRecord = NULL;
        keptId = -1;
        return closed;
    }
    return 0;
}
