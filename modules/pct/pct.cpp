// pct.cpp -- ZORPCT32.DLL: QuickDraw pictures (PICT 1 and 2, with or without the 512-byte preamble) read from their raster opcodes; PICT 2 written with PackBitsRect or DirectBitsRect.
//
// Reading walks the opcode stream once at the open, skipping every opcode by
// its documented length, and keeps each raster it meets (BitsRect, BitsRgn,
// PackBitsRect, PackBitsRgn, DirectBitsRect, DirectBitsRgn, and QuickTime's
// compressed opcode holding JPEG data): where its rows lie in the file, its
// colour table, its source and destination rectangles.  Regions (a raster's
// mask, the clip) are taken as their bounding rectangles and bound what the
// raster draws; transfer modes are all drawn as a copy.  The walk is bounded: it stops at OpEndPic, at the
// end of the file, at an opcode whose length passes the end, or after
// MAX_OPCODES opcodes, so a stream that never ends costs at most one pass
// over the file.
//
// What the open describes:
// - one raster whose destination is the picture frame: the raster as stored,
//   at its own size (a picture at 144 dpi keeps its pixels): a bitmap as
//   bilevel, indexed pixels as the palette class (2-bit widened to 4), 16-
//   and 32-bit pixels and JPEG as RGB;
// - anything else (several rasters, one that covers part of the frame): the
//   frame as RGB, white where no raster draws, each raster scaled from its
//   source to its destination rectangle (nearest pixel) in the order drawn.
// Lines are made on request from the rows' recorded offsets, so they read in
// any order at the same cost; a JPEG raster is decoded whole once, when a
// line first needs it (within ZOR_PIXEL_LIMIT).
//
// Writing: PICT 2 (extended header, 72 dpi) with the 512-byte preamble, one
// raster covering the frame: palette 1/4/8 and grey 8 (a grey palette) as
// PackBitsRect with a colour table, bilevel as 1-bit indices over white and
// black (reads back as the palette class), RGB as
// DirectBitsRect of 32-bit pixels in packType 4 (run-length by component).
// moduleString "compression=none" writes BitsRect and packType 1 instead.
#include "zor_decode.h"
#include "zor_kit.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE
#include <cstring>

extern "C" {
#include <jpeglib.h>

#include <jerror.h>
}

namespace {

// ---- limits ---------------------------------------------------------------------------

constexpr int64_t PREAMBLE = 512;
// Opcodes walked before the picture counts as ended: far beyond any drawing
// a program made, and a few tens of milliseconds of walking.
constexpr int64_t MAX_OPCODES = int64_t(1) << 22;
constexpr size_t MAX_RASTERS = 16384;
// Row offsets kept over all rasters (8 bytes each).
constexpr int64_t MAX_ROWS = int64_t(1) << 22;
// Lines a bucket of the composition index covers.
constexpr int32_t BUCKET_LINES = 256;

using zor::be16;
inline int32_t sbe16(const uint8_t *p) { return static_cast<int16_t>(be16(p)); }

struct Rect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect &o) const { return top == o.top && left == o.left && bottom == o.bottom && right == o.right; }
};

Rect readRect(const uint8_t *p) { return {sbe16(p), sbe16(p + 2), sbe16(p + 4), sbe16(p + 6)}; }

Rect intersect(const Rect &a, const Rect &b) {
    return {std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
}

enum class Kind { Bitmap, Indexed, Direct16, Direct32, Jpeg };

// How a raster's rows are stored.
enum class Rows { Plain, PackedBytes, PackedWords };

struct Raster {
    Kind kind = Kind::Bitmap;
    int32_t pixelSize = 1, cmpCount = 1;
    Rows rows = Rows::Plain;
    int32_t rowBytes = 0;         // stored bytes of an unpacked row
    int32_t unpackedBytes = 0;    // bytes a row unpacks to (32-bit: one plane a component)
    int32_t countBytes = 1;       // a packed row's byte count: 1 or 2 bytes
    Rect bounds, src, dst;
    Rect shown;                   // dst within the clip and the mask region's box
    std::vector<uint8_t> palette; // R, G, B by pixel value
    int64_t dataStart = 0;        // first row (plain) or first count (packed)
    std::vector<int64_t> offsets; // packed: where each row's count lies, and the end
    int32_t rowsPresent = 0;      // rows whose data the file holds
    // JPEG: the compressed bytes, and the pixels once decoded.
    int64_t jpegStart = 0, jpegLength = 0;
    bool decoded = false;
    int32_t decodeResult = 0;
    zor::Bytes pixels;
};

// ---- JPEG through libjpeg-turbo ----------------------------------------------------------
// libjpeg reports errors through error_exit, which must not return: it jumps
// back to the guarded call; nothing with a destructor lives in between.

struct JpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->jump, 1); }
void jpegSilent(j_common_ptr) {}
// Warnings that mean lost or corrupt pixels end the decode as errors do;
// the others (extraneous bytes between markers, say) are read past.
void jpegWarning(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_JPEG_EOF: longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->jump, 1);
    default: break;
    }
}

struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    const uint8_t *data;
    size_t size;
    uint8_t *out;
    int32_t width, height;
    bool created;
};

// Decodes job.data into job.out (width x height RGB).  0, or a result.
int32_t runJpeg(JpegJob &job) {
    if (setjmp(job.errors.jump) != 0) return ZOR_E_FORMAT;
    jpeg_create_decompress(&job.cinfo);
    job.created = true;
    job.cinfo.mem->max_memory_to_use = 1L << 30;
    jpeg_mem_src(&job.cinfo, job.data, static_cast<unsigned long>(job.size));
    jpeg_read_header(&job.cinfo, TRUE);
    job.cinfo.out_color_space = JCS_RGB;
    if (job.cinfo.jpeg_color_space == JCS_CMYK || job.cinfo.jpeg_color_space == JCS_YCCK) return ZOR_E_UNSUPPORTED;
    if (static_cast<int64_t>(job.cinfo.image_width) != job.width ||
        static_cast<int64_t>(job.cinfo.image_height) != job.height)
        return ZOR_E_FORMAT;
    jpeg_start_decompress(&job.cinfo);
    const size_t line = static_cast<size_t>(job.width) * 3;
    while (job.cinfo.output_scanline < job.cinfo.output_height) {
        JSAMPROW row = job.out + line * job.cinfo.output_scanline;
        jpeg_read_scanlines(&job.cinfo, &row, 1);
    }
    return 0;
}

