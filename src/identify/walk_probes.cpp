// walk_probes.cpp -- the two probes that read beyond the header: CUT's first line and PICT's version opcode.
#include "identify/probes.h"

namespace ravlo::identify {

namespace {

constexpr int32_t CUT_FIRST_PACKET = 8;    // offset of the first line's packets
constexpr uint8_t CUT_RUN_BIT = 0x80;      // set: a run of one value; clear: literal bytes
constexpr uint8_t CUT_COUNT_MASK = 0x7F;   // pixels (or literal bytes) of a packet; 0 ends the line

constexpr int32_t PICT_FIRST_OPCODE = 522; // 512-byte preamble, 2-byte size, 8-byte frame
constexpr int32_t PICT_SCAN_BYTES = 2048;  // bytes of no-operation units passed over at most

// Reads one byte into header[0]; false when the stream has none to give.
bool readByte(const WorkingProcs &procs, int32_t id, Header &header) noexcept {
    return procs.readProc(id, header, 1) == 1;
}

} // namespace

const char *probeCut(const WorkingProcs &procs, int32_t id, Header &header, bool &moved) noexcept {
    // CUT has no signature; the zero word at 4 is the one fixed field, and
    // testing it first spares most other files the walk.
    if (header[4] != 0 || header[5] != 0) return nullptr;
    const int64_t width = static_cast<int64_t>(header[0]) | (static_cast<int64_t>(header[1]) << 8);
    // Wide counters: a long stream of packets must not wrap into a false match.
    int64_t remaining = static_cast<int64_t>(header[6]) | (static_cast<int64_t>(header[7]) << 8);
    int64_t total = 0;

    moved = true;
    procs.lseekProc(id, CUT_FIRST_PACKET, 0);
    if (!readByte(procs, id, header)) return nullptr;
    for (;;) {
        const uint8_t count = header[0];
        remaining -= 1; // the count byte itself
        const uint8_t pixels = count & CUT_COUNT_MASK;
        if (pixels == 0) break; // 00 and 80 both end the line
        total += pixels;
        if ((count & CUT_RUN_BIT) != 0) {
            if (!readByte(procs, id, header)) return nullptr; // the run's value
            remaining -= 1;
        } else {
            // Literal data is passed over, not read: the walk costs one read
            // per packet, however long the line.
            remaining -= pixels;
            procs.lseekProc(id, pixels, 1);
        }
        if (!readByte(procs, id, header)) return nullptr; // the next count byte
    }
    return (total == width && remaining == 0) ? MODULE_CUT : nullptr;
}

const char *probePict(const WorkingProcs &procs, int32_t id, Header &header, bool &moved) noexcept {
    moved = true;
    procs.lseekProc(id, PICT_FIRST_OPCODE, 0);
    for (int32_t passed = 0; passed < PICT_SCAN_BYTES; passed += 2) {
        if (procs.readProc(id, header, 2) != 2) return nullptr;
        if (header[0] == 0x11 && header[1] == 0x01) return MODULE_PICT; // version 1
        if (header[0] != 0) return nullptr;
        if (header[1] == 0x11) {
            // The two-byte version opcode 00 11 is followed by the version, 02 FF.
            return procs.readProc(id, header, 2) == 2 && header[0] == 0x02 && header[1] == 0xFF ? MODULE_PICT : nullptr;
        }
        // Any other unit whose first byte is 0 (no-operation 00 00 among them) is passed over.
    }
    return nullptr;
}

} // namespace ravlo::identify
