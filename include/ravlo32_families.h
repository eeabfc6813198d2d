/* ravlo32_families.h -- the format families identification knows, in probe order: code, module file, name, extensions, probe. */
#ifndef RAVLO32_FAMILIES_H
#define RAVLO32_FAMILIES_H

/* Header-only: nothing here is exported by the library.  The one list below
   is what the library's probe order, the ravlo tool's names and extensions
   and the tests are drawn from; a program may expand it with its own X:

       #define ROW(code, module, name, extensions, probe) ...
       RAVLO32_PROBE_FAMILIES(ROW)

   code        the three letters of the module name ("TIF" in "ZORTIF32.DLL")
   module      the file name RavloIdentify answers with
   name        the family's name as the tool shows it
   extensions  the usual file name extensions, lower case, space-separated;
               the first is the one the tool writes
   probe       the library's probe for the family (an internal name; programs
               ignore it)

   The order of RAVLO32_PROBE_FAMILIES is the order in which identification
   runs the probes: the first that answers decides.  The flat-file family has
   no probe of its own; identification asks its module when no probe answered. */

#define RAVLO32_PROBE_FAMILIES(X)                                                    \
    X("RAS", "ZORRAS32.DLL", "Sun raster", ".ras .sun .im1 .im8 .im24", probeSunRaster) \
    X("TIF", "ZORTIF32.DLL", "TIFF", ".tif .tiff", probeTiff)                        \
    X("GIF", "ZORGIF32.DLL", "GIF", ".gif", probeGif)                                \
    X("PCX", "ZORPCX32.DLL", "PCX", ".pcx .dcx", probePcxDcx)                        \
    X("BMP", "ZORBMP32.DLL", "BMP", ".bmp .dib", probeBmp)                           \
    X("JPG", "ZORJPG32.DLL", "JPEG", ".jpg .jpeg .jpe .jfif", probeJpeg)             \
    X("TGA", "ZORTGA32.DLL", "Targa", ".tga .vda .icb .vst", probeTarga)             \
    X("EPS", "ZOREPS32.DLL", "EPS", ".eps .epsf .epsi", probeEps)                    \
    X("CUT", "ZORCUT32.DLL", "CUT", ".cut", probeCut)                                \
    X("PCT", "ZORPCT32.DLL", "PICT", ".pct .pict .pic", probePict)                   \
    X("PCD", "ZORPCD32.DLL", "Photo CD", ".pcd", probePhotoCd)

#define RAVLO32_FALLBACK_FAMILY(X) X("FLT", "ZORFLT32.DLL", "flat file", ".raw .flt", probeFlatFileModule)

/* Every family: the probed ones in probe order, then the flat-file family. */
#define RAVLO32_FAMILIES(X) RAVLO32_PROBE_FAMILIES(X) RAVLO32_FALLBACK_FAMILY(X)

/* The same list as data, for programs that would rather look a family up. */
typedef struct Ravlo32Family {
    const char *code;
    const char *module;
    const char *name;
    const char *extensions;
    int probed; /* 1 when a probe of its own recognises it, 0 for the fallback */
} Ravlo32Family;

#define RAVLO32_FAMILY_ROW_(code, module, name, extensions, probe) {code, module, name, extensions, 1},
#define RAVLO32_FALLBACK_ROW_(code, module, name, extensions, probe) {code, module, name, extensions, 0},

/* The families in order, with their count in *count when count is not null. */
static inline const Ravlo32Family *ravlo32Families(int *count) {
    static const Ravlo32Family families[] = {RAVLO32_PROBE_FAMILIES(RAVLO32_FAMILY_ROW_)
                                                 RAVLO32_FALLBACK_FAMILY(RAVLO32_FALLBACK_ROW_)};
    if (count != 0) *count = (int)(sizeof families / sizeof families[0]);
    return families;
}

#undef RAVLO32_FAMILY_ROW_
#undef RAVLO32_FALLBACK_ROW_

/* ASCII, case-insensitive equality, so that this header needs no other. */
static inline int ravlo32SameText_(const char *a, const char *b, unsigned long length) {
    unsigned long i;
    for (i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return 0;
        if (x == '\0') return 1;
    }
    return 1;
}

static inline unsigned long ravlo32Length_(const char *text) {
    unsigned long length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

/* The family whose module file is module (compared without regard to case),
   or null. */
static inline const Ravlo32Family *ravlo32FamilyByModule(const char *module) {
    int count, i;
    const Ravlo32Family *families = ravlo32Families(&count);
    if (module == 0) return 0;
    for (i = 0; i < count; ++i) {
        if (ravlo32SameText_(families[i].module, module, ravlo32Length_(families[i].module) + 1)) return &families[i];
    }
    return 0;
}

/* The family one of whose usual extensions is extension (".tif", with its dot;
   compared without regard to case), or null. */
static inline const Ravlo32Family *ravlo32FamilyByExtension(const char *extension) {
    int count, i;
    const Ravlo32Family *families = ravlo32Families(&count);
    unsigned long wanted;
    if (extension == 0 || extension[0] != '.') return 0;
    wanted = ravlo32Length_(extension);
    for (i = 0; i < count; ++i) {
        const char *at = families[i].extensions;
        while (*at != '\0') {
            unsigned long length = 0;
            while (at[length] != '\0' && at[length] != ' ') ++length;
            if (length == wanted && ravlo32SameText_(at, extension, length)) return &families[i];
            at += length;
            while (*at == ' ') ++at;
        }
    }
    return 0;
}

#endif /* RAVLO32_FAMILIES_H */
