// walks.h -- the CUT and PICT walks, written once over any of identification's readers (readers.h).
#pragma once

#include <cstdint>

#include "identify/probes.h"
#include "ravlo32_families.h"

namespace ravlo::identify {

inline constexpr int32_t CUT_FIRST_PACKET = 8;    // offset of the first line's packets
inline constexpr uint8_t CUT_RUN_BIT = 0x80;      // set: a run of one value; clear: literal bytes
inline constexpr uint8_t CUT_COUNT_MASK = 0x7F;   // pixels (or literal bytes) of a packet; 0 ends the line

inline constexpr int32_t PICT_FIRST_OPCODE = 522; // 512-byte preamble, 2-byte size, 8-byte frame
inline constexpr int32_t PICT_SCAN_BYTES = 2048;  // bytes of no-operation units passed over at most

// probeCut over reader: reads one byte per count byte and per run value into
// header[0], passes over literal data with a relative seek.
template <class Reader>
const char *walkCut(Reader &reader, Header &header, bool &moved) noexcept {
    // CUT has no signature; the zero word at 4 is the one fixed field, and
    // testing it first spares most other files the walk.
    if (header[4] != 0 || header[5] != 0) return nullptr;
    const int64_t width = static_cast<int64_t>(header[0]) | (static_cast<int64_t>(header[1]) << 8);
    // Wide counters: a long stream of packets must not wrap into a false match.
    int64_t remaining = static_cast<int64_t>(header[6]) | (static_cast<int64_t>(header[7]) << 8);
    int64_t total = 0;

    moved = true;
    reader.seek(CUT_FIRST_PACKET, 0);
    if (reader.read(header, 1) != 1) return nullptr;
    for (;;) {
        const uint8_t count = header[0];
        remaining -= 1; // the count byte itself
        const uint8_t pixels = count & CUT_COUNT_MASK;
        if (pixels == 0) break; // 00 and 80 both end the line
        total += pixels;
        if ((count & CUT_RUN_BIT) != 0) {
            if (reader.read(header, 1) != 1) return nullptr; // the run's value
            remaining -= 1;
        } else {
            // Literal data is passed over, not read: the walk costs one read
            // per packet, however long the line.
            remaining -= pixels;
            reader.seek(pixels, 1);
        }
        if (reader.read(header, 1) != 1) return nullptr; // the next count byte
    }
    return (total == width && remaining == 0) ? MODULE_CUT : nullptr;
}

// probePict over reader: two-byte units into header[0] and header[1] from
// offset 522.  A reader that holds the bytes passes over no-operation units
// in bulk (passNoOps); the last unit of the scan is always read as a unit.
template <class Reader>
const char *walkPict(Reader &reader, Header &header, bool &moved) noexcept {
    moved = true;
    reader.seek(PICT_FIRST_OPCODE, 0);
    for (int32_t passed = 0; passed < PICT_SCAN_BYTES; passed += 2) {
        passed += 2 * reader.passNoOps((PICT_SCAN_BYTES - passed) / 2 - 1);
        if (reader.read(header, 2) != 2) return nullptr;
        if (header[0] == 0x11 && header[1] == 0x01) return MODULE_PICT; // version 1
        if (header[0] != 0) return nullptr;
        if (header[1] == 0x11) {
            // The two-byte version opcode 00 11 is followed by the version, 02 FF.
            return reader.read(header, 2) == 2 && header[0] == 0x02 && header[1] == 0xFF ? MODULE_PICT : nullptr;
        }
        // Any other unit whose first byte is 0 (no-operation 00 00 among them) is passed over.
    }
    return nullptr;
}

// ---- each probe row's walk ------------------------------------------------------

// A walk over a reader of type Reader (readers.h); null for a header probe.
template <class Reader>
using Walk = const char *(*)(Reader &reader, Header &header, bool &moved) noexcept;

// The walk that a row's probe stands for, over any reader: a header probe
// has none (the general case), and each stream probe names its walk
// template here, beside the walk itself.
template <auto Probe>
struct WalkOf {
    template <class Reader>
    static constexpr Walk<Reader> walk = nullptr;
};
template <>
struct WalkOf<&probeCut> {
    template <class Reader>
    static constexpr Walk<Reader> walk = &walkCut<Reader>;
};
template <>
struct WalkOf<&probePict> {
    template <class Reader>
    static constexpr Walk<Reader> walk = &walkPict<Reader>;
};

// Each row of the probe order with its walk, for a reader type, drawn from
// the family list as PROBE_ORDER is: the driver calls the row's walk, not a
// probe it has to recognise.
#define RAVLO_WALK_ROW(code, module, name, extensions, probe) WalkOf<&probe>::template walk<Reader>,
template <class Reader>
inline constexpr Walk<Reader> PROBE_WALKS[PROBE_COUNT] = {RAVLO32_PROBE_FAMILIES(RAVLO_WALK_ROW)};
#undef RAVLO_WALK_ROW

} // namespace ravlo::identify
