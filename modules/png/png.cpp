// png.cpp -- ZORPNG32.DLL: PNG files read (every colour type and depth, interlaced, tRNS) and written (bilevel, grey, palette, RGB, RGBA) with libspng through the subject's own stream.
//
// Reading, by what the file stores:
//   grey 1 bit                 bilevel (class 0; PNG's 1 is white, as the convention's)
//   grey 2, 4, 8, 16 bits      grey 8, levels scaled to 0..255
//   palette 1, 4, 8 bits       palette at the same depth; 2 bits as palette 4
//   RGB 8, 16                  RGB 24
//   grey+alpha, RGBA           RGBA 32
//   any of them with a tRNS chunk that makes something transparent: RGBA 32
// 16-bit samples become 8 bits as v >> 8 (what libspng, Pillow and ImageMagick
// give).  No gamma or colour-profile correction is applied: the stored
// levels come out, as in the peers.  Lines read in order are decoded
// straight into the caller's buffer and nothing of the image is kept; the
// first line read out of order (an interlaced image: the first line) decodes
// the image once more, whole, into its delivered layout, so that lines read
// in any order at twice a forward read at most; rows decoded before damage
// stay readable.  A file must reach its IEND chunk, and hold at least its
// pixels' bytes over deflate's best ratio.
//
// Writing: bilevel (grey 1 bit), grey 8, palette 1/4/8 (a grey ramp when no
// palette was set), RGB 24 and RGBA 32.  moduleString: `compression=0..9`
// (zlib level; `none` is 0, `deflate` the default 6) and `transparent=N`
// (palette images: entry N fully transparent, through a tRNS chunk).
#include "zor_decode.h"
#include "zor_kit.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <spng.h>
#include <zlib.h>

