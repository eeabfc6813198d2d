// fuzz_probes.cpp -- the header probes and their order against a plain second reading of the same rules.
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "identify/probes.h"
#include "reference_identify.h"

namespace {

namespace identify = ravlo::identify;
namespace reference = ravlo::fuzz::reference;

// The library's header probe with a given probe number.
identify::HeaderProbe libraryProbe(int probe) {
    switch (probe) {
    case 1: return identify::probeSunRaster;
    case 2: return identify::probeTiff;
    case 3: return identify::probeGif;
    case 4: return identify::probePcxDcx;
    case 5: return identify::probeBmp;
    case 6: return identify::probeJpeg;
    case 7: return identify::probeTarga;
    case 8: return identify::probeEps;
    case 11: return identify::probePhotoCd;
    default: return nullptr;
    }
}

// The library's constant for a probe's module, so that answers are the
// library's own pointers and not merely equal text.
const char *libraryModule(int probe) {
    switch (probe) {
    case 1: return identify::MODULE_SUN_RASTER;
    case 2: return identify::MODULE_TIFF;
    case 3: return identify::MODULE_GIF;
    case 4: return identify::MODULE_PCX;
    case 5: return identify::MODULE_BMP;
    case 6: return identify::MODULE_JPEG;
    case 7: return identify::MODULE_TARGA;
    case 8: return identify::MODULE_EPS;
    case 9: return identify::MODULE_CUT;
    case 10: return identify::MODULE_PICT;
    case 11: return identify::MODULE_PHOTO_CD;
    default: return nullptr;
    }
}

// Checks one answer of probe number probe against the reference verdict.
void checkAnswer(int probe, const char *answer, bool accepted) {
    if (!accepted) {
        RAVLO_FUZZ_CHECK(answer == nullptr);
        return;
    }
    RAVLO_FUZZ_CHECK(answer == libraryModule(probe));
    RAVLO_FUZZ_CHECK(std::strcmp(answer, reference::MODULE_OF_PROBE[probe]) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first 100 bytes; a shorter input is padded with zeros, as a probe
    // only ever sees a full header.
    identify::Header header;
    std::memset(header, 0, sizeof header);
    if (size > 0) std::memcpy(header, data, size < sizeof header ? size : sizeof header);
    uint8_t untouched[identify::HEADER_SIZE];
    std::memcpy(untouched, header, sizeof header);

    // Each probe on its own.
    for (int probe : reference::HEADER_PROBES) {
        const char *answer = libraryProbe(probe)(header);
        checkAnswer(probe, answer, reference::headerProbeAccepts(probe, header));
    }

    // The ordered table: probes 1 to 11 in that order, 9 and 10 walking the
    // stream and the others judging the header; the first header probe that
    // answers is the reference's first.
    static_assert(identify::PROBE_COUNT == 11);
    int first = 0;
    for (int step = 0; step < identify::PROBE_COUNT; ++step) {
        const identify::ProbeStep &entry = identify::PROBE_ORDER[step];
        const int probe = step + 1;
        RAVLO_FUZZ_CHECK(entry.family != nullptr);
        RAVLO_FUZZ_CHECK((entry.headerProbe == nullptr) != (entry.streamProbe == nullptr));
        if (probe == 9) {
            RAVLO_FUZZ_CHECK(entry.streamProbe == identify::probeCut);
            continue;
        }
        if (probe == 10) {
            RAVLO_FUZZ_CHECK(entry.streamProbe == identify::probePict);
            continue;
        }
        RAVLO_FUZZ_CHECK(entry.headerProbe == libraryProbe(probe));
        const char *answer = entry.headerProbe(header);
        checkAnswer(probe, answer, reference::headerProbeAccepts(probe, header));
        // The explain variant runs the same tests and answers the same.
        identify::ProbeNote note;
        RAVLO_FUZZ_CHECK(entry.headerExplain != nullptr && entry.headerExplain(header, note) == answer);
        RAVLO_FUZZ_CHECK(note.test != nullptr && note.offset >= 0 && note.length > 0 &&
                         note.offset + note.length <= identify::HEADER_SIZE);
        if (first == 0 && answer != nullptr) first = probe;
    }
    RAVLO_FUZZ_CHECK(first == reference::firstHeaderProbe(header));

    // The probes only read the header.
    RAVLO_FUZZ_CHECK(std::memcmp(untouched, header, sizeof header) == 0);
    return 0;
}
