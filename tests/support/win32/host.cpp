// host.cpp -- the Windows side of the tests' host helpers: _putenv, the process's handle count, GetFullPathNameA.
#include "support/host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdlib.h>

#include <cstdint>

namespace ravlo::test {

void setEnvironment(const char *name, const char *value) {
    // getenv reads the C runtime's copy, which _putenv updates together with
    // the process environment; "NAME=" removes the variable.
    std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
    _putenv(entry.c_str());
}

int32_t openHandleCount() {
    // GetProcessHandleCount answers 0 under wine whatever is open, and the
    // system's handle table (NtQuerySystemInformation) crashes wine's server
    // when other processes come and go meanwhile, as parallel tests do.  So
    // handle values are asked about one by one: they are multiples of 4, and
    // both wine and Windows hand out the lowest free entries first, so the
    // table has ended once a long run of values is free.
    constexpr int FREE_RUN = 1024;
    int32_t count = 0;
    DWORD flags = 0;
    int freeRun = 0;
    for (uintptr_t value = 4; freeRun < FREE_RUN; value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0) {
            ++count;
            freeRun = 0;
        } else {
            ++freeRun;
        }
    }
    return count;
}

std::string fullPath(const std::string &path) {
    char buffer[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) return path;
    return std::string(buffer, length);
}

} // namespace ravlo::test
