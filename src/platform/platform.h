// platform.h -- the one interface between the library and its operating system.
//
// Exactly one backend is compiled per target: src/platform/win32 maps each call
// onto the Win32 kernel call that the library's behaviour is defined by, and
// src/platform/posix gives the same behaviour on POSIX systems.  Every name here
// exists in both backends with the same contract.  Nothing here throws, and no
// call blocks without a bound except file reads and writes.
//
// Test builds (RAVLO_FAULT_INJECTION) can make a chosen kind of call fail; see
// the fault-injection block at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlo::platform {

// ---- module loading ----------------------------------------------------------

struct Module; // opaque: a loaded module library

// Loads a module library by file name (LoadLibraryA).  A name without a path
// separator is looked for in the executable's folder first, then in the
// folder "ravlo32" beside the library's own file (POSIX only; Windows uses its
// own search order), then by the system loader's rules; a name with a
// separator is used as it stands.  On Windows a bare name that the loader's
// search finds nowhere is then looked for in the library's own folder.  Returns null on failure: no such file, a
// directory, a file that is not a loadable library.  Each successful load must
// be matched by one moduleUnload.  On POSIX the two folders are found once,
// when the library is loaded, and a candidate that the loader already has
// mapped under that very path is taken without asking the disk (as Windows
// takes a loaded module by its name); any other candidate costs one status
// query.
Module *moduleLoad(const char *fileName) noexcept;

// Looks up an exported symbol by its undecorated name (GetProcAddress).
// Returns null when the module lacks it.
void *moduleSymbol(Module *module, const char *name) noexcept;

// Unloads a module that moduleLoad returned (FreeLibrary).  Null does nothing.
void moduleUnload(Module *module) noexcept;

// True while the module file named by fileName (searched as moduleLoad does)
// is mapped into the process.  Loads nothing.  Used by tests to see that every
// load was matched by an unload.
bool moduleIsLoaded(const char *fileName) noexcept;

// ---- mutexes -----------------------------------------------------------------

struct Mutex; // opaque: an unnamed process-local mutex

enum class WaitResult {
    acquired, // the caller now holds the mutex (an abandoned Win32 mutex counts)
    timedOut, // the bound ran out while another thread held it
    failed,   // the wait itself failed; the caller does not hold the mutex
};

// Creates an unnamed mutex, not owned (CreateMutexA).  Null on failure.
Mutex *mutexCreate() noexcept;

// Waits at most milliseconds for the mutex (WaitForSingleObject).  The bound
// is measured on a clock that setting the date does not move.  A null mutex
// gives WaitResult::failed.
WaitResult mutexWait(Mutex *mutex, uint32_t milliseconds) noexcept;

// Releases a mutex that the calling thread holds (ReleaseMutex).
void mutexRelease(Mutex *mutex) noexcept;

// Destroys a mutex (CloseHandle).  Null does nothing.
void mutexClose(Mutex *mutex) noexcept;

// POSIX: fork() waits until no thread holds a mutex of mutexCreate's, and the
// child starts with every one of them free, so that a child process may use
// the library.  (Windows has no fork.)

// ---- memory ------------------------------------------------------------------

// Local memory for the library's own records (LocalAlloc with LMEM_FIXED,
// LocalFree).  localAlloc returns null on failure; localFree of null does
// nothing.
void *localAlloc(std::size_t bytes) noexcept;
void localFree(void *block) noexcept;

// The process heap (GetProcessHeap with HeapAlloc, HeapReAlloc, HeapFree):
// where memory-stream blocks live, so that a caller can release them itself.
// Contents of new bytes are not cleared.  heapRealloc of null allocates afresh;
// heapRealloc to 0 bytes returns a valid (empty) block, never null for success.
// On failure both return null and the old block is left as it was.
void *heapAlloc(std::size_t bytes) noexcept;
void *heapRealloc(void *block, std::size_t bytes) noexcept;
void heapFree(void *block) noexcept;

// ---- files -------------------------------------------------------------------

// A file handle as the library's streams carry it: a signed 32-bit value,
// FILE_INVALID on failure.
using FileHandle = int32_t;
inline constexpr FileHandle FILE_INVALID = -1;

// Opens path for reading with others allowed to read only, and closes it again
// at once (CreateFileA GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING; CloseHandle).
// True when the open succeeded.  False for a missing file, a directory, a file
// the caller may not read, and (POSIX) a FIFO or socket, without blocking.
// POSIX asks the same without opening anything: one status query for the kind
// of file, one access query for the right to read it.
bool fileCanOpenForReading(const char *path) noexcept;

// The short open route (OpenFile).  mode combines OpenFile's OF_ values, named
// here so as not to clash with the Windows headers: SHORT_READ (0),
// SHORT_READWRITE (2), SHORT_CREATE (0x1000) + SHORT_READWRITE.  SHORT_CREATE creates or
// truncates (0666 less umask on POSIX).  FILE_INVALID on failure.
inline constexpr uint32_t SHORT_READ = 0x0000;
inline constexpr uint32_t SHORT_READWRITE = 0x0002;
inline constexpr uint32_t SHORT_CREATE = 0x1000;
FileHandle fileOpenShort(const char *path, uint32_t mode) noexcept;

