// module_recorder.cpp -- the recorder that the recording modules call back into.
#include "support/module_recorder.h"

#include <cstdio>

#include "support/host.h"

namespace ravlo::test {

namespace {

// Publishes the address of one record through an environment variable and turns each call made
// through that record into a stored copy and an answer. answerCall gets from the record to its
// owner, and handle copies the arguments, keeps the call and takes the result from the script or,
// without one, from the fixed answers. The setters and the calls() readers share one mutex with
// handle, since calls can arrive from other threads.
constexpr std::size_t TEXT_LIMIT = 1024; // longest text or path kept of one call

// Copies a NUL-terminated text of at most TEXT_LIMIT characters.
std::string boundedText(const char *text) {
    std::string copy;
    for (std::size_t i = 0; i < TEXT_LIMIT && text[i] != '\0'; ++i) copy.push_back(text[i]);
    return copy;
}

} // namespace

ModuleRecorder::ModuleRecorder() {
    channel_.recorder.answer = &ModuleRecorder::answerCall;
    channel_.owner = this;
    // Two hex digits for each byte of the address and one terminator: 17 characters where pointers
    // have 8 bytes.
    char digits[2 * sizeof(uintptr_t) + 1];
    std::snprintf(digits, sizeof digits, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&channel_.recorder)));
    setEnvironment(ZOR_RECORDER_VARIABLE, digits);
}

ModuleRecorder &ModuleRecorder::instance() {
    static ModuleRecorder recorder;
    return recorder;
}

void ModuleRecorder::reset() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
    keep_ = true;
    for (int32_t &result : answers_) result = 0;
    script_.reset();
}

void ModuleRecorder::answer(ZorEntryKind entry, int32_t result) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[entry] = result;
}

void ModuleRecorder::script(ModuleScript script) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::make_shared<const ModuleScript>(std::move(script));
}

void ModuleRecorder::keepCalls(bool keep) {
    std::lock_guard<std::mutex> hold(lock_);
    keep_ = keep;
}

std::vector<ModuleCall> ModuleRecorder::calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

std::vector<ModuleCall> ModuleRecorder::calls(ZorEntryKind entry) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<ModuleCall> some;
    for (const ModuleCall &call : calls_) {
        if (call.entry == entry) some.push_back(call);
    }
    return some;
}

int32_t ModuleRecorder::answerCall(ZorRecorder *recorder, const ZorCall *call) {
    // The record is the first member of its Channel, so the addresses agree.
    return reinterpret_cast<Channel *>(recorder)->owner->handle(*call);
}

int32_t ModuleRecorder::handle(const ZorCall &raw) {
    ModuleCall call;
    call.module = raw.module;
    call.entry = raw.entry;
    call.moduleHandle = raw.moduleHandle;
    for (int i = 0; i < 4; ++i) call.args[i] = raw.args[i];
    // What the pointers show is copied now, since the caller may change or free it after the call
    // returns.
    if (raw.entry == ZOR_OPEN) {
        if (call.descriptorArgument() != nullptr) call.descriptor = *call.descriptorArgument();
        if (call.subject() != nullptr) {
            if ((call.mode() & OPEN_WITH_PROCS) != 0) {
                call.procs = *static_cast<const IoProcs *>(call.subject());
            } else {
                call.hasText = true;
                call.text = boundedText(static_cast<const char *>(call.subject()));
            }
        }
    } else if (raw.entry == ZOR_CONTROL && call.textArgument() != nullptr) {
        call.hasText = true;
        call.text = boundedText(call.textArgument());
    }

    // This second reference keeps the script alive while it runs, even if reset() or script()
    // replaces it meanwhile.
    std::shared_ptr<const ModuleScript> script;
    int32_t result;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (keep_) calls_.push_back(call);
        script = script_;
        // An entry outside the table answers 0 instead of indexing past answers_.
        result = (raw.entry >= 0 && raw.entry < ZOR_ENTRY_KINDS) ? answers_[raw.entry] : 0;
    }
    // The lock is released by now, so a script may use calls() or answer() itself; the mutex is
    // not recursive.
    return script ? (*script)(call) : result;
}

} // namespace ravlo::test
