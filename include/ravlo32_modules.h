/* ravlo32_modules.h -- the convention that the project's format modules speak: access modes, image classes, line layouts, control codes, module results.

   The library itself gives line arguments, access modes, control codes and the
   descriptor's values no meaning: they lie between a program and a module.
   Every module that ships with RAVLO32 (ZORBMP32.DLL, ZORFLT32.DLL, ...) speaks
   this one convention, so that a program reads any supported file the same way:

       const char *module = RavloIdentify(path, 1);
       ImageDescriptor image = {0};       -- in C++: ImageDescriptor image{};
       image.moduleName = module;
       if (module && RavloOpen(&image, path, ZOR_ACCESS_READ) == RESULT_OK) {
           for (int32_t line = 0; line < image.height; line++)
               RavloRead(&image, (intptr_t) buffer, line);   -- ZOR_LINE_BYTES bytes
           RavloClose(&image);
       }

   docs/modules.md describes the convention in full, for module authors.
   Plain C; include it after ravlo32.h or on its own.                        */
#ifndef RAVLO32_MODULES_H
#define RAVLO32_MODULES_H

#include <stdint.h>

/* ---- access modes (the mode word's low seven bits) ------------------------ */
#define ZOR_ACCESS_READ   0 /* read an existing image; the open fills the descriptor */
#define ZOR_ACCESS_CREATE 1 /* create an image from the caller's width, height, imageClass, bitDepth */

/* ---- image classes (descriptor imageClass) and their line layouts --------- */
#define ZOR_CLASS_BILEVEL 0 /* bitDepth 1: most significant bit first, 1 = white */
#define ZOR_CLASS_GREY    1 /* bitDepth 8: one byte per pixel, 0 = black */
#define ZOR_CLASS_PALETTE 2 /* bitDepth 1, 4 or 8: indices, most significant bits first */
#define ZOR_CLASS_RGB     3 /* bitDepth 24: R, G, B bytes */
#define ZOR_CLASS_RGBA    4 /* bitDepth 32: R, G, B, A bytes, not premultiplied */
/* Classes 5 to 9 are reserved. */

/* Bytes of one line: no padding between pixels or at the end. */
#define ZOR_LINE_BYTES(width, bitDepth) ((int32_t) (((int64_t) (width) * (bitDepth) + 7) / 8))

/* ---- descriptor attributes after a read open ------------------------------ */
#define ZOR_ATTRIBUTE1_MULTIPLE   1 /* attribute1: the file holds more than one image */
#define ZOR_ATTRIBUTE2_COMPRESSED 2 /* attribute2: the stored pixels are compressed */

/* Fourth argument of every ZORGetLine and ZORPutLine call; modules ignore it. */
#define ZOR_LINE_LIMIT 65535

/* ---- control codes (RavloControl's second argument) ----------------------- */
#define ZOR_CONTROL_GET_PALETTE  1 /* third = entries wanted, fourth = R,G,B triples; answers entries the image has */
#define ZOR_CONTROL_SET_PALETTE  2 /* created palette images, before line 0; same arguments */
#define ZOR_CONTROL_IMAGE_COUNT  3 /* answers the number of images in the file */
#define ZOR_CONTROL_SELECT_IMAGE 4 /* third = N: select image N (0 first); fourth, when not 0, is an
                                      ImageDescriptor whose width ... attribute2 get image N's values */
#define ZOR_CONTROL_ORIENTATION  5 /* answers the recorded orientation, 1 to 8 (the TIFF/Exif meaning),
                                      1 where none is recorded; lines stay in stored order */
/* 18 and 19 are the library's own (CONTROL_SET_STRING, CONTROL_GET_STRING). */

/* ---- module results --------------------------------------------------------
   A module's failures are these negative numbers.  A failed open reaches the
   program through RavloOpen as the positive code (-ZOR_E_FORMAT is 35), above
   the library's own codes; line, seek, control and close results reach it
   unchanged.                                                                   */
#define ZOR_E_ARGUMENT    (-32) /* null buffer or subject, unknown access mode, bad geometry text */
#define ZOR_E_OPEN        (-33) /* the subject cannot be opened or created */
#define ZOR_E_READ        (-34) /* a read failed or the file ends early (truncated) */
#define ZOR_E_FORMAT      (-35) /* not this format, or damaged data */
#define ZOR_E_UNSUPPORTED (-36) /* a variant the module does not read, or a class/depth it cannot write */
#define ZOR_E_TOO_LARGE   (-37) /* a side above MAX_DIMENSION, or more than ZOR_PIXEL_LIMIT pixels */
#define ZOR_E_MEMORY      (-38) /* memory for the image could not be had */
#define ZOR_E_LINE        (-39) /* line out of range, or written out of order */
#define ZOR_E_WRITE       (-40) /* writing the subject failed */
#define ZOR_E_INCOMPLETE  (-41) /* closed before every line was written: nothing kept */
#define ZOR_E_HANDLE      (-42) /* no such open image in this module */
#define ZOR_E_CONTROL     (-43) /* unknown control code, or one not valid now */
#define ZOR_E_BUSY        (-44) /* the module's table of open images is full */
#define ZOR_E_NO_RASTER   (-45) /* the picture holds no raster data to read (a drawing only) */
#define ZOR_E_NO_PROGRAM  (-46) /* the outside program the module needs (an interpreter) is not found */
#define ZOR_E_TIME_LIMIT  (-47) /* the decode passed its time limit */

/* ---- result words ----------------------------------------------------------
   ravlo32ResultText(code): a short English text for a result a program got
   from the library or a module: the library's codes (RESULT_*, ravlo32.h),
   a module's failed open as RavloOpen returns it (35) and a module's
   negative results as they reach a program (-35) alike.  Never null; a code
   neither knows answers "unknown result".  Header-only, like the rest.      */
static inline const char *ravlo32ResultText(int32_t code) {
    switch (code) {
    case 0: return "success";
    case 1: return "all four image slots hold open images";
    case 2: return "no such open image, a null descriptor or module name, or a missing module entry point";
    case 5: return "no memory for the open image's record";
    case 13: return "no such file, or it cannot be read";
    case 15: return "width or height is 0 or above 65535";
    case 17: return "the module cannot be loaded";
    default: break;
    }
    switch (code < 0 ? -(int64_t) code : (int64_t) code) {
    case 32: return "bad argument: a null buffer or subject, an unknown access mode, or a bad geometry or option";
    case 33: return "the subject cannot be opened or created";
    case 34: return "a read failed, or the file ends early";
    case 35: return "not this format, or damaged data";
    case 36: return "unsupported: a variant the module does not read, or a layout or option value it does not write";
    case 37: return "too large: a side above 65535, or more pixels than the module decodes";
    case 38: return "no memory for the image";
    case 39: return "line out of range, or written out of order";
    case 40: return "writing the subject failed";
    case 41: return "closed before every line was written: nothing kept";
    case 42: return "no such open image in the module";
    case 43: return "unknown control code, or one not valid now";
    case 44: return "the module's table of open images is full";
    case 45: return "the picture holds no raster data (a drawing only)";
    case 46: return "the outside program the module needs is not found";
    case 47: return "the decode passed its time limit";
    default: return "unknown result";
    }
}

/* Largest image, in pixels, that a module decodes or creates: a small file
   that claims a huge image (a decompression bomb) is refused, not allocated. */
#define ZOR_PIXEL_LIMIT (1 << 28)

#endif /* RAVLO32_MODULES_H */
