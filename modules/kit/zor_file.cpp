// zor_file.cpp -- the module kit's file operations on POSIX systems and on Windows.
#include "zor_file.h"

#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace zor::detail {

namespace {
// Suffixes of temporary files differ per process and per call.
std::atomic<uint32_t> temporaryCounter{0};
} // namespace

#if defined(_WIN32)

struct File {
    HANDLE handle;
};

File *fileOpenRead(const char *path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    File *file = new (std::nothrow) File{handle};
    if (file == nullptr) CloseHandle(handle);
    return file;
}

File *fileCreateBeside(const char *path, std::string &temporary) {
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%lu-%lu.partial", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(temporaryCounter.fetch_add(1) ^ (GetTickCount() << 8)));
        temporary = std::string(path) + suffix;
        HANDLE handle = CreateFileA(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            File *file = new (std::nothrow) File{handle};
            if (file == nullptr) {
                CloseHandle(handle);
                DeleteFileA(temporary.c_str());
            }
            return file;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

int64_t fileRead(File *file, void *buffer, size_t count) {
    int64_t total = 0;
    auto *bytes = static_cast<char *>(buffer);
    while (count > 0) {
        DWORD piece = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count), got = 0;
        if (!ReadFile(file->handle, bytes, piece, &got, nullptr)) return -1;
        if (got == 0) break;
        total += got;
        bytes += got;
        count -= got;
    }
    return total;
}

bool fileWrite(File *file, const void *data, size_t count) {
    auto *bytes = static_cast<const char *>(data);
    while (count > 0) {
        DWORD piece = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count), put = 0;
        if (!WriteFile(file->handle, bytes, piece, &put, nullptr) || put == 0) return false;
        bytes += put;
        count -= put;
    }
    return true;
}

bool fileSeek(File *file, int64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = position;
    return position >= 0 && SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN);
}

int64_t fileSize(File *file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file->handle, &size) ? size.QuadPart : -1;
}

bool fileSync(File *file) { return FlushFileBuffers(file->handle) != 0; }

bool fileClose(File *file) {
    bool ok = CloseHandle(file->handle) != 0;
    delete file;
    return ok;
}

bool fileReplace(const char *temporary, const char *path) {
    return MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void fileRemove(const char *path) { DeleteFileA(path); }

uint64_t currentThread() { return static_cast<uint64_t>(GetCurrentThreadId()) + 1; }

void pinModule() {
    static std::atomic<bool> pinned{false};
    if (pinned.load(std::memory_order_acquire)) return;
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&pinModule), &self);
    pinned.store(true, std::memory_order_release);
}

#else

struct File {
    int descriptor;
};

File *fileOpenRead(const char *path) {
    // O_NONBLOCK: a FIFO must not block the open; it is refused below.
    int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    File *file = new (std::nothrow) File{descriptor};
    if (file == nullptr) ::close(descriptor);
    return file;
}

File *fileCreateBeside(const char *path, std::string &temporary) {
    for (int attempt = 0; attempt < 100; attempt++) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld-%lx.partial", static_cast<long>(getpid()),
                      static_cast<unsigned long>(temporaryCounter.fetch_add(1)) ^
                          (static_cast<unsigned long>(now.tv_nsec) << 8));
        temporary = std::string(path) + suffix;
        // O_EXCL: never write through a file (or a link) that someone else put there.
        int descriptor = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            File *file = new (std::nothrow) File{descriptor};
            if (file == nullptr) {
                ::close(descriptor);
                ::unlink(temporary.c_str());
            }
            return file;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

int64_t fileRead(File *file, void *buffer, size_t count) {
    int64_t total = 0;
    auto *bytes = static_cast<char *>(buffer);
    while (count > 0) {
        ssize_t got = ::read(file->descriptor, bytes, count > 0x40000000u ? 0x40000000u : count);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += got;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return total;
}

bool fileWrite(File *file, const void *data, size_t count) {
    auto *bytes = static_cast<const char *>(data);
    while (count > 0) {
        ssize_t put = ::write(file->descriptor, bytes, count > 0x40000000u ? 0x40000000u : count);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;
        bytes += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool fileSeek(File *file, int64_t position) {
    return position >= 0 && ::lseek(file->descriptor, static_cast<off_t>(position), SEEK_SET) == position;
}

int64_t fileSize(File *file) {
    struct stat status;
    return fstat(file->descriptor, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

bool fileSync(File *file) { return ::fsync(file->descriptor) == 0; }

bool fileClose(File *file) {
    bool ok = ::close(file->descriptor) == 0;
    delete file;
    return ok;
}

bool fileReplace(const char *temporary, const char *path) { return ::rename(temporary, path) == 0; }

void fileRemove(const char *path) { ::unlink(path); }

uint64_t currentThread() { return static_cast<uint64_t>((uintptr_t) pthread_self()) + 1; }

void pinModule() {}

#endif

} // namespace zor::detail
