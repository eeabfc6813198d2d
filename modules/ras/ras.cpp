// ras.cpp -- ZORRAS32.DLL: reads Sun raster files of 1, 8, 24 and 32 bits, old, standard, run-length and RGB types; writes 1, 8 and 24 bits.
//
// Reading: 1 bit without a colour map as bilevel (the file's 1 is black,
// delivered as the convention's 0), with a map as palette 1; 8 bits with an
// equal-RGB map as palette 8 (an index past the map is damage), without one
// as grey; 24 bits (B, G, R; R, G, B in the RGB type) as RGB; 32 bits (a pad
// byte, then as 24) as RGB.  Raw maps are skipped.  Lines are padded to 16
// bits in the file.  The run-length type (0x80 escapes) runs over the whole
// image, lines included; a run past the end of the image is damage.  It is
// unpacked a stored line at a time straight from the file, with restart
// points that let lines be read in any order (zor::RunRows).
//
// Writing: the standard type, uncompressed: bilevel (1 bit, no map), grey (8
// bits, no map), palette 8 (an equal-RGB map of the palette's entries, a grey
// ramp when none was set) and RGB (24 bits, B, G, R).
#include "zor_decode.h"
#include "zor_kit.h"

#include <cstring>

namespace {

constexpr int HEADER = 32;
constexpr uint32_t MAGIC = 0x59A66A95;
constexpr uint32_t TYPE_OLD = 0, TYPE_STANDARD = 1, TYPE_RLE = 2, TYPE_RGB = 3;
constexpr uint32_t MAP_NONE = 0, MAP_EQUAL_RGB = 1, MAP_RAW = 2;

// Stored bytes of a line: padded to 16 bits.
inline int64_t storedBytes(int64_t width, int64_t depth) { return (width * depth + 15) / 16 * 2; }

enum class Kind { Bilevel, Index1, Index8, Grey8, Bgr, Rgb, Xbgr, Xrgb };

class RasReader : public zor::Reader {
public:
    int32_t parse();

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override;

private:
    int32_t storedLine(int32_t line, const uint8_t *&bytes);
    int32_t unpack(zor::RunState &state, zor::ByteSource &source, int32_t row, uint8_t *stored);