int32_t decodeJpeg(const uint8_t *data, size_t size, int32_t width, int32_t height, uint8_t *out) {
    JpegJob job{};
    job.cinfo.err = jpeg_std_error(&job.errors.pub);
    job.errors.pub.error_exit = jpegErrorExit;
    job.errors.pub.output_message = jpegSilent;
    job.errors.pub.emit_message = jpegWarning;
    job.data = data;
    job.size = size;
    job.out = out;
    job.width = width;
    job.height = height;
    int32_t result = runJpeg(job);
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    return result;
}

// ---- PackBits ------------------------------------------------------------------------------

// Unpacks in into out[0..capacity) in units of unit bytes (1, or 2 for
// 16-bit pixels); bytes past capacity are dropped.  The bytes written.
size_t unpackBits(const uint8_t *in, size_t length, uint8_t *out, size_t capacity, size_t unit) {
    size_t at = 0, done = 0;
    while (at < length) {
        const int32_t n = static_cast<int8_t>(in[at++]);
        if (n >= 0) {
            size_t bytes = static_cast<size_t>(n + 1) * unit;
            if (bytes > length - at) bytes = length - at;
            size_t keep = std::min(bytes, capacity - done);
            std::memcpy(out + done, in + at, keep);
            done += keep;
            at += bytes;
        } else if (n != -128) {
            if (length - at < unit) break;
            const size_t count = static_cast<size_t>(1 - n);
            for (size_t i = 0; i < count && done + unit <= capacity; i++, done += unit)
                std::memcpy(out + done, in + at, unit);
            at += unit;
        }
    }
    return done;
}

// Packs in[0..length) as PackBits into out (at least length + length / 128 + 1 bytes).
size_t packBits(const uint8_t *in, size_t length, uint8_t *out) {
    size_t n = 0, x = 0;
    while (x < length) {
        size_t run = 1;
        while (x + run < length && run < 128 && in[x + run] == in[x]) run++;
        if (run >= 3 || (run == 2 && x + run == length)) {
            out[n++] = static_cast<uint8_t>(257 - run);
            out[n++] = in[x];
            x += run;
            continue;
        }
        size_t literal = 0;
        while (x + literal < length && literal < 128) {
            if (x + literal + 2 < length && in[x + literal] == in[x + literal + 1] && in[x + literal] == in[x + literal + 2])
                break;
            literal++;
        }
        out[n++] = static_cast<uint8_t>(literal - 1);
        std::memcpy(out + n, in + x, literal);
        n += literal;
        x += literal;
    }
    return n;
}

// ---- reader ---------------------------------------------------------------------------------

class PictReader : public zor::Reader {
public:
    int32_t parse();

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override;

private:
    // The walk's reading: bounded by the end of the file.
    bool bytes(void *out, size_t count) { return stream.tell() + static_cast<int64_t>(count) <= size_ && stream.readExact(out, count); }
    bool u16(uint32_t &v) {
        uint8_t b[2];
        if (!bytes(b, 2)) return false;
        v = be16(b);
        return true;
    }
    bool u32(uint32_t &v) {
        uint8_t b[4];
        if (!bytes(b, 4)) return false;
        v = zor::be32(b);
        return true;
    }
    bool skip(int64_t count) { return count >= 0 && stream.tell() + count <= size_ && stream.skip(count); }

    int32_t findHeader();
    int32_t walk();
    int32_t skipOpcode(uint32_t op);
    int32_t skipSized(int32_t least);
    int32_t readRegion(Rect &box);
    int32_t skipText(int32_t before);
    int32_t skipPixPat();
    int32_t readColourTable(Raster *raster);
    int32_t readBits(uint32_t op);
    int32_t readQuickTime();
    int32_t scanRows(Raster &r, int32_t height);
    int32_t keep(Raster &r);
    int32_t describe();

    int32_t storedRow(Raster &r, int32_t row, const uint8_t *&out);
    int32_t rgbRow(Raster &r, int32_t row, uint8_t *rgb);
    int32_t nativeLine(Raster &r, int32_t line, uint8_t *buffer);
    int32_t jpegPixels(Raster &r);

    int64_t size_ = 0, start_ = 0;
    int version_ = 2;
    Rect frame_;
    Rect clip_ = {-65536, -65536, 65536, 65536}; // no clip region yet: nothing clipped
    bool packed_ = false;
    std::vector<Raster> rasters_;
    int64_t rowsKept_ = 0, jpegPixels_ = 0, drawCost_ = 0;
    bool native_ = false;
    std::vector<std::vector<uint32_t>> buckets_; // rasters drawing on each BUCKET_LINES lines
    zor::Bytes packedRow_, unpacked_, rgb_;
};

// The picture starts at 512 (the file's preamble) or at 0 (a picture
// taken from a resource, say): picture size, frame, then the version opcode.
int32_t PictReader::findHeader() {
    for (int64_t base : {PREAMBLE, int64_t(0)}) {
        uint8_t h[16] = {};
        if (base + 12 > size_) continue;
        const size_t want = base + 16 <= size_ ? 16 : 12;
        if (!stream.seek(base) || !stream.readExact(h, want)) return ZOR_E_READ;
        const Rect frame = readRect(h + 2);
        if (frame.empty()) continue;
        if (h[10] == 0x11 && h[11] == 0x01) {
            version_ = 1;
            start_ = base;
            frame_ = frame;
            return stream.seek(base + 12) ? 0 : ZOR_E_READ;
        }
        if (want == 16 && h[10] == 0x00 && h[11] == 0x11 && h[12] == 0x02 && h[13] == 0xFF) {
            version_ = 2;
            start_ = base;
            frame_ = frame;
            return stream.seek(base + 14) ? 0 : ZOR_E_READ;
        }
    }
    return ZOR_E_FORMAT;
}

