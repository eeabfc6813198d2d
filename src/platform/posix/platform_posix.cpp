// platform_posix.cpp -- the POSIX backend of the platform interface (dlopen, pthreads, malloc, open).
#include "platform/platform.h"

#include <dlfcn.h>
#include <link.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace ravlo::platform {

// ---- module loading ----------------------------------------------------------

namespace {

constexpr std::size_t PATH_BUFFER = 4096; // longest candidate path tried

// Writes the folder of `file` (without the trailing '/') into out; false when
// file has no folder part or out is too small.
bool folderOf(const char *file, char *out, std::size_t outSize) noexcept {
    const char *slash = std::strrchr(file, '/');
    if (slash == nullptr) return false;
    std::size_t length = static_cast<std::size_t>(slash - file);
    if (length + 1 > outSize) return false;
    std::memcpy(out, file, length);
    out[length] = '\0';
    return true;
}

// Joins folder, an optional middle folder and a name into out; false when it
// does not fit.
bool joinPath(char *out, std::size_t outSize, const char *folder, const char *middle,
              const char *name) noexcept {
    std::size_t a = std::strlen(folder), b = middle ? std::strlen(middle) : 0, c = std::strlen(name);
    std::size_t need = a + 1 + (middle ? b + 1 : 0) + c + 1;
    if (need > outSize) return false;
    char *p = out;
    std::memcpy(p, folder, a), p += a, *p++ = '/';
    if (middle) std::memcpy(p, middle, b), p += b, *p++ = '/';
    std::memcpy(p, name, c), p += c, *p = '\0';
    return true;
}

// The two folders of the module search, found once when the library is
// loaded: the running program cannot change its own file, nor the library
// its place, while they run, so asking again at every open would only cost a
// readlink and a dladdr each time.
struct SearchFolders {
    char executable[PATH_BUFFER]; // folder of /proc/self/exe, or empty
    char library[PATH_BUFFER];    // folder of the file this code was loaded from, or empty
};

SearchFolders findSearchFolders() noexcept {
    SearchFolders folders{};
    char exe[PATH_BUFFER];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        if (!folderOf(exe, folders.executable, sizeof folders.executable)) folders.executable[0] = '\0';
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&moduleLoad), &info) != 0 && info.dli_fname != nullptr) {
        if (!folderOf(info.dli_fname, folders.library, sizeof folders.library)) folders.library[0] = '\0';
    }
    return folders;
}

const SearchFolders &searchFolders() noexcept {
    static const SearchFolders folders = findSearchFolders();
    return folders;
}

// At load, so that no open pays for the search of the folders.
__attribute__((constructor)) void findSearchFoldersAtLoad() { searchFolders(); }

enum class Candidate { missing, file, unusable };

// True when the loader already has an object mapped under exactly this path.
// Such a candidate was a loadable file when it was loaded, and the loader
// finds it by its name without touching the disk, as Windows finds a loaded
// module by name: asking the disk again would cost a status query per open.
bool isMapped(const char *path) noexcept {
    struct Search {
        const char *path;
        bool found;
    } search{path, false};
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) -> int {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, s->path) != 0) return 0;
            s->found = true;
            return 1;
        },
        &search);
    return search.found;
}

Candidate probeCandidate(const char *path) noexcept {
    struct stat st;
    systemCallMade(SystemCall::status);
    if (stat(path, &st) != 0) return Candidate::missing;
    return S_ISREG(st.st_mode) ? Candidate::file : Candidate::unusable;
}

// Resolves a bare module name through the library's search order.  Writes the
// path of the first candidate found into out and returns it; returns
// Candidate::missing when neither folder holds the name (the loader's own rules
// then decide).
Candidate resolveModule(const char *name, char *out, std::size_t outSize) noexcept {
    const SearchFolders &folders = searchFolders();
    if (folders.executable[0] != '\0' && joinPath(out, outSize, folders.executable, nullptr, name)) {
        Candidate found = isMapped(out) ? Candidate::file : probeCandidate(out);
        if (found != Candidate::missing) return found;
    }
    if (folders.library[0] != '\0' && joinPath(out, outSize, folders.library, "ravlo32", name)) {
        Candidate found = isMapped(out) ? Candidate::file : probeCandidate(out);
        if (found != Candidate::missing) return found;
    }
    return Candidate::missing;
}

