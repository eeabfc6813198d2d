/* plain.c -- the smallest module: one entry point that answers a fixed number, for tests of module loading. */
#include "ravlo32.h"

#ifndef PLAIN_ANSWER
#define PLAIN_ANSWER 42
#endif

/* Answers PLAIN_ANSWER whatever it is asked; the tests only look it up and call it. */
ZOR_EXPORT int32_t RAVLO_CALL ZORClose(int32_t moduleHandle) { return moduleHandle + PLAIN_ANSWER; }
