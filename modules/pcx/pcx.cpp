// pcx.cpp -- ZORPCX32.DLL: reads PCX versions 0 to 5 and the pages of DCX containers; writes 8-bit palette and 24-bit PCX.
//
// Reading: 1 bit, 1 plane as bilevel (palette 1 when the header's palette
// holds two colours other than black and white); 1, 2 or 4 bits in 1 to 4 planes with
// at most 4 bits a pixel (EGA's 16 colours as 4 planes of 1 bit, CGA's 2
// bits) as palette 4 with the header's palette (version 3 stores none: the
// default EGA palette); 8 bits, 1 plane as palette 8 with the 256-colour
// palette after the 0x0C marker at the end (grey without one); 8 bits in 3
// planes as RGB, in 4 planes as RGBA (the fourth plane is alpha).  Runs may
// cross from one plane into the next within a line, as the format allows,
// and are also followed across the end of a line, which writers should not
// do but some did; a run past the end of the image is damage.  A
// compressed image is unpacked a stored line at a time straight from the
// file, with restart points that let lines be read in any order (zor::RunRows).  DCX: each
// page is an image (control codes 3 and 4); attribute1 is 1 with more than
// one page.
//
// Writing: version 5, run-length, each plane of a line encoded on its own;
// palette 8 with the 256-colour palette at the end (a grey ramp when none was
// set), RGB as 3 planes.
#include "zor_decode.h"
#include "zor_kit.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int HEADER = 128;
constexpr uint32_t DCX_MAGIC = 0x3ADE68B1;
constexpr int DCX_PAGES = 1023;

// The 16 colours that a version 3 file (no palette stored) is shown with.
const uint8_t EGA[48] = {0,   0,   0,   0,   0,   170, 0,   170, 0,   0,   170, 170, 170, 0,   0,   170,
                         0,   170, 170, 85,  0,   170, 170, 170, 85,  85,  85,  85,  85,  255, 85,  255,
                         85,  85,  255, 255, 255, 85,  85,  255, 85,  255, 255, 255, 85,  255, 255, 255};

enum class Kind { Bilevel, Planar, Index8, Grey8, Rgb, Rgba };

struct Page {
    int64_t start, end;
};

class PcxReader : public zor::Reader {
public:
    int32_t parse();

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override;
    int32_t imageCount() override { return static_cast<int32_t>(pages_.size()); }
    int32_t selectImage(int32_t index) override {
        int32_t result = parsePage(index);
        if (result < 0) {
            // A damaged page leaves the one that was selected, whole.
            if (parsePage(current_) < 0) broken_ = true;
            return result;
        }
        current_ = index;
        return 0;
    }

private:
    int32_t parsePage(int32_t index);
    int32_t storedLine(int32_t line, const uint8_t *&bytes);
    int32_t unpack(zor::RunState &state, zor::ByteSource &source, int32_t row, uint8_t *stored);

    std::vector<Page> pages_;
    int32_t current_ = 0;
    bool broken_ = false;
    Kind kind_ = Kind::Bilevel;
    bool rle_ = true;
    int32_t bits_ = 1, planes_ = 1;
    size_t planeBytes_ = 0, lineBytes_ = 0;
    int64_t dataStart_ = 0, dataEnd_ = 0;
    zor::RowBlocks lines_;
    zor::RunRows runs_;          // the stored lines of a run-length image
};

int32_t PcxReader::parse() {
    int64_t size = stream.size();
    if (size < 0) return ZOR_E_READ;
    uint8_t magic[4];
    if (!stream.readExact(magic, 4)) return ZOR_E_READ;
    if (zor::le32(magic) == DCX_MAGIC) {
        std::vector<uint32_t> offsets;
        for (int i = 0; i < DCX_PAGES; i++) {
            uint8_t field[4];
            if (!stream.readExact(field, 4)) return ZOR_E_READ;
            uint32_t offset = zor::le32(field);
            if (offset == 0) break;
            if (offset < 8 || offset >= size) return ZOR_E_FORMAT;
            offsets.push_back(offset);
        }
        if (offsets.empty()) return ZOR_E_FORMAT;
        // A page ends where the next page (in the file's order) begins.
        std::vector<uint32_t> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t offset : offsets) {
            auto next = std::upper_bound(sorted.begin(), sorted.end(), offset);
            pages_.push_back({offset, next == sorted.end() ? size : static_cast<int64_t>(*next)});
        }
    } else {
        pages_.push_back({0, size});
    }
    int32_t result = parsePage(0);
    if (result < 0) return result;
    return 0;
}

