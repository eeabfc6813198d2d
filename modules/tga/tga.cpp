// tga.cpp -- ZORTGA32.DLL: reads Targa types 1, 2, 3 and their run-length forms 9, 10, 11; writes true-colour, grey and colour-mapped images, plain or run-length.
//
// Reading: 8-bit colour-mapped (palette class, 8) and 16-bit indices (RGB
// through the map); colour maps of 15-, 16-, 24- and 32-bit entries starting
// at any first-entry index; true colour of 15/16 bits (RGB), 24 bits (RGB)
// and 32 bits (RGBA when the descriptor gives attribute bits, else RGB); grey
// of 8 bits (grey) and 16 bits (grey and alpha as RGBA).  Every origin: the
// lines come out top first, left to right.  Run-length packets may run across
// the end of a line (the original format allowed it; later writers are told
// not to, so the writer here never does); a last packet that runs past the
// end of the image is cut there, as the other readers do.
// A run-length image is unpacked row by row straight from the file, with
// restart points that let lines be read in any order (zor::RunRows).
//
// Writing: RGB (24 bits), RGBA (32 bits, 8 attribute bits), grey (8 bits)
// and palette 8 (a 24-bit colour map of the palette's entries, a grey ramp
// when none was set), top-left origin, with the 2.0 footer; moduleString
// "compression=rle" writes the run-length types.
#include "zor_decode.h"
#include "zor_kit.h"

#include <cstring>

namespace {

constexpr int HEADER = 18;

// Five bits to eight, scaled as ImageMagick and netpbm do (31 is 255).
inline uint8_t expand5(uint32_t v) { return static_cast<uint8_t>(v * 255 / 31); }

enum class Kind { Mapped8, Mapped16, Grey8, Grey16, True16, True24, True32 };

class TgaReader : public zor::Reader {
public:
    int32_t parse();

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override;

private:
    int32_t storedRow(int32_t row, const uint8_t *&pixels);
    int32_t unpack(zor::RunState &state, zor::ByteSource &source, uint8_t *stored);