int32_t PictReader::parse() {
    size_ = stream.size();
    if (size_ < 0) return ZOR_E_READ;
    int32_t found = findHeader();
    if (found < 0) return found;
    int32_t walked = walk();
    if (walked < 0) return walked;
    return describe();
}

// A region or polygon: its size word counts itself; least is the smallest sound size.
int32_t PictReader::skipSized(int32_t least) {
    uint32_t size;
    if (!u16(size)) return ZOR_E_READ;
    if (static_cast<int32_t>(size) < least) return ZOR_E_FORMAT;
    return skip(size - 2) ? 0 : ZOR_E_READ;
}

// A region, taken as its bounding box.
int32_t PictReader::readRegion(Rect &box) {
    uint8_t h[10];
    if (!bytes(h, 2)) return ZOR_E_READ;
    const int32_t size = static_cast<int32_t>(be16(h));
    if (size < 10) return ZOR_E_FORMAT;
    if (!bytes(h + 2, 8)) return ZOR_E_READ;
    box = readRect(h + 2);
    return skip(size - 10) ? 0 : ZOR_E_READ;
}

// Text opcodes: before bytes of position, a count byte, the text.
int32_t PictReader::skipText(int32_t before) {
    if (!skip(before)) return ZOR_E_READ;
    uint8_t count;
    if (!bytes(&count, 1)) return ZOR_E_READ;
    return skip(count) ? 0 : ZOR_E_READ;
}

int32_t PictReader::readColourTable(Raster *raster) {
    uint8_t h[8];
    if (!bytes(h, 8)) return ZOR_E_READ;
    const uint32_t flags = be16(h + 4);
    const int32_t last = sbe16(h + 6);
    if (last < -1) return ZOR_E_FORMAT;
    const int32_t entries = last + 1;
    if (raster == nullptr) return skip(int64_t(entries) * 8) ? 0 : ZOR_E_READ;
    const int32_t room = raster->kind == Kind::Indexed ? 1 << raster->pixelSize : 0;
    std::vector<uint8_t> &palette = raster->palette;
    int32_t highest = -1;
    std::vector<uint8_t> table(static_cast<size_t>(room) * 3, 0);
    for (int32_t i = 0; i < entries; i++) {
        uint8_t e[8];
        if (!bytes(e, 8)) return ZOR_E_READ;
        // A device table's entries are in pixel order; others name their value.
        const int32_t value = (flags & 0x8000) ? i : static_cast<int32_t>(be16(e) & 0x7FFF);
        if (value >= room) continue;
        // 16-bit components to 8, rounded (v / 257: 0x8080 is 128).
        for (int c = 0; c < 3; c++)
            table[static_cast<size_t>(value) * 3 + static_cast<size_t>(c)] =
                static_cast<uint8_t>((be16(e + 2 + 2 * c) + 128) / 257);
        highest = std::max(highest, value);
    }
    table.resize(static_cast<size_t>(highest + 1) * 3);
    palette = std::move(table);
    return 0;
}

// Finds where each row of r lies.  A file that ends inside the rows keeps
// the rows before; the walk then ends.
int32_t PictReader::scanRows(Raster &r, int32_t height) {
    r.dataStart = stream.tell();
    if (r.rows == Rows::Plain) {
        const int64_t room = size_ - r.dataStart;
        const int64_t total = int64_t(r.rowBytes) * height;
        r.rowsPresent = r.rowBytes == 0 ? height : static_cast<int32_t>(std::min<int64_t>(height, room / r.rowBytes));
        if (total > room) return ZOR_E_READ;
        return skip(total) ? 0 : ZOR_E_READ;
    }
    if (rowsKept_ + height + 1 > MAX_ROWS) return ZOR_E_TOO_LARGE;
    r.offsets.reserve(static_cast<size_t>(height) + 1);
    for (int32_t y = 0; y < height; y++) {
        r.offsets.push_back(stream.tell());
        uint32_t count;
        if (r.countBytes == 2) {
            if (!u16(count)) return ZOR_E_READ;
        } else {
            uint8_t b;
            if (!bytes(&b, 1)) return ZOR_E_READ;
            count = b;
        }
        if (!skip(count)) return ZOR_E_READ;
        r.rowsPresent = y + 1;
    }
    r.offsets.push_back(stream.tell());
    rowsKept_ += height + 1;
    return 0;
}

