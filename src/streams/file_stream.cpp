// file_stream.cpp -- the file stream's five procedures, a thin layer over the platform's file calls.
#include "streams/file_stream.h"

#include "platform/platform.h"

namespace ravlo {

namespace {

// True when path holds at least PATH_ROUTE_LIMIT bytes before its terminator,
// or its full path does.  OpenFile keeps only 128 bytes of full path: a
// short relative path in a deep working folder would fail there although the
// file is readable, so it goes the way of a long path (mend).
bool takesLongRoute(const char *path) noexcept {
    for (std::size_t length = 0; length < PATH_ROUTE_LIMIT; ++length) {
        if (path[length] == '\0') return platform::fullPathLength(path) >= PATH_ROUTE_LIMIT;
    }
    return true;
}

} // namespace

int32_t RAVLO_CALL file_open(void *path, int32_t flags, int32_t /*permission*/) noexcept {
    if (path == nullptr) return -1;
    const char *text = static_cast<const char *>(path);
    const bool readWrite = (flags & IO_RDWR) != 0;
    const bool create = (flags & IO_CREAT) != 0;
    if (!takesLongRoute(text)) {
        // OpenFile knows no write-only mode and creates only for a writer.
        uint32_t mode = platform::SHORT_READ;
        if (readWrite) mode = create ? (platform::SHORT_CREATE | platform::SHORT_READWRITE) : platform::SHORT_READWRITE;
        return platform::fileOpenShort(text, mode);
    }
    const uint32_t access = readWrite ? (platform::GENERIC_READ_ACCESS | platform::GENERIC_WRITE_ACCESS)
                                      : platform::GENERIC_READ_ACCESS;
    const uint32_t share = (flags & IO_WRONLY) != 0 ? 0u : platform::SHARE_READ;
    const uint32_t disposition = create ? platform::DISPOSITION_CREATE_ALWAYS : platform::DISPOSITION_OPEN_EXISTING;
    return platform::fileOpenLong(text, access, share, disposition);
}

int32_t openForReadsAt(const char *path) noexcept {
    if (path == nullptr) return -1;
    return platform::fileOpenForReadsAt(path, platform::readRoutesDiffer() && takesLongRoute(path));
}

int32_t RAVLO_CALL file_close(int32_t id) noexcept { return platform::fileClose(id) == 0 ? 0 : -1; }

int32_t RAVLO_CALL file_read(int32_t id, void *buffer, int32_t count) noexcept {
    return platform::fileRead(id, buffer, count);
}

int32_t RAVLO_CALL file_write(int32_t id, const void *buffer, int32_t count) noexcept {
    return platform::fileWrite(id, buffer, count);
}

int32_t RAVLO_CALL file_lseek(int32_t id, int32_t offset, int32_t origin) noexcept {
    return platform::fileSeek(id, offset, origin);
}

} // namespace ravlo
