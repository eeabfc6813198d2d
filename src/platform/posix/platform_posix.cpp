// platform_posix.cpp -- the POSIX backend of the platform interface (dlopen, pthreads, malloc, open).
#include "platform/platform.h"

#include <dlfcn.h>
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

bool executableFolder(char *out, std::size_t outSize) noexcept {
    char exe[PATH_BUFFER];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    return folderOf(exe, out, outSize);
}

bool libraryFolder(char *out, std::size_t outSize) noexcept {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&moduleLoad), &info) == 0 || info.dli_fname == nullptr) return false;
    return folderOf(info.dli_fname, out, outSize);
}

enum class Candidate { missing, file, unusable };

Candidate probeCandidate(const char *path) noexcept {
    struct stat st;
    if (stat(path, &st) != 0) return Candidate::missing;
    return S_ISREG(st.st_mode) ? Candidate::file : Candidate::unusable;
}

// Resolves a bare module name through the library's search order.  Writes the
// path of the first candidate found into out and returns it; returns
// Candidate::missing when neither folder holds the name (the loader's own rules
// then decide).
Candidate resolveModule(const char *name, char *out, std::size_t outSize) noexcept {
    char folder[PATH_BUFFER];
    if (executableFolder(folder, sizeof folder) && joinPath(out, outSize, folder, nullptr, name)) {
        Candidate found = probeCandidate(out);
        if (found != Candidate::missing) return found;
    }
    if (libraryFolder(folder, sizeof folder) && joinPath(out, outSize, folder, "ravlo32", name)) {
        Candidate found = probeCandidate(out);
        if (found != Candidate::missing) return found;
    }
    return Candidate::missing;
}

void *openModule(const char *fileName, int extraFlags) noexcept {
    if (fileName == nullptr || fileName[0] == '\0') return nullptr;
    int flags = RTLD_NOW | RTLD_LOCAL | extraFlags;
    if (std::strchr(fileName, '/') != nullptr) {
        // A directory named like a library must not reach dlopen.
        return probeCandidate(fileName) == Candidate::file ? dlopen(fileName, flags) : nullptr;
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

// Opens path with the given flags without ever blocking on a FIFO, and keeps
// the result only for what a Windows file open would accept: a directory, a
// FIFO and a socket fail.
FileHandle openRegular(const char *path, int flags, bool create) noexcept {
    if (path == nullptr || faultShouldFail(Fault::fileOpen)) return FILE_INVALID;
    int fd;
    do {
        fd = create ? open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666)
                    : open(path, flags | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FILE_INVALID;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        close(fd);
        return FILE_INVALID;
    }
    int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return static_cast<FileHandle>(fd);
}

} // namespace

bool fileCanOpenForReading(const char *path) noexcept {
    FileHandle fd = openRegular(path, O_RDONLY, false);
    if (fd == FILE_INVALID) return false;
    close(fd);
    return true;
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

int32_t fileRead(FileHandle file, void *buffer, int32_t count) noexcept {
    if (count < 0 || (buffer == nullptr && count > 0)) return -1;
    char *out = static_cast<char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = read(file, out + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t fileWrite(FileHandle file, const void *buffer, int32_t count) noexcept {
    if (count < 0 || (buffer == nullptr && count > 0)) return -1;
    const char *in = static_cast<const char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = write(file, in + done, static_cast<size_t>(count - done));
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
        base = lseek(file, 0, SEEK_CUR);
    } else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(file, &st) != 0) return -1;
        base = st.st_size;
    }
    if (base < 0) return -1;
    long long target = static_cast<long long>(base) + offset;
    if (target < 0 || target > 0x7FFFFFFFLL) return -1;
    off_t moved = lseek(file, static_cast<off_t>(target), SEEK_SET);
    return moved < 0 ? -1 : static_cast<int32_t>(moved);
}

int32_t fileClose(FileHandle file) noexcept {
    if (file < 0) return -1;
    // POSIX leaves the descriptor closed even when close reports EINTR.
    return (close(file) == 0 || errno == EINTR) ? 0 : -1;
}

} // namespace ravlo::platform