    Kind kind_ = Kind::Bgr;
    bool rle_ = false;
    size_t lineBytes_ = 0;
    int64_t dataStart_ = 0, size_ = 0;
    zor::RowBlocks lines_;
    zor::RunRows runs_;          // the stored lines of a run-length image
};

int32_t RasReader::parse() {
    uint8_t h[HEADER];
    if (!stream.readExact(h, HEADER)) return ZOR_E_READ;
    if (zor::be32(h) != MAGIC) return ZOR_E_FORMAT;
    const int64_t width = zor::be32(h + 4), height = zor::be32(h + 8);
    const uint32_t depth = zor::be32(h + 12), type = zor::be32(h + 20), mapType = zor::be32(h + 24);
    const int64_t mapLength = zor::be32(h + 28);
    if (width == 0 || height == 0) return ZOR_E_FORMAT;
    int32_t geometry = zor::checkGeometry(width, height);
    if (geometry < 0) return geometry;
    if (type != TYPE_OLD && type != TYPE_STANDARD && type != TYPE_RLE && type != TYPE_RGB) return ZOR_E_UNSUPPORTED;
    if (mapType != MAP_NONE && mapType != MAP_EQUAL_RGB && mapType != MAP_RAW) return ZOR_E_FORMAT;
    size_ = stream.size();
    if (size_ < 0) return ZOR_E_READ;
    // The map length is checked whatever the map type says: a length past the
    // file is a damaged header, not a map to pass over.
    if (mapLength > size_ - HEADER) return ZOR_E_READ;
    const int64_t mapBytes = mapType == MAP_NONE ? 0 : mapLength;
    dataStart_ = HEADER + mapBytes;
    rle_ = type == TYPE_RLE;

    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.attribute2 = rle_ ? ZOR_ATTRIBUTE2_COMPRESSED : 0;
    const bool equalMap = mapType == MAP_EQUAL_RGB && mapLength > 0;
    if ((depth == 1 || depth == 8) && equalMap) {
        if (mapLength % 3 != 0) return ZOR_E_FORMAT;
        const int64_t entries = mapLength / 3;
        if (entries > (int64_t(1) << depth)) return ZOR_E_FORMAT;
        std::vector<uint8_t> planes(static_cast<size_t>(mapLength));
        if (!stream.seek(HEADER) || !stream.readExact(planes.data(), planes.size())) return ZOR_E_READ;
        info.palette.resize(planes.size());
        for (int64_t i = 0; i < entries; i++)
            for (int c = 0; c < 3; c++) info.palette[static_cast<size_t>(i * 3 + c)] = planes[static_cast<size_t>(c * entries + i)];
        kind_ = depth == 1 ? Kind::Index1 : Kind::Index8;
        info.imageClass = ZOR_CLASS_PALETTE;
        info.bitDepth = static_cast<int32_t>(depth);
    } else if (depth == 1) {
        kind_ = Kind::Bilevel;
        info.imageClass = ZOR_CLASS_BILEVEL;
        info.bitDepth = 1;
    } else if (depth == 8) {
        kind_ = Kind::Grey8;
        info.imageClass = ZOR_CLASS_GREY;
        info.bitDepth = 8;
    } else if (depth == 24 || depth == 32) {
        const bool rgb = type == TYPE_RGB;
        kind_ = depth == 24 ? (rgb ? Kind::Rgb : Kind::Bgr) : (rgb ? Kind::Xrgb : Kind::Xbgr);
        info.imageClass = ZOR_CLASS_RGB;
        info.bitDepth = 24;
    } else {
        return ZOR_E_UNSUPPORTED;
    }
    lineBytes_ = static_cast<size_t>(storedBytes(width, depth));
    const int64_t total = static_cast<int64_t>(lineBytes_) * height;
    if (rle_) {
        // A run covers at most 256 bytes in 3: a shorter file cannot hold the
        // image, and is refused before anything is decoded.
        if (size_ - dataStart_ < (total + 255) / 256 * 3) return ZOR_E_READ;
        if (!runs_.begin(stream, dataStart_, size_, info.height, lineBytes_)) return ZOR_E_MEMORY;
    } else if (!lines_.begin(lineBytes_, info.height, dataStart_, size_)) {
        return ZOR_E_MEMORY;
    }
    return 0;
}

// One stored line: 0x80 escapes a run (0x80, count, value: count + 1 bytes)
// or a single 0x80 (0x80, 0); runs may run on into the next line, not past
// the end of the image.
int32_t RasReader::unpack(zor::RunState &state, zor::ByteSource &source, int32_t row, uint8_t *stored) {
    size_t left = lineBytes_;
    const bool last = row == info.height - 1;
    uint32_t pending = state.pending;
    uint8_t value = state.value[0];
    while (left > 0) {
        if (pending > 0) {
            if (!zor::putRun(pending, value, left, stored, last)) return ZOR_E_FORMAT;  // a run past the end of the image
            continue;
        }
        const uint8_t *p, *end;
        if (!source.window(p, end)) return ZOR_E_READ;
        // Whole codes within the bytes read ahead; one that straddles their
        // end is read a byte at a time.
        while (left > 0 && p < end) {
            // Bytes up to the next escape are literal: copied as one stretch.
            const size_t span = static_cast<size_t>(end - p) < left ? static_cast<size_t>(end - p) : left;
            const auto *escape = static_cast<const uint8_t *>(std::memchr(p, 0x80, span));
            const size_t literal = escape != nullptr ? static_cast<size_t>(escape - p) : span;
            if (stored != nullptr) {
                std::memcpy(stored, p, literal);
                stored += literal;
            }
            p += literal;
            left -= literal;
            if (escape == nullptr || left == 0) continue;
            if (end - p < 2 || (p[1] != 0 && end - p < 3)) break;
            if (p[1] == 0) {  // 0x80 0x00: one 0x80
                p += 2;
                if (stored != nullptr) *stored++ = 0x80;
                left--;
                continue;
            }
            pending = p[1] + 1u;
            value = p[2];
            p += 3;
            if (!zor::putRun(pending, value, left, stored, last)) return ZOR_E_FORMAT;
        }
        source.consumed(p);
        if (left == 0 || pending > 0) continue;
        if (p < end) {
            // An escape split across the read-ahead's end.
            uint8_t escape, count;
            if (!source.next(escape) || !source.next(count)) return ZOR_E_READ;
            if (count == 0) {
                if (stored != nullptr) *stored++ = 0x80;
                left--;
                continue;
            }
            if (!source.next(value)) return ZOR_E_READ;
            pending = count + 1u;
        }
    }
    state.pending = pending;
    state.value[0] = value;
    return 0;
}

int32_t RasReader::storedLine(int32_t line, const uint8_t *&bytes) {
    if (rle_) {
        return runs_.row(line, bytes, [this](zor::RunState &state, zor::ByteSource &source, int32_t row, uint8_t *stored) {
            return unpack(state, source, row, stored);
        });
    }
    bytes = lines_.row(stream, line, false);
    return bytes != nullptr ? 0 : ZOR_E_READ;
}

int32_t RasReader::decodeLine(int32_t line, uint8_t *buffer) {
    const uint8_t *s = nullptr;
    int32_t result = storedLine(line, s);
    if (result < 0) return result;
    const size_t width = static_cast<size_t>(info.width);
    switch (kind_) {
    case Kind::Bilevel:
    case Kind::Index1: {
        const size_t bytes = (width + 7) / 8;
        const uint8_t flip = kind_ == Kind::Bilevel ? 0xFF : 0x00;
        for (size_t i = 0; i < bytes; i++) buffer[i] = s[i] ^ flip;
        // A one-entry map has no colour for index 1 (the bits past the width
        // do not count: the kit clears them, and they name no pixel).
        if (kind_ == Kind::Index1 && info.paletteEntries() < 2) {
            if (width % 8) buffer[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
            for (size_t i = 0; i < bytes; i++)
                if (buffer[i] != 0) return ZOR_E_FORMAT;  // an index past the map
        }
        break;
    }
    case Kind::Index8: {
        const uint32_t entries = static_cast<uint32_t>(info.paletteEntries());
        if (entries < 256) {
            uint32_t highest = 0;
            for (size_t x = 0; x < width; x++) highest = s[x] > highest ? s[x] : highest;
            if (highest >= entries) return ZOR_E_FORMAT;  // an index past the map
        }
        std::memcpy(buffer, s, width);
        break;
    }
    case Kind::Grey8: std::memcpy(buffer, s, width); break;
    case Kind::Bgr: zor::swapRedBlue(buffer, s, width); break;
    case Kind::Xbgr:
        for (size_t x = 0; x < width; x++) {
            const uint8_t *p = s + x * 4;
            const uint8_t b = p[1], g = p[2], r = p[3];
            buffer[x * 3] = r;
            buffer[x * 3 + 1] = g;
            buffer[x * 3 + 2] = b;
        }
        break;
    case Kind::Rgb: std::memcpy(buffer, s, width * 3); break;
    case Kind::Xrgb:
        for (size_t x = 0; x < width; x++) std::memcpy(buffer + x * 3, s + x * 4 + 1, 3);
        break;
    }
    return 0;
}

// ---- writing ------------------------------------------------------------------

class RasWriter : public zor::Writer {
public:
    int32_t prepare() {
        lineBytes_ = static_cast<size_t>(storedBytes(info.width, info.bitDepth));
        return line_.allocate(lineBytes_) ? 0 : ZOR_E_MEMORY;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override;

private:
    size_t lineBytes_ = 0;
    zor::Bytes line_;
};

int32_t RasWriter::encodeLine(int32_t line, const uint8_t *buffer) {
    const size_t width = static_cast<size_t>(info.width);
    if (line == 0) {
        const bool mapped = info.imageClass == ZOR_CLASS_PALETTE;
        if (mapped && info.palette.empty())
            for (int i = 0; i < 256; i++) info.palette.insert(info.palette.end(), 3, static_cast<uint8_t>(i));
        const size_t entries = mapped ? info.palette.size() / 3 : 0;
        uint8_t h[HEADER];
        zor::putBe32(h, MAGIC);
        zor::putBe32(h + 4, static_cast<uint32_t>(info.width));
        zor::putBe32(h + 8, static_cast<uint32_t>(info.height));
        zor::putBe32(h + 12, static_cast<uint32_t>(info.bitDepth));
        const uint64_t length = static_cast<uint64_t>(lineBytes_) * static_cast<uint64_t>(info.height);
        zor::putBe32(h + 16, length > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(length));
        zor::putBe32(h + 20, TYPE_STANDARD);
        zor::putBe32(h + 24, mapped ? MAP_EQUAL_RGB : MAP_NONE);
        zor::putBe32(h + 28, static_cast<uint32_t>(entries * 3));
        if (!stream.write(h, HEADER)) return ZOR_E_WRITE;
        if (mapped) {
            std::vector<uint8_t> planes(entries * 3);
            for (size_t i = 0; i < entries; i++)
                for (size_t c = 0; c < 3; c++) planes[c * entries + i] = info.palette[i * 3 + c];
            if (!stream.write(planes.data(), planes.size())) return ZOR_E_WRITE;
        }
    }
    uint8_t *out = line_.data();
    switch (info.imageClass) {
    case ZOR_CLASS_BILEVEL: {
        // The file's 1 is black.
        const size_t bytes = (width + 7) / 8;
        for (size_t i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(~buffer[i]);
        if (width % 8) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
        break;
    }
    case ZOR_CLASS_RGB: zor::swapRedBlue(out, buffer, width); break;
    default:
        std::memcpy(out, buffer, width);
        break;
    }
    return stream.write(out, lineBytes_) ? 0 : ZOR_E_WRITE;
}

} // namespace

ZOR_MODULE_OF(RasReader, RasWriter,
              {{{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 8}, {ZOR_CLASS_RGB, 24}}})
