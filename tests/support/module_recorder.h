// module_recorder.h -- the test side of the recording modules: what they were called with, and what they answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/recording.h"
#include "ravlo32.h"

namespace ravlo::test {

// One call of a recording module's entry point, with copies of what its
// pointer arguments showed at the moment of the call.
struct ModuleCall {
    std::string module;          // file name of the module called, e.g. "ZORTST32.DLL"
    int32_t entry = 0;           // a ZorEntryKind
    int32_t moduleHandle = 0;    // first argument (0 for ZOROpen, which has none)
    intptr_t args[4] = {};       // the remaining arguments in order, widened
    bool hasText = false;        // control: text was not null; open: the subject was a path
    std::string text;            // that text or path, at most 1024 characters
    ImageDescriptor descriptor{}; // open: the descriptor as the module found it
    IoProcs procs{};             // open with OPEN_WITH_PROCS: the record as the module found it

    // ZOROpen's arguments.
    void *subject() const { return reinterpret_cast<void *>(args[0]); }
    uint32_t mode() const { return static_cast<uint32_t>(args[1]); }
    ImageDescriptor *descriptorArgument() const { return reinterpret_cast<ImageDescriptor *>(args[2]); }
    // ZORControl's arguments.
    int32_t code() const { return static_cast<int32_t>(args[0]); }
    int32_t value16() const { return static_cast<int32_t>(args[1]); }
    intptr_t value() const { return args[2]; }
    char *textArgument() const { return reinterpret_cast<char *>(args[3]); }
};

// Decides an entry point's result; runs on the module's calling thread,
// outside the recorder's lock.
using ModuleScript = std::function<int32_t(const ModuleCall &call)>;

// The process's one recorder.  Every recording module of the process hands
// it its calls (tests/modules/recording.h), from any thread.
class ModuleRecorder {
public:
    // The recorder, published to the modules on first use.  Call it before
    // any thread is started: publishing writes the environment.
    static ModuleRecorder &instance();

    // Forgets the calls, the fixed answers and the script; keeps calls again.
    void reset();
    // The result that an entry point gives from now on (0 until set).
    void answer(ZorEntryKind entry, int32_t result);
    // A script that decides every result from now on, in place of answer().
    void script(ModuleScript script);
    // Whether calls are kept (tests of many calls turn it off).
    void keepCalls(bool keep);

    // The calls kept so far, oldest first: all of them, or those of one entry.
    std::vector<ModuleCall> calls() const;
    std::vector<ModuleCall> calls(ZorEntryKind entry) const;

private:
    ModuleRecorder();
    static int32_t answerCall(ZorRecorder *recorder, const ZorCall *call);
    int32_t handle(const ZorCall &call);

    // What the modules call: the C record, and the way back to this recorder.
    struct Channel {
        ZorRecorder recorder;   // the address published to the modules
        ModuleRecorder *owner;  // the recorder that answers
    };

    Channel channel_;                          // published in the environment
    mutable std::mutex lock_;                  // guards everything below
    std::vector<ModuleCall> calls_;            // kept calls, oldest first
    bool keep_ = true;                         // keep calls at all
    int32_t answers_[ZOR_ENTRY_KINDS] = {};    // fixed answers by entry
    std::shared_ptr<const ModuleScript> script_; // overrides the fixed answers when set
};

} // namespace ravlo::test
