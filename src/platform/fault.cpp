// fault.cpp -- the fault-injection switch shared by both platform backends (test builds only).
#include "platform/platform.h"

#if defined(RAVLO_FAULT_INJECTION)

#include <atomic>

namespace ravlo::platform {
namespace {

struct FaultState {
    std::atomic<int32_t> skip{0};     // calls still to let through before failing
    std::atomic<int32_t> times{0};    // failures still to inject; negative: without end
    std::atomic<int32_t> calls{0};    // calls seen
    std::atomic<int32_t> injected{0}; // failures injected
};

FaultState faults[static_cast<int>(Fault::count_)];

FaultState &stateOf(Fault kind) noexcept { return faults[static_cast<int>(kind)]; }

} // namespace

void faultArm(Fault kind, int32_t skip, int32_t times) noexcept {
    FaultState &state = stateOf(kind);
    state.skip.store(skip < 0 ? 0 : skip);
    state.times.store(times);
}

void faultClearAll() noexcept {
    for (FaultState &state : faults) {
        state.times.store(0);
        state.skip.store(0);
        state.calls.store(0);
        state.injected.store(0);
    }
}

int32_t faultCalls(Fault kind) noexcept { return stateOf(kind).calls.load(); }

int32_t faultsInjected(Fault kind) noexcept { return stateOf(kind).injected.load(); }

bool faultShouldFail(Fault kind) noexcept {
    FaultState &state = stateOf(kind);
    state.calls.fetch_add(1);
    if (state.times.load() == 0) return false;
    // Consume one skipped call if any are left; the CAS keeps concurrent callers exact.
    int32_t skip = state.skip.load();
    while (skip > 0) {
        if (state.skip.compare_exchange_weak(skip, skip - 1)) return false;
    }
    int32_t times = state.times.load();
    while (times != 0) {
        if (times < 0 || state.times.compare_exchange_weak(times, times - 1)) {
            state.injected.fetch_add(1);
            return true;
        }
    }
    return false;
}

namespace {

// Per thread: a test counts what its own calls cost, and threads that run at
// the same time neither disturb the count nor contend for one cache line.
thread_local int32_t systemCallCounts[static_cast<int>(SystemCall::count_)];

} // namespace

void systemCallMade(SystemCall kind) noexcept { ++systemCallCounts[static_cast<int>(kind)]; }

int32_t systemCalls(SystemCall kind) noexcept { return systemCallCounts[static_cast<int>(kind)]; }

void systemCallsClear() noexcept {
    for (int32_t &count : systemCallCounts) count = 0;
}

} // namespace ravlo::platform

#endif
