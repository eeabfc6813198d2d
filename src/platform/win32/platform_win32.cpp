// platform_win32.cpp -- the Win32 backend of the platform interface (KERNEL32 calls only).
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

namespace ravlo::platform {

namespace {

HANDLE toHandle(FileHandle file) noexcept { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }

FileHandle fromHandle(HANDLE handle) noexcept {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FILE_INVALID;
    return static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

// No error dialogs for the length of one call: the no-dialog bits are added to
// the calling thread's own error mode and its mode is put back after.  The
// process-wide mode (SetErrorMode) is the application's and is never touched;
// replacing it around a call would race with other threads and drop the
// application's own bits.
class QuietErrors {
public:
    QuietErrors() noexcept {
        quiet_ = SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX,
                                    &previous_) != FALSE;
    }
    ~QuietErrors() {
        if (quiet_) SetThreadErrorMode(previous_, nullptr);
    }
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;

private:
    DWORD previous_ = 0;
    bool quiet_ = false;
};

} // namespace

// ---- module loading ----------------------------------------------------------

namespace {

bool isBareName(const char *fileName) noexcept {
    for (const char *c = fileName; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':') return false;
    }
    return true;
}

// The module file of that name in the folder of the library's own file, or
// null.  A program that loads the library by its full path from elsewhere
// then still finds the modules shipped beside it.
HMODULE loadBesideLibrary(const char *fileName) noexcept {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&loadBesideLibrary), &self)) {
        return nullptr;
    }
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(self, path, sizeof path);
    if (length == 0 || length >= sizeof path) return nullptr; // failed, or cut short
    DWORD folder = length;
    while (folder > 0 && path[folder - 1] != '\\' && path[folder - 1] != '/') --folder;
    const std::size_t name = std::strlen(fileName);
    if (folder == 0 || folder + name >= sizeof path) return nullptr;
    std::memcpy(path + folder, fileName, name + 1);
    return LoadLibraryA(path);
}

} // namespace

Module *moduleLoad(const char *fileName) noexcept {
    if (fileName == nullptr || fileName[0] == '\0' || faultShouldFail(Fault::moduleLoad)) return nullptr;
    HMODULE module;
    {
        QuietErrors quiet; // no dialog for a file that is not a loadable image
        module = LoadLibraryA(fileName);
        // The loader's own search order first, as ever; only a bare name that
        // it found nowhere is looked for beside the library.
        if (module == nullptr && GetLastError() == ERROR_MOD_NOT_FOUND && isBareName(fileName)) {
            module = loadBesideLibrary(fileName);
        }
    }
    // Handles below 32 are old-style error codes, not modules.
    if (reinterpret_cast<uintptr_t>(module) < 32) return nullptr;
    return reinterpret_cast<Module *>(module);
}

