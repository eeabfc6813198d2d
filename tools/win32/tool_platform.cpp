// tool_platform.cpp -- Win32: terminals by _isatty, LoadLibraryA's search order, exports through GetProcAddress.
#include "tool_platform.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace ravlo::tool {

namespace {

// Adds a backslash only where the folder lacks a closing separator of either kind: "C:\bin" and
// "a.dll" give "C:\bin\a.dll", while "C:\" gives "C:\a.dll".
std::string joined(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return (last == '\\' || last == '/') ? folder + name : folder + "\\" + name;
}

} // namespace

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::vector<SearchPlace> moduleSearchPlaces(const std::string &moduleName) {
    // LoadLibraryA's order for a bare name (safe search): the program's
    // folder, the system folder, the Windows folder, the current folder, PATH.
    std::vector<SearchPlace> places;
    char buffer[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // Zero means the call failed and MAX_PATH a truncated path; either way the place is left out
    // of the list.
    if (length > 0 && length < MAX_PATH) {
        std::string exe(buffer, length);
        // The + 1 keeps the separator, so joined adds none; with no separator npos + 1 wraps to 0
        // and the bare name remains.
        places.push_back({joined(exe.substr(0, exe.find_last_of("\\/") + 1), moduleName), "the program's folder"});
    }
    length = GetSystemDirectoryA(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) places.push_back({joined(buffer, moduleName), "the system folder"});
    length = GetWindowsDirectoryA(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) places.push_back({joined(buffer, moduleName), "the Windows folder"});
    length = GetCurrentDirectoryA(MAX_PATH, buffer);
    if (length > 0 && length < MAX_PATH) places.push_back({joined(buffer, moduleName), "the current folder"});
    if (const char *path = std::getenv("PATH")) {
        std::string rest = path;
        // "C:\a;;D:\b" yields two places, the empty middle entry being skipped. The break must
        // precede the erase: npos + 1 is 0, which would erase nothing and loop forever.
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            const std::string folder = rest.substr(0, end);
            if (!folder.empty()) places.push_back({joined(folder, moduleName), "PATH"});
            if (end == std::string::npos) break;
            rest.erase(0, end + 1);
        }
    }
    return places;
}

std::string loaderFinds(const std::string &) { return {}; } // every place LoadLibraryA tries is listed

ModuleExports inspectModule(const std::string &path) {
    ModuleExports exports;
    // Keeps a failed load from raising a system dialog; the mode is process-wide, hence the
    // restore straight after the load.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    SetErrorMode(previous);
    if (module == nullptr) {
        exports.error = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
        return exports;
    }
    exports.loaded = true;
    // Bit i answers for ENTRY_NAMES[i], so both arrays must keep one order. A missing export
    // leaves loaded true.
    for (int i = 0; i < 6; ++i) exports.entry[i] = GetProcAddress(module, ENTRY_NAMES[i]) != nullptr;
    FreeLibrary(module);
    return exports;
}

} // namespace ravlo::tool
