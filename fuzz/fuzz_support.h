// fuzz_support.h -- what every fuzz target shares: the library attached once, as the loader would.
#pragma once

#include "frame/frame.h"

namespace ravlo::fuzz {

// Attaches the library (creates its mutexes) on first use.
inline void ensureAttached() {
    static const bool attached = (ravlo::libraryEntry(ravlo::REASON_PROCESS_ATTACH), true);
    (void)attached;
}

} // namespace ravlo::fuzz