namespace {

// libspng's own memory for ancillary chunks (text, profiles): past it the
// open fails, it never grows with a hostile file.
constexpr size_t CHUNK_LIMIT = 16u << 20;
constexpr size_t CHUNK_CACHE_LIMIT = 64u << 20;
constexpr int DEFAULT_LEVEL = 6;
constexpr int64_t DEFLATE_RATIO = 1032;
constexpr size_t INPUT_SIZE = 64 * 1024;   // compressed bytes handed to zlib at once
constexpr size_t FILTERED_BLOCK = 256 * 1024;   // inflated rows kept ahead of the one asked

// compression= and transparent= are this module's own keys: PNG's
// compression is zlib's level, 0..9 (none is 0, deflate the default 6).
constexpr int64_t HIGHEST_LEVEL = 9;

int streamRead(spng_ctx *, void *user, void *destination, size_t length) {
    auto *stream = static_cast<zor::Stream *>(user);
    int64_t got = stream->read(destination, length);
    if (got < 0) return SPNG_IO_ERROR;
    return static_cast<size_t>(got) == length ? 0 : SPNG_IO_EOF;
}

int streamWrite(spng_ctx *, void *user, void *source, size_t length) {
    return static_cast<zor::Stream *>(user)->write(source, length) ? 0 : SPNG_IO_ERROR;
}

// libspng's failures as the convention's results.
int32_t failure(int error) {
    switch (error) {
    case SPNG_IO_EOF: return ZOR_E_READ;
    case SPNG_IO_ERROR: return ZOR_E_READ;
    case SPNG_EMEM: return ZOR_E_MEMORY;
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT: return ZOR_E_TOO_LARGE;
    default: return ZOR_E_FORMAT;
    }
}

// The first orientation (tag 274) of an Exif block, 1 where it has none.
int32_t exifOrientation(const uint8_t *p, size_t size) {
    if (size < 8) return 1;
    const bool little = p[0] == 'I' && p[1] == 'I';
    if (!little && !(p[0] == 'M' && p[1] == 'M')) return 1;
    auto u16 = [&](size_t at) { return little ? uint32_t(p[at] | p[at + 1] << 8) : uint32_t(p[at] << 8 | p[at + 1]); };
    auto u32 = [&](size_t at) {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const size_t ifd = u32(4);
    if (ifd > size - 2) return 1;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count && ifd + 2 + i * 12 + 12 <= size; i++) {
        const size_t entry = ifd + 2 + i * 12;
        if (u16(entry) != 274) continue;
        const uint32_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int32_t>(value) : 1;
    }
    return 1;
}

// Whether a packed line of indices names an entry the palette lacks.
bool indexPast(const uint8_t *line, const zor::ImageInfo &info) {
    const uint32_t entries = static_cast<uint32_t>(info.paletteEntries());
    const unsigned bits = static_cast<unsigned>(info.bitDepth), perByte = 8 / bits, mask = (1u << bits) - 1;
    if (entries > mask) return false;
    for (size_t x = 0; x < static_cast<size_t>(info.width); x++) {
        const unsigned shift = 8 - bits * (static_cast<unsigned>(x % perByte) + 1);
        if ((line[x / perByte] >> shift & mask) >= entries) return true;
    }
    return false;
}

// Decoded lines in blocks of about 4 MiB, each allocated when the decode
// first reaches it: a small file that claims a large image costs the memory
// of the rows it really holds, not of the rows it claims.
class RowStore {
public:
    bool begin(size_t lineBytes, int32_t rows) {
        line_ = lineBytes;
        perBlock_ = std::clamp<size_t>((4u << 20) / lineBytes, 1, static_cast<size_t>(rows));
        const size_t blocks = (static_cast<size_t>(rows) + perBlock_ - 1) / perBlock_;
        blocks_.reset(new (std::nothrow) zor::Bytes[blocks]);
        return blocks_ != nullptr;
    }
    // Row y's storage, allocated with its block; null when memory cannot be had.
    uint8_t *make(int32_t y) {
        zor::Bytes &block = blocks_[static_cast<size_t>(y) / perBlock_];
        if (block.size() == 0 && !block.allocate(perBlock_ * line_)) return nullptr;
        return at(y);
    }
    uint8_t *at(int32_t y) {
        return blocks_[static_cast<size_t>(y) / perBlock_].data() + static_cast<size_t>(y) % perBlock_ * line_;
    }

private:
    std::unique_ptr<zor::Bytes[]> blocks_;
    size_t line_ = 1, perBlock_ = 1;
};

// How stored rows become delivered ones.
enum class Convert {
    None,     // libspng's row is the delivered line (SPNG_FMT_PNG or a converted format)
    Grey16,   // 16-bit grey, high bytes
    Scale,    // 1/2/4-bit grey to 8 bits
    Index2,   // 2-bit indices to 4-bit ones
};

// The CRC-32 of PNG's chunks, for the one chunk the module reads itself.
uint32_t chunkCrc(const uint8_t *p, size_t n, uint32_t crc) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Sub, Average and Paeth of pixels of 1 to 4 bytes: each sample waits on the
// one to its left, which is kept in a register (not read back from the row
// just written), and the samples of a pixel make chains side by side.
template <size_t BPP>
void unfilterPixels(uint8_t type, const uint8_t *__restrict f, const uint8_t *__restrict prev, uint8_t *__restrict cur,
                    size_t n) {
    int a[BPP] = {}, c[BPP] = {};   // left and upper left: 0 before the first pixel
    for (size_t i = 0; i + BPP <= n; i += BPP)
        for (size_t k = 0; k < BPP; k++) {
            int pick;
            if (type == 1) {
                pick = a[k];
            } else if (type == 3) {
                pick = (a[k] + prev[i + k]) >> 1;
            } else {
                // Paeth's nearest of a, b and c to a + b - c, by comparisons
                // with 3c - (a + b) in place of three distances (the same
                // choice for every a, b and c, ties included).
                const int b = prev[i + k], threshold = c[k] * 3 - (a[k] + b);
                const int low = a[k] < b ? a[k] : b, high = a[k] < b ? b : a[k];
                pick = threshold <= low ? high : high <= threshold ? low : c[k];
                c[k] = b;
            }
            a[k] = (f[i + k] + pick) & 0xFF;
            cur[i + k] = static_cast<uint8_t>(a[k]);
        }
}

// PNG's five row filters undone: cur from the filtered bytes f and the row
// above (zeros above the first).  bpp is the filter's step, bytes a pixel
// (at least 1).  Written for the compiler to vectorise: Up, the common one,
// is one add a byte; Paeth takes its three neighbours branch-free.
bool unfilter(uint8_t type, const uint8_t *__restrict f, const uint8_t *__restrict prev, uint8_t *__restrict cur,
              size_t n, size_t bpp) {
    // Rows of 8-bit samples hold whole pixels; packed rows step by one byte.
    if ((type == 1 || type == 3 || type == 4) && bpp <= 4 && n % bpp == 0) {
        switch (bpp) {
        case 1: unfilterPixels<1>(type, f, prev, cur, n); break;
        case 2: unfilterPixels<2>(type, f, prev, cur, n); break;
        case 3: unfilterPixels<3>(type, f, prev, cur, n); break;
        default: unfilterPixels<4>(type, f, prev, cur, n); break;
        }
        return true;
    }
    switch (type) {
    case 0: std::memcpy(cur, f, n); return true;
    case 1:
        for (size_t i = 0; i < bpp && i < n; i++) cur[i] = f[i];
        for (size_t i = bpp; i < n; i++) cur[i] = static_cast<uint8_t>(f[i] + cur[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < n; i++) cur[i] = static_cast<uint8_t>(f[i] + prev[i]);
        return true;
    case 3:
        for (size_t i = 0; i < bpp && i < n; i++) cur[i] = static_cast<uint8_t>(f[i] + (prev[i] >> 1));
        for (size_t i = bpp; i < n; i++) cur[i] = static_cast<uint8_t>(f[i] + ((cur[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < bpp && i < n; i++) cur[i] = static_cast<uint8_t>(f[i] + prev[i]);
        for (size_t i = bpp; i < n; i++) {
            const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int pick = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            cur[i] = static_cast<uint8_t>(f[i] + pick);
        }
        return true;
    default: return false;
    }
}

class PngReader : public zor::Reader {
public:
    ~PngReader() override {
        if (ctx_ != nullptr) spng_ctx_free(ctx_);
        if (inflating_) inflateEnd(&z_);
    }

    int32_t parse() {
        int32_t started = startContext();
        if (started < 0) return started;
        int32_t geometry = zor::checkGeometry(ihdr_.width, ihdr_.height);
        if (geometry < 0) return geometry;
        info.width = static_cast<int32_t>(ihdr_.width);
        info.height = static_cast<int32_t>(ihdr_.height);
        info.attribute2 = ZOR_ATTRIBUTE2_COMPRESSED;
        // Deflate packs at most about 1032 bytes into one: a file shorter
        // than its pixels' bytes over that cannot hold them, and is refused
        // before any memory is taken for them.
        const int64_t size = stream.size();
        const int64_t samples = ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                                : ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                : ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                      : 1;
        const int64_t pixelBits = static_cast<int64_t>(ihdr_.width) * ihdr_.height * samples * ihdr_.bit_depth;
        if (size >= 0 && pixelBits / 8 > size * DEFLATE_RATIO) return ZOR_E_READ;

        // Chunks before the image: the palette and the transparency.
        spng_plte plte{};
        const bool indexed = ihdr_.color_type == SPNG_COLOR_TYPE_INDEXED;
        int error = spng_get_plte(ctx_, &plte);
        if (indexed && error != 0) return error == SPNG_ECHUNKAVAIL ? ZOR_E_FORMAT : failure(error);
        spng_trns trns{};
        error = spng_get_trns(ctx_, &trns);
        bool transparent = false;
        if (error == 0) {
            if (indexed) {
                for (uint32_t i = 0; i < trns.n_type3_entries && i < plte.n_entries; i++)
                    transparent = transparent || trns.type3_alpha[i] != 255;
            } else {
                transparent = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR;
            }
        } else if (error != SPNG_ECHUNKAVAIL) {
            return failure(error);
        }
        // Passes of an interlaced image revisit rows: it is decoded whole.
        whole_ = ihdr_.interlace_method != SPNG_INTERLACE_NONE;
        const uint8_t depth = ihdr_.bit_depth;
        switch (ihdr_.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            if (transparent) break;
            if (depth == 1) {
                layout(ZOR_CLASS_BILEVEL, 1, SPNG_FMT_PNG, Convert::None);
            } else {
                layout(ZOR_CLASS_GREY, 8, SPNG_FMT_PNG, depth == 8 ? Convert::None : depth == 16 ? Convert::Grey16 : Convert::Scale);
            }
            return 0;
        case SPNG_COLOR_TYPE_INDEXED:
            if (transparent) break;
            for (uint32_t i = 0; i < plte.n_entries; i++)
                info.palette.insert(info.palette.end(), {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue});
            layout(ZOR_CLASS_PALETTE, depth == 2 ? 4 : depth, SPNG_FMT_PNG, depth == 2 ? Convert::Index2 : Convert::None);
            return 0;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            if (transparent) break;
            layout(ZOR_CLASS_RGB, 24, depth == 8 ? SPNG_FMT_PNG : SPNG_FMT_RGB8, Convert::None);
            return 0;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            layout(ZOR_CLASS_RGBA, 32, depth == 8 ? SPNG_FMT_PNG : SPNG_FMT_RGBA8, Convert::None);
            return 0;
        default: break;  // grey and alpha
        }
        layout(ZOR_CLASS_RGBA, 32, SPNG_FMT_RGBA8, Convert::None);
        decodeFlags_ = SPNG_DECODE_TRNS;
        return 0;
    }

protected:
    // Lines asked in order are decoded straight into the caller's buffer,
    // one row at a time, and nothing of the image is kept.  The first line
    // asked out of that order (or the last line first, a bottom-up read)
    // decodes the image again, whole, into rows kept for any order.
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        if (!whole_ && info.height > 1 && line == info.height - 1 && !started_) whole_ = true;
        if (!whole_ && line >= next_) {
            while (next_ < line) {
                if (skipped_.size() == 0 && !skipped_.allocateUncleared(storedRow())) return ZOR_E_MEMORY;
                int32_t result = nextRow(skipped_.data());
                if (result < 0) return result;
            }
            return nextRow(buffer);
        }
        if (!whole_ || !decoded_) {
            if (!whole_) {
                // The rows delivered so far were not kept: decode from the start.
                whole_ = true;
                int32_t restarted = startContext();
                if (restarted < 0) return restarted;
            }
            decoded_ = true;
            result_ = decode();
        }
        if (line >= complete_) return result_ < 0 ? result_ : ZOR_E_READ;
        std::memcpy(buffer, rows_.at(line), static_cast<size_t>(info.lineBytes()));
        return 0;
    }

private:
    void layout(int32_t imageClass, int32_t bitDepth, int format, Convert convert) {
        info.imageClass = imageClass;
        info.bitDepth = bitDepth;
        format_ = format;
        convert_ = convert;
    }

    // A decoder on the stream from its start, the header read.  The
    // zlib streams' Adler-32 is not checked: every chunk's CRC-32, which
    // libspng checks, covers the same bytes as they are stored, and inflate
    // itself refuses a damaged stream.  What only Adler-32 would catch is a
    // writer that deflated wrong bytes under a correct CRC.
    int32_t startContext() {
        if (ctx_ != nullptr) spng_ctx_free(ctx_);
        ctx_ = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
        if (ctx_ == nullptr) return ZOR_E_MEMORY;
        spng_set_image_limits(ctx_, MAX_DIMENSION, MAX_DIMENSION);
        spng_set_chunk_limits(ctx_, CHUNK_LIMIT, CHUNK_CACHE_LIMIT);
        if (!stream.seek(0) || spng_set_png_stream(ctx_, streamRead, &stream) != 0) return ZOR_E_MEMORY;
        int error = spng_get_ihdr(ctx_, &ihdr_);
        return error == 0 ? 0 : failure(error);
    }

    size_t storedRow() const {
        size_t stored = 0;
        if (spng_decoded_image_size(ctx_, format_, &stored) != 0) return 0;
        return stored / ihdr_.height;
    }

    // The next row of an image read in order, into out (a line of the
    // delivered layout).  A failure stays: later lines answer it too.
    int32_t nextRow(uint8_t *out) {
        if (result_ < 0) return result_;
        result_ = decodeRow(out);
        return result_;
    }

    int32_t decodeRow(uint8_t *out) {
        // Stored rows of 8 bits a sample or fewer, delivered as stored or
        // widened from them, take the module's own road: libspng's row
        // filters go byte by byte.
        if (!started_ && format_ == SPNG_FMT_PNG && decodeFlags_ == 0 && ihdr_.bit_depth <= 8) {
            started_ = direct_ = true;
            int32_t begun = directStart();
            if (begun < 0) return begun;
        }
        if (direct_) return directRow(out);
        if (!started_) {
            started_ = true;
            int error = spng_decode_image(ctx_, nullptr, 0, format_, decodeFlags_ | SPNG_DECODE_PROGRESSIVE);
            if (error != 0) return failure(error);
            rowBytes_ = storedRow();
            if (rowBytes_ == 0) return ZOR_E_FORMAT;
            if (convert_ != Convert::None && !scratch_.allocateUncleared(rowBytes_)) return ZOR_E_MEMORY;
        }
        uint8_t *target = convert_ == Convert::None ? out : scratch_.data();
        int error = spng_decode_row(ctx_, target, rowBytes_);
        if (error != 0 && error != SPNG_EOI) return failure(error);
        if (convert_ != Convert::None) convertRow(target, out);
        if (info.imageClass == ZOR_CLASS_PALETTE && pastPalette(out)) return ZOR_E_FORMAT;
        next_++;
        if (next_ == info.height) {
            // Chunks after the image, to IEND: a file that ends before it
            // is truncated, and its last line answers so.
            if (error != SPNG_EOI) return ZOR_E_FORMAT;
            error = spng_decode_chunks(ctx_);
            if (error != 0) return failure(error);
        }
        return 0;
    }

    // ---- the module's own road: IDAT chunks, zlib and the row filters ----

    // The first IDAT, found by the chunks' headers (libspng has read and
    // checked the chunks before it), and zlib set up over its data.
    int32_t directStart() {
        const int64_t size = stream.size();
        int64_t at = 8;
        uint8_t head[8];
        for (;;) {
            if (!stream.readExactAt(at, head, 8)) return ZOR_E_READ;
            const uint32_t length = zor::be32(head);
            if (length > 0x7FFFFFFFu) return ZOR_E_FORMAT;
            if (std::memcmp(head + 4, "IDAT", 4) == 0) {
                chunkLeft_ = length;
                break;
            }
            at += 12 + int64_t(length);
            if (size >= 0 && at > size) return ZOR_E_READ;
        }
        crc_ = static_cast<uint32_t>(crc32(0, head + 4, 4));
        const uint32_t channels = ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                                  : ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                  : ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                        : 1;
        filterStep_ = std::max<size_t>(1, channels * ihdr_.bit_depth / 8);
        rowBytes_ = (static_cast<size_t>(ihdr_.width) * channels * ihdr_.bit_depth + 7) / 8;
        if (!input_.allocateUncleared(INPUT_SIZE) || !filtered_.allocateUncleared(std::max(rowBytes_ + 1, FILTERED_BLOCK)) ||
            !current_.allocateUncleared(rowBytes_) || !above_.allocate(rowBytes_))
            return ZOR_E_MEMORY;
        z_ = z_stream{};
        if (inflateInit(&z_) != Z_OK) return ZOR_E_MEMORY;
        inflating_ = true;
        // As libspng is told: the chunks' CRCs are checked, zlib's Adler-32 is not.
        inflateValidate(&z_, 0);
        return 0;
    }

    // More of the IDAT chunks' data for zlib: 1 past their end, 0, or a result.
    int32_t feed() {
        while (chunkLeft_ == 0) {
            uint8_t tail[12];   // this chunk's CRC, the next one's length and type
            if (!stream.readExact(tail, 12)) return ZOR_E_READ;
            if (zor::be32(tail) != crc_) return ZOR_E_FORMAT;
            const uint32_t length = zor::be32(tail + 4);
            if (length > 0x7FFFFFFFu) return ZOR_E_FORMAT;
            if (std::memcmp(tail + 8, "IDAT", 4) != 0) {
                nextChunk_ = stream.tell() - 8;
                return 1;
            }
            chunkLeft_ = length;
            crc_ = static_cast<uint32_t>(crc32(0, tail + 8, 4));
        }
        const size_t piece = std::min<size_t>(chunkLeft_, INPUT_SIZE);
        if (!stream.readExact(input_.data(), piece)) return ZOR_E_READ;
        crc_ = static_cast<uint32_t>(crc32(crc_, input_.data(), static_cast<uInt>(piece)));
        chunkLeft_ -= piece;
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(piece);
        return 0;
    }

    // Inflated rows come in blocks of about FILTERED_BLOCK bytes: zlib's
    // fast loop stops 258 bytes short of the end of its output, so a row at a
    // time would take its slow one for part of every row.  Damage met while
    // filling fails only the rows whose bytes it cut short.
    int32_t directRow(uint8_t *out) {
        const size_t need = rowBytes_ + 1;
        if (filledEnd_ - filledStart_ < need) {
            const size_t left = filledEnd_ - filledStart_;
            std::memmove(filtered_.data(), filtered_.data() + filledStart_, left);
            filledStart_ = 0;
            filledEnd_ = left;
            const size_t wanted = std::min(filtered_.size(), static_cast<size_t>(info.height - next_) * need);
            z_.next_out = filtered_.data() + filledEnd_;
            z_.avail_out = static_cast<uInt>(wanted - filledEnd_);
            while (z_.avail_out > 0 && !streamEnded_ && damage_ == 0) {
                if (z_.avail_in == 0 && !dataEnded_) {
                    int32_t fed = feed();
                    if (fed < 0) {
                        damage_ = fed;
                        break;
                    }
                    dataEnded_ = fed == 1;
                }
                const int result = inflate(&z_, Z_NO_FLUSH);
                if (result == Z_STREAM_END) streamEnded_ = true;
                else if (result == Z_BUF_ERROR && dataEnded_ && z_.avail_in == 0) damage_ = ZOR_E_FORMAT;
                else if (result != Z_OK && result != Z_BUF_ERROR) damage_ = result == Z_MEM_ERROR ? ZOR_E_MEMORY : ZOR_E_FORMAT;
            }
            filledEnd_ = wanted - z_.avail_out;
            // Fewer rows than the header says, or damage before this row's end.
            if (filledEnd_ < need) return damage_ < 0 ? damage_ : ZOR_E_FORMAT;
        }
        const uint8_t *row = filtered_.data() + filledStart_;
        filledStart_ += need;
        if (!unfilter(row[0], row + 1, above_.data(), current_.data(), rowBytes_, filterStep_))
            return ZOR_E_FORMAT;
        if (convert_ != Convert::None) convertRow(current_.data(), out);
        else std::memcpy(out, current_.data(), rowBytes_);
        std::swap(current_, above_);
        if (info.imageClass == ZOR_CLASS_PALETTE && pastPalette(out)) return ZOR_E_FORMAT;
        next_++;
        return next_ == info.height ? directEnd() : 0;
    }

    // After the last row: the rest of the IDAT data, then every chunk to
    // IEND, by libspng's rules: a file cut short before IEND, IDAT again
    // after another chunk, an unknown critical chunk or a critical one whose
    // CRC is wrong fails the last line; an ancillary chunk whose CRC is
    // wrong, and PLTE out of its place, are passed over.
    int32_t directEnd() {
        if (damage_ < 0) return damage_;
        while (!dataEnded_) {
            z_.avail_in = 0;
            int32_t fed = feed();
            if (fed < 0) return fed;
            dataEnded_ = fed == 1;
        }
        const int64_t size = stream.size();
        int64_t at = nextChunk_;
        for (;;) {
            uint8_t head[8];
            if (!stream.readExactAt(at, head, 8)) return ZOR_E_READ;
            const uint32_t length = zor::be32(head);
            if (length > 0x7FFFFFFFu) return ZOR_E_FORMAT;
            if (std::memcmp(head + 4, "IEND", 4) == 0) return length == 0 ? 0 : ZOR_E_FORMAT;
            const bool critical = (head[4] & 0x20) == 0;
            if (critical && std::memcmp(head + 4, "PLTE", 4) != 0) return ZOR_E_FORMAT;
            if (size >= 0 && at + 12 + int64_t(length) > size) return ZOR_E_READ;
            uint32_t crc = static_cast<uint32_t>(crc32(0, head + 4, 4));
            for (uint32_t left = length; left > 0;) {
                const uint32_t piece = std::min<uint32_t>(left, INPUT_SIZE);
                if (!stream.readExact(input_.data(), piece)) return ZOR_E_READ;
                crc = static_cast<uint32_t>(crc32(crc, input_.data(), piece));
                left -= piece;
            }
            uint8_t stored[4];
            if (!stream.readExact(stored, 4)) return ZOR_E_READ;
            if (zor::be32(stored) != crc && critical) return ZOR_E_FORMAT;
            at += 12 + int64_t(length);
        }
    }

    // Every row into the store, through a row of libspng's format where the
    // delivered layout differs from it; complete_ counts the rows that are whole.
    int32_t decode() {
        size_t stored = 0;
        int error = spng_decoded_image_size(ctx_, format_, &stored);
        if (error != 0) return failure(error);
        const size_t storedRow = stored / ihdr_.height;
        if (!rows_.begin(static_cast<size_t>(info.lineBytes()), info.height)) return ZOR_E_MEMORY;
        const bool interlaced = ihdr_.interlace_method != SPNG_INTERLACE_NONE;
        // Passes of an interlaced image revisit rows: its stored rows are kept
        // whole and converted at the end.
        zor::Bytes scratch;
        if (convert_ != Convert::None && !scratch.allocate(interlaced ? stored : storedRow)) return ZOR_E_MEMORY;
        error = spng_decode_image(ctx_, nullptr, 0, format_, decodeFlags_ | SPNG_DECODE_PROGRESSIVE);
        if (error != 0) return failure(error);
        spng_row_info where{};
        for (;;) {
            error = spng_get_row_info(ctx_, &where);
            if (error != 0) break;
            const int32_t y = static_cast<int32_t>(where.row_num);
            uint8_t *target = convert_ == Convert::None ? rows_.make(y)
                              : interlaced              ? scratch.data() + storedRow * where.row_num
                                                        : scratch.data();
            if (target == nullptr) return ZOR_E_MEMORY;
            error = spng_decode_row(ctx_, target, storedRow);
            if (error != 0 && error != SPNG_EOI) break;
            if (!interlaced) {
                if (convert_ != Convert::None) {
                    uint8_t *out = rows_.make(y);
                    if (out == nullptr) return ZOR_E_MEMORY;
                    convertRow(target, out);
                }
                if (info.imageClass == ZOR_CLASS_PALETTE && pastPalette(rows_.at(y))) return ZOR_E_FORMAT;
                complete_ = y + 1;
            }
            if (error == SPNG_EOI) break;
        }
        if (error != SPNG_EOI) return failure(error);
        if (interlaced) {
            for (int32_t y = 0; y < info.height; y++) {
                if (convert_ != Convert::None) {
                    uint8_t *out = rows_.make(y);
                    if (out == nullptr) return ZOR_E_MEMORY;
                    convertRow(scratch.data() + storedRow * static_cast<size_t>(y), out);
                }
                if (info.imageClass == ZOR_CLASS_PALETTE && pastPalette(rows_.at(y))) return ZOR_E_FORMAT;
                complete_ = y + 1;
            }
        }
        // Chunks after the image, to IEND.  A file that ends before it is
        // truncated (the data's own checksums come last): its last line
        // answers so, the lines before it stay readable.
        error = spng_decode_chunks(ctx_);
        if (error != 0) {
            complete_ = info.height - 1;
            return failure(error);
        }
        return 0;
    }

    // The orientation of the first sound eXIf chunk, before the image data or
    // after it, found by walking the chunks' headers: asked at any time, it
    // costs neither the decode nor the place the decode has reached.
    int32_t orientation() override {
        const int64_t resume = stream.tell(), size = stream.size();
        int32_t answer = 1;
        int64_t at = 8;
        uint8_t head[8];
        for (int chunks = 0; chunks < (1 << 20) && at + 12 <= size && stream.readExactAt(at, head, 8); chunks++) {
            const uint32_t length = zor::be32(head);
            if (length > 0x7FFFFFFFu || at + 12 + int64_t(length) > size) break;
            if (std::memcmp(head + 4, "IEND", 4) == 0) break;
            if (std::memcmp(head + 4, "eXIf", 4) == 0 && length <= CHUNK_LIMIT) {
                zor::Bytes data;
                if (!data.allocateUncleared(length + 8) || !stream.readExactAt(at + 4, data.data(), length + 8)) break;
                // Type and data under the CRC that follows them.
                if (chunkCrc(data.data(), length + 4, 0) == zor::be32(data.data() + length + 4)) {
                    answer = exifOrientation(data.data() + 4, length);
                    break;
                }
            }
            at += 12 + int64_t(length);
        }
        stream.seek(resume);
        return answer;
    }

    void convertRow(const uint8_t *in, uint8_t *out) const {
        const size_t width = ihdr_.width;
        switch (convert_) {
        case Convert::Grey16:
            for (size_t x = 0; x < width; x++) {
                uint16_t v;
                std::memcpy(&v, in + x * 2, 2);  // host order
                out[x] = static_cast<uint8_t>(v >> 8);
            }
            break;
        case Convert::Scale: {
            const unsigned bits = ihdr_.bit_depth, perByte = 8 / bits, mask = (1u << bits) - 1;
            const unsigned factor = 255 / mask;
            for (size_t x = 0; x < width; x++) {
                const unsigned shift = 8 - bits * (static_cast<unsigned>(x % perByte) + 1);
                out[x] = static_cast<uint8_t>((in[x / perByte] >> shift & mask) * factor);
            }
            break;
        }
        case Convert::Index2: {
            const size_t bytes = static_cast<size_t>(info.lineBytes());
            for (size_t b = 0; b < bytes; b++) {
                // Stored byte b / 2 holds 4 indices; each output byte holds 2.
                const unsigned pair = b % 2 == 0 ? in[b / 2] >> 4 : in[b / 2] & 15u;
                out[b] = static_cast<uint8_t>((pair >> 2) << 4 | (pair & 3u));
            }
            break;
        }
        case Convert::None: break;
        }
    }

    // An index past the palette is damage (libspng would draw it black).
    bool pastPalette(const uint8_t *row) const { return indexPast(row, info); }

    spng_ctx *ctx_ = nullptr;
    spng_ihdr ihdr_{};
    int format_ = SPNG_FMT_PNG, decodeFlags_ = 0;
    Convert convert_ = Convert::None;
    // Read in order: rows decoded (next_), one row of libspng's format where
    // it is converted, one for rows passed over.
    bool started_ = false;
    int32_t next_ = 0;
    size_t rowBytes_ = 0;
    zor::Bytes scratch_, skipped_;
    // The module's own road (direct_): zlib over the IDAT chunks' data.
    bool direct_ = false, inflating_ = false, dataEnded_ = false, streamEnded_ = false;
    z_stream z_{};
    uint32_t crc_ = 0;
    size_t chunkLeft_ = 0, filterStep_ = 1;
    int64_t nextChunk_ = 0;
    size_t filledStart_ = 0, filledEnd_ = 0;   // inflated bytes in filtered_ not yet unfiltered
    int32_t damage_ = 0;                       // met while filling filtered_
    zor::Bytes input_, filtered_, current_, above_;
    // Read in any order: the whole image decoded into rows_.
    bool whole_ = false, decoded_ = false;
    int32_t result_ = 0, complete_ = 0;
    RowStore rows_;
};

class PngWriter : public zor::Writer {
public:
    ~PngWriter() override {
        if (ctx_ != nullptr) spng_ctx_free(ctx_);
    }

    // compression= (zlib's level, or none and deflate, in either case) and
    // transparent=N.
    int32_t takeRequest(const zor::OpenRequest &) {
        std::string_view value;
        if (options.find("compression", value)) {
            int64_t number = 0;
            if (zor::sameWord(value, "none")) level_ = 0;
            else if (zor::sameWord(value, "deflate")) level_ = DEFAULT_LEVEL;
            else if (options.number("compression", 0, HIGHEST_LEVEL, number) > 0) level_ = static_cast<int>(number);
            else return ZOR_E_ARGUMENT;
        }
        int64_t index = -1;
        if (options.number("transparent", 0, 255, index) < 0) return ZOR_E_ARGUMENT;
        transparent_ = static_cast<int>(index);
        return 0;
    }

    int32_t prepare() {
        ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
        return ctx_ == nullptr ? ZOR_E_MEMORY : 0;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override {
        if (line == 0) {
            int32_t started = start();
            if (started < 0) return started;
        }
        int error = spng_encode_row(ctx_, buffer, static_cast<size_t>(info.lineBytes()));
        if (error == SPNG_EOI) {
            finished_ = true;
            return 0;
        }
        return error == 0 ? 0 : ZOR_E_WRITE;
    }

    int32_t finish() override { return finished_ ? 0 : ZOR_E_WRITE; }

private:
    int32_t start() {
        if (info.imageClass == ZOR_CLASS_PALETTE && info.palette.empty()) {
            // No palette set: a grey ramp over the depth's indices.
            const int entries = 1 << info.bitDepth;
            for (int i = 0; i < entries; i++)
                info.palette.insert(info.palette.end(), 3, static_cast<uint8_t>(i * 255 / (entries - 1)));
        }
        spng_ihdr ihdr{};
        ihdr.width = static_cast<uint32_t>(info.width);
        ihdr.height = static_cast<uint32_t>(info.height);
        switch (info.imageClass) {
        case ZOR_CLASS_BILEVEL: ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE; ihdr.bit_depth = 1; break;
        case ZOR_CLASS_GREY: ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE; ihdr.bit_depth = 8; break;
        case ZOR_CLASS_PALETTE:
            ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
            ihdr.bit_depth = static_cast<uint8_t>(info.bitDepth);
            break;
        case ZOR_CLASS_RGB: ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR; ihdr.bit_depth = 8; break;
        default: ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; ihdr.bit_depth = 8; break;
        }
        if (spng_set_png_stream(ctx_, streamWrite, &stream) != 0 || spng_set_ihdr(ctx_, &ihdr) != 0) return ZOR_E_WRITE;
        if (info.imageClass == ZOR_CLASS_PALETTE) {
            spng_plte plte{};
            plte.n_entries = static_cast<uint32_t>(info.paletteEntries());
            for (uint32_t i = 0; i < plte.n_entries; i++) {
                plte.entries[i].red = info.palette[i * 3];
                plte.entries[i].green = info.palette[i * 3 + 1];
                plte.entries[i].blue = info.palette[i * 3 + 2];
            }
            if (spng_set_plte(ctx_, &plte) != 0) return ZOR_E_WRITE;
            // transparent= concerns palette images only; other classes pass it over.
            if (transparent_ >= 0) {
                if (static_cast<uint32_t>(transparent_) >= plte.n_entries) return ZOR_E_ARGUMENT;
                spng_trns trns{};
                trns.n_type3_entries = static_cast<uint32_t>(transparent_) + 1;
                for (uint32_t i = 0; i < trns.n_type3_entries; i++) trns.type3_alpha[i] = 255;
                trns.type3_alpha[transparent_] = 0;
                if (spng_set_trns(ctx_, &trns) != 0) return ZOR_E_WRITE;
            }
        }
        spng_set_option(ctx_, SPNG_IMG_COMPRESSION_LEVEL, level_);
        int error = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        return error == 0 ? 0 : ZOR_E_WRITE;
    }

    spng_ctx *ctx_ = nullptr;
    bool finished_ = false;
    int level_ = DEFAULT_LEVEL;
    int transparent_ = -1;
};

} // namespace

ZOR_MODULE_OF(PngReader, PngWriter,
              {.layouts = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4},
                           {ZOR_CLASS_PALETTE, 8}, {ZOR_CLASS_RGB, 24}, {ZOR_CLASS_RGBA, 32}}})
