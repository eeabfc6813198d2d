/* ravlo32.h -- public interface of RAVLO32: records, result codes, exports, module entry types.

   RAVLO32 identifies an image file's format from its header, loads the format
   module that handles it by file name, forwards line reads, writes, seeks,
   control requests and the close to that module, and offers memory streams so
   that a module can read an image from, or write one into, a caller's memory.

   The header is plain C and may be included from C and from C++.  Every export
   and every procedure type uses RAVLO_CALL (__stdcall on 32-bit Windows, the
   default convention elsewhere, 64-bit Windows included).  Nothing is ever
   thrown across this interface.

   Ownership: the caller owns every record it passes in (ImageDescriptor,
   IoProcs, MemoryBlock) and every data block of a memory stream, including the
   blocks the memory stream allocates or grows for it.  Such a block is released
   with HeapFree(GetProcessHeap(), 0, data) on Windows and with free(data) on
   POSIX systems.  The module names that RavloIdentify returns are constant text
   owned by the library; they stay valid while the library is loaded.

   Threads and processes: any thread may call any function.  moduleString (the
   text of control codes 18 and 19) has no lock: a program must not set it
   while another thread opens an image or reads the string.  On POSIX a child
   made by fork() may use the library: fork() waits until no thread is inside
   the library's brief table locks, and the child starts with them free (the
   child inherits the parent's open images and memory streams as they were).
   exit() while other threads are inside the library is safe; those calls
   finish or fail, and no lock is destroyed under them.
*/
#ifndef RAVLO32_H
#define RAVLO32_H

#include <stdint.h>

/* ---- export and calling-convention macros -------------------------------- */
#if defined(_WIN32)
/* x64 Windows has one calling convention, and its export names carry no decoration. */
#  if defined(_WIN64)
#    define RAVLO_CALL
#  else
#    define RAVLO_CALL __stdcall
#  endif
#  if defined(RAVLO32_BUILDING)
#    define RAVLO_API __declspec(dllexport)
#  elif defined(RAVLO32_STATIC)
#    define RAVLO_API
#  else
#    define RAVLO_API __declspec(dllimport)
#  endif
#else
#  define RAVLO_CALL
#  if defined(__GNUC__)
#    define RAVLO_API __attribute__((visibility("default")))
#  else
#    define RAVLO_API
#  endif
#endif

