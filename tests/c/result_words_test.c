/* result_words_test.c -- ravlo32ResultText has words for every code of ravlo32.h and ravlo32_modules.h, in both the forms a program sees, and only for those. */
#include <stdio.h>
#include <string.h>

#include "ravlo32.h"
#include "ravlo32_modules.h"

static int failures = 0;

static void expectWords(int32_t code, int known) {
    const char *text = ravlo32ResultText(code);
    int unknown = text == NULL || strcmp(text, "unknown result") == 0;
    if (text == NULL || unknown == known) {
        printf("code %d: \"%s\", wanted %s\n", (int)code, text ? text : "(null)", known ? "words" : "\"unknown result\"");
        failures++;
    }
}

int main(void) {
    static const int32_t library[] = {RESULT_OK, RESULT_NO_SLOT, RESULT_INVALID, RESULT_NO_MEMORY,
                                      RESULT_NO_FILE, RESULT_BAD_SIZE, RESULT_NO_MODULE};
    int32_t code;
    size_t i;
    for (i = 0; i < sizeof library / sizeof library[0]; i++) expectWords(library[i], 1);
    /* A module's results: negative from a line, seek, control or close; positive from RavloOpen. */
    for (code = ZOR_E_TIME_LIMIT; code <= ZOR_E_ARGUMENT; code++) {
        expectWords(code, 1);
        expectWords(-code, 1);
    }
    if (strcmp(ravlo32ResultText(-ZOR_E_FORMAT), ravlo32ResultText(ZOR_E_FORMAT)) != 0) {
        printf("35 and -35 differ\n");
        failures++;
    }
    /* Neither the library's nor the convention's. */
    expectWords(3, 0);
    expectWords(31, 0);
    expectWords(48, 0);
    expectWords(-1, 0);
    expectWords(-48, 0);
    expectWords(INT32_MIN, 0);
    return failures == 0 ? 0 : 1;
}
