// host.cpp -- the POSIX side of the tests' host helpers: setenv, /proc/self/fd, getcwd.
#include "support/host.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>

namespace ravlo::test {

void setEnvironment(const char *name, const char *value) {
    if (value == nullptr || value[0] == '\0') {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

int32_t openHandleCount() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int32_t count = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1; // the listing's own descriptor
}

std::string fullPath(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) return path;
    return std::string(folder) + "/" + path;
}

} // namespace ravlo::test
