// idioms.cpp -- idioms.c compiled as C++: the same reading idiom, with the C++ spelling of a zeroed descriptor.
#include <stdint.h>
#include <stdio.h>

#include "ravlo32.h"
#include "ravlo32_modules.h"

int main(int argc, char **argv) {
    static uint8_t buffer[65535 * 4];
    const char *path = argc > 1 ? argv[1] : "";
    const char *module = RavloIdentify(path, 1);
#ifdef __cplusplus
    ImageDescriptor image{};
#else
    ImageDescriptor image = {0};
#endif
    image.moduleName = module;
    if (module && RavloOpen(&image, path, ZOR_ACCESS_READ) == RESULT_OK) {
        for (int32_t line = 0; line < image.height; line++)
            RavloRead(&image, (intptr_t) buffer, line); /* ZOR_LINE_BYTES(width, bitDepth) bytes */
        RavloClose(&image);
    }
    printf("%s\n", ravlo32ResultText(ZOR_E_FORMAT));
    return 0;
}