#if defined(__cplusplus)
#  define RAVLO_NOEXCEPT noexcept
extern "C" {
#else
#  define RAVLO_NOEXCEPT
#endif

/* ---- result codes ----------------------------------------------------------
   Every exported image function returns a signed 32-bit result; 0 is success.
   A module's failed open (a negative r from ZOROpen) comes back as -r, in the
   same range as these codes.  Close, read, write, seek and control results
   that a module produced come back unchanged.                                 */
#define RESULT_OK         0  /* success; always from RavloInfo; control codes 18 and 19 */
#define RESULT_NO_SLOT    1  /* open: all four image slots hold open images */
#define RESULT_INVALID    2  /* null descriptor or moduleName, no such open image,
                                missing module entry point, code 19 without a buffer */
#define RESULT_NO_MEMORY  5  /* open: the open image's record cannot be allocated */
#define RESULT_NO_FILE   13  /* open: null subject, or the path names no readable file */
#define RESULT_BAD_SIZE  15  /* open, access modes 1 to 3: width or height is 0 or above 65535 */
#define RESULT_NO_MODULE 17  /* open: the module library cannot be loaded */

/* ---- open mode word (third argument of RavloOpen and RavloOpenFlatFile) ---- */
#define OPEN_MODE_MASK  0x7Fu /* bits 0 to 6: access mode 0 to 127 */
#define OPEN_WITH_PROCS 0x80u /* the subject is an IoProcs record, not a path */

/* ---- stream open flags (flags argument of an open procedure) ------------- */
#define IO_RDONLY 0x0000 /* read only */
#define IO_WRONLY 0x0001 /* write only */
#define IO_RDWR   0x0002 /* read and write */
#define IO_CREAT  0x0100 /* create the stream's contents anew */
#define IO_BINARY 0x8000 /* untranslated bytes; the library's streams ignore it */

/* ---- control codes served by the library itself -------------------------- */
#define CONTROL_SET_STRING 18 /* text -> moduleString (at most 259 characters kept) */
#define CONTROL_GET_STRING 19 /* moduleString -> text (a buffer of 260 bytes) */

/* ---- limits ---------------------------------------------------------------- */
#define MODULE_STRING_SIZE 260    /* bytes of moduleString, terminator included */
#define MAX_DIMENSION      65535  /* largest width and height the open accepts */
#define MEMORY_GROWTH      262140 /* first block and growth step of a memory stream */

/* ---- stream procedures ----------------------------------------------------
   One contract for every stream: the open returns a stream id (0 or more) or a
   negative value; read and write return bytes moved or a negative value; seek
   returns the new position or a negative value; close returns 0 or negative.
   origin 0 counts from the start, 1 from the current position, 2 from the end. */
typedef int32_t (RAVLO_CALL *RavloOpenProc)(void *subject, int32_t flags, int32_t permission);
typedef int32_t (RAVLO_CALL *RavloCloseProc)(int32_t id);
typedef int32_t (RAVLO_CALL *RavloReadProc)(int32_t id, void *buffer, int32_t count);
typedef int32_t (RAVLO_CALL *RavloWriteProc)(int32_t id, const void *buffer, int32_t count);
typedef int32_t (RAVLO_CALL *RavloSeekProc)(int32_t id, int32_t offset, int32_t origin);

/* ---- records ----------------------------------------------------------------- */

/* The buffer of one memory stream.  The record and its bytes must outlive
   every stream and open image that uses them (until dm_close, RavloClose).
   A block that the library may grow or trim, that is any block a stream
   writes to, must come from the heap that the ownership note above names
   (HeapAlloc on the process heap on Windows, malloc on POSIX), or data must be
   null; a block that is only read may lie anywhere. */
typedef struct MemoryBlock {
    int32_t position; /* offset of the next byte read or written */
    int32_t capacity; /* bytes the stream allocated for data; 0 for a caller's bytes */
    int32_t size;     /* valid bytes from data onwards */
    void *data;       /* the stream's bytes */
} MemoryBlock;

/* A stream procedure record: the subject of an open or identification when the
   caller supplies the stream.  A null openProc asks for the memory stream. */
typedef struct IoProcs {
    RavloOpenProc openProc;   /* open procedure, or null for the memory stream */
    RavloCloseProc closeProc; /* close procedure */
    RavloReadProc readProc;   /* read procedure */
    RavloWriteProc writeProc; /* write procedure */
    RavloSeekProc lseekProc;  /* seek procedure */
    MemoryBlock *memoryBlock; /* block the memory stream works on */
} IoProcs;

/* The caller's description of one image. */
typedef struct ImageDescriptor {
    const char *moduleName; /* module file name, e.g. "ZORTIF32.DLL" */
    int32_t width;          /* image width */
    int32_t height;         /* image height */
    int32_t imageClass;     /* image class, as the module reports it */
    int32_t bitDepth;       /* bit depth, as the module reports it */
    int32_t attribute1;     /* module-reported attribute */
    int32_t attribute2;     /* module-reported attribute */
    int32_t handle;         /* image slot 0 to 3, written by the open; stale after
                               RavloClose: a later open may take the same slot */
} ImageDescriptor;

/* ---- exported functions (ordinal in brackets) ------------------------------ */

/* [1] Opens an image through the module named by descriptor->moduleName.
   subject is a path, or an IoProcs record when mode has OPEN_WITH_PROCS.
   Although subject is const, an IoProcs record whose openProc is null is
   written: the open stores dm_open, dm_close, dm_read, dm_write and dm_lseek
   in its five procedure fields, so it must be writable (a static const
   record would crash).  The signature stays as it is for existing callers.
   The record and its MemoryBlock must outlive the open image. */
RAVLO_API int32_t RAVLO_CALL RavloOpen(ImageDescriptor *descriptor, const void *subject,
                                       uint32_t mode) RAVLO_NOEXCEPT;
/* [2] Closes the image, unloads its module, frees its slot.  descriptor->handle
   keeps the freed slot's index and names no image of the caller's any more. */
RAVLO_API int32_t RAVLO_CALL RavloClose(ImageDescriptor *descriptor) RAVLO_NOEXCEPT;
/* [3] One line read: the module's ZORGetLine(handle, third, second, 65535). */
RAVLO_API int32_t RAVLO_CALL RavloRead(ImageDescriptor *descriptor, intptr_t second,
                                       intptr_t third) RAVLO_NOEXCEPT;
/* [4] One line written: the module's ZORPutLine(handle, third, second, 65535). */
RAVLO_API int32_t RAVLO_CALL RavloWrite(ImageDescriptor *descriptor, intptr_t second,
                                        intptr_t third) RAVLO_NOEXCEPT;
/* [5] A positioning request: the module's ZORSeek(handle, second). */
RAVLO_API int32_t RAVLO_CALL RavloSeek(ImageDescriptor *descriptor, intptr_t second) RAVLO_NOEXCEPT;
/* [6] Codes 18 and 19 set and read moduleString; other codes go to ZORControl
   with the low 16 bits of third. */
RAVLO_API int32_t RAVLO_CALL RavloControl(ImageDescriptor *descriptor, int32_t code, int32_t third,
                                          intptr_t fourth, char *text) RAVLO_NOEXCEPT;
/* [7] to [11] The memory stream.  dm_open takes the IoProcs record itself and
   finds its MemoryBlock through record->memoryBlock.  A read may go into,
   and a write may come from, the stream's own block, also overlapping the
   bytes copied.  A write that grows the block may move it: a source inside
   the block is found again in the moved block, but any other pointer into
   data that the caller keeps across a write may be stale afterwards. */
RAVLO_API int32_t RAVLO_CALL dm_open(void *record, int32_t flags, int32_t permission) RAVLO_NOEXCEPT;
RAVLO_API int32_t RAVLO_CALL dm_read(int32_t index, void *buffer, int32_t count) RAVLO_NOEXCEPT;
RAVLO_API int32_t RAVLO_CALL dm_write(int32_t index, const void *buffer, int32_t count) RAVLO_NOEXCEPT;
RAVLO_API int32_t RAVLO_CALL dm_close(int32_t index) RAVLO_NOEXCEPT;
RAVLO_API int32_t RAVLO_CALL dm_lseek(int32_t index, int32_t offset, int32_t origin) RAVLO_NOEXCEPT;
/* [12] Names the module that handles a path (isPath nonzero) or an IoProcs
   stream, or returns null.  The record is never written.  For a record with a
   null openProc (memory), the caller's MemoryBlock keeps its size and data,
   and the block is never grown, trimmed or moved; position may be moved and
   capacity set to 0 (the memory stream's open does so, also for the
   flat-file module that the fallback lets read the block): set both again
   before using the block as a stream. */
RAVLO_API const char *RAVLO_CALL RavloIdentify(const void *subject, int32_t isPath) RAVLO_NOEXCEPT;
/* [13] Does nothing and returns 0. */
RAVLO_API int32_t RAVLO_CALL RavloInfo(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) RAVLO_NOEXCEPT;
/* [14] As RavloOpen, but the module's open finds moduleParameter in
   descriptor->moduleName, and the module receives no moduleString.  subject
   is written as for RavloOpen. */
RAVLO_API int32_t RAVLO_CALL RavloOpenFlatFile(ImageDescriptor *descriptor, const void *subject,
                                               uint32_t mode, const void *moduleParameter) RAVLO_NOEXCEPT;

/* ---- format module entry points ---------------------------------------------
   A format module exports these under the undecorated names "ZOROpen",
   "ZORClose", "ZORGetLine", "ZORPutLine", "ZORSeek" and "ZORControl". */
typedef int32_t (RAVLO_CALL *ZorOpenEntry)(void *subject, uint32_t mode, ImageDescriptor *descriptor);
typedef int32_t (RAVLO_CALL *ZorCloseEntry)(int32_t moduleHandle);
typedef int32_t (RAVLO_CALL *ZorGetLineEntry)(int32_t moduleHandle, intptr_t third, intptr_t second,
                                              int32_t limit);
typedef int32_t (RAVLO_CALL *ZorPutLineEntry)(int32_t moduleHandle, intptr_t third, intptr_t second,
                                              int32_t limit);
typedef int32_t (RAVLO_CALL *ZorSeekEntry)(int32_t moduleHandle, intptr_t second);
typedef int32_t (RAVLO_CALL *ZorControlEntry)(int32_t moduleHandle, int32_t code, int16_t value16,
                                              intptr_t value, char *text);

#if defined(__cplusplus)
}
#endif

#endif /* RAVLO32_H */
