// zor_file.cpp -- the module kit's file operations on POSIX systems and on Windows.
#include "zor_file.h"

#include <atomic>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#if !defined(_WIN32)
extern char **environ;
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

// ---- running an outside program (Windows) ---------------------------------------

namespace {

// One argument as the C runtime's command-line parser gives it back:
// quoted when it holds a blank or a quote, backslashes doubled before a quote.
void appendQuoted(std::string &line, const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

struct Feeder {
    HANDLE pipe;
    const uint8_t *data;
    size_t size;
};

DWORD WINAPI feedInput(LPVOID parameter) {
    auto *feeder = static_cast<Feeder *>(parameter);
    while (feeder->size > 0) {
        DWORD piece = feeder->size > 65536 ? 65536 : static_cast<DWORD>(feeder->size), put = 0;
        if (!WriteFile(feeder->pipe, feeder->data, piece, &put, nullptr) || put == 0) break;
        feeder->data += put;
        feeder->size -= put;
    }
    CloseHandle(feeder->pipe);  // the program sees the end of its input
    return 0;
}

struct Watchdog {
    HANDLE process, stop;
    DWORD milliseconds;
    volatile LONG fired;
};

DWORD WINAPI watchProcess(LPVOID parameter) {
    auto *dog = static_cast<Watchdog *>(parameter);
    if (WaitForSingleObject(dog->stop, dog->milliseconds) == WAIT_TIMEOUT) {
        InterlockedExchange(&dog->fired, 1);
        TerminateProcess(dog->process, 1);
    }
    return 0;
}

} // namespace

bool isProgram(const char *path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string findProgram(const char *name) {
    if (name == nullptr || *name == '\0') return {};
    if (std::strpbrk(name, "\\/:") != nullptr) {
        if (isProgram(name)) return name;
        // A program named without its extension, as a command line would name it.
        std::string withExtension = std::string(name) + ".exe";
        return isProgram(withExtension.c_str()) ? withExtension : std::string();
    }
    DWORD length = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (length == 0) return {};
    std::string path(length, '\0');
    path.resize(GetEnvironmentVariableA("PATH", path.data(), length));
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(';', at);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(at, end - at);
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty()) {
            if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
            std::string candidate = folder + name;
            if (isProgram(candidate.c_str())) return candidate;
        }
        at = end + 1;
    }
    return {};
}

