// probes.cpp -- the nine header probes and the order in which the driver runs all eleven probes.
#include "identify/probes.h"

#include <cstddef>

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

} // namespace

const char *probeSunRaster(const Header &header) noexcept {
    if (!holds(header, 0, SUN_RASTER_MAGIC)) return nullptr;
    // Only the low byte of the big-endian depth field at 12 to 15 counts.
    const uint8_t depth = header[15];
    if (depth != 1 && depth != 8 && depth != 24) return nullptr;
    const uint32_t rasterType = bigEndian32(header, 20);
    if (rasterType > 5 && rasterType != 0xFFFF) return nullptr;
    return MODULE_SUN_RASTER;
}

const char *probeTiff(const Header &header) noexcept {
    if (holds(header, 0, TIFF_LITTLE_ENDIAN) || holds(header, 0, TIFF_BIG_ENDIAN)) return MODULE_TIFF;
    return nullptr;
}

const char *probeGif(const Header &header) noexcept { return holds(header, 0, GIF_SIGNATURE) ? MODULE_GIF : nullptr; }

const char *probePcxDcx(const Header &header) noexcept {
    // Manufacturer 10, version, encoding 1 (run-length), bits per pixel per plane.
    if (header[0] == 10 && header[1] <= 5 && header[2] == 1 && header[3] <= 16) return MODULE_PCX;
    if (holds(header, 0, DCX_MAGIC)) return MODULE_PCX;
    return nullptr;
}

const char *probeBmp(const Header &header) noexcept {
    if (holds(header, 0, BMP_SIGNATURE) || holds(header, 0, BMP_ARRAY_SIGNATURE)) return MODULE_BMP;
    return nullptr;
}

const char *probeJpeg(const Header &header) noexcept {
    // The scan finds a JPEG stream behind up to 95 bytes of a wrapper; a start
    // at 95 reads byte 98, the last one the scan may look at.
    for (int32_t offset = 0; offset <= JPEG_LAST_START; ++offset) {
        if (header[offset] == 0xFF && jpegStartsAt(header, offset)) return MODULE_JPEG;
    }
    return nullptr;
}

const char *probeTarga(const Header &header) noexcept {
    const uint8_t colourMapType = header[1];
    const uint8_t imageType = header[2];
    if (colourMapType > 1) return nullptr;
    if (colourMapType == 0) {
        // No colour map: its description (first index, length, entry size) is empty.
        for (int32_t offset = 3; offset <= 7; ++offset) {
            if (header[offset] != 0) return nullptr;
        }
    }
    // Colour-mapped, true-colour and grey, each plain or run-length encoded.
    if (imageType != 1 && imageType != 2 && imageType != 3 && imageType != 9 && imageType != 10 && imageType != 11) {
        return nullptr;
    }
    if (colourMapType == 1) {
        const uint8_t entryBits = header[7];
        if (entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) return nullptr;
    }
    if (header[16] > 32) return nullptr; // pixel depth
    return MODULE_TARGA;
}

const char *probeEps(const Header &header) noexcept { return holds(header, 0, EPS_SIGNATURE) ? MODULE_EPS : nullptr; }

const char *probePhotoCd(const Header &header) noexcept {
    bool filled = true;
    for (int32_t offset = 0; offset < PHOTO_CD_FILL; ++offset) filled = filled && header[offset] == 0xFF;
    if (filled) return MODULE_PHOTO_CD; // an image pac
    if (holds(header, 0, PHOTO_CD_OVERVIEW)) return MODULE_PHOTO_CD; // an overview pac
    return nullptr;
}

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
const ProbeStep PROBE_ORDER[PROBE_COUNT] = {
    {"Sun raster", probeSunRaster, nullptr},
    {"TIFF", probeTiff, nullptr},
    {"GIF", probeGif, nullptr},
    {"PCX", probePcxDcx, nullptr},
    {"BMP", probeBmp, nullptr},
    {"JPEG", probeJpeg, nullptr},
    {"Targa", probeTarga, nullptr},
    {"EPS", probeEps, nullptr},
    {"CUT", nullptr, probeCut},
    {"PICT", nullptr, probePict},
    {"Photo CD", probePhotoCd, nullptr},
};

} // namespace ravlo::identify
