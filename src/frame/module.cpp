// module.cpp -- loadModule and fileExists: the module contract's loading side and the open's existence test.
#include "frame/module.h"

namespace ravlo {

namespace {

// The entry point typed as the record holds it.  Symbols come back as object
// pointers; the module contract says what each one really is.
template <typename Entry>
Entry entryNamed(platform::Module *module, const char *name) noexcept {
    return reinterpret_cast<Entry>(platform::moduleSymbol(module, name));
}

} // namespace

platform::Module *loadModule(const char *fileName, OpenImage &record) noexcept {
    platform::Module *module = platform::moduleLoad(fileName);
    if (module == nullptr) return nullptr;
    // Looked up in the contract's order; no missing name stops the load, the
    // operation that needs it refuses instead.
    record.openEntry = entryNamed<ZorOpenEntry>(module, "ZOROpen");
    record.closeEntry = entryNamed<ZorCloseEntry>(module, "ZORClose");
    record.getLineEntry = entryNamed<ZorGetLineEntry>(module, "ZORGetLine");
    record.putLineEntry = entryNamed<ZorPutLineEntry>(module, "ZORPutLine");
    record.seekEntry = entryNamed<ZorSeekEntry>(module, "ZORSeek");
    record.controlEntry = entryNamed<ZorControlEntry>(module, "ZORControl");
    return module;
}

bool fileExists(const char *path) noexcept { return platform::fileCanOpenForReading(path); }

void releaseImage(int32_t index) noexcept {
    OpenImage *record = findImage(index);
    if (record == nullptr) return;
    platform::moduleUnload(record->moduleInstance);
    freeImageSlot(index);
}

} // namespace ravlo
