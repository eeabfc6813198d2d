// host.cpp -- the Windows side of the tests' host helpers: _putenv, the process's handle count, GetFullPathNameA.
#include "support/host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdlib.h>

namespace ravlo::test {

void setEnvironment(const char *name, const char *value) {
    // getenv reads the C runtime's copy, which _putenv updates together with
    // the process environment; "NAME=" removes the variable.
    std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
    _putenv(entry.c_str());
}

int32_t openHandleCount() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return -1;
    return static_cast<int32_t>(count);
}

std::string fullPath(const std::string &path) {
    char buffer[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) return path;
    return std::string(buffer, length);
}

} // namespace ravlo::test