int32_t PcxReader::parsePage(int32_t index) {
    const Page page = pages_[static_cast<size_t>(index)];
    info.palette.clear();
    info.attribute1 = pages_.size() > 1 ? ZOR_ATTRIBUTE1_MULTIPLE : 0;

    uint8_t h[HEADER];
    if (page.end - page.start < HEADER) return ZOR_E_READ;
    if (!stream.seek(page.start) || !stream.readExact(h, HEADER)) return ZOR_E_READ;
    const uint32_t version = h[1], encoding = h[2];
    bits_ = h[3];
    planes_ = h[65];
    if (h[0] != 0x0A || version > 5 || version == 1 || encoding > 1) return ZOR_E_FORMAT;
    const int64_t xMin = zor::le16(h + 4), yMin = zor::le16(h + 6), xMax = zor::le16(h + 8), yMax = zor::le16(h + 10);
    if (xMax < xMin || yMax < yMin) return ZOR_E_FORMAT;
    const int64_t width = xMax - xMin + 1, height = yMax - yMin + 1;
    int32_t geometry = zor::checkGeometry(width, height);
    if (geometry < 0) return geometry;
    planeBytes_ = zor::le16(h + 66);
    if (planes_ < 1 || planes_ > 4) return ZOR_E_UNSUPPORTED;
    if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8) return ZOR_E_UNSUPPORTED;
    if (static_cast<int64_t>(planeBytes_) * 8 < width * bits_) return ZOR_E_FORMAT;
    lineBytes_ = planeBytes_ * static_cast<size_t>(planes_);
    rle_ = encoding == 1;

    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.attribute2 = rle_ ? ZOR_ATTRIBUTE2_COMPRESSED : 0;
    dataStart_ = page.start + HEADER;
    dataEnd_ = page.end;
    const int32_t pixelBits = bits_ * planes_;
    if (bits_ == 8 && planes_ == 1) {
        // The 256-colour palette: the marker 0x0C and 768 bytes ending the page.
        uint8_t trailer[769];
        if (page.end - dataStart_ >= 769 && stream.seek(page.end - 769) && stream.readExact(trailer, 769) &&
            trailer[0] == 0x0C) {
            kind_ = Kind::Index8;
            info.imageClass = ZOR_CLASS_PALETTE;
            info.bitDepth = 8;
            info.palette.assign(trailer + 1, trailer + 769);
            dataEnd_ = page.end - 769;
        } else {
            kind_ = Kind::Grey8;
            info.imageClass = ZOR_CLASS_GREY;
            info.bitDepth = 8;
        }
    } else if (bits_ == 8 && (planes_ == 3 || planes_ == 4)) {
        kind_ = planes_ == 3 ? Kind::Rgb : Kind::Rgba;
        info.imageClass = planes_ == 3 ? ZOR_CLASS_RGB : ZOR_CLASS_RGBA;
        info.bitDepth = planes_ * 8;
    } else if (pixelBits == 1 && (version == 3 || std::memcmp(h + 16, h + 19, 3) == 0 ||
                                  std::memcmp(h + 16, "\0\0\0\xFF\xFF\xFF", 6) == 0)) {
        // Monochrome: no palette stored, or black and white (or an empty
        // palette, whose two entries are the same).
        kind_ = Kind::Bilevel;
        info.imageClass = ZOR_CLASS_BILEVEL;
        info.bitDepth = 1;
    } else if (pixelBits == 1) {
        // Two colours of the header's palette.
        kind_ = Kind::Bilevel;
        info.imageClass = ZOR_CLASS_PALETTE;
        info.bitDepth = 1;
        info.palette.assign(h + 16, h + 22);
    } else if (pixelBits <= 4) {
        kind_ = Kind::Planar;
        info.imageClass = ZOR_CLASS_PALETTE;
        info.bitDepth = 4;
        const uint8_t *colours = version == 3 ? EGA : h + 16;
        info.palette.assign(colours, colours + (size_t(3) << pixelBits));
    } else {
        return ZOR_E_UNSUPPORTED;
    }
    // Lines may be padded past the width: the stored image, not only the
    // pixels, stays within what a module holds.
    const int64_t total = static_cast<int64_t>(lineBytes_) * height;
    if (total > static_cast<int64_t>(ZOR_PIXEL_LIMIT) * 4) return ZOR_E_TOO_LARGE;
    if (rle_) {
        // A run covers at most 63 bytes in 2: a shorter page cannot hold the
        // image, and is refused before anything is decoded.
        if (dataEnd_ - dataStart_ < (total + 62) / 63 * 2) return ZOR_E_READ;
        if (!runs_.begin(stream, dataStart_, dataEnd_, info.height, lineBytes_)) return ZOR_E_MEMORY;
    } else if (!lines_.begin(lineBytes_, info.height, dataStart_, dataEnd_)) {
        return ZOR_E_MEMORY;
    }
    return 0;
}

