// host.cpp -- the Windows side of the tests' host helpers: _putenv, the process's handle count, GetFullPathNameA.
#include "support/host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdlib.h>

#include <vector>

namespace ravlo::test {

void setEnvironment(const char *name, const char *value) {
    // getenv reads the C runtime's copy, which _putenv updates together with
    // the process environment; "NAME=" removes the variable.
    std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
    _putenv(entry.c_str());
}

namespace {

// The system's handle table as NtQuerySystemInformation reports it
// (SystemHandleInformation, class 16): one entry per handle of any process.
struct HandleEntry {
    USHORT processId;    // low 16 bits of the owner's process id
    USHORT backTrace;    // creator back-trace index
    UCHAR objectType;    // object type index
    UCHAR attributes;    // handle attributes
    USHORT value;        // the handle's value
    PVOID object;        // the kernel object
    ACCESS_MASK granted; // access granted
};
struct HandleTable {
    ULONG count;            // entries that follow
    HandleEntry entries[1]; // the entries
};
using QuerySystemInformation = LONG(WINAPI *)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG SYSTEM_HANDLE_INFORMATION = 16;
constexpr LONG STATUS_INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);

} // namespace

int32_t openHandleCount() {
    // GetProcessHandleCount answers 0 under wine whatever is open, so the
    // system's handle table is counted instead.
    auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return -1;
    std::vector<char> buffer(1 << 16);
    LONG status;
    ULONG needed = 0;
    while ((status = query(SYSTEM_HANDLE_INFORMATION, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
           STATUS_INFO_LENGTH_MISMATCH) {
        if (buffer.size() >= (1u << 28)) return -1;
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0) return -1;
    const auto *table = reinterpret_cast<const HandleTable *>(buffer.data());
    const USHORT self = static_cast<USHORT>(GetCurrentProcessId() & 0xFFFF);
    int32_t count = 0;
    for (ULONG i = 0; i < table->count; ++i) count += table->entries[i].processId == self;
    return count;
}

std::string fullPath(const std::string &path) {
    char buffer[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) return path;
    return std::string(buffer, length);
}

} // namespace ravlo::test
