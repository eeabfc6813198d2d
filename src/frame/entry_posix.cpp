// entry_posix.cpp -- the POSIX twin of DllMain: constructor and destructor of the shared object.
#include "frame/frame.h"

namespace {

__attribute__((constructor)) void ravloLibraryLoaded() { ravlo::libraryEntry(ravlo::REASON_PROCESS_ATTACH); }

__attribute__((destructor)) void ravloLibraryUnloaded() { ravlo::libraryEntry(ravlo::REASON_PROCESS_DETACH); }

} // namespace
