// host.h -- what the tests need of the operating system beside the library: environment, open handles, full paths.
#pragma once

#include <cstdint>
#include <string>

namespace ravlo::test {

// Sets a variable of the process environment where getenv sees it, in the
// test and in a loaded module (on Windows, the C runtime that the modules
// share); a null or empty value removes the variable.  Not safe while another
// thread reads the environment.
void setEnvironment(const char *name, const char *value);

// Sets a variable for the life of the object, then removes it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value) : name_(name) { setEnvironment(name, value); }
    ~ScopedEnvironment() { setEnvironment(name_.c_str(), nullptr); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string name_; // the variable removed at the end
};

// Number of file descriptors (POSIX) or kernel handles (Windows) the process
// holds open right now, or -1 when it cannot be told.  Compared before and
// after an operation, it shows a handle left open.
int32_t openHandleCount();

// The absolute form of a path as the platform's own file calls spell it
// ("/dir/name" on POSIX, "Z:\dir\name" on Windows), so that a test can build
// a path of an exact length.
std::string fullPath(const std::string &path);

} // namespace ravlo::test