// BitsRect, BitsRgn, PackBitsRect, PackBitsRgn, DirectBitsRect, DirectBitsRgn.
int32_t PictReader::readBits(uint32_t op) {
    const bool direct = op == 0x9A || op == 0x9B, region = (op & 1) != 0, packing = op != 0x90 && op != 0x91;
    if (direct && !skip(4)) return ZOR_E_READ; // baseAddr
    uint8_t h[46];
    if (!bytes(h, 10)) return ZOR_E_READ;
    uint32_t rowBytes = be16(h);
    const bool pixMap = direct || (rowBytes & 0x8000) != 0;
    Raster r;
    r.bounds = readRect(h + 2);
    uint32_t packType = 0;
    if (pixMap) {
        if (!bytes(h + 10, 36)) return ZOR_E_READ;
        rowBytes &= 0x3FFF;
        packType = be16(h + 12);
        r.pixelSize = sbe16(h + 28);
        r.cmpCount = sbe16(h + 30);
        if (direct) {
            if (r.pixelSize == 16) r.kind = Kind::Direct16;
            else if (r.pixelSize == 32) r.kind = Kind::Direct32;
            else return ZOR_E_UNSUPPORTED;
        } else {
            if (r.pixelSize != 1 && r.pixelSize != 2 && r.pixelSize != 4 && r.pixelSize != 8) return ZOR_E_UNSUPPORTED;
            r.kind = Kind::Indexed;
            int32_t table = readColourTable(&r);
            if (table < 0) return table;
        }
    } else {
        rowBytes &= 0x7FFF;
        r.kind = Kind::Bitmap;
        r.pixelSize = 1;
    }
    uint8_t rects[18];
    if (!bytes(rects, 18)) return ZOR_E_READ;
    r.src = readRect(rects);
    r.dst = readRect(rects + 8);
    r.shown = intersect(r.dst, clip_);
    if (region) {
        Rect mask;
        int32_t read = readRegion(mask);
        if (read < 0) return read;
        r.shown = intersect(r.shown, mask);
    }
    if (r.bounds.empty()) return ZOR_E_FORMAT;
    int32_t geometry = zor::checkGeometry(r.bounds.width(), r.bounds.height());
    if (geometry < 0) return geometry;
    const int64_t width = r.bounds.width();
    r.rowBytes = static_cast<int32_t>(rowBytes);
    // The bytes of a row's pixels, which an unpacked row must hold.
    int64_t need = 0;
    switch (r.kind) {
    case Kind::Bitmap:
    case Kind::Indexed: need = (width * r.pixelSize + 7) / 8; break;
    case Kind::Direct16: need = width * 2; break;
    default: need = width * 4; break;
    }
    // Only a packed row leaves the pad byte out (pack type 2); a row of fewer
    // than 8 bytes is never packed, so it must hold every pixel.
    const bool padLeftOut = r.kind == Kind::Direct32 && packType == 2 && packing && rowBytes >= 8;
    if (rowBytes < need && !padLeftOut) return ZOR_E_FORMAT;
    r.unpackedBytes = static_cast<int32_t>(rowBytes);
    r.countBytes = rowBytes > 250 ? 2 : 1;
    if (!packing || rowBytes < 8) {
        r.rows = Rows::Plain;
    } else if (r.kind == Kind::Direct16) {
        if (packType == 0 || packType == 3) r.rows = Rows::PackedWords;
        else if (packType == 1) r.rows = Rows::Plain;
        else return ZOR_E_UNSUPPORTED;
    } else if (r.kind == Kind::Direct32) {
        if (r.cmpCount != 3 && r.cmpCount != 4) return ZOR_E_UNSUPPORTED;
        if (packType == 0 || packType == 4) {
            r.rows = Rows::PackedBytes;
            r.unpackedBytes = static_cast<int32_t>(width * r.cmpCount);
        } else if (packType == 1) {
            r.rows = Rows::Plain;
        } else if (packType == 2) {
            // The pad byte left out: R, G, B a pixel, unpacked.
            r.rows = Rows::Plain;
            r.rowBytes = static_cast<int32_t>(width * 3);
            r.cmpCount = 3;
            r.pixelSize = 24;
        } else {
            return ZOR_E_UNSUPPORTED;
        }
    } else {
        r.rows = Rows::PackedBytes;
    }
    r.src = intersect(r.src, r.bounds);
    int32_t scanned = scanRows(r, r.bounds.height());
    // Pixels drawn where a QuickTime image was just drawn are its copy for
    // readers without QuickTime (ImageMagick writes one): QuickTime shows
    // the compressed image, and so does this module.
    if (!rasters_.empty() && rasters_.back().kind == Kind::Jpeg && rasters_.back().dst == r.dst) return scanned;
    if (r.src.empty() || r.dst.empty() || r.rowsPresent == 0) return scanned;
    if (r.rows != Rows::Plain) packed_ = true;
    int32_t kept = keep(r);
    return kept < 0 ? kept : scanned;
}

// CompressedQuickTime (0x8200): a QuickTime image (JPEG here) placed by a matrix.
int32_t PictReader::readQuickTime() {
    uint32_t length;
    if (!u32(length)) return ZOR_E_READ;
    const int64_t end = stream.tell() + length;
    if (end > size_) return ZOR_E_READ;
    uint8_t h[68];
    if (length < 68 + 86 || !bytes(h, 68)) return ZOR_E_FORMAT;
    const int32_t a = static_cast<int32_t>(zor::be32(h + 2)), d = static_cast<int32_t>(zor::be32(h + 2 + 16));
    const int32_t tx = static_cast<int32_t>(zor::be32(h + 2 + 24)), ty = static_cast<int32_t>(zor::be32(h + 2 + 28));
    const uint32_t matteSize = zor::be32(h + 38), maskSize = zor::be32(h + 64);
    Rect src = readRect(h + 52);
    if (!skip(matteSize) || !skip(maskSize)) return ZOR_E_READ;
    uint8_t id[86];
    if (!bytes(id, 86)) return ZOR_E_READ;
    const uint32_t idSize = zor::be32(id);
    if (idSize < 86 || !skip(idSize - 86)) return ZOR_E_FORMAT;
    const bool jpeg = std::memcmp(id + 4, "jpeg", 4) == 0;
    const int32_t width = static_cast<int32_t>(be16(id + 32)), height = static_cast<int32_t>(be16(id + 34));
    Raster r;
    r.kind = Kind::Jpeg;
    r.bounds = {0, 0, height, width};
    r.jpegStart = stream.tell();
    r.jpegLength = end - r.jpegStart;
    // The matte, the mask and the description are inside the opcode's length.
    if (r.jpegLength < 0) return ZOR_E_FORMAT;
    if (!stream.seek(end)) return ZOR_E_READ;
    if (!jpeg) return 0; // another codec: skipped like any other opcode
    if (r.bounds.empty()) return ZOR_E_FORMAT;
    int32_t geometry = zor::checkGeometry(width, height);
    if (geometry < 0) return geometry;
    jpegPixels_ += int64_t(width) * height;
    if (jpegPixels_ > ZOR_PIXEL_LIMIT) return ZOR_E_TOO_LARGE;
    // Scale and translation only: the rotating and skewing terms are not drawn.
    if (a <= 0 || d <= 0) return ZOR_E_UNSUPPORTED;
    r.src = intersect(src.empty() ? r.bounds : src, r.bounds);
    auto place = [](int32_t v, int32_t scale, int32_t shift) {
        return static_cast<int32_t>((int64_t(v) * scale + shift + 0x8000) >> 16);
    };
    r.dst = {place(r.src.top, d, ty), place(r.src.left, a, tx), place(r.src.bottom, d, ty), place(r.src.right, a, tx)};
    r.shown = intersect(r.dst, clip_);
    r.rowsPresent = height;
    if (r.src.empty() || r.dst.empty()) return 0;
    packed_ = true;
    return keep(r);
}

