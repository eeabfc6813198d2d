// module.h -- loading a format module into an open image's record, and the existence test of the open.
#pragma once

#include "frame/frame.h"
#include "platform/platform.h"

namespace ravlo {

// Loads the module library fileName under the platform's search rules and
// looks up its six entry points, "ZOROpen" to "ZORControl" in that order, into
// the entry fields of record; an entry that the module lacks is left null.
// Returns the loaded module, which the caller unloads with
// platform::moduleUnload exactly once, or null when the library cannot be
// loaded (missing, a directory, not a loadable library, a null or empty name);
// the record is then left unwritten.  moduleInstance is not written: the caller
// stores the result there.
platform::Module *loadModule(const char *fileName, OpenImage &record) noexcept;

// True when path names an existing file that can be opened for reading while
// others may read it too; false for a missing file, a directory, a file that
// may not be read, one held open for writing elsewhere, and a null path.
// Opens and closes the file once.
bool fileExists(const char *path) noexcept;

// Ends the image in slot index without calling its module: unloads the
// module, then frees the slot (in that order, so that a slot never names a
// module already gone to another open).  Every end of an image comes here:
// the close after ZORClose, a failed open, and identification's own image of
// a module that lacks ZORClose.  A free slot does nothing.
void releaseImage(int32_t index) noexcept;

// RavloOpen, which also gives the slot it took in index (written on
// RESULT_OK only).  The library's own opens end their image by that index: a
// module may rewrite the whole descriptor, handle included, during its open.
int32_t openOwnImage(ImageDescriptor *descriptor, const void *subject, uint32_t mode, int32_t &index) noexcept;

} // namespace ravlo
