// probes.cpp -- the nine header probes (each with a variant that notes its tests), the probe order, and the explained run of it.
#include "identify/probes.h"

#include <cstddef>

#include "identify/driver.h"
#include "identify/readers.h"

#include "ravlo32_families.h"

namespace ravlo::identify {

namespace {

// Signatures, as bytes in file order.
constexpr uint8_t SUN_RASTER_MAGIC[] = {0x59, 0xA6, 0x6A, 0x95};
constexpr uint8_t TIFF_LITTLE_ENDIAN[] = {0x49, 0x49, 0x2A, 0x00};
constexpr uint8_t TIFF_BIG_ENDIAN[] = {0x4D, 0x4D, 0x00, 0x2A};
constexpr uint8_t GIF_SIGNATURE[] = {'G', 'I', 'F', '8'};
constexpr uint8_t DCX_MAGIC[] = {0xB1, 0x68, 0xDE, 0x3A}; // 987654321, least significant byte first
constexpr uint8_t BMP_SIGNATURE[] = {'B', 'M'};
constexpr uint8_t BMP_ARRAY_SIGNATURE[] = {'B', 'A'};
constexpr uint8_t JPEG_START[] = {0xFF, 0xD8, 0xFF};
constexpr uint8_t EPS_SIGNATURE[] = {'%', '!', 'P', 'S', '-', 'A', 'd', 'o'};
constexpr uint8_t PHOTO_CD_OVERVIEW[] = {'P', 'C', 'D', '_', 'O', 'P', 'A'};

constexpr int32_t JPEG_LAST_START = 95;   // highest offset the JPEG scan tries
constexpr int32_t PHOTO_CD_FILL = 16;     // leading FF bytes of a Photo CD image pac

// True when the header holds bytes at offset (which must fit in the header).
template <std::size_t N>
bool holds(const Header &header, int32_t offset, const uint8_t (&bytes)[N]) noexcept {
    static_assert(N <= static_cast<std::size_t>(HEADER_SIZE));
    for (std::size_t i = 0; i < N; ++i) {
        if (header[static_cast<std::size_t>(offset) + i] != bytes[i]) return false;
    }
    return true;
}

uint32_t bigEndian32(const Header &header, int32_t offset) noexcept {
    return (static_cast<uint32_t>(header[offset]) << 24) | (static_cast<uint32_t>(header[offset + 1]) << 16) |
           (static_cast<uint32_t>(header[offset + 2]) << 8) | static_cast<uint32_t>(header[offset + 3]);
}

// FF D8 FF at offset, followed by a byte with one of its three top bits set,
// that is 0x20 or more.
bool jpegStartsAt(const Header &header, int32_t offset) noexcept {
    return holds(header, offset, JPEG_START) && (header[offset + 3] & 0xE0) != 0;
}

// The tests of a probe go through a checker, so that one source gives both
// the probe the driver runs (Plain: the test's value, nothing more) and the
// variant that notes what it looked at (Noting).
struct Plain {
    constexpr bool operator()(bool passed, const char *, int32_t, int32_t) const noexcept { return passed; }
};

struct Noting {
    ProbeNote &note;
    const char *firstFailed = nullptr;
    int32_t failedOffset = 0;
    int32_t failedLength = 0;
    const char *lastPassed = nullptr;
    int32_t from = HEADER_SIZE;
    int32_t to = 0;

    bool operator()(bool passed, const char *test, int32_t offset, int32_t length) noexcept {
        if (from > offset) from = offset;
        if (to < offset + length) to = offset + length;
        if (passed) {
            lastPassed = test;
        } else if (firstFailed == nullptr) {
            firstFailed = test;
            failedOffset = offset;
            failedLength = length;
        }
        return passed;
    }