// The long open route (CreateFileA with FILE_ATTRIBUTE_NORMAL, no security
// attributes, no template).  access is GENERIC_READ, optionally with
// GENERIC_WRITE; share is FILE_SHARE_READ or 0 (not emulated on POSIX);
// disposition is OPEN_EXISTING or CREATE_ALWAYS.  FILE_INVALID on failure.
inline constexpr uint32_t GENERIC_READ_ACCESS = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE_ACCESS = 0x40000000u;
inline constexpr uint32_t SHARE_READ = 0x00000001u;
inline constexpr uint32_t DISPOSITION_CREATE_ALWAYS = 2;
inline constexpr uint32_t DISPOSITION_OPEN_EXISTING = 3;
FileHandle fileOpenLong(const char *path, uint32_t access, uint32_t share, uint32_t disposition) noexcept;

// The length in bytes of the full path that the system makes of path
// (GetFullPathNameA; on POSIX the working folder's path, a separator and
// path, unless path is absolute), or 0 when it cannot say.  Asks no disk.
std::size_t fullPathLength(const char *path) noexcept;

// Reads up to count bytes at the file pointer (_lread): bytes read, fewer at the
// end of the file, 0 at or beyond it; -1 on failure (a negative count included).
int32_t fileRead(FileHandle file, void *buffer, int32_t count) noexcept;

// Opens path for reading as fileOpenShort(path, SHORT_READ) does, or on the
// long route as fileOpenLong(path, GENERIC_READ_ACCESS, SHARE_READ,
// DISPOSITION_OPEN_EXISTING), for a reader that reads it through fileReadAt
// alone.  POSIX asks nothing of the file's kind here (a status query costs
// more than the read itself): a folder, a FIFO or anything else that cannot
// be read at an offset opens, and its first fileReadAt fails instead, without
// blocking and without taking a byte from a FIFO's writer.  Windows' open
// refuses them itself.  FILE_INVALID on failure.
FileHandle fileOpenForReadsAt(const char *path, bool longRoute) noexcept;
// Whether fileOpenForReadsAt's two routes can answer differently here, so that
// a caller need only work out the route (a working-folder query for a
// relative path) where it matters: on Windows, not on POSIX.
bool readRoutesDiffer() noexcept;

// Reads up to count bytes at offset from the start of the file, whatever the
// file pointer (pread; ReadFile at an offset): bytes read, fewer at the end of
// the file, 0 at or beyond it; -1 on failure, a negative count or offset
// included, and for a file that cannot be read at an offset (a folder, a FIFO,
// a terminal).  Where the file pointer is afterwards is not promised.
int32_t fileReadAt(FileHandle file, void *buffer, int32_t count, int64_t offset) noexcept;

// Writes count bytes at the file pointer (_lwrite): bytes written, or -1.
int32_t fileWrite(FileHandle file, const void *buffer, int32_t count) noexcept;

// Moves the file pointer (_llseek); origin 0 from the start, 1 from the current
// pointer, 2 from the end; beyond the end is allowed.  Returns the new offset,
// or -1 on failure, also when the new offset would not fit in 31 bits (the
// pointer then stays where it was).
int32_t fileSeek(FileHandle file, int32_t offset, int32_t origin) noexcept;

// Closes a file handle (CloseHandle): 0 when closed, -1 when refused.
int32_t fileClose(FileHandle file) noexcept;


// ---- fault injection (test builds) ---------------------------------------------

enum class Fault {
    allocation,   // localAlloc, heapAlloc
    reallocation, // heapRealloc
    moduleLoad,   // moduleLoad
    fileOpen,     // fileCanOpenForReading, fileOpenShort, fileOpenLong, fileOpenForReadsAt
    mutexWait,    // mutexWait (reports WaitResult::failed: a broken mutex)
    mutexTimeout, // mutexWait (reports WaitResult::timedOut: another holder kept it)
    mutexCreate,  // mutexCreate
    count_        // number of kinds
};

#if defined(RAVLO_FAULT_INJECTION)
// Arms a fault: of the following calls of that kind, the first `skip` go
// through, then `times` fail (times < 0: every one fails until cleared).
void faultArm(Fault kind, int32_t skip, int32_t times = 1) noexcept;
// Disarms every kind and resets the counters.
void faultClearAll() noexcept;
// Calls of that kind seen since the last faultClearAll.
int32_t faultCalls(Fault kind) noexcept;
// Faults of that kind injected since the last faultClearAll.
int32_t faultsInjected(Fault kind) noexcept;
// Used by the backends: true when this call of that kind must fail.
bool faultShouldFail(Fault kind) noexcept;
#else
inline bool faultShouldFail(Fault) noexcept { return false; }
#endif

// ---- system-call counts (test builds) -------------------------------------------

// The kernel calls the backends make for files, by kind, so that a test can
// see what one operation costs: POSIX open, fstat/stat, fcntl, lseek, read,
// write, close, access; Win32 OpenFile/CreateFileA, _lread, SetFilePointerEx
// and GetFileSizeEx, _lwrite, CloseHandle.
enum class SystemCall {
    open,    // open(2), OpenFile, CreateFileA
    status,  // fstat(2), stat(2)
    control, // fcntl(2)
    seek,    // lseek(2), SetFilePointerEx, GetFileSizeEx
    read,    // read(2), _lread
    write,   // write(2), _lwrite
    close,   // close(2), CloseHandle of a file
    access,  // faccessat(2)
    count_   // number of kinds
};

#if defined(RAVLO_FAULT_INJECTION)
// Counts one call of that kind (the backends call it beside each kernel call).
void systemCallMade(SystemCall kind) noexcept;
// Calls of that kind made by the calling thread since its last systemCallsClear.
int32_t systemCalls(SystemCall kind) noexcept;
// Sets the calling thread's counts back to 0.
void systemCallsClear() noexcept;
#else
inline void systemCallMade(SystemCall) noexcept {}
#endif

} // namespace ravlo::platform
