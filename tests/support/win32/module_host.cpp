// module_host.cpp -- the Win32 side of the module host helpers: GetModuleHandleA, GetModuleFileNameA.
#include "support/module_host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>


namespace ravlo::test {

// Asks the Win32 loader about this process's modules; pinModule drops the handle it gets, so that
// reference is never released.
bool moduleIsMapped(const char *fileName) { return GetModuleHandleA(fileName) != nullptr; }

bool pinModule(const std::string &path) { return LoadLibraryA(path.c_str()) != nullptr; }

std::string executableFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut short; that and failure both give the current
    // folder.
    if (length == 0 || length >= MAX_PATH) return ".";
    std::string exe(path, length);
    std::size_t slash = exe.find_last_of("\\/");
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

} // namespace ravlo::test
