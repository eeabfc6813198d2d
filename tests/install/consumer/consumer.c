/* consumer.c -- a program outside the tree, built against an installed RAVLO32: identifies an image and, with "read", reads every line through its module. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ravlo32.h"

/* Reads every line of the open image; answers 0, or 1 after saying what failed. */
static int readLines(ImageDescriptor *image, const char *path) {
    /* A line holds (width * bitDepth + 7) / 8 bytes, computed wide. */
    int64_t bytes = ((int64_t)image->width * image->bitDepth + 7) / 8;
    /* Wraps modulo a power of two; whether long has 32 or 64 bits, the low 32 bits come out the
       same, and only those are printed. */
    unsigned long sum = 0;
    unsigned char *line;
    int32_t y;

    /* Rejecting zero and negative values keeps the malloc size at 1 or more; the cap is 16777216
       bytes a line. A width of 10 at depth 1 gives (10 + 7) / 8 = 2 bytes. */
    if (image->width <= 0 || image->height <= 0 || image->bitDepth <= 0 || bytes > 1 << 24) {
        fprintf(stderr, "%s: the module described a %ld x %ld image of depth %ld\n", path, (long)image->width,
                (long)image->height, (long)image->bitDepth);
        return 1;
    }
    line = malloc((size_t)bytes);
    if (line == NULL) return 1;
    for (y = 0; y < image->height; y++) {
        int32_t got = RavloRead(image, (intptr_t)line, y);
        int64_t i;
        /* A negative result fails here too, since bytes is positive. */
        if (got != bytes) {
            fprintf(stderr, "%s: line %ld: %ld bytes, not %ld\n", path, (long)y, (long)got, (long)bytes);
            free(line);
            return 1;
        }
        /* Order counts: bytes 1, 2 give 1 * 31 + 2 = 33, while 2, 1 give 63. */
        for (i = 0; i < bytes; i++) sum = sum * 31u + line[i];
    }
    free(line);
    printf("%ld x %ld, class %ld, depth %ld, %ld lines, checksum %08lx\n", (long)image->width,
           (long)image->height, (long)image->imageClass, (long)image->bitDepth, (long)image->height,
           sum & 0xFFFFFFFFul);
    return 0;
}

int main(int argc, char **argv) {
    ImageDescriptor image;
    const char *module;
    int32_t result;
    int failed;

    /* argv[2] is compared only when argc is 3, so it exists. */
    if (argc < 2 || (argc == 3 && strcmp(argv[2], "read") != 0) || argc > 3) {
        fprintf(stderr, "usage: consumer IMAGE [read]\n");
        return 2;
    }
    module = RavloIdentify(argv[1], 1);
    if (module == NULL) {
        printf("%s: not recognised\n", argv[1]);
        return 1;
    }
    printf("%s: %s\n", argv[1], module);
    if (argc < 3) return 0;

    /* Cleared first, so that the open sees only moduleName set. */
    memset(&image, 0, sizeof image);
    image.moduleName = module;
    result = RavloOpen(&image, argv[1], 0);
    if (result != RESULT_OK) {
        fprintf(stderr, "%s: %s does not open it (result %ld)\n", argv[1], module, (long)result);
        return 1;
    }
    /* A failed read is kept until after the close, so the opened image is closed on either
       outcome. */
    failed = readLines(&image, argv[1]);
    result = RavloClose(&image);
    if (result != RESULT_OK) {
        fprintf(stderr, "%s: close answered %ld\n", argv[1], (long)result);
        return 1;
    }
    return failed;
}
