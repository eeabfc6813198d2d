/* header_c_test.c -- the public header compiled as C: record layout and every constant value. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ravlo32.h"
#include "ravlo32_families.h"

/* Checks the public headers from C by comparing field offsets, sizes, constant values and family
   lookups with literal expectations. Main works through the records first, then the constants,
   then one call through a filled-in record and the lookups. The checks share two counters, and a
   failed one is reported without stopping the run, so later mismatches still show. The exit status
   depends on the failure counter alone. */
static int passed = 0;
static int failed = 0;

/* The do-while wrapper makes the macro a single statement that needs its own semicolon, so it also
   fits an unbraced if. The condition is evaluated once; its second use is only its source text. */
#define CHECK(condition)                                                    \
    do {                                                                    \
        if (condition) {                                                    \
            ++passed;                                                       \
        } else {                                                            \
            ++failed;                                                       \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
        }                                                                   \
    } while (0)

/* Field order: each field lies after the one before it, with nothing between
   them beyond what the target's alignment demands. */
#define FOLLOWS(type, earlier, later) \
    CHECK(offsetof(type, later) >= offsetof(type, earlier) + sizeof(((type *)0)->earlier))
/* The first test demands exact adjacency, the second allows for padding where pointers are wider
   than 4 bytes. sizeof does not evaluate its operand, so the null pointer is never dereferenced. */
#define NEXT(type, earlier, later) \
    CHECK(offsetof(type, later) == offsetof(type, earlier) + sizeof(((type *)0)->earlier) || \
          (sizeof(void *) > 4 && offsetof(type, later) <= offsetof(type, earlier) + 2 * sizeof(void *)))

/* Every exported function and procedure type, named as C sees them. */
static int32_t RAVLO_CALL sampleOpen(void *subject, int32_t flags, int32_t permission) {
    (void)subject;
    return flags + permission;
}

int main(void) {
    IoProcs procs = {0};
    /* Assigned without a cast, so the compiler itself compares the parameters and calling
       convention with the header's type. */
    RavloOpenProc open = sampleOpen;
    ZorOpenEntry zorOpen = 0;
    ZorControlEntry zorControl = 0;

    CHECK(offsetof(ImageDescriptor, moduleName) == 0);
    NEXT(ImageDescriptor, moduleName, width);
    NEXT(ImageDescriptor, width, height);
    NEXT(ImageDescriptor, height, imageClass);
    NEXT(ImageDescriptor, imageClass, bitDepth);
    NEXT(ImageDescriptor, bitDepth, attribute1);
    NEXT(ImageDescriptor, attribute1, attribute2);
    NEXT(ImageDescriptor, attribute2, handle);

    CHECK(offsetof(IoProcs, openProc) == 0);
    NEXT(IoProcs, openProc, closeProc);
    NEXT(IoProcs, closeProc, readProc);
    NEXT(IoProcs, readProc, writeProc);
    NEXT(IoProcs, writeProc, lseekProc);
    NEXT(IoProcs, lseekProc, memoryBlock);

    CHECK(offsetof(MemoryBlock, position) == 0);
    NEXT(MemoryBlock, position, capacity);
    NEXT(MemoryBlock, capacity, size);
    /* FOLLOWS rather than NEXT because a pointer may need padding: after fields ending at 12, an
       8-byte aligned pointer starts at 16. */
    FOLLOWS(MemoryBlock, size, data);

    CHECK(sizeof(((ImageDescriptor *)0)->width) == 4);
    CHECK(sizeof(((MemoryBlock *)0)->size) == 4);
    if (sizeof(void *) == 4) {
        /* The 32-bit layout that Win32 programs and modules were built against. */
        CHECK(sizeof(ImageDescriptor) == 32);
        CHECK(sizeof(IoProcs) == 24);
        CHECK(sizeof(MemoryBlock) == 16);
        /* Seven 4-byte fields come before it: 7 * 4 = 28. */
        CHECK(offsetof(ImageDescriptor, handle) == 28);
        CHECK(offsetof(IoProcs, memoryBlock) == 20);
        CHECK(offsetof(MemoryBlock, data) == 12);
        CHECK(sizeof(intptr_t) == 4);
    }

    CHECK(RESULT_OK == 0);
    CHECK(RESULT_NO_SLOT == 1);
    CHECK(RESULT_INVALID == 2);
    CHECK(RESULT_NO_MEMORY == 5);
    CHECK(RESULT_NO_FILE == 13);
    CHECK(RESULT_BAD_SIZE == 15);
    CHECK(RESULT_NO_MODULE == 17);
    CHECK(OPEN_MODE_MASK == 0x7F);
    /* This is the bit just above the 0x7F mask, so it can be combined with an open mode and
       separated again. */
    CHECK(OPEN_WITH_PROCS == 0x80);
    CHECK(IO_WRONLY == 1);
    CHECK(IO_RDWR == 2);
    CHECK(IO_CREAT == 0x100);
    CHECK(IO_BINARY == 0x8000);
    CHECK(CONTROL_SET_STRING == 18);
    CHECK(CONTROL_GET_STRING == 19);
    CHECK(MODULE_STRING_SIZE == 260);
    CHECK(MAX_DIMENSION == 65535);
    CHECK(MEMORY_GROWTH == 262140);
    CHECK(MEMORY_GROWTH == 256 * 1024 - 4);

    procs.openProc = open;
    /* The sample ignores its subject, so 0 will do; 1 + 2 = 3 shows that both integers arrive. */
    CHECK(procs.openProc(0, 1, 2) == 3);
    CHECK(zorOpen == 0 && zorControl == 0);

    /* The family list as C sees it: every probed family, then the flat file. */
    {
        int count = 0;
        const Ravlo32Family *families = ravlo32Families(&count);
        /* The call fills in count, which the last-entry check below uses as an index. */
        CHECK(count == 12);
        CHECK(strcmp(families[0].module, "ZORRAS32.DLL") == 0 && families[0].probed == 1);
        CHECK(strcmp(families[count - 1].code, "FLT") == 0 && families[count - 1].probed == 0);
        /* Comparing addresses shows that the lookup ignores case and returns the table's own
           entry, not a copy. */
        CHECK(ravlo32FamilyByModule("zortif32.dll") == &families[1]);
        CHECK(ravlo32FamilyByModule("ZORTIF32") == 0);
        CHECK(ravlo32FamilyByModule(0) == 0);
        CHECK(strcmp(ravlo32FamilyByExtension(".TIFF")->name, "TIFF") == 0);
        CHECK(strcmp(ravlo32FamilyByExtension(".dcx")->module, "ZORPCX32.DLL") == 0);
        /* The leading dot is required and the whole extension must match: a prefix such as .ti
           finds nothing, nor does the longer .tiffs. */
        CHECK(ravlo32FamilyByExtension(".ti") == 0 && ravlo32FamilyByExtension("tif") == 0);
        CHECK(ravlo32FamilyByExtension(".") == 0 && ravlo32FamilyByExtension(".tiffs") == 0);
    }

    printf("%d passed, %d failed\n", passed, failed);
    /* Returns 1 rather than the count, since POSIX keeps only the low 8 bits of a status and 256
       failures would read as 0. */
    return failed == 0 ? 0 : 1;
}
