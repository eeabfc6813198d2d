// module_host.h -- the test process as a host of format modules: the modules it has mapped, the folder they are built in.
#pragma once

#include <string>

#include "support/host.h" // setEnvironment

namespace ravlo::test {

// True while a module file of this name (a bare file name such as
// "ZORTST32.DLL") is mapped into the process, as the system itself reports it
// (GetModuleHandleA; the process's memory map on POSIX).  Loads nothing.
bool moduleIsMapped(const char *fileName);

// The folder of the running test program, where the test modules are built,
// without a trailing separator.
std::string executableFolder();

} // namespace ravlo::test