    // Writes the note for the probe's answer.
    const char *finish(const char *answer) noexcept {
        if (answer != nullptr) {
            note = {lastPassed, from, to - from};
        } else {
            note = {firstFailed, failedOffset, failedLength};
        }
        return answer;
    }
};

template <class Check>
const char *sunRaster(const Header &header, Check &&check) noexcept {
    if (!check(holds(header, 0, SUN_RASTER_MAGIC), "bytes 0-3 are 59 A6 6A 95", 0, 4)) return nullptr;
    // Only the low byte of the big-endian depth field at 12 to 15 counts.
    const uint8_t depth = header[15];
    if (!check(depth == 1 || depth == 8 || depth == 24, "byte 15 (depth) is 1, 8 or 24", 15, 1)) return nullptr;
    const uint32_t rasterType = bigEndian32(header, 20);
    if (!check(rasterType <= 5 || rasterType == 0xFFFF, "bytes 20-23 (raster type) are at most 5 or 0xFFFF", 20, 4)) {
        return nullptr;
    }
    return MODULE_SUN_RASTER;
}

template <class Check>
const char *tiff(const Header &header, Check &&check) noexcept {
    const bool signature = holds(header, 0, TIFF_LITTLE_ENDIAN) || holds(header, 0, TIFF_BIG_ENDIAN);
    return check(signature, "bytes 0-3 are 49 49 2A 00 or 4D 4D 00 2A", 0, 4) ? MODULE_TIFF : nullptr;
}

template <class Check>
const char *gif(const Header &header, Check &&check) noexcept {
    return check(holds(header, 0, GIF_SIGNATURE), "bytes 0-3 are \"GIF8\"", 0, 4) ? MODULE_GIF : nullptr;
}

template <class Check>
const char *pcxDcx(const Header &header, Check &&check) noexcept {
    // Manufacturer 10, version, encoding 1 (run-length), bits per pixel per plane.
    if (check(header[0] == 10, "PCX: byte 0 is 0A", 0, 1) && check(header[1] <= 5, "PCX: byte 1 (version) is at most 5", 1, 1) &&
        check(header[2] == 1, "PCX: byte 2 (encoding) is 1", 2, 1) &&
        check(header[3] <= 16, "PCX: byte 3 (bits per plane) is at most 16", 3, 1)) {
        return MODULE_PCX;
    }
    if (check(holds(header, 0, DCX_MAGIC), "DCX: bytes 0-3 are B1 68 DE 3A", 0, 4)) return MODULE_PCX;
    return nullptr;
}

template <class Check>
const char *bmp(const Header &header, Check &&check) noexcept {
    const bool signature = holds(header, 0, BMP_SIGNATURE) || holds(header, 0, BMP_ARRAY_SIGNATURE);
    return check(signature, "bytes 0-1 are \"BM\" or \"BA\"", 0, 2) ? MODULE_BMP : nullptr;
}

template <class Check>
const char *jpeg(const Header &header, Check &&check) noexcept {
    // The scan finds a JPEG stream behind up to 95 bytes of a wrapper; a start
    // at 95 reads byte 98, the last one the scan may look at.
    for (int32_t offset = 0; offset <= JPEG_LAST_START; ++offset) {
        if (header[offset] == 0xFF && jpegStartsAt(header, offset)) {
            check(true, "FF D8 FF and a byte of 0x20 or more, at one of offsets 0 to 95", offset, 4);
            return MODULE_JPEG;
        }
    }
    check(false, "FF D8 FF and a byte of 0x20 or more, at one of offsets 0 to 95", 0, JPEG_LAST_START + 4);
    return nullptr;
}

template <class Check>
const char *targa(const Header &header, Check &&check) noexcept {
    const uint8_t colourMapType = header[1];
    const uint8_t imageType = header[2];
    if (!check(colourMapType <= 1, "byte 1 (colour-map type) is 0 or 1", 1, 1)) return nullptr;
    if (colourMapType == 0) {
        // No colour map: its description (first index, length, entry size) is empty.
        bool empty = true;
        for (int32_t offset = 3; offset <= 7; ++offset) empty = empty && header[offset] == 0;
        if (!check(empty, "without a colour map, bytes 3-7 (its description) are 0", 3, 5)) return nullptr;
    }
    // Colour-mapped, true-colour and grey, each plain or run-length encoded.
    const bool knownType =
        imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 || imageType == 11;
    if (!check(knownType, "byte 2 (image type) is 1, 2, 3, 9, 10 or 11", 2, 1)) return nullptr;
    if (colourMapType == 1) {
        const uint8_t entryBits = header[7];
        const bool knownEntry = entryBits == 15 || entryBits == 16 || entryBits == 24 || entryBits == 32;
        if (!check(knownEntry, "with a colour map, byte 7 (entry size) is 15, 16, 24 or 32", 7, 1)) return nullptr;
    }
    if (!check(header[16] <= 32, "byte 16 (pixel depth) is at most 32", 16, 1)) return nullptr;
    return MODULE_TARGA;
}

template <class Check>
const char *eps(const Header &header, Check &&check) noexcept {
    return check(holds(header, 0, EPS_SIGNATURE), "bytes 0-7 are \"%!PS-Ado\"", 0, 8) ? MODULE_EPS : nullptr;
}

template <class Check>
const char *photoCd(const Header &header, Check &&check) noexcept {
    bool filled = true;
    for (int32_t offset = 0; offset < PHOTO_CD_FILL; ++offset) filled = filled && header[offset] == 0xFF;
    if (check(filled, "bytes 0-15 are all FF (image pac)", 0, PHOTO_CD_FILL)) return MODULE_PHOTO_CD;
    if (check(holds(header, 0, PHOTO_CD_OVERVIEW), "bytes 0-6 are \"PCD_OPA\" (overview pac)", 0, 7)) {
        return MODULE_PHOTO_CD;
    }
    return nullptr;
}

// The probe and its explain variant from one template.
#define RAVLO_HEADER_PROBE(probe, explain, rules)                                                              \
    const char *explain(const Header &header, ProbeNote &note) noexcept {                                      \
        Noting noting{note};                                                                                   \
        return noting.finish(rules(header, noting));                                                           \
    }                                                                                                          \
    } /* namespace */                                                                                          \
    const char *probe(const Header &header) noexcept { return rules(header, Plain{}); }                        \
    namespace {

RAVLO_HEADER_PROBE(probeSunRaster, explainSunRaster, sunRaster)
RAVLO_HEADER_PROBE(probeTiff, explainTiff, tiff)
RAVLO_HEADER_PROBE(probeGif, explainGif, gif)
RAVLO_HEADER_PROBE(probePcxDcx, explainPcxDcx, pcxDcx)
RAVLO_HEADER_PROBE(probeBmp, explainBmp, bmp)
RAVLO_HEADER_PROBE(probeJpeg, explainJpeg, jpeg)
RAVLO_HEADER_PROBE(probeTarga, explainTarga, targa)
RAVLO_HEADER_PROBE(probeEps, explainEps, eps)
RAVLO_HEADER_PROBE(probePhotoCd, explainPhotoCd, photoCd)
#undef RAVLO_HEADER_PROBE

// Explain variants exist for header probes only; a walk is explained by what
// it read, which the caller's procedures see.
constexpr HeaderExplain explainCut = nullptr;
constexpr HeaderExplain explainPict = nullptr;

// A table row: the header or the stream probe, by the probe's type.
constexpr ProbeStep step(const char *name, const char *module, HeaderProbe probe, HeaderExplain explain) noexcept {
    return {name, probe, nullptr, explain, module};
}
constexpr ProbeStep step(const char *name, const char *module, StreamProbe probe, HeaderExplain) noexcept {
    return {name, nullptr, probe, nullptr, module};
}

constexpr bool sameText(const char *a, const char *b) noexcept {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

} // namespace

// The order is part of the library's behaviour: applications rely on which
// module answers a file that several probes would accept.  Within it:
// - fixed multi-byte signatures at offset 0 come first, as no other format
//   can begin with them (Sun raster, TIFF, GIF);
// - PCX has only one signature byte plus bounds, so it follows them, and DCX
//   shares its step because it shares its module;
// - BMP's two letters come before the JPEG scan, which could find FF D8 FF
//   inside another format's header (a file beginning "BM" is a bitmap even
//   with a JPEG start at offset 20);
// - Targa carries no signature at all and is judged only by plausible
//   fields, so every format with a signature goes before it;
// - EPS cannot look like any earlier format ("%!" fails each of them);
// - CUT and PICT must read beyond the header, so they run only when every
//   header test has failed, CUT first because it usually refuses untouched
//   (bytes 4 and 5 must be zero);
// - Photo CD runs last, on the header as read again after the walks.
#define RAVLO_PROBE_ROW(code, module, name, extensions, probe) \
    step(name, module, probe, RAVLO_EXPLAIN_OF_##probe),
#define RAVLO_EXPLAIN_OF_probeSunRaster explainSunRaster
#define RAVLO_EXPLAIN_OF_probeTiff explainTiff
#define RAVLO_EXPLAIN_OF_probeGif explainGif
#define RAVLO_EXPLAIN_OF_probePcxDcx explainPcxDcx
#define RAVLO_EXPLAIN_OF_probeBmp explainBmp
#define RAVLO_EXPLAIN_OF_probeJpeg explainJpeg
#define RAVLO_EXPLAIN_OF_probeTarga explainTarga
#define RAVLO_EXPLAIN_OF_probeEps explainEps
#define RAVLO_EXPLAIN_OF_probeCut explainCut
#define RAVLO_EXPLAIN_OF_probePict explainPict
#define RAVLO_EXPLAIN_OF_probePhotoCd explainPhotoCd
const ProbeStep PROBE_ORDER[PROBE_COUNT] = {RAVLO32_PROBE_FAMILIES(RAVLO_PROBE_ROW)};
#undef RAVLO_PROBE_ROW

// The module names the probes answer with are the family list's.
#define RAVLO_SAME_MODULE(code, module, name, extensions, probe) \
    static_assert(sameText(module, "ZOR" code "32.DLL"), "module file names are ZOR, the code and 32.DLL");
RAVLO32_FAMILIES(RAVLO_SAME_MODULE)
#undef RAVLO_SAME_MODULE
static_assert(sameText(MODULE_SUN_RASTER, "ZORRAS32.DLL") && sameText(MODULE_TIFF, "ZORTIF32.DLL") &&
              sameText(MODULE_GIF, "ZORGIF32.DLL") && sameText(MODULE_PCX, "ZORPCX32.DLL") &&
              sameText(MODULE_BMP, "ZORBMP32.DLL") && sameText(MODULE_JPEG, "ZORJPG32.DLL") &&
              sameText(MODULE_TARGA, "ZORTGA32.DLL") && sameText(MODULE_EPS, "ZOREPS32.DLL") &&
              sameText(MODULE_CUT, "ZORCUT32.DLL") && sameText(MODULE_PICT, "ZORPCT32.DLL") &&
              sameText(MODULE_PHOTO_CD, "ZORPCD32.DLL"));
#define RAVLO_COUNT_ROW(code, module, name, extensions, probe) +1
static_assert(0 RAVLO32_PROBE_FAMILIES(RAVLO_COUNT_ROW) == PROBE_COUNT, "one probe per probed family");
#undef RAVLO_COUNT_ROW

namespace {

// The observer of an explained run: each step's verdict, note and walk, and
// the header reads, into the caller's trace.
struct Tracing {
    static constexpr bool NOTES = true;
    IdentifyTrace &trace;

    void headerRead(int32_t index, bool whole, const Header &header) noexcept {
        ++trace.headerReads;
        if (!whole) {
            trace.headerShort = true;
            return;
        }
        if (index == 0) {
            for (int32_t i = 0; i < HEADER_SIZE; ++i) trace.header[i] = header[i];
        }
        trace.steps[index].headerReadBefore = true;
    }

    void probed(int32_t index, const char *result, const ProbeNote &note, bool walked) noexcept {
        StepTrace &noted = trace.steps[index];
        trace.stepsRun = index + 1;
        noted.result = result;
        if (PROBE_ORDER[index].headerProbe != nullptr) {
            noted.note = note;
        } else {
            noted.walked = walked;
        }
    }
};

} // namespace

const char *explainProbes(const WorkingProcs &procs, int32_t id, IdentifyTrace &trace) noexcept {
    trace = IdentifyTrace{};
    ProcsReader reader(procs, id);
    Tracing tracing{trace};
    return driveProbes(reader, tracing).result;
}

} // namespace ravlo::identify