bool makePrivateFolder(std::string &path) {
    char base[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH) return false;
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[64];
        std::snprintf(name, sizeof name, "ravlo-%lu-%lx", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(temporaryCounter.fetch_add(1) ^ (GetTickCount() << 8)));
        path = std::string(base) + name;
        // The folder inherits the temporary folder's access, which is the user's own.
        if (CreateDirectoryA(path.c_str(), nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

void removeFolder(const std::string &path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((path + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

RunResult runProgram(const std::string &program, const std::string *arguments, size_t argumentCount,
                     const std::string *environment, size_t environmentCount, const uint8_t *input,
                     size_t inputSize, OutputSink sink, void *context, uint32_t milliseconds, int &exitStatus,
                     bool &stoppedBySink) {
    exitStatus = -1;
    stoppedBySink = false;
    // The caller's environment block, the entries given replacing theirs.
    std::string block;
    if (char *strings = GetEnvironmentStringsA()) {
        for (const char *entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
            bool replaced = false;
            for (size_t i = 0; i < environmentCount && !replaced; i++) {
                const size_t name = environment[i].find('=') + 1;
                replaced = _strnicmp(entry, environment[i].c_str(), name) == 0;
            }
            if (!replaced) block.append(entry, std::strlen(entry) + 1);
        }
        FreeEnvironmentStringsA(strings);
    }
    for (size_t i = 0; i < environmentCount; i++) block.append(environment[i].c_str(), environment[i].size() + 1);
    block += '\0';
    std::string line;
    appendQuoted(line, program);
    for (size_t i = 0; i < argumentCount; i++) {
        line += ' ';
        appendQuoted(line, arguments[i]);
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return RunResult::Failed;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return RunResult::Failed;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = nul != INVALID_HANDLE_VALUE ? nul : outWrite;
    PROCESS_INFORMATION child;
    std::memset(&child, 0, sizeof child);
    BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, block.data(),
                                  nullptr, &startup, &child);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return RunResult::NotStarted;
    }
    CloseHandle(child.hThread);

    Feeder feeder = {inWrite, input, inputSize};
    HANDLE feederThread = CreateThread(nullptr, 0, feedInput, &feeder, 0, nullptr);
    if (feederThread == nullptr) CloseHandle(inWrite);
    Watchdog dog = {child.hProcess, CreateEventA(nullptr, TRUE, FALSE, nullptr), milliseconds, 0};
    HANDLE dogThread = dog.stop != nullptr ? CreateThread(nullptr, 0, watchProcess, &dog, 0, nullptr) : nullptr;
    RunResult result = RunResult::Finished;
    if (dogThread == nullptr) {
        TerminateProcess(child.hProcess, 1);
        result = RunResult::Failed;
    } else {
        std::vector<uint8_t> chunk(65536);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(outRead, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) || got == 0) break;
            if (!sink(context, chunk.data(), got)) {
                stoppedBySink = true;
                TerminateProcess(child.hProcess, 1);
                break;
            }
        }
    }
    CloseHandle(outRead);
    // The watchdog ends a program that closed its output but runs on.
    WaitForSingleObject(child.hProcess, INFINITE);
    if (dogThread != nullptr) {
        SetEvent(dog.stop);
        WaitForSingleObject(dogThread, INFINITE);
        CloseHandle(dogThread);
    }
    if (dog.stop != nullptr) CloseHandle(dog.stop);
    if (feederThread != nullptr) {
        WaitForSingleObject(feederThread, INFINITE);
        CloseHandle(feederThread);
    }
    DWORD code = 0;
    if (GetExitCodeProcess(child.hProcess, &code)) exitStatus = static_cast<int>(code);
    CloseHandle(child.hProcess);
    if (dog.fired && !stoppedBySink) return RunResult::TimeLimit;
    return result;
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

// ---- running an outside program (POSIX) --------------------------------------------

namespace {

int64_t nowMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool closeOnExec(int descriptor) { return fcntl(descriptor, F_SETFD, FD_CLOEXEC) == 0; }
bool nonBlocking(int descriptor) { return fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK) == 0; }

void closeIfOpen(int &descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

// Waits for the child until the deadline, then kills it; true when it was killed.
bool reap(pid_t pid, int64_t deadline, int &exitStatus) {
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return false;
        }
        if (done < 0 && errno != EINTR) return false;  // reaped elsewhere (SIGCHLD ignored)
        if (nowMilliseconds() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return true;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

bool isProgram(const char *path) {
    struct stat status;
    return path != nullptr && stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

std::string findProgram(const char *name) {
    if (name == nullptr || *name == '\0') return {};
    if (std::strchr(name, '/') != nullptr) return isProgram(name) ? std::string(name) : std::string();
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= folders.size()) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        // An empty entry would mean the current folder: a program planted
        // there must not be run in the interpreter's place.
        if (end > at) {
            std::string candidate = folders.substr(at, end - at) + "/" + name;
            if (isProgram(candidate.c_str())) return candidate;
        }
        at = end + 1;
    }
    return {};
}

bool makePrivateFolder(std::string &path) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/ravlo-XXXXXX";
    // mkdtemp makes the folder 0700.
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path = pattern;
    return true;
}

void removeFolder(const std::string &path) {
    if (DIR *folder = opendir(path.c_str())) {
        while (struct dirent *entry = readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlink((path + "/" + entry->d_name).c_str());
        }
        closedir(folder);
    }
    ::rmdir(path.c_str());
}

RunResult runProgram(const std::string &program, const std::string *arguments, size_t argumentCount,
                     const std::string *environment, size_t environmentCount, const uint8_t *input,
                     size_t inputSize, OutputSink sink, void *context, uint32_t milliseconds, int &exitStatus,
                     bool &stoppedBySink) {
    exitStatus = -1;
    stoppedBySink = false;
    const int64_t deadline = nowMilliseconds() + milliseconds;
    std::vector<const char *> argv;
    argv.push_back(program.c_str());
    for (size_t i = 0; i < argumentCount; i++) argv.push_back(arguments[i].c_str());
    argv.push_back(nullptr);
    // The caller's environment, the entries given replacing theirs.
    std::vector<const char *> envp;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; entry++) {
        bool replaced = false;
        for (size_t i = 0; i < environmentCount && !replaced; i++) {
            const size_t name = environment[i].find('=') + 1;
            replaced = std::strncmp(*entry, environment[i].c_str(), name) == 0;
        }
        if (!replaced) envp.push_back(*entry);
    }
    for (size_t i = 0; i < environmentCount; i++) envp.push_back(environment[i].c_str());
    envp.push_back(nullptr);

    // Standard input is a socket, so that writing to a program that has
    // ended fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in
    // the caller's process.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, report[2] = {-1, -1};
    int nul = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
#if defined(SOCK_CLOEXEC)
    // Close-on-exec from the start where the system can: a program another
    // thread starts meanwhile must not hold these ends open.
    bool ready = nul >= 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) == 0;
    ready = ready && pipe2(out, O_CLOEXEC) == 0 && pipe2(report, O_CLOEXEC) == 0;
#else
    bool ready = nul >= 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, in) == 0;
    ready = ready && pipe(out) == 0 && pipe(report) == 0;
#endif
    for (int descriptor : {in[0], in[1], out[0], out[1], report[0], report[1]})
        ready = ready && closeOnExec(descriptor);
    if (!ready) {
        for (int *descriptor : {&in[0], &in[1], &out[0], &out[1], &report[0], &report[1], &nul}) closeIfOpen(*descriptor);
        return RunResult::Failed;
    }
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = fork();
    if (pid == 0) {
        // The child: only calls that are safe after fork, up to exec.
        for (int signal = 1; signal < 32; signal++)
            if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (dup2(in[1], 0) < 0 || dup2(out[1], 1) < 0 || dup2(nul, 2) < 0) _exit(127);
#if defined(SYS_close_range)
        // Whatever else the caller's process has open stays out of the program.
        syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
        execve(program.c_str(), const_cast<char *const *>(argv.data()), const_cast<char *const *>(envp.data()));
        int error = errno;
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void) ignored;
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    closeIfOpen(in[1]);
    closeIfOpen(out[1]);
    closeIfOpen(report[1]);
    closeIfOpen(nul);
    if (pid < 0) {
        for (int *descriptor : {&in[0], &out[0], &report[0]}) closeIfOpen(*descriptor);
        return RunResult::Failed;
    }
    // The report pipe closes at exec; an errno on it means exec failed.
    int error = 0;
    ssize_t reported;
    while ((reported = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    closeIfOpen(report[0]);
    if (reported > 0) {
        closeIfOpen(in[0]);
        closeIfOpen(out[0]);
        reap(pid, deadline, exitStatus);
        return RunResult::NotStarted;
    }

    nonBlocking(in[0]);
    nonBlocking(out[0]);
    if (inputSize == 0) closeIfOpen(in[0]);
#if defined(MSG_NOSIGNAL)
    const int sendFlags = MSG_NOSIGNAL;
#else
    const int sendFlags = 0;
    int on = 1;
    setsockopt(in[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    RunResult result = RunResult::Finished;
    bool timedOut = false;
    std::vector<uint8_t> chunk(65536);
    while (out[0] >= 0) {
        const int64_t left = deadline - nowMilliseconds();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd watch[2] = {{out[0], POLLIN, 0}, {in[0], POLLOUT, 0}};
        int ready = poll(watch, in[0] >= 0 ? 2 : 1, static_cast<int>(left > 1000000 ? 1000000 : left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            result = RunResult::Failed;
            break;
        }
        if (in[0] >= 0 && (watch[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = send(in[0], input, inputSize > 65536 ? 65536 : inputSize, sendFlags);
            if (put > 0) {
                input += put;
                inputSize -= static_cast<size_t>(put);
            }
            // The program stopped reading (or took everything): it sees the end.
            if (inputSize == 0 || (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closeIfOpen(in[0]);
        }
        if (watch[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            ssize_t got = ::read(out[0], chunk.data(), chunk.size());
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (got <= 0) {
                closeIfOpen(out[0]);
                break;
            }
            if (!sink(context, chunk.data(), static_cast<size_t>(got))) {
                stoppedBySink = true;
                break;
            }
        }
    }
    closeIfOpen(in[0]);
    closeIfOpen(out[0]);
    if (stoppedBySink || timedOut || result == RunResult::Failed) kill(pid, SIGKILL);
    if (reap(pid, deadline, exitStatus)) timedOut = true;
    if (timedOut && !stoppedBySink) return RunResult::TimeLimit;
    return result;
}


#endif

} // namespace zor::detail