    Kind kind_ = Kind::True24;
    bool rle_ = false, topDown_ = false, rightToLeft_ = false, alpha_ = false;
    int32_t pixelBytes_ = 0;
    size_t rowBytes_ = 0;
    int64_t dataStart_ = 0, size_ = 0;
    std::vector<uint8_t> map_;   // R, G, B of each stored map entry, from the first-entry index
    uint32_t mapFirst_ = 0, mapLength_ = 0;
    zor::RowBlocks rows_;        // the stored rows of a plain image
    zor::RunRows runs_;          // the stored rows of a run-length image
};

int32_t TgaReader::parse() {
    uint8_t h[HEADER];
    if (!stream.readExact(h, HEADER)) return ZOR_E_READ;
    const uint32_t idLength = h[0], mapType = h[1], type = h[2];
    mapFirst_ = zor::le16(h + 3);
    mapLength_ = zor::le16(h + 5);
    const uint32_t entryBits = h[7];
    const int64_t width = zor::le16(h + 12), height = zor::le16(h + 14);
    const uint32_t depth = h[16], descriptor = h[17];
    if (mapType > 1) return ZOR_E_FORMAT;
    switch (type) {
    case 1: case 2: case 3: rle_ = false; break;
    case 9: case 10: case 11: rle_ = true; break;
    case 0: return ZOR_E_UNSUPPORTED;  // no image data
    default: return ZOR_E_FORMAT;
    }
    const uint32_t base = type & 7;
    const uint32_t attributeBits = descriptor & 0x0F;
    rightToLeft_ = (descriptor & 0x10) != 0;
    topDown_ = (descriptor & 0x20) != 0;
    if (width == 0 || height == 0) return ZOR_E_FORMAT;
    int32_t geometry = zor::checkGeometry(width, height);
    if (geometry < 0) return geometry;

    // The colour map follows the image ID; true-colour and grey images may
    // carry one too, which is skipped.
    uint32_t entryBytes = 0;
    if (mapType == 1) {
        if (entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) {
            if (base == 1) return ZOR_E_UNSUPPORTED;
            entryBytes = (entryBits + 7) / 8;
        } else {
            entryBytes = entryBits == 15 ? 2 : entryBits / 8;
        }
    } else {
        mapFirst_ = mapLength_ = 0;
    }
    const int64_t mapStart = HEADER + idLength;
    dataStart_ = mapStart + static_cast<int64_t>(mapLength_) * entryBytes;
    size_ = stream.size();
    if (size_ < 0) return ZOR_E_READ;
    if (size_ < dataStart_) return ZOR_E_READ;

    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.attribute2 = rle_ ? ZOR_ATTRIBUTE2_COMPRESSED : 0;
    if (base == 1) {
        if (mapType != 1 || mapLength_ == 0) return ZOR_E_FORMAT;
        if (depth != 8 && depth != 16) return ZOR_E_UNSUPPORTED;
        kind_ = depth == 8 ? Kind::Mapped8 : Kind::Mapped16;
        std::vector<uint8_t> raw(static_cast<size_t>(mapLength_) * entryBytes);
        if (!stream.seek(mapStart) || !stream.readExact(raw.data(), raw.size())) return ZOR_E_READ;
        map_.resize(static_cast<size_t>(mapLength_) * 3);
        for (uint32_t i = 0; i < mapLength_; i++) {
            const uint8_t *e = raw.data() + static_cast<size_t>(i) * entryBytes;
            uint8_t *m = map_.data() + static_cast<size_t>(i) * 3;
            if (entryBytes == 2) {
                uint32_t v = zor::le16(e);
                m[0] = expand5(v >> 10 & 31);
                m[1] = expand5(v >> 5 & 31);
                m[2] = expand5(v & 31);
            } else {
                m[0] = e[2];
                m[1] = e[1];
                m[2] = e[0];
            }
        }
        if (kind_ == Kind::Mapped8) {
            // The palette is indexed as the pixels are: entries below the
            // first-entry index are black; an index past the map is damage.
            if (mapFirst_ > 255) return ZOR_E_FORMAT;
            uint32_t entries = mapFirst_ + mapLength_ > 256 ? 256 : mapFirst_ + mapLength_;
            info.palette.assign(static_cast<size_t>(entries) * 3, 0);
            std::memcpy(info.palette.data() + mapFirst_ * 3, map_.data(), (entries - mapFirst_) * 3);
            info.imageClass = ZOR_CLASS_PALETTE;
            info.bitDepth = 8;
        } else {
            info.imageClass = ZOR_CLASS_RGB;
            info.bitDepth = 24;
        }
    } else if (base == 2) {
        switch (depth) {
        case 15: case 16: kind_ = Kind::True16; break;
        case 24: kind_ = Kind::True24; break;
        case 32: kind_ = Kind::True32; break;
        default: return ZOR_E_UNSUPPORTED;
        }
        alpha_ = kind_ == Kind::True32 && attributeBits > 0;
        info.imageClass = alpha_ ? ZOR_CLASS_RGBA : ZOR_CLASS_RGB;
        info.bitDepth = alpha_ ? 32 : 24;
    } else {
        if (depth == 8) {
            kind_ = Kind::Grey8;
            info.imageClass = ZOR_CLASS_GREY;
            info.bitDepth = 8;
        } else if (depth == 16) {
            kind_ = Kind::Grey16;
            info.imageClass = ZOR_CLASS_RGBA;
            info.bitDepth = 32;
        } else {
            return ZOR_E_UNSUPPORTED;
        }
    }
    pixelBytes_ = static_cast<int32_t>((depth + 7) / 8);
    rowBytes_ = static_cast<size_t>(width) * static_cast<size_t>(pixelBytes_);
    const int64_t pixels = width * height;
    if (rle_) {
        // The best a run-length file can do is one 128-pixel packet per
        // 1 + pixelBytes bytes: a shorter file cannot hold the image, and is
        // refused before anything is decoded.
        int64_t least = (pixels + 127) / 128 * (1 + pixelBytes_);
        if (size_ - dataStart_ < least) return ZOR_E_READ;
        if (!runs_.begin(stream, dataStart_, size_, info.height, rowBytes_)) return ZOR_E_MEMORY;
    } else if (!rows_.begin(rowBytes_, info.height, dataStart_, size_)) {
        return ZOR_E_MEMORY;
    }
    return 0;
}

// Copies of one pixel of pixelBytes (1 to 4) bytes, bytes in all.
inline void fillPixels(uint8_t *out, const uint8_t *pixel, size_t pixelBytes, size_t bytes) {
    if (pixelBytes == 1) {
        std::memset(out, pixel[0], bytes);
        return;
    }
    size_t at = 0;
    if (bytes > 48) {
        // Long runs: 48 bytes (a whole number of pixels of any size) at a time.
        uint8_t pattern[48 + 4];   // each pixel is put as four bytes, the last past the 48
        for (size_t i = 0; i < 48; i += pixelBytes) std::memcpy(pattern + i, pixel, 4);
        for (; at + 48 <= bytes; at += 48) std::memcpy(out + at, pattern, 48);
    }
    switch (pixelBytes) {
    case 2:
        for (; at < bytes; at += 2) std::memcpy(out + at, pixel, 2);
        break;
    case 3:
        for (; at < bytes; at += 3) std::memcpy(out + at, pixel, 3);
        break;
    default:
        for (; at < bytes; at += 4) std::memcpy(out + at, pixel, 4);
        break;
    }
}

// One stored row: packets may run on from the row before and into the next;
// what is left of a packet at the end of the image is not used.  Packet
// headers and run values are taken through the source's read-ahead window.
int32_t TgaReader::unpack(zor::RunState &state, zor::ByteSource &source, uint8_t *stored) {
    const size_t pixelBytes = static_cast<size_t>(pixelBytes_);
    size_t left = static_cast<size_t>(info.width);
    uint32_t pending = state.pending;
    bool raw = state.raw;
    // The pattern fill reads four bytes whatever the pixel's size.
    uint8_t value[4] = {};
    std::memcpy(value, state.value, 4);
    while (left > 0) {
        if (pending == 0) {
            const uint8_t *p, *end;
            if (!source.window(p, end)) return ZOR_E_READ;
            const uint8_t packet = *p++;
            pending = (packet & 0x7Fu) + 1;
            raw = (packet & 0x80) == 0;
            if (!raw && end - p >= 4) {
                std::memcpy(value, p, 4);   // the bytes past a smaller pixel are not used
                p += pixelBytes;
                source.consumed(p);
            } else {
                source.consumed(p);
                if (!raw && !source.take(value, pixelBytes)) return ZOR_E_READ;
            }
        }
        const size_t count = pending < left ? pending : left;
        const size_t bytes = count * pixelBytes;
        if (raw) {
            if (stored != nullptr ? !source.take(stored, bytes) : !source.skip(bytes)) return ZOR_E_READ;
        } else if (stored != nullptr) {
            fillPixels(stored, value, pixelBytes, bytes);
        }
        if (stored != nullptr) stored += bytes;
        pending -= static_cast<uint32_t>(count);
        left -= count;
    }
    state.pending = pending;
    state.raw = raw;
    std::memcpy(state.value, value, 4);
    return 0;
}

int32_t TgaReader::storedRow(int32_t row, const uint8_t *&pixels) {
    if (rle_) {
        return runs_.row(row, pixels, [this](zor::RunState &state, zor::ByteSource &source, int32_t, uint8_t *stored) {
            return unpack(state, source, stored);
        });
    }
    pixels = rows_.row(stream, row, !topDown_);
    return pixels != nullptr ? 0 : ZOR_E_READ;
}

int32_t TgaReader::decodeLine(int32_t line, uint8_t *buffer) {
    const int32_t row = topDown_ ? line : info.height - 1 - line;
    const uint8_t *p = nullptr;
    int32_t result = storedRow(row, p);
    if (result < 0) return result;
    // Locals throughout: stores through buffer may alias any member.
    const size_t width = static_cast<size_t>(info.width);
    switch (kind_) {
    case Kind::Mapped8: {
        const uint32_t entries = static_cast<uint32_t>(info.paletteEntries());
        if (entries < 256) {
            uint32_t highest = 0;
            for (size_t x = 0; x < width; x++) highest = p[x] > highest ? p[x] : highest;
            if (highest >= entries) return ZOR_E_FORMAT;  // an index past the map
        }
        std::memcpy(buffer, p, width);
        break;
    }
    case Kind::Mapped16: {
        const uint32_t first = mapFirst_, length = mapLength_;
        const uint8_t *map = map_.data();
        for (size_t x = 0; x < width; x++) {
            uint32_t index = zor::le16(p + x * 2);
            if (index < first || index - first >= length) return ZOR_E_FORMAT;
            std::memcpy(buffer + x * 3, map + static_cast<size_t>(index - first) * 3, 3);
        }
        break;
    }
    case Kind::Grey8: std::memcpy(buffer, p, width); break;
    case Kind::Grey16:
        for (size_t x = 0; x < width; x++) {
            uint8_t *d = buffer + x * 4;
            d[0] = d[1] = d[2] = p[x * 2];
            d[3] = p[x * 2 + 1];
        }
        break;
    case Kind::True16:
        for (size_t x = 0; x < width; x++) {
            uint32_t v = zor::le16(p + x * 2);
            uint8_t *d = buffer + x * 3;
            d[0] = expand5(v >> 10 & 31);
            d[1] = expand5(v >> 5 & 31);
            d[2] = expand5(v & 31);
        }
        break;
    case Kind::True24: zor::swapRedBlue(buffer, p, width); break;
    case Kind::True32:
        if (alpha_) {
            zor::swapRedBlue32(buffer, p, width);
        } else {
            for (size_t x = 0; x < width; x++) {
                const uint8_t *q = p + x * 4;
                uint8_t *d = buffer + x * 3;
                const uint8_t b = q[0], g = q[1], r = q[2];
                d[0] = r;
                d[1] = g;
                d[2] = b;
            }
        }
        break;
    }
    if (rightToLeft_) {
        // Stored right to left: turn the finished line's pixels around.
        const size_t bytes = static_cast<size_t>(info.bitDepth / 8);
        for (size_t a = 0, b = width - 1; a < b; a++, b--)
            for (size_t c = 0; c < bytes; c++) {
                uint8_t t = buffer[a * bytes + c];
                buffer[a * bytes + c] = buffer[b * bytes + c];
                buffer[b * bytes + c] = t;
            }
    }
    return 0;
}

// ---- writing ------------------------------------------------------------------

class TgaWriter : public zor::Writer {
public:
    bool rle = false;
    int32_t prepare() {
        rle = compression == zor::Compression::Rle;
        pixelBytes_ = info.bitDepth / 8;
        size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(pixelBytes_);
        // A run-length line is at most one header byte per pixel longer.
        if (!row_.allocate(rowBytes) || !packed_.allocate(rowBytes + static_cast<size_t>(info.width))) return ZOR_E_MEMORY;
        return 0;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override;
    int32_t finish() override;

private:
    int32_t writeHeader();
    size_t pack(const uint8_t *row);
    int32_t pixelBytes_ = 0;
    zor::Bytes row_, packed_;
};

int32_t TgaWriter::writeHeader() {
    uint8_t h[HEADER] = {};
    const bool mapped = info.imageClass == ZOR_CLASS_PALETTE;
    if (mapped && info.palette.empty()) {
        for (int i = 0; i < 256; i++) info.palette.insert(info.palette.end(), 3, static_cast<uint8_t>(i));
    }
    uint8_t type = mapped ? 1 : info.imageClass == ZOR_CLASS_GREY ? 3 : 2;
    h[1] = mapped ? 1 : 0;
    h[2] = static_cast<uint8_t>(rle ? type + 8 : type);
    if (mapped) {
        zor::putLe16(h + 5, static_cast<uint32_t>(info.paletteEntries()));
        h[7] = 24;
    }
    zor::putLe16(h + 12, static_cast<uint32_t>(info.width));
    zor::putLe16(h + 14, static_cast<uint32_t>(info.height));
    h[16] = static_cast<uint8_t>(info.bitDepth);
    h[17] = static_cast<uint8_t>(0x20 | (info.imageClass == ZOR_CLASS_RGBA ? 8 : 0));
    if (!stream.write(h, HEADER)) return ZOR_E_WRITE;
    if (mapped) {
        std::vector<uint8_t> map(info.palette.size());
        for (size_t i = 0; i + 2 < map.size(); i += 3) {
            map[i] = info.palette[i + 2];
            map[i + 1] = info.palette[i + 1];
            map[i + 2] = info.palette[i];
        }
        if (!stream.write(map.data(), map.size())) return ZOR_E_WRITE;
    }
    return 0;
}

// Packets of one line, never running into the next.
size_t TgaWriter::pack(const uint8_t *row) {
    const size_t pb = static_cast<size_t>(pixelBytes_), width = static_cast<size_t>(info.width);
    auto same = [&](size_t a, size_t b) { return std::memcmp(row + a * pb, row + b * pb, pb) == 0; };
    uint8_t *out = packed_.data();
    size_t n = 0, x = 0;
    while (x < width) {
        size_t run = 1;
        while (x + run < width && run < 128 && same(x, x + run)) run++;
        if (run >= 2) {
            out[n++] = static_cast<uint8_t>(0x80 | (run - 1));
            std::memcpy(out + n, row + x * pb, pb);
            n += pb;
            x += run;
            continue;
        }
        size_t raw = 1;
        while (x + raw < width && raw < 128 && !(x + raw + 1 < width && same(x + raw, x + raw + 1))) raw++;
        out[n++] = static_cast<uint8_t>(raw - 1);
        std::memcpy(out + n, row + x * pb, raw * pb);
        n += raw * pb;
        x += raw;
    }
    return n;
}

int32_t TgaWriter::encodeLine(int32_t line, const uint8_t *buffer) {
    if (line == 0) {
        int32_t header = writeHeader();
        if (header < 0) return header;
    }
    const size_t width = static_cast<size_t>(info.width);
    uint8_t *row = row_.data();
    switch (info.imageClass) {
    case ZOR_CLASS_RGB: zor::swapRedBlue(row, buffer, width); break;
    case ZOR_CLASS_RGBA: zor::swapRedBlue32(row, buffer, width); break;
    default:
        std::memcpy(row, buffer, width);
        break;
    }
    if (!rle) return stream.write(row, width * static_cast<size_t>(pixelBytes_)) ? 0 : ZOR_E_WRITE;
    size_t n = pack(row);
    return stream.write(packed_.data(), n) ? 0 : ZOR_E_WRITE;
}

int32_t TgaWriter::finish() {
    // The 2.0 footer: no extension or developer area.
    static const char signature[] = "TRUEVISION-XFILE.";
    uint8_t footer[26] = {};
    std::memcpy(footer + 8, signature, sizeof signature);
    return stream.write(footer, sizeof footer) ? 0 : ZOR_E_WRITE;
}

} // namespace

ZOR_MODULE_OF(TgaReader, TgaWriter,
              {{{ZOR_CLASS_RGB, 24}, {ZOR_CLASS_RGBA, 32}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 8}},
               zor::compressions({zor::Compression::None, zor::Compression::Rle})})
