/* lld_caller.c -- an MSVC-ABI Windows program, built by clang and linked by lld-link with its defaults and no C runtime, that identifies an image and reads its lines through the installed ravlo32.lib.

   It prints what consumer.c prints, so the install test checks both alike:
     IMAGE: MODULE
     W x H, class C, depth D, H lines, checksum XXXXXXXX        (with "read")
   Only KERNEL32 is called beside the library: no Microsoft file is needed
   to build it (its kernel32.lib comes from a definition file). */
#include <stdint.h>

#include "ravlo32.h"

/* The few kernel calls, declared here: there are no Windows headers. */
#define STD_OUTPUT_HANDLE_ ((uint32_t)-11)
#define STD_ERROR_HANDLE_ ((uint32_t)-12)
__declspec(dllimport) void *RAVLO_CALL GetStdHandle(uint32_t which);
__declspec(dllimport) int RAVLO_CALL WriteFile(void *file, const void *bytes, uint32_t count, uint32_t *written,
                                               void *overlapped);
__declspec(dllimport) __declspec(noreturn) void RAVLO_CALL ExitProcess(uint32_t code);
__declspec(dllimport) const char *RAVLO_CALL GetCommandLineA(void);

static char output[1024];
static uint32_t used;
static unsigned char line[65536];
static char path[1024];

static void put(const char *text) {
    while (*text && used < sizeof output) output[used++] = *text++;
}

static void putNumber(int32_t value) {
    char digits[12];
    int count = 0;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    if (value < 0) put("-");
    do {
        digits[count++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (count) {
        char one[2] = {digits[--count], 0};
        put(one);
    }
}

static void putHex(uint32_t value) {
    int shift;
    for (shift = 28; shift >= 0; shift -= 4) {
        char one[2] = {"0123456789abcdef"[(value >> shift) & 15], 0};
        put(one);
    }
}

static __declspec(noreturn) void finish(uint32_t code) {
    uint32_t written = 0;
    WriteFile(GetStdHandle(code == 0 ? STD_OUTPUT_HANDLE_ : STD_ERROR_HANDLE_), output, used, &written, 0);
    ExitProcess(code);
}

/* The command line's next word (no quoting beyond the program's own name). */
static const char *nextWord(const char *from, char *into, uint32_t room) {
    uint32_t length = 0;
    while (*from == ' ' || *from == '\t') from++;
    if (*from == '"') {
        from++;
        while (*from && *from != '"') {
            if (length + 1 < room) into[length++] = *from;
            from++;
        }
        if (*from == '"') from++;
    } else {
        while (*from && *from != ' ' && *from != '\t') {
            if (length + 1 < room) into[length++] = *from;
            from++;
        }
    }
    into[length] = 0;
    return from;
}

void start(void) {
    char word[16];
    const char *rest = nextWord(GetCommandLineA(), path, sizeof path); /* the program's name */
    const char *module;
    ImageDescriptor image = {0, 0, 0, 0, 0, 0, 0, -1};
    int32_t bytes, y, result;
    uint32_t sum = 0;

    rest = nextWord(rest, path, sizeof path);
    nextWord(rest, word, sizeof word);
    module = RavloIdentify(path, 1);
    put(path);
    if (module == 0) {
        put(": not recognised\n");
        finish(1);
    }
    put(": ");
    put(module);
    put("\n");
    if (word[0] != 'r') finish(0);

    image.moduleName = module;
    result = RavloOpen(&image, path, 0);
    if (result != RESULT_OK) {
        put("open answered ");
        putNumber(result);
        put("\n");
        finish(1);
    }
    bytes = (image.width * image.bitDepth + 7) / 8;
    if (image.width <= 0 || image.bitDepth <= 0 || image.width > 65535 || bytes > (int32_t)sizeof line) finish(1);
    for (y = 0; y < image.height; y++) {
        int32_t i;
        if (RavloRead(&image, (intptr_t)line, y) != bytes) {
            put("line ");
            putNumber(y);
            put(" short\n");
            finish(1);
        }
        for (i = 0; i < bytes; i++) sum = sum * 31u + line[i];
    }
    if (RavloClose(&image) != RESULT_OK) finish(1);
    putNumber(image.width);
    put(" x ");
    putNumber(image.height);
    put(", class ");
    putNumber(image.imageClass);
    put(", depth ");
    putNumber(image.bitDepth);
    put(", ");
    putNumber(image.height);
    put(" lines, checksum ");
    putHex(sum);
    put("\n");
    finish(0);
}