// Adds a raster to the picture.  Composing costs, for each line a raster
// draws on, a decoded row of its bounds and a copy across its destination:
// past a few times the frame's own pixels (a file of many rasters drawn over
// one another) the picture ends, so that every line reads in bounded time.
int32_t PictReader::keep(Raster &r) {
    if (rasters_.size() >= MAX_RASTERS) return ZOR_E_TOO_LARGE;
    const Rect shown = intersect(r.shown, frame_);
    if (!shown.empty()) {
        drawCost_ += (int64_t(r.bounds.width()) + shown.width()) * shown.height();
        const int64_t frame = int64_t(frame_.width()) * frame_.height();
        if (drawCost_ > 8 * frame + (int64_t(1) << 24) && !rasters_.empty()) return ZOR_E_TOO_LARGE;
    }
    rasters_.push_back(std::move(r));
    return 0;
}

int32_t PictReader::skipPixPat() {
    uint32_t type;
    if (!u16(type) || !skip(8)) return ZOR_E_READ;
    if (type == 2) return skip(6) ? 0 : ZOR_E_READ; // an RGB colour
    uint8_t h[46];
    if (!bytes(h, 46)) return ZOR_E_READ;
    const uint32_t rowBytes = be16(h) & 0x3FFF;
    const Rect bounds = readRect(h + 2);
    int32_t table = readColourTable(nullptr);
    if (table < 0) return table;
    const int32_t height = std::max(0, bounds.height());
    if (rowBytes < 8) return skip(int64_t(rowBytes) * height) ? 0 : ZOR_E_READ;
    for (int32_t y = 0; y < height; y++) {
        uint32_t count;
        if (rowBytes > 250) {
            if (!u16(count)) return ZOR_E_READ;
        } else {
            uint8_t b;
            if (!bytes(&b, 1)) return ZOR_E_READ;
            count = b;
        }
        if (!skip(count)) return ZOR_E_READ;
    }
    return 0;
}

// Skips one opcode's data by its documented length (raster opcodes are read).
int32_t PictReader::skipOpcode(uint32_t op) {
    auto fixed = [this](int64_t n) { return skip(n) ? 0 : ZOR_E_READ; };
    auto wordLength = [this]() {
        uint32_t n;
        if (!u16(n)) return ZOR_E_READ;
        return skip(n) ? 0 : ZOR_E_READ;
    };
    auto longLength = [this]() {
        uint32_t n;
        if (!u32(n)) return ZOR_E_READ;
        return skip(n) ? 0 : ZOR_E_READ;
    };
    if (op >= 0x100) {
        if (op == 0x8200) return readQuickTime();
        if (op <= 0x7FFF) return fixed(int64_t(op >> 8) * 2);
        if (op <= 0x80FF) return 0;
        return longLength();
    }
    switch (op) {
    case 0x00: case 0x17: case 0x18: case 0x19: case 0x1C: case 0x1E: return 0;
    case 0x01: return readRegion(clip_); // the clip: drawing after it stays inside its box
    case 0x02: case 0x09: case 0x0A: case 0x10: case 0x20: return fixed(8);
    case 0x03: case 0x05: case 0x08: case 0x0D: case 0x15: case 0x16: case 0x23: case 0xA0: return fixed(2);
    case 0x04: return fixed(1);
    case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0x0F: case 0x21: return fixed(4);
    case 0x11: return fixed(version_ == 1 ? 1 : 2);
    case 0x12: case 0x13: case 0x14: return skipPixPat();
    case 0x1A: case 0x1B: case 0x1D: case 0x1F: case 0x22: return fixed(6);
    case 0x28: return skipText(4);
    case 0x29: case 0x2A: return skipText(1);
    case 0x2B: return skipText(2);
    case 0x90: case 0x91: case 0x98: case 0x99: case 0x9A: case 0x9B: return readBits(op);
    case 0xA1: {
        uint32_t kind, n;
        if (!u16(kind) || !u16(n)) return ZOR_E_READ;
        return fixed(n);
    }
    case 0xFF: return 0;
    default: break;
    }
    if ((op >= 0x24 && op <= 0x27) || (op >= 0x2C && op <= 0x2F) || (op >= 0x92 && op <= 0x97) ||
        (op >= 0x9C && op <= 0x9F) || (op >= 0xA2 && op <= 0xAF))
        return wordLength();
    if (op >= 0x30 && op <= 0x8F) {
        switch ((op >> 4) & 0xF) {
        case 0x3: case 0x4: case 0x5: return fixed((op & 8) ? 0 : 8);   // rect, rrect, oval
        case 0x6: return fixed((op & 8) ? 4 : 12);                       // arc
        case 0x7: return (op & 8) ? 0 : skipSized(10);                   // polygon
        default: return (op & 8) ? 0 : skipSized(10);                    // region
        }
    }
    if (op >= 0xB0 && op <= 0xCF) return 0;
    return longLength(); // 0xD0 .. 0xFE
}

int32_t PictReader::walk() {
    for (int64_t count = 0; count < MAX_OPCODES; count++) {
        if (version_ == 2 && ((stream.tell() - start_) & 1) && !skip(1)) break;
        if (stream.tell() >= size_) break; // the file ends without OpEndPic
        uint32_t op;
        if (version_ == 2) {
            if (!u16(op)) break;
        } else {
            uint8_t b;
            if (!bytes(&b, 1)) break;
            op = b;
        }
        if (op == 0xFF) break;
        int32_t result = skipOpcode(op);
        if (result < 0) {
            // Damage before any raster is a damaged file; after one, the
            // picture ends there (a raster cut short keeps its rows).
            if (rasters_.empty()) return result;
            break;
        }
    }
    return 0;
}

