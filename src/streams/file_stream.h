// file_stream.h -- the file stream: five stream procedures over the platform's file calls, used by identification.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ravlo32.h"

namespace ravlo {

// A path of fewer bytes than this (terminator not counted) is opened through
// the short route (OpenFile, whose record keeps 128 bytes of path with the
// terminator); a longer one through the long route (CreateFileA), and so is a
// shorter one whose full path (the working folder's path before a relative
// one) reaches this length.
inline constexpr std::size_t PATH_ROUTE_LIMIT = 128;

// The five procedures have the shapes of an IoProcs record's fields, so that
// identification reads a file and a caller's stream through the same calls.
// They are never exported and never handed to a module.  The stream id is the
// platform's file handle; the library keeps no table of open files.

// Opens the file that path (a NUL-terminated narrow string) names.  flags are
// the stream open flags: write access comes from IO_RDWR alone; on the short
// route IO_CREAT creates or truncates only together with IO_RDWR, on the long
// route it always does, and IO_WRONLY there refuses sharing with other
// openers.  IO_BINARY and permission change nothing.  Returns the handle, or
// -1 (also for a null path).  Each success needs one file_close.
int32_t RAVLO_CALL file_open(void *path, int32_t flags, int32_t permission) noexcept;

// Opens path for reading by the route file_open would take for
// file_open(path, IO_BINARY, 438), for a reader that reads it only at offsets
// (platform::fileReadAt): identification's own.  What file_open refuses by
// its kind (a folder, a FIFO) may open here, and then fails its first read.
// Returns the handle, or -1; each success needs one file_close.
int32_t openForReadsAt(const char *path) noexcept;

// Closes the handle: 0, or -1 when the platform refuses (a handle not open).
int32_t RAVLO_CALL file_close(int32_t id) noexcept;

// Reads up to count bytes at the file pointer: bytes read, fewer at the end of
// the file, 0 at or past it; -1 on failure.
int32_t RAVLO_CALL file_read(int32_t id, void *buffer, int32_t count) noexcept;

// Writes count bytes at the file pointer: bytes written, or -1 (for a handle
// opened for reading, say).
int32_t RAVLO_CALL file_write(int32_t id, const void *buffer, int32_t count) noexcept;

// Moves the file pointer (origin 0 from the start, 1 from the pointer, 2 from
// the end; past the end is allowed): the new offset, or -1.
int32_t RAVLO_CALL file_lseek(int32_t id, int32_t offset, int32_t origin) noexcept;

} // namespace ravlo
