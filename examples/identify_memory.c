/* identify_memory.c -- a C program that builds an image in a memory stream and asks RAVLO32 what it is. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ravlo32.h"

/* Releases a block that a memory stream left to the caller (see ravlo32.h). */
extern void exampleReleaseBlock(void *data);

int main(void) {
    /* A GIF header, written into a new stream as a module writing an image would. */
    static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    unsigned char padding[100] = {0};
    MemoryBlock block = {0, 0, 0, NULL};
    IoProcs record = {NULL, NULL, NULL, NULL, NULL, NULL};
    const char *module;
    int32_t id;

    record.memoryBlock = &block;
    id = dm_open(&record, IO_CREAT | IO_RDWR, 438);
    if (id < 0) {
        fprintf(stderr, "identify_memory: no memory stream\n");
        return 1;
    }
    if (dm_write(id, gif, (int32_t)sizeof gif) != (int32_t)sizeof gif ||
        dm_write(id, padding, (int32_t)sizeof padding) != (int32_t)sizeof padding) {
        fprintf(stderr, "identify_memory: write failed\n");
        return 1;
    }
    if (dm_close(id) != 0) {
        fprintf(stderr, "identify_memory: close failed\n");
        return 1;
    }
    printf("stream of %ld bytes (capacity %ld)\n", (long)block.size, (long)block.capacity);

    /* A record with an empty openProc is read through the memory stream. */
    module = RavloIdentify(&record, 0);
    printf("identified as %s\n", module ? module : "(not recognised)");
    exampleReleaseBlock(block.data);
    return module != NULL && strcmp(module, "ZORGIF32.DLL") == 0 ? 0 : 1;
}
