/* release_block.c -- releasing a memory-stream block on POSIX systems: free. */
#include <stdlib.h>

void exampleReleaseBlock(void *data);

void exampleReleaseBlock(void *data) { free(data); }
