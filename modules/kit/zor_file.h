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

} // namespace zor::detail
