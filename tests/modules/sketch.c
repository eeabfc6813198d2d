/* sketch.c -- ZORSKT32.DLL: a made-up image described by its file's one line of text, for the tool's tests of pages, orientation, alpha and modules that change their answers.

   The subject is a text file "sketch WIDTH HEIGHT CLASS ORIENTATION DRIFT IMAGES":
   CLASS 3 (RGB) or 4 (RGBA); pixel (x, y) of image n is R = x * 16 + drift,
   G = y * 16 + x / 16, B = n, A (RGBA) = 0 in the left column, 128 in the second, 255
   elsewhere.  With DRIFT 1 every line read adds one to drift, so that no two
   reads of a line give the same bytes.  Code 5 answers ORIENTATION (0: the
   module does not know the code), code 3 IMAGES, code 4 selects one.  One
   image open at a time; no writing. */
#include <stdio.h>
#include <string.h>

#include "ravlo32.h"
#include "ravlo32_modules.h"

static struct {
    int open;
    int width, height, imageClass, orientation, drift, images;
    int selected;
    int reads;
} sketch;

static void describe(ImageDescriptor *d) {
    d->width = sketch.width;
    d->height = sketch.height;
    d->imageClass = sketch.imageClass;
    d->bitDepth = sketch.imageClass == ZOR_CLASS_RGBA ? 32 : 24;
    d->attribute1 = sketch.images > 1 ? ZOR_ATTRIBUTE1_MULTIPLE : 0;
    d->attribute2 = 0;
}

ZOR_EXPORT int32_t RAVLO_CALL ZOROpen(void *subject, uint32_t mode, ImageDescriptor *descriptor) {
    FILE *file;
    int got;
    if (sketch.open || (mode & OPEN_WITH_PROCS) != 0 || (mode & OPEN_MODE_MASK) != ZOR_ACCESS_READ) return ZOR_E_UNSUPPORTED;
    file = fopen((const char *)subject, "r");
    if (file == NULL) return ZOR_E_OPEN;
    got = fscanf(file, "sketch %d %d %d %d %d %d", &sketch.width, &sketch.height, &sketch.imageClass, &sketch.orientation,
                 &sketch.drift, &sketch.images);
    fclose(file);
    if (got != 6 || sketch.width < 1 || sketch.width > 64 || sketch.height < 1 || sketch.height > 64 ||
        (sketch.imageClass != ZOR_CLASS_RGB && sketch.imageClass != ZOR_CLASS_RGBA) || sketch.images < 1)
        return ZOR_E_FORMAT;
    sketch.open = 1;
    sketch.selected = 0;
    sketch.reads = 0;
    describe(descriptor);
    return 1;
}

ZOR_EXPORT int32_t RAVLO_CALL ZORClose(int32_t moduleHandle) {
    if (moduleHandle != 1 || !sketch.open) return ZOR_E_HANDLE;
    sketch.open = 0;
    return 0;
}

ZOR_EXPORT int32_t RAVLO_CALL ZORGetLine(int32_t moduleHandle, intptr_t third, intptr_t second, int32_t limit) {
    unsigned char *line = (unsigned char *)second;
    int x, y = (int)third, channels = sketch.imageClass == ZOR_CLASS_RGBA ? 4 : 3;
    int drift = sketch.drift ? sketch.reads++ : 0;
    (void)limit;
    if (moduleHandle != 1 || !sketch.open) return ZOR_E_HANDLE;
    if (line == NULL) return ZOR_E_ARGUMENT;
    if (y < 0 || y >= sketch.height) return ZOR_E_LINE;
    for (x = 0; x < sketch.width; x++) {
        unsigned char *pixel = line + x * channels;
        pixel[0] = (unsigned char)(x * 16 + drift);
        pixel[1] = (unsigned char)(y * 16 + x / 16);
        pixel[2] = (unsigned char)sketch.selected;
        if (channels == 4) pixel[3] = (unsigned char)(x == 0 ? 0 : x == 1 ? 128 : 255);
    }
    return sketch.width * channels;
}

ZOR_EXPORT int32_t RAVLO_CALL ZORSeek(int32_t moduleHandle, intptr_t second) {
    if (moduleHandle != 1 || !sketch.open) return ZOR_E_HANDLE;
    return second >= 0 && second < sketch.height ? (int32_t)second : ZOR_E_LINE;
}

ZOR_EXPORT int32_t RAVLO_CALL ZORControl(int32_t moduleHandle, int32_t code, int16_t value16, intptr_t value, char *text) {
    (void)text;
    if (moduleHandle == 0) return 0; /* the library's moduleString before an open */
    if (moduleHandle != 1 || !sketch.open) return ZOR_E_HANDLE;
    switch (code) {
    case ZOR_CONTROL_IMAGE_COUNT: return sketch.images;
    case ZOR_CONTROL_SELECT_IMAGE:
        if (value16 < 0 || value16 >= sketch.images) return ZOR_E_ARGUMENT;
        sketch.selected = value16;
        if (value != 0) describe((ImageDescriptor *)value);
        return 0;
    case ZOR_CONTROL_ORIENTATION: return sketch.orientation != 0 ? sketch.orientation : ZOR_E_CONTROL;
    default: return ZOR_E_CONTROL;
    }
}
