/* recording.h -- the channel between the recording test modules and the test program that loads them.

   A recording module keeps nothing of its own: each call of an entry point is
   handed, with every argument it received, to a recorder that lives in the
   test program, and the recorder's answer is the entry point's result.  So
   the record outlives the module's unload and holds no reference to it.

   The test program publishes its recorder's address, as hexadecimal digits,
   in the environment variable ZOR_RECORDER_VARIABLE before it opens any
   image.  A module that finds no recorder answers 0 to every call.          */
#ifndef RAVLO_TEST_RECORDING_H
#define RAVLO_TEST_RECORDING_H

#include <stdint.h>

#include "ravlo32.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define ZOR_RECORDER_VARIABLE "RAVLO_TEST_RECORDER"

/* Which entry point was called. */
enum ZorEntryKind {
    ZOR_OPEN = 0,    /* ZOROpen(subject, mode, descriptor) */
    ZOR_CLOSE = 1,   /* ZORClose(moduleHandle) */
    ZOR_GETLINE = 2, /* ZORGetLine(moduleHandle, third, second, limit) */
    ZOR_PUTLINE = 3, /* ZORPutLine(moduleHandle, third, second, limit) */
    ZOR_SEEK = 4,    /* ZORSeek(moduleHandle, second) */
    ZOR_CONTROL = 5, /* ZORControl(moduleHandle, code, value16, value, text) */
    ZOR_ENTRY_KINDS = 6
};

/* One call as the module received it.  Pointers are the very ones passed in;
   the recorder copies what it wants to keep. */
typedef struct ZorCall {
    const char *module;   /* file name of the module that was called, e.g. "ZORTST32.DLL" */
    int32_t entry;        /* a ZorEntryKind */
    int32_t moduleHandle; /* first argument; 0 for ZOROpen, which has none */
    intptr_t args[4];     /* the remaining arguments in order, each widened to intptr_t */
} ZorCall;

typedef struct ZorRecorder ZorRecorder;

/* Records the call and returns what the entry point is to return.  May be
   called from several threads at once. */
typedef int32_t (*ZorAnswer)(ZorRecorder *recorder, const ZorCall *call);

struct ZorRecorder {
    ZorAnswer answer; /* called for every entry-point call */
};

#if defined(__cplusplus)
}
#endif

#endif /* RAVLO_TEST_RECORDING_H */
