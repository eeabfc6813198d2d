// module_host.cpp -- the POSIX side of the module host helpers: /proc/self/maps, /proc/self/exe.
#include "support/module_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>

namespace ravlo::test {

bool pinModule(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW) != nullptr; }

bool moduleIsMapped(const char *fileName) {
    // The memory map, not the loader: a module counts as unloaded only once
    // its file is no longer mapped at all.
    const std::string suffix = std::string("/") + fileName;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

std::string executableFolder() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string exe(path, static_cast<std::size_t>(length));
    std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

} // namespace ravlo::test