int32_t PictReader::describe() {
    if (rasters_.empty()) return ZOR_E_NO_RASTER;
    int32_t geometry = zor::checkGeometry(frame_.width(), frame_.height());
    if (geometry < 0) return geometry;
    Raster &first = rasters_.front();
    native_ = rasters_.size() == 1 && first.dst == frame_ && intersect(first.shown, frame_) == frame_;
    info.attribute1 = 0;
    info.attribute2 = packed_ ? ZOR_ATTRIBUTE2_COMPRESSED : 0;
    size_t widest = 0;
    for (const Raster &r : rasters_) widest = std::max(widest, static_cast<size_t>(r.bounds.width()));
    if (native_) {
        geometry = zor::checkGeometry(first.src.width(), first.src.height());
        if (geometry < 0) return geometry;
        info.width = first.src.width();
        info.height = first.src.height();
        switch (first.kind) {
        case Kind::Bitmap:
            info.imageClass = ZOR_CLASS_BILEVEL;
            info.bitDepth = 1;
            break;
        case Kind::Indexed:
            info.imageClass = ZOR_CLASS_PALETTE;
            info.bitDepth = first.pixelSize == 2 ? 4 : first.pixelSize;
            info.palette = first.palette;
            break;
        default:
            info.imageClass = ZOR_CLASS_RGB;
            info.bitDepth = 24;
            break;
        }
    } else {
        info.width = frame_.width();
        info.height = frame_.height();
        info.imageClass = ZOR_CLASS_RGB;
        info.bitDepth = 24;
        const size_t buckets = static_cast<size_t>((info.height + BUCKET_LINES - 1) / BUCKET_LINES);
        buckets_.resize(buckets);
        for (size_t i = 0; i < rasters_.size(); i++) {
            const Rect shown = intersect(rasters_[i].shown, frame_);
            if (shown.empty()) continue;
            const int32_t top = (shown.top - frame_.top) / BUCKET_LINES, bottom = (shown.bottom - 1 - frame_.top) / BUCKET_LINES;
            for (int32_t b = top; b <= bottom; b++) buckets_[static_cast<size_t>(b)].push_back(static_cast<uint32_t>(i));
        }
    }
    size_t unpacked = 0, packedMost = 0;
    for (const Raster &r : rasters_) {
        unpacked = std::max(unpacked, static_cast<size_t>(std::max(r.unpackedBytes, r.rowBytes)));
        packedMost = std::max(packedMost, static_cast<size_t>(r.countBytes == 2 ? 65535 : 255));
    }
    if (!unpacked_.allocate(unpacked + 2) || !packedRow_.allocate(packedMost + 2) || !rgb_.allocate(widest * 3 + 3))
        return ZOR_E_MEMORY;
    return 0;
}

// The unpacked bytes of stored row `row` of r (0 = bounds.top).
int32_t PictReader::storedRow(Raster &r, int32_t row, const uint8_t *&out) {
    if (row < 0 || row >= r.rowsPresent) return ZOR_E_READ;
    if (r.rows == Rows::Plain) {
        if (!stream.readExactAt(r.dataStart + int64_t(r.rowBytes) * row, unpacked_.data(), static_cast<size_t>(r.rowBytes)))
            return ZOR_E_READ;
        out = unpacked_.data();
        return 0;
    }
    const size_t at = static_cast<size_t>(row);
    const int64_t begin = r.offsets[at] + r.countBytes, length = r.offsets[at + 1] - begin;
    if (length < 0 || static_cast<size_t>(length) > packedRow_.size()) return ZOR_E_FORMAT;
    if (length > 0 && !stream.readExactAt(begin, packedRow_.data(), static_cast<size_t>(length))) return ZOR_E_READ;
    const size_t want = static_cast<size_t>(r.unpackedBytes);
    const size_t got = unpackBits(packedRow_.data(), static_cast<size_t>(length), unpacked_.data(), want,
                                  r.rows == Rows::PackedWords ? 2 : 1);
    // The row's pixels must all be there; padding past them may be left out.
    size_t need = want;
    const size_t width = static_cast<size_t>(r.bounds.width());
    if (r.kind == Kind::Bitmap || r.kind == Kind::Indexed) need = (width * static_cast<size_t>(r.pixelSize) + 7) / 8;
    else if (r.kind == Kind::Direct16) need = width * 2;
    if (got < need) return ZOR_E_FORMAT;
    out = unpacked_.data();
    return 0;
}

int32_t PictReader::jpegPixels(Raster &r) {
    if (r.decoded) return r.decodeResult;
    r.decoded = true;
    zor::Bytes data;
    const size_t pixels = static_cast<size_t>(r.bounds.width()) * static_cast<size_t>(r.bounds.height());
    if (!data.allocate(static_cast<size_t>(r.jpegLength)) || !r.pixels.allocate(pixels * 3)) {
        r.pixels.release();
        return r.decodeResult = ZOR_E_MEMORY;
    }
    if (!stream.readExactAt(r.jpegStart, data.data(), data.size())) {
        r.pixels.release();
        return r.decodeResult = ZOR_E_READ;
    }
    r.decodeResult = decodeJpeg(data.data(), data.size(), r.bounds.width(), r.bounds.height(), r.pixels.data());
    if (r.decodeResult < 0) r.pixels.release();
    return r.decodeResult;
}

