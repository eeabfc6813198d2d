// reference_identify.h -- a second, plain reading of identification's published rules, for the fuzz targets to compare with.
//
// Written from the rules, not from the library's code: the header signatures
// of probes 1 to 8 and 11, the CUT and PICT walks, and the driver's open, header
// read and re-read, probe order and close.  Deliberately naive: every test is
// spelt out on the bytes, nothing is shared with the library but the public
// header's constants.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "ravlo32.h"

namespace ravlo::fuzz::reference {

inline constexpr int HEADER_BYTES = 100;

// Module names by probe number, 1 to 11 (0 is unused).
inline const char *const MODULE_OF_PROBE[12] = {
    nullptr,        "ZORRAS32.DLL", "ZORTIF32.DLL", "ZORGIF32.DLL", "ZORPCX32.DLL", "ZORBMP32.DLL",
    "ZORJPG32.DLL", "ZORTGA32.DLL", "ZOREPS32.DLL", "ZORCUT32.DLL", "ZORPCT32.DLL", "ZORPCD32.DLL",
};
inline constexpr char FLAT_FILE_MODULE[] = "ZORFLT32.DLL";

// The probes that judge the header alone, in the order the driver runs them.
inline constexpr int HEADER_PROBES[9] = {1, 2, 3, 4, 5, 6, 7, 8, 11};

inline bool textAt(const uint8_t *header, const char *text, std::size_t length) {
    return std::memcmp(header, text, length) == 0;
}

// Probe 1: magic 0x59A66A95 big-endian, depth byte 15 of 1, 8 or 24, raster
// type (big-endian at 20) at most 5 or exactly 65535.
inline bool sunRaster(const uint8_t *h) {
    if (!(h[0] == 0x59 && h[1] == 0xA6 && h[2] == 0x6A && h[3] == 0x95)) return false;
    if (!(h[15] == 1 || h[15] == 8 || h[15] == 24)) return false;
    const uint64_t rasterType = h[20] * 16777216ull + h[21] * 65536ull + h[22] * 256ull + h[23];
    return rasterType <= 5 || rasterType == 65535;
}

// Probe 2: "II" 42 little-endian, or "MM" 42 big-endian.
inline bool tiff(const uint8_t *h) {
    const bool little = h[0] == 'I' && h[1] == 'I' && h[2] + 256 * h[3] == 42;
    const bool big = h[0] == 'M' && h[1] == 'M' && 256 * h[2] + h[3] == 42;
    return little || big;
}

// Probe 3: "GIF8".
inline bool gif(const uint8_t *h) { return textAt(h, "GIF8", 4); }

// Probe 4: PCX (10, version <= 5, encoding 1, bits <= 16) or the DCX number
// 987654321 stored least significant byte first.
inline bool pcxDcx(const uint8_t *h) {
    const bool pcx = h[0] == 10 && h[1] < 6 && h[2] == 1 && h[3] < 17;
    const uint64_t little = h[0] + 256ull * h[1] + 65536ull * h[2] + 16777216ull * h[3];
    return pcx || little == 987654321ull;
}

// Probe 5: "BM" or "BA".
inline bool bmp(const uint8_t *h) { return textAt(h, "BM", 2) || textAt(h, "BA", 2); }

// Probe 6: FF D8 FF and a fourth byte of 0x20 or more, starting at any offset
// from 0 to 95.
inline bool jpeg(const uint8_t *h) {
    for (int start = 0; start < 96; ++start) {
        if (h[start] == 0xFF && h[start + 1] == 0xD8 && h[start + 2] == 0xFF && h[start + 3] >= 0x20) return true;
    }
    return false;
}

// Probe 7: plausible Targa fields.
inline bool targa(const uint8_t *h) {
    const int mapType = h[1], imageType = h[2], entryBits = h[7], pixelBits = h[16];
    bool typeKnown = false;
    for (int known : {1, 2, 3, 9, 10, 11}) typeKnown = typeKnown || imageType == known;
    if (!typeKnown || pixelBits > 32) return false;
    if (mapType == 0) return h[3] == 0 && h[4] == 0 && h[5] == 0 && h[6] == 0 && h[7] == 0;
    if (mapType == 1) return entryBits == 15 || entryBits == 16 || entryBits == 24 || entryBits == 32;
    return false;
}

// Probe 8: "%!PS-Ado".
inline bool eps(const uint8_t *h) { return textAt(h, "%!PS-Ado", 8); }

// Probe 11: sixteen FF bytes, or "PCD_OPA".
inline bool photoCd(const uint8_t *h) {
    int leadingFF = 0;
    while (leadingFF < 16 && h[leadingFF] == 0xFF) ++leadingFF;
    return leadingFF == 16 || textAt(h, "PCD_OPA", 7);
}

// Whether header probe number probe (1 to 8 or 11) accepts the header.
inline bool headerProbeAccepts(int probe, const uint8_t *h) {
    switch (probe) {
    case 1: return sunRaster(h);
    case 2: return tiff(h);
    case 3: return gif(h);
    case 4: return pcxDcx(h);
    case 5: return bmp(h);
    case 6: return jpeg(h);
    case 7: return targa(h);
    case 8: return eps(h);
    case 11: return photoCd(h);
    default: return false;
    }
}

// The first header probe, in the driver's order, that accepts; 0 for none.
inline int firstHeaderProbe(const uint8_t *h) {
    for (int probe : HEADER_PROBES) {
        if (headerProbeAccepts(probe, h)) return probe;
    }
    return 0;
}

// ---- the driver and the two walks, over any stream ---------------------------
// Stream has open(subject) -> id, seek(id, offset, origin), read(id, bytes,
// count) and close(id), with the results of the caller's procedures.

// The CUT walk of the first line, after the zero word has been seen.
template <class Stream>
bool cutWalk(Stream &stream, int32_t id, uint8_t *h) {
    const int64_t width = h[0] + 256 * h[1];
    int64_t bytesLeft = h[6] + 256 * h[7];
    int64_t pixels = 0;
    stream.seek(id, 8, 0);
    for (;;) {
        if (stream.read(id, h, 1) != 1) return false; // a count byte
        const int countByte = h[0];
        bytesLeft -= 1;
        const int n = countByte % 128;
        if (n == 0) return pixels == width && bytesLeft == 0;
        pixels += n;
        if (countByte >= 128) {
            if (stream.read(id, h, 1) != 1) return false; // the run's value
            bytesLeft -= 1;
        } else {
            bytesLeft -= n;
            stream.seek(id, n, 1); // over the literal bytes
        }
    }
}

// The PICT scan for the version opcode from offset 522, 1024 units at most.
template <class Stream>
bool pictScan(Stream &stream, int32_t id, uint8_t *h) {
    stream.seek(id, 522, 0);
    for (int unit = 0; unit < 1024; ++unit) {
        if (stream.read(id, h, 2) != 2) return false;
        if (h[0] == 0x11 && h[1] == 0x01) return true;
        if (h[0] != 0x00) return false;
        if (h[1] == 0x11) return stream.read(id, h, 2) == 2 && h[0] == 0x02 && h[1] == 0xFF;
    }
    return false;
}

// What the driver decides about a subject.
enum Verdict : int {
    REFUSED = -1,  // open failed or a header read came short: null, no fallback
    NO_PROBE = 0,  // every probe refused: the fallback decides
    // 1 to 11: the probe that answered
};

// The driver's steps from the open to the close.  subject is what the open
// receives.
template <class Stream>
int identify(Stream &stream, void *subject) {
    const int32_t id = stream.open(subject);
    if (id < 0) return REFUSED;
    uint8_t h[HEADER_BYTES];
    bool readAgain = true;
    for (int probe = 1; probe <= 11; ++probe) {
        if (readAgain) {
            stream.seek(id, 0, 0);
            if (stream.read(id, h, HEADER_BYTES) != HEADER_BYTES) {
                stream.close(id);
                return REFUSED;
            }
            readAgain = false;
        }
        bool accepted;
        if (probe == 9) {
            const bool walks = h[4] == 0 && h[5] == 0;
            accepted = walks && cutWalk(stream, id, h);
            readAgain = walks;
        } else if (probe == 10) {
            accepted = pictScan(stream, id, h);
            readAgain = true;
        } else {
            accepted = headerProbeAccepts(probe, h);
        }
        if (accepted) {
            stream.close(id);
            return probe;
        }
    }
    stream.close(id);
    return NO_PROBE;
}

// True when answer is what the library may answer for the verdict: null when
// refused, the probe's module when one answered, and null or the flat-file
// module when the fallback decided (whether a flat-file module can be loaded
// depends on the build).
inline bool answerFits(int verdict, const char *answer) {
    if (verdict == REFUSED) return answer == nullptr;
    if (verdict == NO_PROBE) return answer == nullptr || std::strcmp(answer, FLAT_FILE_MODULE) == 0;
    return answer != nullptr && std::strcmp(answer, MODULE_OF_PROBE[verdict]) == 0;
}

} // namespace ravlo::fuzz::reference
