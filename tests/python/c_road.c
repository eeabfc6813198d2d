/* c_road.c -- an image read the way a C program reads it (identify, open, every line, close): its lines for the Python tests, its time for the Python benchmark. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ravlo32.h"

/* One whole read into a buffer of height lines, as a program that wants the
   picture does; 0 with the buffer in *pixels, or the failing result.  A buffer
   already in *pixels (of *bytes bytes) is used again when the image fits, so
   that repeated reads time the library and module alone, not the kernel's
   page faults of a fresh allocation. */
static int32_t readImage(const char *path, ImageDescriptor *image, unsigned char **pixels, int64_t *bytes) {
    const char *module = RavloIdentify(path, 1);
    int64_t line;
    int32_t result, y;
    if (module == NULL) return -1;
    memset(image, 0, sizeof *image);
    image->moduleName = module;
    result = RavloOpen(image, path, 0);
    if (result != RESULT_OK) return result;
    line = ((int64_t)image->width * image->bitDepth + 7) / 8;
    if (*pixels == NULL || *bytes < line * image->height) {
        free(*pixels);
        *pixels = malloc((size_t)(line * image->height > 0 ? line * image->height : 1));
    }
    *bytes = line * image->height;
    if (*pixels == NULL) {
        RavloClose(image);
        return -2;
    }
    for (y = 0; y < image->height; y++) {
        int32_t got = RavloRead(image, (intptr_t)(*pixels + line * y), y);
        if (got != line) {
            RavloClose(image);
            return got < 0 ? got : -3;
        }
    }
    return RavloClose(image);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    ImageDescriptor image;
    unsigned char *pixels = NULL;
    int64_t bytes = 0;
    int32_t result;
    if (argc == 4 && (strcmp(argv[1], "--time") == 0 || strcmp(argv[1], "--time-reused") == 0)) {
        /* The best of N reads, in seconds: each into a new buffer, as a program
           that keeps each picture does, or (--time-reused) all into one. */
        int n = atoi(argv[2]), i;
        const int reuse = strcmp(argv[1], "--time-reused") == 0;
        double best = 1e30;
        for (i = 0; i < n; i++) {
            double start = now(), took;
            if (!reuse) {
                free(pixels);
                pixels = NULL;
            }
            result = readImage(argv[3], &image, &pixels, &bytes);
            took = now() - start;
            if (result != 0) {
                fprintf(stderr, "%s: %ld\n", argv[3], (long)result);
                return 1;
            }
            if (took < best) best = took;
        }
        free(pixels);
        printf("%.6f\n", best);
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: ravlo_c_road IMAGE LINES-OUT | --time[-reused] N IMAGE\n");
        return 2;
    }
    /* The module (or "none") and the descriptor (or "failed R") on standard
       output, every line's bytes into LINES-OUT. */
    {
        const char *module = RavloIdentify(argv[1], 1);
        printf("%s\n", module != NULL ? module : "none");
        if (module == NULL) return 0;
    }
    result = readImage(argv[1], &image, &pixels, &bytes);
    if (result != 0) {
        printf("failed %ld\n", (long)result);
        return 0;
    }
    {
        FILE *out = fopen(argv[2], "wb");
        if (out == NULL || fwrite(pixels, 1, (size_t)bytes, out) != (size_t)bytes || fclose(out) != 0) return 1;
    }
    printf("%ld %ld %ld %ld\n", (long)image.width, (long)image.height, (long)image.imageClass,
           (long)image.bitDepth);
    free(pixels);
    return 0;
}