// One stored line (every plane): runs may run on from the line before and
// into the next, but not past the end of the image.
int32_t PcxReader::unpack(zor::RunState &state, zor::ByteSource &source, int32_t row, uint8_t *stored) {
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
        bool split = false;  // a run's count ends the bytes read ahead, its value is still to come
        while (left > 0 && p < end) {
            const uint8_t byte = *p++;
            if (byte < 0xC0) {
                if (stored != nullptr) *stored++ = byte;
                left--;
                continue;
            }
            pending = byte & 0x3Fu;
            if (p == end) {
                split = true;
                break;
            }
            value = *p++;
            if (!zor::putRun(pending, value, left, stored, last)) return ZOR_E_FORMAT;
        }
        source.consumed(p);
        if (split && !source.next(value)) return ZOR_E_READ;
    }
    state.pending = pending;
    state.value[0] = value;
    return 0;
}

int32_t PcxReader::storedLine(int32_t line, const uint8_t *&bytes) {
    if (rle_) {
        return runs_.row(line, bytes, [this](zor::RunState &state, zor::ByteSource &source, int32_t row, uint8_t *stored) {
            return unpack(state, source, row, stored);
        });
    }
    bytes = lines_.row(stream, line, false);
    return bytes != nullptr ? 0 : ZOR_E_READ;
}

