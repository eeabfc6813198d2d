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
// Names of temporary files differ per process and per call.
std::atomic<uint32_t> temporaryCounter{0};

// Made files not yet closed, for the module's unload to remove: a program
// that exits without closing its image must not leave its partial file.
constexpr int MADE_SIZE = 128;
constinit std::atomic<File *> made[MADE_SIZE]{};

void remember(File *file) {
    for (auto &slot : made) {
        File *expected = nullptr;
        if (slot.compare_exchange_strong(expected, file, std::memory_order_acq_rel)) return;
    }
}

void forget(File *file) {
    for (auto &slot : made) {
        File *expected = file;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
    }
}

// The folder part of path, with its separator ("" for a bare name).
std::string folderOf(const std::string &path) {
#if defined(_WIN32)
    size_t cut = path.find_last_of("/\\:");
#else
    size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A short name in folder: the target's own name may already be as long as a
// name can be, so the temporary one is not derived from it.
std::string temporaryName(const std::string &folder, uint64_t salt) {
    char name[40];
    std::snprintf(name, sizeof name, ".zor%08lx.tmp",
                  static_cast<unsigned long>((temporaryCounter.fetch_add(1) * 2654435761u) ^ salt) & 0xFFFFFFFFul);
    return folder + name;
}

struct Leftovers {
    ~Leftovers();
};
// Its destructor runs when the module unloads, at the latest at process exit.
Leftovers leftovers;
} // namespace

#if defined(_WIN32)

struct File {
    HANDLE handle;
    std::string temporary;   // of a made file
};

Leftovers::~Leftovers() {
    for (auto &slot : made) {
        File *file = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (file == nullptr) continue;
        CloseHandle(file->handle);   // a file still open cannot be deleted
        DeleteFileA(file->temporary.c_str());
    }
}

File *fileOpenRead(const char *path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    File *file = new (std::nothrow) File{handle, {}};
    if (file == nullptr) CloseHandle(handle);
    return file;
}

File *fileCreateBeside(const char *path, std::string &temporary, std::string &target) {
    target = path;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Not a folder, and not a file marked read-only (a copy would refuse it too).
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return nullptr;
    }
    // A device or a pipe under the name is refused, as the read side refuses it.
    HANDLE existing = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
        CloseHandle(existing);
        if (!disk) return nullptr;
    }
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary = temporaryName(folder, (static_cast<uint64_t>(GetCurrentProcessId()) << 12) ^ GetTickCount());
        HANDLE handle = CreateFileA(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            File *file = new (std::nothrow) File{handle, {}};
            if (file == nullptr) {
                CloseHandle(handle);
                DeleteFileA(temporary.c_str());
                return nullptr;
            }
            file->temporary = temporary;
            remember(file);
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
    forget(file);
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
    std::string temporary;   // of a made file
};

Leftovers::~Leftovers() {
    for (auto &slot : made) {
        File *file = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (file != nullptr) ::unlink(file->temporary.c_str());
    }
}

namespace {
// The file that path names, through any symbolic links (a dangling link
// names the file it would name); path itself when it is no link.
std::string linkTarget(const char *path) {
    std::string at = path;
    for (int depth = 0; depth < 40; depth++) {
        struct stat status;
        if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
        char link[4096];
        ssize_t length = ::readlink(at.c_str(), link, sizeof link);
        if (length <= 0 || length >= static_cast<ssize_t>(sizeof link)) return at;
        std::string next(link, static_cast<size_t>(length));
        at = next[0] == '/' ? next : folderOf(at) + next;
    }
    return at;   // a loop: the stat that follows refuses it
}
} // namespace

File *fileOpenRead(const char *path) {
    // O_NONBLOCK: a FIFO must not block the open; it is refused below.
    int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    File *file = new (std::nothrow) File{descriptor, {}};
    if (file == nullptr) ::close(descriptor);
    return file;
}

File *fileCreateBeside(const char *path, std::string &temporary, std::string &target) {
    target = linkTarget(path);
    struct stat status;
    const bool exists = ::stat(target.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) return nullptr;
    if (exists) {
        // The read side refuses all but regular files; so does the write side,
        // where a rename would put a regular file in place of a FIFO or device.
        if (!S_ISREG(status.st_mode)) return nullptr;
        // A rename needs only the folder's permission; the file's own decides,
        // as it would for a copy.  A file no one may write is refused even to
        // the superuser, whom access() lets through.
        if (::access(target.c_str(), W_OK) != 0 || (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return nullptr;
    }
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < 100; attempt++) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        temporary = temporaryName(folder, (static_cast<uint64_t>(getpid()) << 16) ^ static_cast<uint64_t>(now.tv_nsec));
        // O_EXCL: never write through a file (or a link) that someone else put there.
        int descriptor = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            if (exists) {
                // The replacement is the same file to its readers: owner and
                // group where the caller may give them, and the permission bits.
                if (::fchown(descriptor, status.st_uid, status.st_gid) != 0) {
                    // Not the owner's to give: the caller's own, as for any new file.
                }
                if (::fchmod(descriptor, status.st_mode & 07777) != 0) {
                    ::close(descriptor);
                    ::unlink(temporary.c_str());
                    return nullptr;
                }
            }
            File *file = new (std::nothrow) File{descriptor, {}};
            if (file == nullptr) {
                ::close(descriptor);
                ::unlink(temporary.c_str());
                return nullptr;
            }
            file->temporary = temporary;
            remember(file);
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
    forget(file);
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
