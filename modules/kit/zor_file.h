// zor_file.h -- the module kit's file operations, the one place where the modules' code differs per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zor::detail {

struct File;

// A regular file, opened for reading; null for anything else (a directory, a FIFO).
File *fileOpenRead(const char *path);
// A new, empty file that is to replace what path names, opened for reading
// and writing: short-named beside the file (beside the file a symbolic link
// names, which is then the one replaced, so the link stays a link), with the
// permission bits of the file it replaces.  Its name goes to temporary, the
// file it is to replace to target.  Null when path is a directory, a FIFO or
// a device, or a file the caller may not write, and on any failure.  A file
// neither closed nor replaced by the time the module unloads (a program that
// exits without closing its image) is removed then.
File *fileCreateBeside(const char *path, std::string &temporary, std::string &target);
// Bytes read (0 at the end) or -1.
int64_t fileRead(File *file, void *buffer, size_t count);
bool fileWrite(File *file, const void *data, size_t count);
bool fileSeek(File *file, int64_t position);
int64_t fileSize(File *file);
// Asks the system to put the file's data on disk before a rename publishes it.
bool fileSync(File *file);
// false when the data may not have reached the file.  A file made by
// fileCreateBeside is from then on the caller's to replace or remove.
bool fileClose(File *file);
// Puts temporary in place of path, replacing a file already there.
bool fileReplace(const char *temporary, const char *path);
void fileRemove(const char *path);

// The calling thread's identity, never 0.  (Not thread_local: on Windows that
// takes a TLS slot at every load of a module and never gives it back.)
uint64_t currentThread();

// Keeps the module that holds the kit loaded until the process ends (Windows;
// elsewhere nothing).  The MinGW runtime that a C++ module links statically
// takes a TLS slot at every load of the DLL and never frees it, so a process
// that loads a module some 1088 times (the library loads it at every open)
// would abort; a pinned module is attached once.  Cheap after the first call.
void pinModule();

// ---- running an outside program ----------------------------------------------
// (A module that needs an interpreter runs it as a child process, never
// inside the caller's process, and never through a shell.)

// The full name of program on the search path (PATH; on Windows the names as
// given, with their extension), or empty when no such executable file is there.
std::string findProgram(const char *name);
// Whether path names an executable regular file.
bool isProgram(const char *path);

enum class RunResult {
    Finished,     // the program ended (exitStatus holds its status) or the sink had enough
    NotStarted,   // it could not be started
    TimeLimit,    // still running at the deadline: killed and reaped
    Failed,       // a pipe or the system failed
};

// Receives the program's standard output as it comes; answers false when it
// has what it needs, which stops the program (killed and reaped).
using OutputSink = bool (*)(void *context, const uint8_t *data, size_t count);

// Runs program (a full path) with arguments (each one argument as it stands:
// no shell, quoted for the system's command line where it has one) in the
// caller's environment with the "NAME=value" entries of environment put in
// (replacing variables of those names), writes input to its standard input
// and closes it, hands its standard output to sink, discards its standard
// error, and kills it when it runs past milliseconds.  stoppedBySink tells
// whether the sink ended it.
RunResult runProgram(const std::string &program, const std::string *arguments, size_t argumentCount,
                     const std::string *environment, size_t environmentCount, const uint8_t *input,
                     size_t inputSize, OutputSink sink, void *context, uint32_t milliseconds, int &exitStatus,
                     bool &stoppedBySink);

// A new, empty folder in the system's temporary folder that only this user
// may enter; its path goes to path.  false on failure.
bool makePrivateFolder(std::string &path);
// Removes folder and the files directly inside it.
void removeFolder(const std::string &path);

} // namespace zor::detail