// Stored row `row` of r as R, G, B over the bounds' width.
int32_t PictReader::rgbRow(Raster &r, int32_t row, uint8_t *rgb) {
    const size_t width = static_cast<size_t>(r.bounds.width());
    if (r.kind == Kind::Jpeg) {
        int32_t result = jpegPixels(r);
        if (result < 0) return result;
        std::memcpy(rgb, r.pixels.data() + width * 3 * static_cast<size_t>(row), width * 3);
        return 0;
    }
    const uint8_t *p = nullptr;
    int32_t result = storedRow(r, row, p);
    if (result < 0) return result;
    switch (r.kind) {
    case Kind::Bitmap:
        for (size_t x = 0; x < width; x++) {
            const uint8_t v = (p[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255; // 1 is black
            rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = v;
        }
        break;
    case Kind::Indexed: {
        const size_t entries = r.palette.size() / 3, bits = static_cast<size_t>(r.pixelSize);
        const uint32_t mask = (1u << bits) - 1;
        for (size_t x = 0; x < width; x++) {
            const size_t bit = x * bits;
            const size_t index = static_cast<size_t>(p[bit >> 3] >> (8 - bits - (bit & 7)) & mask);
            if (index >= entries) return ZOR_E_FORMAT; // a colour the table never gave
            std::memcpy(rgb + x * 3, r.palette.data() + index * 3, 3);
        }
        break;
    }
    case Kind::Direct16:
        for (size_t x = 0; x < width; x++) {
            const uint32_t v = be16(p + x * 2);
            // Five bits to eight by repeating the high bits (31 is 255).
            const uint32_t red = v >> 10 & 31, green = v >> 5 & 31, blue = v & 31;
            rgb[x * 3] = static_cast<uint8_t>(red << 3 | red >> 2);
            rgb[x * 3 + 1] = static_cast<uint8_t>(green << 3 | green >> 2);
            rgb[x * 3 + 2] = static_cast<uint8_t>(blue << 3 | blue >> 2);
        }
        break;
    default:
        if (r.rows != Rows::Plain) {
            // One plane a component (alpha first when there are four).
            const uint8_t *red = p + (r.cmpCount == 4 ? width : 0), *green = red + width, *blue = green + width;
            for (size_t x = 0; x < width; x++) {
                rgb[x * 3] = red[x];
                rgb[x * 3 + 1] = green[x];
                rgb[x * 3 + 2] = blue[x];
            }
        } else if (r.pixelSize == 24) {
            std::memcpy(rgb, p, width * 3);
        } else {
            for (size_t x = 0; x < width; x++) std::memcpy(rgb + x * 3, p + x * 4 + 1, 3);
        }
        break;
    }
    return 0;
}

// A line of the one raster that covers the frame, in its stored layout.
int32_t PictReader::nativeLine(Raster &r, int32_t line, uint8_t *buffer) {
    const int32_t row = r.src.top - r.bounds.top + line;
    const size_t left = static_cast<size_t>(r.src.left - r.bounds.left), width = static_cast<size_t>(info.width);
    if (r.kind == Kind::Bitmap || r.kind == Kind::Indexed) {
        const uint8_t *p = nullptr;
        int32_t result = storedRow(r, row, p);
        if (result < 0) return result;
        const size_t bits = static_cast<size_t>(r.pixelSize);
        if (r.kind == Kind::Bitmap) {
            // Stored 1 = black; the convention's 1 = white.
            const size_t bytes = (width + 7) / 8;
            if ((left & 7) == 0) {
                for (size_t i = 0; i < bytes; i++) buffer[i] = static_cast<uint8_t>(~p[(left >> 3) + i]);
            } else {
                std::memset(buffer, 0, bytes);
                for (size_t x = 0; x < width; x++) {
                    const size_t s = left + x;
                    if (!(p[s >> 3] >> (7 - (s & 7)) & 1)) buffer[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
            }
            if (width & 7) buffer[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
            return 0;
        }
        const size_t entries = r.palette.size() / 3;
        if (bits == 8) {
            const uint8_t *q = p + left;
            if (entries < 256) {
                uint32_t highest = 0;
                for (size_t x = 0; x < width; x++) highest = std::max<uint32_t>(highest, q[x]);
                if (highest >= entries) return ZOR_E_FORMAT;
            }
            std::memcpy(buffer, q, width);
            return 0;
        }
        // 1, 2 and 4 bits: delivered at 1, 4 and 4 bits.
        const size_t outBits = static_cast<size_t>(info.bitDepth);
        const uint32_t mask = (1u << bits) - 1;
        std::memset(buffer, 0, static_cast<size_t>(info.lineBytes()));
        for (size_t x = 0; x < width; x++) {
            const size_t bit = (left + x) * bits;
            const uint32_t index = p[bit >> 3] >> (8 - bits - (bit & 7)) & mask;
            if (index >= entries) return ZOR_E_FORMAT;
            const size_t at = x * outBits;
            buffer[at >> 3] |= static_cast<uint8_t>(index << (8 - outBits - (at & 7)));
        }
        return 0;
    }
    int32_t result = rgbRow(r, row, rgb_.data());
    if (result < 0) return result;
    std::memcpy(buffer, rgb_.data() + left * 3, width * 3);
    return 0;
}

int32_t PictReader::decodeLine(int32_t line, uint8_t *buffer) {
    if (native_) return nativeLine(rasters_.front(), line, buffer);
    const size_t width = static_cast<size_t>(info.width);
    std::memset(buffer, 255, width * 3); // QuickDraw's white background
    const int32_t y = frame_.top + line;
    for (uint32_t index : buckets_[static_cast<size_t>(line / BUCKET_LINES)]) {
        Raster &r = rasters_[index];
        if (y < r.shown.top || y >= r.shown.bottom) continue;
        const int32_t sy = r.src.top + static_cast<int32_t>(int64_t(y - r.dst.top) * r.src.height() / r.dst.height());
        int32_t result = rgbRow(r, sy - r.bounds.top, rgb_.data());
        if (result < 0) return result;
        const int32_t from = std::max(r.shown.left, frame_.left), to = std::min(r.shown.right, frame_.right);
        const int64_t srcWidth = r.src.width(), dstWidth = r.dst.width();
        for (int32_t x = from; x < to; x++) {
            const int32_t sx = r.src.left + static_cast<int32_t>(int64_t(x - r.dst.left) * srcWidth / dstWidth);
            std::memcpy(buffer + static_cast<size_t>(x - frame_.left) * 3, rgb_.data() + static_cast<size_t>(sx - r.bounds.left) * 3, 3);
        }
    }
    return 0;
}

// ---- writer ---------------------------------------------------------------------------------

class PictWriter : public zor::Writer {
public:
    int32_t prepare();

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override;
    int32_t finish() override;

private:
    int32_t writeHeader();
    bool rgb() const { return info.imageClass == ZOR_CLASS_RGB; }
    bool bitmap() const { return info.imageClass == ZOR_CLASS_BILEVEL; }
    int32_t rowBytes_ = 0, pixelSize_ = 8;
    bool packed_ = true, rowsPacked_ = false;
    zor::Bytes row_, out_;
};

int32_t PictWriter::prepare() {
    // compression=none: BitsRect and packType 1; packbits (or rle) the default.
    packed_ = compression != zor::Compression::None;
    // A row's bytes are a 14-bit field, even.
    pixelSize_ = rgb() ? 32 : info.bitDepth;
    const int64_t bytes = (int64_t(info.width) * pixelSize_ + 7) / 8;
    const int64_t even = (bytes + 1) & ~int64_t(1);
    if (even > 0x3FFE) return ZOR_E_TOO_LARGE;
    rowBytes_ = static_cast<int32_t>(even);
    rowsPacked_ = packed_ && rowBytes_ >= 8;
    const size_t row = static_cast<size_t>(rowBytes_);
    if (!row_.allocate(row) || !out_.allocate(row + row / 64 + 8)) return ZOR_E_MEMORY;
    return 0;
}

int32_t PictWriter::writeHeader() {
    if (info.imageClass == ZOR_CLASS_PALETTE && info.palette.empty()) {
        const int32_t entries = 1 << info.bitDepth;
        for (int32_t i = 0; i < entries; i++)
            info.palette.insert(info.palette.end(), 3, static_cast<uint8_t>(i * 255 / (entries - 1)));
    }
    std::vector<uint8_t> h(PREAMBLE, 0);
    auto u16 = [&h](uint32_t v) { h.push_back(static_cast<uint8_t>(v >> 8)); h.push_back(static_cast<uint8_t>(v)); };
    auto u32 = [&u16](uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); };
    auto rect = [&u16, this]() { u16(0); u16(0); u16(static_cast<uint32_t>(info.height)); u16(static_cast<uint32_t>(info.width)); };
    u16(0); // picture size, set at the end
    rect();
    u16(0x0011); u16(0x02FF);
    u16(0x0C00); u16(0xFFFE); u16(0); u32(0x00480000); u32(0x00480000); rect(); u32(0);
    u16(0x001E);                 // DefHilite
    u16(0x0001); u16(10); rect(); // the clip: the frame
    if (rgb()) {
        u16(0x009A);
        u32(0x000000FF); // baseAddr of a direct pixmap in a picture
    } else {
        u16(packed_ ? 0x0098 : 0x0090);
    }
    u16(static_cast<uint32_t>(rowBytes_) | 0x8000);
    rect();
    u16(0);                             // pmVersion
    u16(rgb() ? (packed_ ? 4 : 1) : 0);  // packType
    u32(0);                             // packSize
    u32(0x00480000); u32(0x00480000);   // 72 dpi
    u16(rgb() ? 16 : 0);                // pixelType: RGBDirect or chunky indexed
    u16(static_cast<uint32_t>(pixelSize_));
    u16(rgb() ? 3 : 1);                 // cmpCount
    u16(rgb() ? 8 : static_cast<uint32_t>(pixelSize_));
    u32(0); u32(0); u32(0);             // planeBytes, pmTable, pmReserved
    if (!rgb()) {
        // Bilevel as 1-bit indices over white and black (a pixmap rather
        // than a bitmap: the readers of other programs read pixmaps), grey
        // over a grey ramp.
        std::vector<uint8_t> table = info.palette;
        if (bitmap()) table = {255, 255, 255, 0, 0, 0};
        if (info.imageClass == ZOR_CLASS_GREY) {
            table.clear();
            for (int i = 0; i < 256; i++) table.insert(table.end(), 3, static_cast<uint8_t>(i));
        }
        const size_t entries = table.size() / 3;
        u32(0); u16(0); u16(static_cast<uint32_t>(entries - 1));
        for (size_t i = 0; i < entries; i++) {
            u16(static_cast<uint32_t>(i));
            for (int c = 0; c < 3; c++) u16(table[i * 3 + static_cast<size_t>(c)] * 0x101u);
        }
    }
    rect(); rect(); // source, destination
    u16(0);         // srcCopy
    return stream.write(h.data(), h.size()) ? 0 : ZOR_E_WRITE;
}

int32_t PictWriter::encodeLine(int32_t line, const uint8_t *buffer) {
    if (line == 0) {
        int32_t header = writeHeader();
        if (header < 0) return header;
    }
    const size_t width = static_cast<size_t>(info.width), rowBytes = static_cast<size_t>(rowBytes_);
    uint8_t *row = row_.data();
    std::memset(row, 0, rowBytes);
    size_t length = rowBytes;
    if (rgb()) {
        if (rowsPacked_) {
            for (size_t x = 0; x < width; x++) {
                row[x] = buffer[x * 3];
                row[width + x] = buffer[x * 3 + 1];
                row[2 * width + x] = buffer[x * 3 + 2];
            }
            length = width * 3;
        } else {
            for (size_t x = 0; x < width; x++) std::memcpy(row + x * 4 + 1, buffer + x * 3, 3);
        }
    } else if (bitmap()) {
        const size_t bytes = (width + 7) / 8;
        for (size_t i = 0; i < bytes; i++) row[i] = static_cast<uint8_t>(~buffer[i]); // index 1 is black
        if (width & 7) row[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
    } else {
        std::memcpy(row, buffer, static_cast<size_t>(info.lineBytes()));
    }
    if (!rowsPacked_) return stream.write(row, rowBytes) ? 0 : ZOR_E_WRITE;
    uint8_t *out = out_.data();
    const size_t head = rowBytes_ > 250 ? 2 : 1;
    const size_t n = packBits(row, length, out + head);
    if (head == 2) zor::putBe16(out, static_cast<uint32_t>(n));
    else out[0] = static_cast<uint8_t>(n);
    return stream.write(out, n + head) ? 0 : ZOR_E_WRITE;
}

int32_t PictWriter::finish() {
    const int64_t end = stream.tell();
    uint8_t tail[3] = {0, 0x00, 0xFF};
    const bool odd = ((end - PREAMBLE) & 1) != 0;
    if (!stream.write(odd ? tail : tail + 1, odd ? 3 : 2)) return ZOR_E_WRITE;
    // The picture's size: its low 16 bits, as version 2 keeps it.
    const int64_t total = stream.tell() - PREAMBLE;
    uint8_t size[2];
    zor::putBe16(size, static_cast<uint32_t>(total & 0xFFFF));
    return stream.seek(PREAMBLE) && stream.write(size, 2) && stream.seek(PREAMBLE + total) ? 0 : ZOR_E_WRITE;
}

} // namespace

// The frame's sides are 16-bit signed.
ZOR_MODULE_OF(PictReader, PictWriter,
              {.layouts = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4},
                           {ZOR_CLASS_PALETTE, 8}, {ZOR_CLASS_RGB, 24}},
               .compressions = zor::compressions({zor::Compression::None, zor::Compression::PackBits, zor::Compression::Rle}),
               .maxSide = 32767})