int32_t PcxReader::decodeLine(int32_t line, uint8_t *buffer) {
    if (broken_) return ZOR_E_FORMAT;
    const uint8_t *s = nullptr;
    int32_t result = storedLine(line, s);
    if (result < 0) return result;
    // Locals throughout: stores through buffer may alias any member.
    const size_t width = static_cast<size_t>(info.width), planeBytes = planeBytes_;
    const int32_t bits = bits_, planes = planes_;
    switch (kind_) {
    case Kind::Bilevel: {
        const size_t bytes = (width + 7) / 8;
        std::memcpy(buffer, s, bytes);
        break;
    }
    case Kind::Planar: {
        // Pixel x's bits: plane 0 the lowest.
        const uint32_t mask = (1u << bits) - 1;
        std::memset(buffer, 0, (width + 1) / 2);
        for (size_t x = 0; x < width; x++) {
            const size_t bit = x * static_cast<size_t>(bits);
            const unsigned shift = static_cast<unsigned>(8 - bits - static_cast<int32_t>(bit % 8));
            uint32_t index = 0;
            for (int32_t p = 0; p < planes; p++)
                index |= ((s[static_cast<size_t>(p) * planeBytes + bit / 8] >> shift) & mask) << (p * bits);
            buffer[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
        }
        break;
    }
    case Kind::Index8:
    case Kind::Grey8: std::memcpy(buffer, s, width); break;
    case Kind::Rgb: {
        const uint8_t *r = s, *g = s + planeBytes, *b = s + 2 * planeBytes;
        for (size_t x = 0; x < width; x++) {
            buffer[x * 3] = r[x];
            buffer[x * 3 + 1] = g[x];
            buffer[x * 3 + 2] = b[x];
        }
        break;
    }
    case Kind::Rgba:
        for (size_t x = 0; x < width; x++) {
            buffer[x * 4] = s[x];
            buffer[x * 4 + 1] = s[planeBytes + x];
            buffer[x * 4 + 2] = s[2 * planeBytes + x];
            buffer[x * 4 + 3] = s[3 * planeBytes + x];
        }
        break;
    }
    return 0;
}

// ---- writing ------------------------------------------------------------------

class PcxWriter : public zor::Writer {
public:
    int32_t prepare() {
        planes_ = info.imageClass == ZOR_CLASS_RGB ? 3 : 1;
        planeBytes_ = (static_cast<size_t>(info.width) + 1) & ~size_t(1);  // even, as the format asks
        // BytesPerLine is 16 bits: 65535 pixels would need 65536.
        if (planeBytes_ > 0xFFFF) return ZOR_E_TOO_LARGE;
        // A plane packs into at most two bytes a byte.
        if (!plane_.allocate(planeBytes_) || !packed_.allocate(planeBytes_ * 2 * static_cast<size_t>(planes_)))
            return ZOR_E_MEMORY;
        return 0;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override;
    int32_t finish() override;

private:
    int32_t planes_ = 1;
    size_t planeBytes_ = 0;
    zor::Bytes plane_, packed_;
};

int32_t PcxWriter::encodeLine(int32_t line, const uint8_t *buffer) {
    if (line == 0) {
        uint8_t h[HEADER] = {};
        h[0] = 0x0A;
        h[1] = 5;
        h[2] = 1;
        h[3] = 8;
        zor::putLe16(h + 8, static_cast<uint32_t>(info.width - 1));
        zor::putLe16(h + 10, static_cast<uint32_t>(info.height - 1));
        zor::putLe16(h + 12, 72);
        zor::putLe16(h + 14, 72);
        h[65] = static_cast<uint8_t>(planes_);
        zor::putLe16(h + 66, static_cast<uint32_t>(planeBytes_));
        h[68] = 1;  // colour
        if (!stream.write(h, HEADER)) return ZOR_E_WRITE;
    }
    const size_t width = static_cast<size_t>(info.width);
    uint8_t *out = packed_.data();
    size_t n = 0;
    for (int32_t p = 0; p < planes_; p++) {
        uint8_t *plane = plane_.data();
        for (size_t x = 0; x < width; x++) plane[x] = buffer[x * static_cast<size_t>(planes_) + static_cast<size_t>(p)];
        // The pad byte of an odd width stays 0 (allocate zeroed it).
        size_t x = 0;
        while (x < planeBytes_) {
            size_t run = 1;
            while (x + run < planeBytes_ && run < 63 && plane[x + run] == plane[x]) run++;
            if (run > 1 || plane[x] >= 0xC0) out[n++] = static_cast<uint8_t>(0xC0 | run);
            out[n++] = plane[x];
            x += run;
        }
    }
    return stream.write(out, n) ? 0 : ZOR_E_WRITE;
}

int32_t PcxWriter::finish() {
    if (info.imageClass != ZOR_CLASS_PALETTE) return 0;
    uint8_t trailer[769] = {0x0C};
    if (info.palette.empty()) {
        for (int i = 0; i < 256; i++) std::memset(trailer + 1 + i * 3, i, 3);
    } else {
        std::memcpy(trailer + 1, info.palette.data(), std::min<size_t>(info.palette.size(), 768));
    }
    return stream.write(trailer, sizeof trailer) ? 0 : ZOR_E_WRITE;
}

} // namespace

// The palette trailer always holds 256 entries, a short palette padded with black.
ZOR_MODULE_OF(PcxReader, PcxWriter, {.layouts = {{ZOR_CLASS_RGB, 24}, {ZOR_CLASS_PALETTE, 8}}, .palettePadded = true})