void *moduleSymbol(Module *module, const char *name) noexcept {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void moduleUnload(Module *module) noexcept {
    if (module != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

bool moduleIsLoaded(const char *fileName) noexcept {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    return GetModuleHandleA(fileName) != nullptr;
}

// ---- mutexes -----------------------------------------------------------------

struct Mutex; // a Mutex* is the kernel's mutex HANDLE itself

Mutex *mutexCreate() noexcept {
    if (faultShouldFail(Fault::mutexCreate)) return nullptr;
    return reinterpret_cast<Mutex *>(CreateMutexA(nullptr, FALSE, nullptr));
}

WaitResult mutexWait(Mutex *mutex, uint32_t milliseconds) noexcept {
    if (mutex == nullptr || faultShouldFail(Fault::mutexWait)) return WaitResult::failed;
    if (faultShouldFail(Fault::mutexTimeout)) return WaitResult::timedOut;
    switch (WaitForSingleObject(reinterpret_cast<HANDLE>(mutex), milliseconds)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: return WaitResult::acquired;
    case WAIT_TIMEOUT: return WaitResult::timedOut;
    default: return WaitResult::failed;
    }
}

void mutexRelease(Mutex *mutex) noexcept {
    if (mutex != nullptr) ReleaseMutex(reinterpret_cast<HANDLE>(mutex));
}

void mutexClose(Mutex *mutex) noexcept {
    if (mutex != nullptr) CloseHandle(reinterpret_cast<HANDLE>(mutex));
}

// ---- memory ------------------------------------------------------------------

void *localAlloc(std::size_t bytes) noexcept {
    if (faultShouldFail(Fault::allocation)) return nullptr;
    return reinterpret_cast<void *>(LocalAlloc(LMEM_FIXED, bytes));
}

void localFree(void *block) noexcept {
    if (block != nullptr) LocalFree(reinterpret_cast<HLOCAL>(block));
}

void *heapAlloc(std::size_t bytes) noexcept {
    if (faultShouldFail(Fault::allocation)) return nullptr;
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void *heapRealloc(void *block, std::size_t bytes) noexcept {
    if (faultShouldFail(Fault::reallocation)) return nullptr;
    // HeapReAlloc takes no null block; a resize to 0 bytes keeps a valid block.
    if (block == nullptr) return HeapAlloc(GetProcessHeap(), 0, bytes);
    return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
}

void heapFree(void *block) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// ---- files -------------------------------------------------------------------

bool fileCanOpenForReading(const char *path) noexcept {
    if (path == nullptr || faultShouldFail(Fault::fileOpen)) return false;
    systemCallMade(SystemCall::open);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    systemCallMade(SystemCall::close);
    CloseHandle(file);
    return true;
}

FileHandle fileOpenShort(const char *path, uint32_t mode) noexcept {
    if (path == nullptr || faultShouldFail(Fault::fileOpen)) return FILE_INVALID;
    OFSTRUCT record; // filled by OpenFile and dropped; its error code is not looked at
    HFILE file;
    {
        QuietErrors quiet;
        systemCallMade(SystemCall::open);
        file = OpenFile(path, &record, static_cast<UINT>(mode));
    }
    return file == HFILE_ERROR ? FILE_INVALID : static_cast<FileHandle>(file);
}

FileHandle fileOpenLong(const char *path, uint32_t access, uint32_t share, uint32_t disposition) noexcept {
    if (path == nullptr || faultShouldFail(Fault::fileOpen)) return FILE_INVALID;
    systemCallMade(SystemCall::open);
    return fromHandle(CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::size_t fullPathLength(const char *path) noexcept {
    if (path == nullptr || path[0] == '\0') return 0;
    // Asked with no buffer, the call answers the bytes it needs, terminator included.
    const DWORD needed = GetFullPathNameA(path, 0, nullptr, nullptr);
    return needed == 0 ? 0 : static_cast<std::size_t>(needed) - 1;
}

int32_t fileRead(FileHandle file, void *buffer, int32_t count) noexcept {
    // _lread takes an unsigned count: a negative one would read past the buffer.
    if (count < 0 || (buffer == nullptr && count > 0)) return -1;
    systemCallMade(SystemCall::read);
    UINT got = _lread(static_cast<HFILE>(file), buffer, static_cast<UINT>(count));
    return got == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(got);
}

// Windows' open already refuses a folder, so both routes are the file
// stream's own.
bool readRoutesDiffer() noexcept { return true; }

FileHandle fileOpenForReadsAt(const char *path, bool longRoute) noexcept {
    return longRoute ? fileOpenLong(path, GENERIC_READ_ACCESS, SHARE_READ, DISPOSITION_OPEN_EXISTING)
                     : fileOpenShort(path, SHORT_READ);
}

int32_t fileReadAt(FileHandle file, void *buffer, int32_t count, int64_t offset) noexcept {
    if (count < 0 || offset < 0 || (buffer == nullptr && count > 0)) return -1;
    // On a handle opened without FILE_FLAG_OVERLAPPED the offset in the
    // record positions this one read, which returns when it is done.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    systemCallMade(SystemCall::read);
    if (ReadFile(toHandle(file), buffer, static_cast<DWORD>(count), &got, &at)) return static_cast<int32_t>(got);
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1; // at or past the end: nothing read
}

int32_t fileWrite(FileHandle file, const void *buffer, int32_t count) noexcept {
    if (count < 0 || (buffer == nullptr && count > 0)) return -1;
    systemCallMade(SystemCall::write);
    UINT put = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), static_cast<UINT>(count));
    return put == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(put);
}

int32_t fileSeek(FileHandle file, int32_t offset, int32_t origin) noexcept {
    if (origin < 0 || origin > 2) return -1;
    HANDLE handle = toHandle(file);
    // Work out the target first, so that an offset that does not fit in 31 bits
    // leaves the pointer where it was (_llseek would report a wrapped value).
    LARGE_INTEGER zero, base;
    zero.QuadPart = 0;
    if (origin == 0) {
        base.QuadPart = 0;
    } else if (origin == 1) {
        systemCallMade(SystemCall::seek);
        if (!SetFilePointerEx(handle, zero, &base, FILE_CURRENT)) return -1;
    } else {
        systemCallMade(SystemCall::seek);
        if (!GetFileSizeEx(handle, &base)) return -1;
    }
    long long target = base.QuadPart + offset;
    if (target < 0 || target > 0x7FFFFFFFLL) return -1;
    LARGE_INTEGER to, moved;
    to.QuadPart = target;
    systemCallMade(SystemCall::seek);
    if (!SetFilePointerEx(handle, to, &moved, FILE_BEGIN)) return -1;
    return static_cast<int32_t>(moved.QuadPart);
}

int32_t fileClose(FileHandle file) noexcept {
    // -1 as a HANDLE is the current-process pseudo handle, which "closes" fine.
    if (file == FILE_INVALID) return -1;
    systemCallMade(SystemCall::close);
    return CloseHandle(toHandle(file)) ? 0 : -1;
}

} // namespace ravlo::platform
