// module_host.h -- the test process as a host of format modules: the modules it has mapped, the folder they are built in.
#pragma once

#include <string>

#include "support/host.h" // setEnvironment

namespace ravlo::test {

// True while a module file of this name (a bare file name such as
// "ZORTST32.DLL") is mapped into the process, as the system itself reports it
// (GetModuleHandleA; the process's memory map on POSIX).  Loads nothing.
bool moduleIsMapped(const char *fileName);

// Maps the module file at path into the process for the rest of the run
// (LoadLibraryA; dlopen on POSIX), so that the library's own loads of it only
// count references.  Tests that open a module many hundreds of times use it:
// on Win32 each fresh load of a module takes a TLS index that its unload does
// not give back, and about a thousand of them end the process.  False when
// the module cannot be loaded.
bool pinModule(const std::string &path);

// The folder of the running test program, where the test modules are built,
// without a trailing separator.
std::string executableFolder();

} // namespace ravlo::test
