// driver.h -- the one loop that runs the probe order over any reader, with an observer that sees each header read and each probe's verdict.
#pragma once

#include <cstdint>

#include "identify/probes.h"
#include "identify/walks.h"

namespace ravlo::identify {

// What the probes made of a subject.
struct Verdict {
    const char *result; // the module of the probe that answered, or null
    bool refused;       // a header read came short: null, and no fallback
};

// Reads the header from offset 0; false unless all HEADER_SIZE bytes came.
template <class Reader>
bool readHeader(Reader &reader, Header &header) noexcept {
    reader.seek(0, 0); // a failed seek shows through the read
    return reader.read(header, HEADER_SIZE) == HEADER_SIZE;
}

// The observer of RavloIdentify itself: sees nothing, costs nothing.
struct Unobserved {
    static constexpr bool NOTES = false; // header probes run plain, not their noting variants
    void headerRead(int32_t, bool, const Header &) noexcept {}
    void probed(int32_t, const char *, const ProbeNote &, bool) noexcept {}
};

// Probes 1 to 11 over an open reader, the header read again after each walk
// that moved the stream; the first answer decides.  An Observer with NOTES
// runs the header probes' noting variants and is told every step:
// headerRead(step, whole, header) before the step that needs it, and
// probed(step, answer, note, walked) after each step.
template <class Reader, class Observer>
Verdict driveProbes(Reader &reader, Observer &observer) noexcept {
    Header header;
    bool reread = true;
    for (int32_t index = 0; index < PROBE_COUNT; ++index) {
        const ProbeStep &step = PROBE_ORDER[index];
        if (reread) {
            // Too short a subject, or one that gives less after a walk, is
            // refused outright: the fallback is not tried on it.
            const bool whole = readHeader(reader, header);
            observer.headerRead(index, whole, header);
            if (!whole) return {nullptr, true};
            reread = false;
        }
        const char *result;
        ProbeNote note;
        bool moved = false;
        if (step.headerProbe != nullptr) {
            if constexpr (Observer::NOTES) {
                result = step.headerExplain(header, note);
            } else {
                result = step.headerProbe(header);
            }
        } else {
            result = PROBE_WALKS<Reader>[index](reader, header, moved);
            reread = moved; // the walk overwrote the header's first bytes
        }
        observer.probed(index, result, note, moved);
        if (result != nullptr) return {result, false};
    }
    return {nullptr, false};
}

} // namespace ravlo::identify
