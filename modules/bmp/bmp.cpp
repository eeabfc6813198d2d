// bmp.cpp -- ZORBMP32.DLL: Windows and OS/2 bitmaps (and the OS/2 bitmap array) read into the convention's layouts; palette, RGB and RGBA bitmaps written.
#include "zor_decode.h"
#include "zor_kit.h"

#include <algorithm>
#include <cstring>

namespace {

using zor::swapRedBlue;

// ---- the format ------------------------------------------------------------------

constexpr int FILE_HEADER = 14;
constexpr int ARRAY_HEADER = 14;          // "BA", size, next, display width and height
constexpr int MAX_ARRAY_IMAGES = 1024;    // a chain longer than this is not followed
constexpr uint32_t LARGEST_HEADER = 4096; // an info header claiming more is damaged

enum Compression : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// One colour channel of a 16- or 32-bit pixel: its mask, where it starts and
// how many bits it spans.
struct Channel {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    uint8_t scale[128] = {}; // channel values of fewer than 8 bits, widened to 0..255

    void set(uint32_t m) {
        mask = m;
        shift = bits = 0;
        if (m == 0) return;
        while (((m >> shift) & 1) == 0) shift++;
        uint32_t top = m >> shift;
        while (bits < 32 && (top >> bits) != 0) bits++;
        // Narrow channels are widened by repeating their bits (0x1F -> 0xFF,
        // 0x10 -> 0x84), as ImageMagick and most readers do.
        if (bits < 8) {
            for (uint32_t v = 0; v < (1u << bits); v++) {
                uint32_t wide = 0;
                for (int s = 8 - bits; s > -bits; s -= bits) wide |= s >= 0 ? v << s : v >> -s;
                scale[v] = static_cast<uint8_t>(wide);
            }
        }
    }
    uint8_t operator()(uint32_t pixel) const {
        if (bits == 0) return 0;
        uint32_t v = (pixel & mask) >> shift;
        return bits >= 8 ? static_cast<uint8_t>(v >> (bits - 8)) : scale[v];
    }
};

// One bitmap of a file, as far as its lines are concerned.
struct Bitmap {
    int64_t pixels = 0;       // offset of the pixel data
    int32_t width = 0, height = 0;
    bool topDown = false;
    int bpp = 0;
    uint32_t compression = BI_RGB;
    Channel red, green, blue, alpha;
    bool hasAlpha = false;
    bool standard32 = false;  // 32 bits as B, G, R, X/A bytes: the fast path
    int64_t stride = 0;       // bytes of a stored row, padded to 4
    int64_t rowBytes = 0;     // bytes of a stored row without its padding
};

// Reads the bitmap whose file header ("BM") starts at base into bitmap and
// info.  Offsets in a bitmap array count from the start of the file, as they
// do for a lone bitmap at 0.
int32_t parseBitmap(zor::Stream &stream, int64_t base, int64_t fileSize, Bitmap &bm, zor::ImageInfo &info) {
    uint8_t file[FILE_HEADER];
    if (!stream.readExactAt(base, file, sizeof file)) return ZOR_E_READ;
    if (file[0] != 'B' || file[1] != 'M') return ZOR_E_FORMAT;
    const int64_t offBits = zor::le32(file + 10);

    uint8_t h[124] = {};
    if (!stream.readExactAt(base + FILE_HEADER, h, 4)) return ZOR_E_READ;
    const uint32_t headerSize = zor::le32(h);
    if (headerSize < 12 || (headerSize > 12 && headerSize < 16) || headerSize > LARGEST_HEADER) return ZOR_E_FORMAT;
    // The info header lies within the file and ends before the pixel data:
    // a header that claims more would read its fields (an alpha mask, say)
    // out of pixel bytes or past the end.
    if (fileSize < 0) return ZOR_E_READ;
    if (base + FILE_HEADER + static_cast<int64_t>(headerSize) > fileSize) return ZOR_E_FORMAT;
    const size_t stored = std::min<uint32_t>(headerSize, sizeof h);
    if (!stream.readExactAt(base + FILE_HEADER, h, stored)) return ZOR_E_READ;

    const bool core = headerSize == 12;
    // OS/2 2.x headers run from 16 to 64 bytes; Windows uses 40, 52 and 56 of that range.
    const bool os2 = headerSize == 64 || (headerSize >= 16 && headerSize < 64 && headerSize != 40 &&
                                          headerSize != 52 && headerSize != 56);
    int64_t width, height;
    if (core) {
        width = zor::le16(h + 4);
        height = zor::le16(h + 6);
        bm.bpp = zor::le16(h + 10);
        bm.compression = BI_RGB;
    } else {
        width = static_cast<int32_t>(zor::le32(h + 4));
        height = static_cast<int32_t>(zor::le32(h + 8));
        bm.bpp = zor::le16(h + 14);
        bm.compression = zor::le32(h + 16);
    }
    bm.topDown = height < 0;
    if (height < 0) height = -height;
    int32_t geometry = zor::checkGeometry(width, height);
    if (geometry < 0) return geometry;
    bm.width = static_cast<int32_t>(width);
    bm.height = static_cast<int32_t>(height);

    switch (bm.compression) {
    case BI_RGB: break;
    case BI_RLE8:
        if (bm.bpp != 8) return ZOR_E_FORMAT;
        break;
    case BI_RLE4:
        if (bm.bpp != 4) return ZOR_E_FORMAT;
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        // OS/2 uses 3 for Huffman-coded bilevel images; 6 means nothing there.
        if (os2) return ZOR_E_UNSUPPORTED;
        if (bm.bpp != 16 && bm.bpp != 32) return ZOR_E_FORMAT;
        break;
    default: return ZOR_E_UNSUPPORTED; // JPEG, PNG, OS/2 RLE24, ...
    }
    const bool rle = bm.compression == BI_RLE8 || bm.compression == BI_RLE4;
    // Rows of a compressed bitmap run bottom-up by definition.
    if (rle && bm.topDown) return ZOR_E_FORMAT;

    int64_t paletteAt = base + FILE_HEADER + headerSize;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (bm.compression == BI_BITFIELDS || bm.compression == BI_ALPHABITFIELDS) {
        const int count = bm.compression == BI_ALPHABITFIELDS ? 4 : 3;
        if (headerSize >= 52) {
            for (int i = 0; i < 3; i++) masks[i] = zor::le32(h + 40 + 4 * i);
            if (headerSize >= 56) masks[3] = zor::le32(h + 52);
        } else {
            // A 40-byte header is followed by its masks.
            uint8_t m[16];
            if (!stream.readExactAt(paletteAt, m, static_cast<size_t>(4 * count))) return ZOR_E_READ;
            for (int i = 0; i < count; i++) masks[i] = zor::le32(m + 4 * i);
            paletteAt += 4 * count;
        }
        if (count == 3 && headerSize < 56) masks[3] = 0;
    } else if (bm.bpp == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bm.bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    // Masks after a 40-byte header are part of the header, not pixels.
    if (offBits < paletteAt) return ZOR_E_FORMAT;

    info = zor::ImageInfo{};
    info.width = bm.width;
    info.height = bm.height;
    info.attribute2 = rle ? ZOR_ATTRIBUTE2_COMPRESSED : 0;
    switch (bm.bpp) {
    case 1:
    case 4:
    case 8: {
        info.imageClass = ZOR_CLASS_PALETTE;
        info.bitDepth = bm.bpp;
        const int entrySize = core ? 3 : 4;
        int64_t entries = 1 << bm.bpp;
        const uint32_t used = headerSize >= 36 ? zor::le32(h + 32) : 0;
        if (used != 0 && used < entries) entries = used;
        // A palette ends where the pixels begin: files often store fewer
        // entries than the header claims.
        entries = std::min<int64_t>(entries, (offBits - paletteAt) / entrySize);
        if (entries <= 0) return ZOR_E_FORMAT;
        uint8_t raw[256 * 4];
        if (!stream.readExactAt(paletteAt, raw, static_cast<size_t>(entries * entrySize))) return ZOR_E_READ;
        info.palette.resize(static_cast<size_t>(entries) * 3);
        for (int64_t i = 0; i < entries; i++) {
            info.palette[i * 3] = raw[i * entrySize + 2];
            info.palette[i * 3 + 1] = raw[i * entrySize + 1];
            info.palette[i * 3 + 2] = raw[i * entrySize];
        }
        break;
    }
    case 16:
    case 32:
        bm.red.set(masks[0]);
        bm.green.set(masks[1]);
        bm.blue.set(masks[2]);
        bm.alpha.set(masks[3]);
        bm.hasAlpha = masks[3] != 0;
        bm.standard32 = bm.bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
                        (masks[3] == 0 || masks[3] == 0xFF000000u);
        info.imageClass = bm.hasAlpha ? ZOR_CLASS_RGBA : ZOR_CLASS_RGB;
        info.bitDepth = bm.hasAlpha ? 32 : 24;
        break;
    case 24:
        info.imageClass = ZOR_CLASS_RGB;
        info.bitDepth = 24;
        break;
    default: return ZOR_E_UNSUPPORTED;
    }

    bm.pixels = offBits;
    bm.rowBytes = (static_cast<int64_t>(bm.width) * bm.bpp + 7) / 8;
    bm.stride = (static_cast<int64_t>(bm.width) * bm.bpp + 31) / 32 * 4;
    if (fileSize < 0) return ZOR_E_READ;
    if (rle) {
        if (offBits >= fileSize) return ZOR_E_READ;
    } else if (offBits + bm.stride * (bm.height - 1) + bm.rowBytes > fileSize) {
        return ZOR_E_READ; // the last row's padding may be missing, its pixels not
    }
    return 0;
}

// ---- reading ---------------------------------------------------------------------

class BmpReader : public zor::Reader {
public:
    std::vector<int64_t> images; // offsets of the bitmaps' file headers
    int64_t fileSize = 0;
    Bitmap bm;

    int32_t parse();

    int32_t load(int64_t base) {
        Bitmap next;
        zor::ImageInfo described;
        int32_t result = parseBitmap(stream, base, fileSize, next, described);
        if (result < 0) return result;
        described.attribute1 = images.size() > 1 ? ZOR_ATTRIBUTE1_MULTIPLE : 0;
        bm = next;
        info = described;
        blocked = false;
        if (info.attribute2 == ZOR_ATTRIBUTE2_COMPRESSED) {
            if (!runs.begin(stream, bm.pixels, fileSize, bm.height, static_cast<size_t>(bm.width))) return ZOR_E_MEMORY;
        } else {
            if (!scratch.allocateUncleared(static_cast<size_t>(bm.stride))) return ZOR_E_MEMORY;
            if (stream.isPath()) {
                if (!blocks.begin(static_cast<size_t>(bm.stride), bm.height, bm.pixels, fileSize)) return ZOR_E_MEMORY;
                blocked = true;
            }
        }
        return 0;
    }

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        const int32_t row = bm.topDown ? line : bm.height - 1 - line;
        if (info.attribute2 == ZOR_ATTRIBUTE2_COMPRESSED) return rleLine(row, buffer);
        const size_t width = static_cast<size_t>(bm.width);
        const uint8_t *in = storedRow(row);
        if (in == nullptr) return ZOR_E_READ;
        switch (bm.bpp) {
        case 1:
        case 4:
        case 8:
            std::memcpy(buffer, in, static_cast<size_t>(bm.rowBytes));
            return checkIndices(buffer);
        case 24: swapRedBlue(buffer, in, width); return 0;
        default: break;
        }
        if (bm.standard32) {
            if (bm.hasAlpha) {
                zor::swapRedBlue32(buffer, in, width);
                return 0;
            }
            for (size_t x = 0; x < width; x++, in += 4, buffer += 3) {
                buffer[0] = in[2];
                buffer[1] = in[1];
                buffer[2] = in[0];
            }
            return 0;
        }
        const size_t step = bm.hasAlpha ? 4 : 3;
        for (size_t x = 0; x < width; x++, buffer += step) {
            uint32_t pixel = bm.bpp == 16 ? zor::le16(in + 2 * x) : zor::le32(in + 4 * x);
            buffer[0] = bm.red(pixel);
            buffer[1] = bm.green(pixel);
            buffer[2] = bm.blue(pixel);
            if (step == 4) buffer[3] = bm.alpha(pixel);
        }
        return 0;
    }

    int32_t imageCount() override { return static_cast<int32_t>(images.size()); }
    int32_t selectImage(int32_t index) override { return load(images[static_cast<size_t>(index)]); }

private:
    zor::Bytes scratch;   // one stored row
    zor::RowBlocks blocks; // a path's stored rows, read in large blocks in the order lines are asked
    bool blocked = false;

    // A stored row's bytes.  From a path, rows come in blocks laid towards
    // the direction of reading (a bottom-up file is read from its end), one
    // system call a block rather than a seek and a read a line; a stream
    // record reads each row straight into the scratch row.  The last row may
    // lack its padding, which a block of whole rows does not hold.
    const uint8_t *storedRow(int32_t row) {
        if (blocked) {
            const uint8_t *bytes = blocks.row(stream, row, !bm.topDown);
            if (bytes != nullptr) return bytes;
        }
        const int64_t at = bm.pixels + bm.stride * row;
        return stream.readExactAt(at, scratch.data(), static_cast<size_t>(bm.rowBytes)) ? scratch.data() : nullptr;
    }
    zor::RunRows runs;    // an RLE bitmap's stored rows, one index a byte

    // Bits past the last pixel are cleared; an index that the palette does
    // not hold makes the line damaged: the file names a colour it never gave.
    int32_t checkIndices(uint8_t *buffer) const {
        const int depth = bm.bpp;
        const int used = static_cast<int>((static_cast<int64_t>(bm.width) * depth) % 8);
        if (used != 0) buffer[bm.rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
        const int entries = info.paletteEntries();
        if (entries >= (1 << depth)) return 0;
        if (depth == 8) {
            for (int32_t x = 0; x < bm.width; x++)
                if (buffer[x] >= entries) return ZOR_E_FORMAT;
            return 0;
        }
        const int mask = (1 << depth) - 1;
        for (int32_t x = 0; x < bm.width; x++) {
            const int bit = x * depth;
            if (((buffer[bit / 8] >> (8 - depth - bit % 8)) & mask) >= entries) return ZOR_E_FORMAT;
        }
        return 0;
    }

    int32_t rleLine(int32_t row, uint8_t *buffer) {
        const uint8_t *in = nullptr;
        int32_t result = runs.row(row, in, [this](zor::RunState &state, zor::ByteSource &source, int32_t at, uint8_t *out) {
            return unpack(state, source, at, out);
        });
        if (result < 0) return result;
        if (bm.bpp == 8) {
            std::memcpy(buffer, in, static_cast<size_t>(bm.width));
        } else {
            for (int32_t x = 0; x + 1 < bm.width; x += 2) buffer[x / 2] = static_cast<uint8_t>(in[x] << 4 | in[x + 1]);
            if (bm.width % 2) buffer[bm.width / 2] = static_cast<uint8_t>(in[bm.width - 1] << 4);
        }
        return checkIndices(buffer);
    }

    // Stored row row of a run-length coded bitmap, one index a pixel, into
    // out (or passed over when out is null).  Pixels that a delta or an early
    // end passes over are index 0.  Between rows the state holds where the
    // coding resumes: state.pending rows still passed over by a delta, the
    // column it lands on (state.value), state.raw once the end of the bitmap
    // was coded.  A run or literal that passes the end of its stored row, a
    // delta past the image, or coding after the last row's end of line is
    // damage; coding that stops right after the last pixel lacks only its
    // end mark.
    int32_t unpack(zor::RunState &state, zor::ByteSource &source, int32_t row, uint8_t *out) {
        const int32_t width = bm.width, height = bm.height;
        if (out != nullptr) std::memset(out, 0, static_cast<size_t>(width));
        if (state.raw) return 0;
        if (state.pending > 0) {
            state.pending--;
            return 0;
        }
        uint32_t resume;
        std::memcpy(&resume, state.value, 4);
        int32_t x = static_cast<int32_t>(resume);
        std::memset(state.value, 0, 4);
        const bool four = bm.bpp == 4;
        const bool last = row == height - 1;
        // ImageMagick codes each row to its stored length, padding included:
        // pixels coded into the padding are dropped; past it they are damage.
        const int32_t padded = static_cast<int32_t>(bm.stride * 8 / bm.bpp);
        // Codes are walked through local pointers into the read-ahead, which
        // always holds a whole code (at most 2 + 256 bytes) unless the data ends.
        constexpr size_t LONGEST = 2 + 256;
        const uint8_t *p, *end;
        source.window(LONGEST, p, end);
        while (true) {
            if (static_cast<size_t>(end - p) < LONGEST) {
                source.consumed(p);
                source.window(LONGEST, p, end);
            }
            if (end - p < 2) return last && x >= width ? 0 : ZOR_E_READ;
            const uint8_t a = p[0], b = p[1];
            p += 2;
            if (a != 0) {
                if (a > padded - x) return ZOR_E_FORMAT;
                const int32_t kept = std::min<int32_t>(a, width - std::min(x, width));
                if (out != nullptr) {
                    uint8_t *o = out + x;
                    if (four) {
                        for (int i = 0; i < kept; i++) o[i] = i % 2 ? (b & 15) : (b >> 4);
                    } else if (kept > 0) {
                        std::memset(o, b, static_cast<size_t>(kept));
                    }
                }
                x += a;
                continue;
            }
            switch (b) {
            case 0: // end of line
                source.consumed(p);
                if (last) {
                    // Only the end of the bitmap (or of the data) may follow.
                    uint8_t c, d;
                    if (source.next(c) && source.next(d) && (c != 0 || d != 1)) return ZOR_E_FORMAT;
                    state.raw = true;
                }
                return 0;
            case 1: // end of bitmap
                source.consumed(p);
                state.raw = true;
                return 0;
            case 2: { // delta
                if (end - p < 2) return ZOR_E_READ;
                x += p[0];
                const int32_t dy = p[1], y = row + dy;
                p += 2;
                if (x > padded || y > height || (y == height && x > 0)) return ZOR_E_FORMAT;
                if (dy == 0) break;
                source.consumed(p);
                state.pending = static_cast<uint32_t>(dy) - 1u;
                resume = static_cast<uint32_t>(x);
                std::memcpy(state.value, &resume, 4);
                return 0;
            }
            default: { // literal of b pixels, padded to a 16-bit boundary
                const size_t bytes = four ? (b + 1u) / 2 : b;
                const size_t even = (bytes + 1) & ~static_cast<size_t>(1);
                if (static_cast<size_t>(end - p) < even) return ZOR_E_READ;
                if (b > padded - x) return ZOR_E_FORMAT;
                const int32_t kept = std::min<int32_t>(b, width - std::min(x, width));
                if (out != nullptr) {
                    uint8_t *o = out + x;
                    if (four) {
                        for (int i = 0; i < kept; i++) o[i] = i % 2 ? p[i / 2] & 15 : p[i / 2] >> 4;
                    } else if (kept > 0) {
                        std::memcpy(o, p, static_cast<size_t>(kept));
                    }
                }
                x += b;
                p += even;
                break;
            }
            }
        }
    }
};

// Walks an OS/2 bitmap array ("BA" records chained by their next offsets)
// and keeps the bitmaps it holds; icons and pointers in it are passed over.
int32_t walkArray(zor::Stream &stream, std::vector<int64_t> &images) {
    int64_t at = 0;
    for (int count = 0; count < MAX_ARRAY_IMAGES; count++) {
        uint8_t record[ARRAY_HEADER + 2];
        if (!stream.readExactAt(at, record, sizeof record)) return images.empty() ? ZOR_E_READ : 0;
        if (record[0] != 'B' || record[1] != 'A') return images.empty() ? ZOR_E_FORMAT : 0;
        if (record[ARRAY_HEADER] == 'B' && record[ARRAY_HEADER + 1] == 'M') images.push_back(at + ARRAY_HEADER);
        const int64_t next = zor::le32(record + 6);
        // Records follow one another: a next offset that goes back ends the walk.
        if (next == 0 || next <= at) break;
        at = next;
    }
    return images.empty() ? ZOR_E_UNSUPPORTED : 0;
}

int32_t BmpReader::parse() {
    fileSize = stream.size();
    uint8_t magic[2];
    if (!stream.readExactAt(0, magic, 2)) return ZOR_E_READ;
    if (magic[0] == 'B' && magic[1] == 'A') {
        int32_t result = walkArray(stream, images);
        if (result < 0) return result;
    } else if (magic[0] == 'B' && magic[1] == 'M') {
        images.push_back(0);
    } else {
        return ZOR_E_FORMAT;
    }
    return load(images[0]);
}

// ---- writing ---------------------------------------------------------------------

// Writes lines bottom-up, as readers expect: each line goes straight to its
// place, the header (which needs the palette) with line 0.
class BmpWriter : public zor::Writer {
public:
    int bpp = 0;
    int64_t stride = 0, pixels = 0;
    zor::Bytes row;

    int32_t prepare() {
        switch (info.imageClass) {
        case ZOR_CLASS_BILEVEL: bpp = 1; break;
        case ZOR_CLASS_GREY: bpp = 8; break;
        case ZOR_CLASS_PALETTE: bpp = info.bitDepth; break;
        case ZOR_CLASS_RGB: bpp = 24; break;
        default: bpp = 32; break;
        }
        stride = (static_cast<int64_t>(info.width) * bpp + 31) / 32 * 4;
        return row.allocate(static_cast<size_t>(stride)) ? 0 : ZOR_E_MEMORY;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override {
        if (line == 0) {
            int32_t header = writeHeader();
            if (header < 0) return header;
        }
        uint8_t *out = row.data();
        const size_t width = static_cast<size_t>(info.width);
        switch (info.imageClass) {
        case ZOR_CLASS_RGB: swapRedBlue(out, buffer, width); break;
        case ZOR_CLASS_RGBA: zor::swapRedBlue32(out, buffer, width); break;
        default: {
            const size_t bytes = static_cast<size_t>(info.lineBytes());
            std::memcpy(out, buffer, bytes);
            break;
        }
        }
        const int64_t at = pixels + stride * (info.height - 1 - line);
        if (!stream.seek(at) || !stream.write(row.data(), static_cast<size_t>(stride))) return ZOR_E_WRITE;
        return 0;
    }

private:
    int paletteEntries = 0;

    int32_t writeHeader() {
        std::vector<uint8_t> palette;
        switch (info.imageClass) {
        case ZOR_CLASS_BILEVEL: palette = {0, 0, 0, 255, 255, 255}; break;
        case ZOR_CLASS_GREY:
            for (int i = 0; i < 256; i++) palette.insert(palette.end(), 3, static_cast<uint8_t>(i));
            break;
        case ZOR_CLASS_PALETTE:
            palette = info.palette;
            // Without a palette of its own an index is a grey level.
            if (palette.empty()) {
                const int entries = 1 << bpp;
                for (int i = 0; i < entries; i++)
                    palette.insert(palette.end(), 3, static_cast<uint8_t>(i * 255 / (entries - 1)));
            }
            break;
        default: break;
        }
        paletteEntries = static_cast<int>(palette.size() / 3);
        const bool v5 = info.imageClass == ZOR_CLASS_RGBA;
        const uint32_t infoSize = v5 ? 124 : 40;
        pixels = FILE_HEADER + infoSize + 4 * paletteEntries;
        const int64_t imageSize = stride * info.height;
        std::vector<uint8_t> header(static_cast<size_t>(pixels), 0);
        uint8_t *h = header.data();
        h[0] = 'B';
        h[1] = 'M';
        zor::putLe32(h + 2, static_cast<uint32_t>(pixels + imageSize));
        zor::putLe32(h + 10, static_cast<uint32_t>(pixels));
        uint8_t *i = h + FILE_HEADER;
        zor::putLe32(i, infoSize);
        zor::putLe32(i + 4, static_cast<uint32_t>(info.width));
        zor::putLe32(i + 8, static_cast<uint32_t>(info.height));
        zor::putLe16(i + 12, 1);
        zor::putLe16(i + 14, static_cast<uint32_t>(bpp));
        zor::putLe32(i + 16, v5 ? BI_BITFIELDS : BI_RGB);
        zor::putLe32(i + 20, static_cast<uint32_t>(imageSize));
        zor::putLe32(i + 24, 2835); // 72 dots an inch
        zor::putLe32(i + 28, 2835);
        zor::putLe32(i + 32, static_cast<uint32_t>(paletteEntries));
        if (v5) {
            zor::putLe32(i + 40, 0x00FF0000);
            zor::putLe32(i + 44, 0x0000FF00);
            zor::putLe32(i + 48, 0x000000FF);
            zor::putLe32(i + 52, 0xFF000000u);
            zor::putLe32(i + 56, 0x73524742); // 'sRGB'
            zor::putLe32(i + 108, 4);         // LCS_GM_IMAGES
        }
        uint8_t *p = i + infoSize;
        for (int e = 0; e < paletteEntries; e++, p += 4) {
            p[0] = palette[e * 3 + 2];
            p[1] = palette[e * 3 + 1];
            p[2] = palette[e * 3];
        }
        return stream.seek(0) && stream.write(header.data(), header.size()) ? 0 : ZOR_E_WRITE;
    }
};

} // namespace

ZOR_MODULE_OF(BmpReader, BmpWriter,
              {.layouts = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4},
                           {ZOR_CLASS_PALETTE, 8}, {ZOR_CLASS_RGB, 24}, {ZOR_CLASS_RGBA, 32}}})