void *openModule(const char *fileName, int extraFlags) noexcept {
    if (fileName == nullptr || fileName[0] == '\0') return nullptr;
    int flags = RTLD_NOW | RTLD_LOCAL | extraFlags;
    if (std::strchr(fileName, '/') != nullptr) {
        // A directory named like a library must not reach dlopen.
        return isMapped(fileName) || probeCandidate(fileName) == Candidate::file ? dlopen(fileName, flags) : nullptr;
    }
    char path[PATH_BUFFER];
    switch (resolveModule(fileName, path, sizeof path)) {
    case Candidate::file: return dlopen(path, flags);
    case Candidate::unusable: return nullptr; // the first match decides, as on Windows
    case Candidate::missing: break;
    }
    return dlopen(fileName, flags);
}

} // namespace

Module *moduleLoad(const char *fileName) noexcept {
    if (faultShouldFail(Fault::moduleLoad)) return nullptr;
    return static_cast<Module *>(openModule(fileName, 0));
}

void *moduleSymbol(Module *module, const char *name) noexcept {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

void moduleUnload(Module *module) noexcept {
    if (module != nullptr) dlclose(module);
}

bool moduleIsLoaded(const char *fileName) noexcept {
    void *handle = openModule(fileName, RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle); // RTLD_NOLOAD still counts a reference
    return true;
}

// ---- mutexes -----------------------------------------------------------------

// Every live mutex is on one list, so that fork() can take them all first
// and the child starts with each of them free (pthread_atfork): a thread
// that held one in the parent does not exist in the child.
struct Mutex {
    pthread_mutex_t lock; // a plain, non-recursive mutex; the library never nests
    Mutex *next;          // the next live mutex
};

namespace {

pthread_mutex_t liveLock = PTHREAD_MUTEX_INITIALIZER; // guards liveMutexes
Mutex *liveMutexes = nullptr;
pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

// The order is the list's; no thread of the library holds one mutex while it
// waits for another, so taking them all here cannot deadlock.
void beforeFork() noexcept {
    pthread_mutex_lock(&liveLock);
    for (Mutex *mutex = liveMutexes; mutex != nullptr; mutex = mutex->next) pthread_mutex_lock(&mutex->lock);
}

// In the parent and in the child alike the thread that took them in
// beforeFork (or its copy) gives them back.
void afterFork() noexcept {
    for (Mutex *mutex = liveMutexes; mutex != nullptr; mutex = mutex->next) pthread_mutex_unlock(&mutex->lock);
    pthread_mutex_unlock(&liveLock);
}

void installForkHandlers() noexcept { pthread_atfork(beforeFork, afterFork, afterFork); }

constexpr long NANOS_PER_SECOND = 1000000000L;

bool monotonicNow(timespec &now) noexcept { return clock_gettime(CLOCK_MONOTONIC, &now) == 0; }

timespec plusMilliseconds(timespec at, uint32_t milliseconds) noexcept {
    at.tv_sec += static_cast<time_t>(milliseconds / 1000);
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (at.tv_nsec >= NANOS_PER_SECOND) {
        at.tv_sec += 1;
        at.tv_nsec -= NANOS_PER_SECOND;
    }
    return at;
}

[[maybe_unused]] bool reached(const timespec &now, const timespec &deadline) noexcept {
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// pthread_mutex_clocklock (glibc 2.30) waits on the monotonic clock itself.
// ThreadSanitizer does not see it, so its builds take the portable route.
#if defined(__SANITIZE_THREAD__)
#define RAVLO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RAVLO_THREAD_SANITIZER 1
#endif
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30)) && \
    !defined(RAVLO_THREAD_SANITIZER)
#define RAVLO_HAVE_CLOCKLOCK 1
#endif

// 0, ETIMEDOUT, or the error that ended the wait.
int lockBefore(pthread_mutex_t *lock, const timespec &deadline) noexcept {
#if defined(RAVLO_HAVE_CLOCKLOCK)
    int rc;
    do {
        rc = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
    return rc;
#else
    // Without a wait on the monotonic clock: try, then sleep a little longer
    // each time (up to 2 ms), judging the bound on the monotonic clock.
    long pause = 50000; // nanoseconds
    for (;;) {
        int rc = pthread_mutex_trylock(lock);
        if (rc != EBUSY) return rc;
        timespec now;
        if (!monotonicNow(now)) return EINVAL;
        if (reached(now, deadline)) return ETIMEDOUT;
        timespec nap{0, pause};
        nanosleep(&nap, nullptr);
        if (pause < 2000000L) pause *= 2;
    }
#endif
}

} // namespace

Mutex *mutexCreate() noexcept {
    if (faultShouldFail(Fault::mutexCreate)) return nullptr;
    pthread_once(&forkHandlersOnce, installForkHandlers);
    Mutex *mutex = static_cast<Mutex *>(std::malloc(sizeof(Mutex)));
    if (mutex == nullptr) return nullptr;
    if (pthread_mutex_init(&mutex->lock, nullptr) != 0) {
        std::free(mutex);
        return nullptr;
    }
    pthread_mutex_lock(&liveLock);
    mutex->next = liveMutexes;
    liveMutexes = mutex;
    pthread_mutex_unlock(&liveLock);
    return mutex;
}

WaitResult mutexWait(Mutex *mutex, uint32_t milliseconds) noexcept {
    if (mutex == nullptr || faultShouldFail(Fault::mutexWait)) return WaitResult::failed;
    if (faultShouldFail(Fault::mutexTimeout)) return WaitResult::timedOut;
    // The wall clock would make the bound jump with every change of the date.
    timespec now;
    if (!monotonicNow(now)) return WaitResult::failed;
    const int rc = lockBefore(&mutex->lock, plusMilliseconds(now, milliseconds));
    if (rc == 0) return WaitResult::acquired;
    return rc == ETIMEDOUT ? WaitResult::timedOut : WaitResult::failed;
}

void mutexRelease(Mutex *mutex) noexcept {
    if (mutex != nullptr) pthread_mutex_unlock(&mutex->lock);
}

void mutexClose(Mutex *mutex) noexcept {
    if (mutex == nullptr) return;
    pthread_mutex_lock(&liveLock);
    for (Mutex **link = &liveMutexes; *link != nullptr; link = &(*link)->next) {
        if (*link == mutex) {
            *link = mutex->next;
            break;
        }
    }
    pthread_mutex_unlock(&liveLock);
    pthread_mutex_destroy(&mutex->lock);
    std::free(mutex);
}

// ---- memory ------------------------------------------------------------------

void *localAlloc(std::size_t bytes) noexcept {
    if (faultShouldFail(Fault::allocation)) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void localFree(void *block) noexcept { std::free(block); }

void *heapAlloc(std::size_t bytes) noexcept {
    if (faultShouldFail(Fault::allocation)) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void *heapRealloc(void *block, std::size_t bytes) noexcept {
    if (faultShouldFail(Fault::reallocation)) return nullptr;
    // realloc(p, 0) may free p and return null, which would leave the caller's
    // pointer dangling; an empty block is one byte that nobody reads.
    return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void heapFree(void *block) noexcept { std::free(block); }

// ---- files -------------------------------------------------------------------

namespace {

// The kernel calls of the file section, each counted in test builds.
int sysOpen(const char *path, int flags, mode_t mode) noexcept {
    systemCallMade(SystemCall::open);
    return open(path, flags, mode);
}
int sysFstat(int fd, struct stat *st) noexcept {
    systemCallMade(SystemCall::status);
    return fstat(fd, st);
}
int sysStat(const char *path, struct stat *st) noexcept {
    systemCallMade(SystemCall::status);
    return stat(path, st);
}
int sysAccess(const char *path) noexcept {
    systemCallMade(SystemCall::access);
    return faccessat(AT_FDCWD, path, R_OK, AT_EACCESS);
}
int sysFcntl(int fd, int command, int argument = 0) noexcept {
    systemCallMade(SystemCall::control);
    return fcntl(fd, command, argument);
}
off_t sysLseek(int fd, off_t offset, int whence) noexcept {
    systemCallMade(SystemCall::seek);
    return lseek(fd, offset, whence);
}
ssize_t sysRead(int fd, void *buffer, size_t count) noexcept {
    systemCallMade(SystemCall::read);
    return read(fd, buffer, count);
}
ssize_t sysWrite(int fd, const void *buffer, size_t count) noexcept {
    systemCallMade(SystemCall::write);
    return write(fd, buffer, count);
}
int sysClose(int fd) noexcept {
    systemCallMade(SystemCall::close);
    return close(fd);
}

// What a Windows file open refuses: a directory, a FIFO, a socket.
bool refusedKind(mode_t mode) noexcept { return S_ISDIR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

// Opens path with the given flags without ever blocking on a FIFO, and keeps
// the result only for what a Windows file open would accept.  O_NONBLOCK
// changes nothing for a regular file (reads and writes of a disk file never
// report EAGAIN), so it stays set there and the open costs one status query
// and no more; only a device gets its blocking mode back.
FileHandle openRegular(const char *path, int flags, bool create) noexcept {
    if (path == nullptr || faultShouldFail(Fault::fileOpen)) return FILE_INVALID;
    int fd;
    do {
        fd = sysOpen(path, flags | O_NONBLOCK | O_CLOEXEC, create ? 0666 : 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FILE_INVALID;
    struct stat st;
    if (sysFstat(fd, &st) != 0 || refusedKind(st.st_mode)) {
        sysClose(fd);
        return FILE_INVALID;
    }
    if (!S_ISREG(st.st_mode)) {
        int status = sysFcntl(fd, F_GETFL);
        if (status >= 0) sysFcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return static_cast<FileHandle>(fd);
}

} // namespace

bool fileCanOpenForReading(const char *path) noexcept {
    if (path == nullptr || faultShouldFail(Fault::fileOpen)) return false;
    // Asked, not opened: the kind from one status query, the right to read
    // from the kernel's own permission check (owner, group, ACLs, the
    // effective ids), so that the answer is the open's without taking a
    // descriptor.
    struct stat st;
    if (sysStat(path, &st) != 0 || refusedKind(st.st_mode)) return false;
    return sysAccess(path) == 0;
}

FileHandle fileOpenShort(const char *path, uint32_t mode) noexcept {
    bool write = (mode & SHORT_READWRITE) != 0;
    bool create = (mode & SHORT_CREATE) != 0;
    int flags = write ? O_RDWR : O_RDONLY;
    if (create) flags |= O_CREAT | O_TRUNC;
    return openRegular(path, flags, create);
}

FileHandle fileOpenLong(const char *path, uint32_t access, uint32_t /*share*/, uint32_t disposition) noexcept {
    bool write = (access & GENERIC_WRITE_ACCESS) != 0;
    bool create = disposition == DISPOSITION_CREATE_ALWAYS;
    int flags = write ? O_RDWR : O_RDONLY;
    if (create) flags |= O_CREAT | O_TRUNC;
    return openRegular(path, flags, create);
}

std::size_t fullPathLength(const char *path) noexcept {
    if (path == nullptr || path[0] == '\0') return 0;
    const std::size_t length = std::strlen(path);
    if (path[0] == '/') return length;
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) return 0;
    return std::strlen(folder) + 1 + length;
}

int32_t fileRead(FileHandle file, void *buffer, int32_t count) noexcept {
    if (count < 0 || (buffer == nullptr && count > 0)) return -1;
    char *out = static_cast<char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = sysRead(file, out + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

bool readRoutesDiffer() noexcept { return false; }

FileHandle fileOpenForReadsAt(const char *path, bool /*longRoute*/) noexcept {
    // Both routes read alike here; O_NONBLOCK keeps a FIFO's open from waiting
    // for a writer, and pread then refuses it (ESPIPE) as it refuses a folder
    // (EISDIR): the kind test costs nothing on the way of a regular file.
    if (path == nullptr || faultShouldFail(Fault::fileOpen)) return FILE_INVALID;
    int fd;
    do {
        fd = sysOpen(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? FILE_INVALID : static_cast<FileHandle>(fd);
}

int32_t fileReadAt(FileHandle file, void *buffer, int32_t count, int64_t offset) noexcept {
    if (count < 0 || offset < 0 || (buffer == nullptr && count > 0)) return -1;
    for (;;) {
        systemCallMade(SystemCall::read);
        const ssize_t n = pread(file, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno != EINTR) return -1;
    }
}

int32_t fileWrite(FileHandle file, const void *buffer, int32_t count) noexcept {
    if (count < 0 || (buffer == nullptr && count > 0)) return -1;
    const char *in = static_cast<const char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = sysWrite(file, in + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t fileSeek(FileHandle file, int32_t offset, int32_t origin) noexcept {
    int whence;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
    }
    // Work out the target first, so that an offset that does not fit leaves
    // the pointer where it was.
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = sysLseek(file, 0, SEEK_CUR);
    } else if (whence == SEEK_END) {
        struct stat st;
        if (sysFstat(file, &st) != 0) return -1;
        base = st.st_size;
    }
    if (base < 0) return -1;
    long long target = static_cast<long long>(base) + offset;
    if (target < 0 || target > 0x7FFFFFFFLL) return -1;
    off_t moved = sysLseek(file, static_cast<off_t>(target), SEEK_SET);
    return moved < 0 ? -1 : static_cast<int32_t>(moved);
}

int32_t fileClose(FileHandle file) noexcept {
    if (file < 0) return -1;
    // POSIX leaves the descriptor closed even when close reports EINTR.
    return (sysClose(file) == 0 || errno == EINTR) ? 0 : -1;
}

} // namespace ravlo::platform
