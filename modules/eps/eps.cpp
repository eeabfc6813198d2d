// eps.cpp -- ZOREPS32.DLL: Encapsulated PostScript, plain or with the DOS binary header, rendered by Ghostscript in a child process (or its TIFF preview read); writes level 2 EPS images.
//
// Reading: PostScript is a program, so it never runs in the caller's
// process: the PostScript section is piped to the interpreter (`gs`, or
// `gswin32c.exe` / `gswin64c.exe` on Windows, or `gs=PATH`), run with
// -dSAFER -dEPSCrop at `dpi=` (72 by default) under a time limit
// (`timeout=` seconds), and its first page is taken from its standard
// output as RGB (or grey with `grey=1`).  The bounding box at that
// resolution is held to the pixel limit before the interpreter starts, and
// the page it answers before a byte of it is stored.  The whole page is
// rendered at the open, so lines read in any order.  `preview=1` reads the
// DOS header's TIFF preview instead (no interpreter involved).
//
// Writing: bilevel, grey, palette (1, 4, 8 bits, as an indexed colour space)
// and RGB as one level 2 `image` of 1 pixel a point, its data run-length
// coded (`compression=rle`, the default), Flate coded (`compression=deflate`)
// or plain (`compression=none`), in ASCII85 so the file stays 7-bit text.
#include "zor_decode.h"
#include "zor_file.h"
#include "zor_kit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#if defined(RAVLO_EPS_TIFF)
#include <tiffio.h>
#endif
#if defined(RAVLO_EPS_ZLIB)
#include <zlib.h>
#endif

namespace {

// ---- what the module reads with -----------------------------------------------------

// How the writer codes the image's data (compression=, the kit's names).
enum class Coding { Rle, Deflate, None };

constexpr int32_t DEFAULT_DPI = 72, MAX_DPI = 9600;
constexpr int32_t DEFAULT_TIMEOUT = 10, MAX_TIMEOUT = 3600;   // seconds
// A DOS binary header: signature, then start and length of the PostScript,
// WMF and TIFF sections, then a checksum.
constexpr size_t DOS_HEADER = 30;
// The page an EPS without a bounding box lands on: the larger of Letter and A4.
constexpr double DEFAULT_PAGE_WIDTH = 612, DEFAULT_PAGE_HEIGHT = 842;

// The reader's keys.
struct Settings {
    int32_t dpi = DEFAULT_DPI;
    int32_t timeout = DEFAULT_TIMEOUT;
    bool preview = false, grey = false;
    std::string interpreter;
    int64_t pixels = ZOR_PIXEL_LIMIT;
};

// ---- reading ----------------------------------------------------------------------

// A PostScript number at p (optional sign, digits, optional fraction or
// exponent), bounded to the text; false when there is none.
bool scanNumber(const char *&p, const char *end, double &value) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    const char *start = p;
    char digits[48];
    size_t n = 0;
    if (p < end && (*p == '-' || *p == '+')) digits[n++] = *p++;
    bool any = false;
    while (p < end && n < sizeof digits - 1 && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' ||
                                                 ((*p == '-' || *p == '+') && (p[-1] == 'e' || p[-1] == 'E')))) {
        any = any || (*p >= '0' && *p <= '9');
        digits[n++] = *p++;
    }
    digits[n] = '\0';
    if (!any) {
        p = start;
        return false;
    }
    char *stop = nullptr;
    value = std::strtod(digits, &stop);
    return std::isfinite(value);
}

struct Box {
    double llx = 0, lly = 0, urx = 0, ury = 0;
};

// The %%BoundingBox comment: the first one of the header, or, where that
// one says (atend), the last one in the file.  0, or ZOR_E_FORMAT for a box
// that is there but unreadable; found tells whether there was one.
int32_t findBoundingBox(const uint8_t *text, size_t size, Box &box, bool &found) {
    static const char KEY[] = "%%BoundingBox:";
    const size_t keyLength = sizeof KEY - 1;
    const char *begin = reinterpret_cast<const char *>(text), *end = begin + size;
    bool atEnd = false;
    found = false;
    for (const char *line = begin; line < end;) {
        // Lines end at LF, CR (old Macintosh files) or both: one pass finds
        // either, so a file of CR lines costs no more than one of LF lines.
        const char *lineEnd = line;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') lineEnd++;
        const char *next = lineEnd < end ? lineEnd : nullptr;
        if (static_cast<size_t>(lineEnd - line) >= keyLength && std::memcmp(line, KEY, keyLength) == 0) {
            const char *p = line + keyLength;
            while (p < lineEnd && (*p == ' ' || *p == '\t')) p++;
            if (static_cast<size_t>(lineEnd - p) >= 7 && std::memcmp(p, "(atend)", 7) == 0) {
                atEnd = true;
            } else {
                Box b;
                if (!scanNumber(p, lineEnd, b.llx) || !scanNumber(p, lineEnd, b.lly) || !scanNumber(p, lineEnd, b.urx) ||
                    !scanNumber(p, lineEnd, b.ury))
                    return ZOR_E_FORMAT;
                box = b;
                found = true;
                if (!atEnd) return 0;
            }
        }
        line = next != nullptr ? next + 1 : end;
    }
    return 0;
}

// Pixels across a span of points at dpi, as the interpreter rounds a page
// (up, and one more for rounding in its favour: this is only the bound).
int64_t spanPixels(double points, int32_t dpi) {
    double pixels = std::ceil(points * dpi / 72.0) + 1;
    return pixels > 1e9 ? static_cast<int64_t>(1e9) : static_cast<int64_t>(pixels);
}

// What the interpreter's standard output is turned into: the first page of
// a binary PPM (or PGM) stream, stored as it arrives.
struct PageSink {
    int32_t channels = 3;
    int64_t pixelLimit = ZOR_PIXEL_LIMIT;
    char header[256];
    size_t headerFill = 0;
    bool headerDone = false;
    int32_t width = 0, height = 0;
    zor::Bytes *pixels = nullptr;
    size_t filled = 0;
    int32_t result = 0;   // a failure that stopped the program

    bool complete() const { return headerDone && pixels->size() > 0 && filled == pixels->size(); }

    // Parses "P6 width height 255" with comments; 1 when done (and *used
    // bytes of the latest piece taken), 0 when more is needed, negative on damage.
    int32_t parseHeader() {
        size_t at = 0;
        int64_t fields[3];
        if (headerFill < 2) return 0;
        if (header[0] != 'P' || header[1] != (channels == 3 ? '6' : '5')) return ZOR_E_FORMAT;
        at = 2;
        for (int64_t &field : fields) {
            for (;;) {
                if (at >= headerFill) return 0;
                char c = header[at];
                if (c == '#') {
                    while (at < headerFill && header[at] != '\n') at++;
                    continue;
                }
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                    at++;
                    continue;
                }
                break;
            }
            if (header[at] < '0' || header[at] > '9') return ZOR_E_FORMAT;
            field = 0;
            while (at < headerFill && header[at] >= '0' && header[at] <= '9') {
                field = field * 10 + (header[at] - '0');
                if (field > 1000000000) return ZOR_E_FORMAT;
                at++;
            }
            if (at >= headerFill) return 0;
        }
        // One white-space byte ends the header.
        if (header[at] != ' ' && header[at] != '\t' && header[at] != '\n' && header[at] != '\r') return ZOR_E_FORMAT;
        at++;
        if (fields[2] != 255) return ZOR_E_UNSUPPORTED;
        int32_t geometry = zor::checkGeometry(fields[0], fields[1]);
        if (geometry < 0) return geometry;
        if (fields[0] * fields[1] > pixelLimit) return ZOR_E_TOO_LARGE;
        width = static_cast<int32_t>(fields[0]);
        height = static_cast<int32_t>(fields[1]);
        if (!pixels->allocate(static_cast<size_t>(fields[0] * fields[1]) * static_cast<size_t>(channels)))
            return ZOR_E_MEMORY;
        headerDone = true;
        // Bytes past the header already taken are pixels.
        size_t extra = headerFill - at;
        if (extra > pixels->size()) extra = pixels->size();
        std::memcpy(pixels->data(), header + at, extra);
        filled = extra;
        return 1;
    }

    bool take(const uint8_t *data, size_t count) {
        while (!headerDone && count > 0) {
            if (headerFill == sizeof header) {
                result = ZOR_E_FORMAT;
                return false;
            }
            header[headerFill++] = static_cast<char>(*data++);
            count--;
            int32_t parsed = parseHeader();
            if (parsed < 0) {
                result = parsed;
                return false;
            }
        }
        if (!headerDone) return true;
        size_t room = pixels->size() - filled, piece = count < room ? count : room;
        std::memcpy(pixels->data() + filled, data, piece);
        filled += piece;
        return filled < pixels->size();   // a second page is not wanted
    }

    static bool sink(void *context, const uint8_t *data, size_t count) {
        return static_cast<PageSink *>(context)->take(data, count);
    }
};

#if defined(RAVLO_EPS_TIFF)
// The TIFF preview, read by libtiff from the section in memory.
struct MemoryTiff {
    const uint8_t *data;
    toff_t size, at;
};

tmsize_t tiffRead(thandle_t handle, void *buffer, tmsize_t count) {
    auto *m = static_cast<MemoryTiff *>(handle);
    if (count < 0) return -1;
    toff_t left = m->at < m->size ? m->size - m->at : 0;
    toff_t piece = static_cast<toff_t>(count) < left ? static_cast<toff_t>(count) : left;
    if (piece > 0) std::memcpy(buffer, m->data + m->at, static_cast<size_t>(piece));
    m->at += piece;
    return static_cast<tmsize_t>(piece);
}
tmsize_t tiffWrite(thandle_t, void *, tmsize_t) { return -1; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto *m = static_cast<MemoryTiff *>(handle);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->at) : static_cast<int64_t>(m->size);
    int64_t target;
    if (whence == SEEK_SET && offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0) return static_cast<toff_t>(-1);
    m->at = static_cast<toff_t>(target);
    return m->at;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<MemoryTiff *>(handle)->size; }
int tiffMap(thandle_t, void **, toff_t *) { return 0; }
void tiffUnmap(thandle_t, void *, toff_t) {}
int tiffQuiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }
#endif

class EpsReader : public zor::Reader {
public:
    // dpi=, timeout=, preview=0|1, grey=0|1, gs=PATH; the open's pixel limit.
    int32_t takeRequest(const zor::OpenRequest &request) {
        int64_t number = 0;
        int found = options.number("dpi", 1, MAX_DPI, number);
        if (found < 0) return ZOR_E_ARGUMENT;
        if (found > 0) settings_.dpi = static_cast<int32_t>(number);
        found = options.number("timeout", 1, MAX_TIMEOUT, number);
        if (found < 0) return ZOR_E_ARGUMENT;
        if (found > 0) settings_.timeout = static_cast<int32_t>(number);
        for (const char *key : {"preview", "grey"}) {
            std::string_view value;
            if (!options.find(key, value)) continue;
            if (value != "0" && value != "1") return ZOR_E_ARGUMENT;
            (key[0] == 'p' ? settings_.preview : settings_.grey) = value == "1";
        }
        std::string_view program;
        if (options.find("gs", program)) {
            if (program.empty()) return ZOR_E_ARGUMENT;
            settings_.interpreter = std::string(program);
        }
        settings_.pixels = request.pixelLimit;
        return 0;
    }
    int32_t parse();

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        const size_t bytes = static_cast<size_t>(info.lineBytes());
        std::memcpy(buffer, pixels_.data() + bytes * static_cast<size_t>(line), bytes);
        return 0;
    }

private:
    Settings settings_;
    int32_t render(const uint8_t *text, size_t size);
    int32_t readPreview(const uint8_t *tiff, size_t size);
    zor::Bytes pixels_;
};

int32_t EpsReader::parse() {
    zor::Bytes file;
    const int64_t total = stream.size();
    if (total < 0) return ZOR_E_READ;
    if (total < 4) return total == 0 ? ZOR_E_READ : ZOR_E_FORMAT;
    if (!stream.readAll(file)) return total > INT32_MAX ? ZOR_E_TOO_LARGE : ZOR_E_READ;
    const uint8_t *bytes = file.data();
    const size_t size = file.size();
    static const uint8_t DOS_SIGNATURE[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    size_t textStart = 0, textSize = size;
    if (std::memcmp(bytes, DOS_SIGNATURE, 4) == 0) {
        if (size < DOS_HEADER) return ZOR_E_READ;
        const uint64_t psStart = zor::le32(bytes + 4), psLength = zor::le32(bytes + 8);
        const uint64_t tiffStart = zor::le32(bytes + 20), tiffLength = zor::le32(bytes + 24);
        if (settings_.preview) {
            if (tiffLength == 0) return ZOR_E_NO_RASTER;   // no preview, or a WMF one only
            if (tiffStart < DOS_HEADER) return ZOR_E_FORMAT;
            if (tiffStart + tiffLength > size) return ZOR_E_READ;
            return readPreview(bytes + tiffStart, static_cast<size_t>(tiffLength));
        }
        if (psStart < DOS_HEADER || psLength == 0) return ZOR_E_FORMAT;
        if (psStart + psLength > size) return ZOR_E_READ;
        textStart = static_cast<size_t>(psStart);
        textSize = static_cast<size_t>(psLength);
        if (textSize < 2 || bytes[textStart] != '%' || bytes[textStart + 1] != '!') return ZOR_E_FORMAT;
    } else if (std::memcmp(bytes, "%!PS", 4) == 0) {
        if (settings_.preview) return ZOR_E_NO_RASTER;   // a plain EPS carries no preview
    } else {
        return ZOR_E_FORMAT;
    }
    return render(bytes + textStart, textSize);
}

int32_t EpsReader::render(const uint8_t *text, size_t size) {
    // The page's size at this resolution is held to the limits before the
    // interpreter runs: a few bytes must not make it draw a billion pixels.
    Box box;
    bool found = false;
    int32_t boxed = findBoundingBox(text, size, box, found);
    if (boxed < 0) return boxed;
    const double points[2] = {found ? box.urx - box.llx : DEFAULT_PAGE_WIDTH,
                              found ? box.ury - box.lly : DEFAULT_PAGE_HEIGHT};
    if (!(points[0] > 0) || !(points[1] > 0)) return ZOR_E_FORMAT;
    const int64_t across = spanPixels(points[0], settings_.dpi), down = spanPixels(points[1], settings_.dpi);
    // One pixel of rounding on each side is the interpreter's, not the file's.
    const int64_t least = (across - 1) * (down - 1);
    if (across - 1 > MAX_DIMENSION || down - 1 > MAX_DIMENSION || least > settings_.pixels) return ZOR_E_TOO_LARGE;

    std::string program;
    if (!settings_.interpreter.empty()) {
        program = zor::detail::findProgram(settings_.interpreter.c_str());
    } else {
        for (const char *name : {"gs", "gswin32c.exe", "gswin64c.exe"}) {
            program = zor::detail::findProgram(name);
            if (!program.empty()) break;
        }
    }
    if (program.empty()) return ZOR_E_NO_PROGRAM;

    char resolution[32];
    std::snprintf(resolution, sizeof resolution, "-r%d", static_cast<int>(settings_.dpi));
    // Everything the interpreter is told is fixed here or a number; the
    // file reaches it only on its standard input.  -sstdout=%stderr keeps
    // what the program prints out of the page on standard output; "-_"
    // reads standard input as a file, in blocks ("-" reads it a byte a
    // system call, some ten times slower for an image).
    const std::string arguments[] = {"-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-dNOPROMPT",
                                     "-dEPSCrop",
                                     settings_.grey ? "-sDEVICE=pgmraw" : "-sDEVICE=ppmraw",
                                     resolution,
                                     "-sstdout=%stderr",
                                     "-sOutputFile=-",
                                     "-_"};
    // Under -dSAFER the interpreter may still read and write files in its
    // temporary folder: each run gets an empty one of its own, so that a
    // file cannot reach what other programs keep in the system's.
    std::string folder;
    if (!zor::detail::makePrivateFolder(folder)) return ZOR_E_READ;
    const std::string environment[] = {"TMPDIR=" + folder, "TEMP=" + folder, "TMP=" + folder};
    PageSink page;
    page.channels = settings_.grey ? 1 : 3;
    page.pixelLimit = settings_.pixels;
    page.pixels = &pixels_;
    int exitStatus = 0;
    bool stopped = false;
    zor::detail::RunResult run = zor::detail::runProgram(
        program, arguments, sizeof arguments / sizeof arguments[0], environment,
        sizeof environment / sizeof environment[0], text, size, PageSink::sink, &page,
        static_cast<uint32_t>(settings_.timeout) * 1000u, exitStatus, stopped);
    zor::detail::removeFolder(folder);
    if (page.result < 0) return page.result;
    switch (run) {
    case zor::detail::RunResult::NotStarted: return ZOR_E_NO_PROGRAM;
    case zor::detail::RunResult::TimeLimit: return ZOR_E_TIME_LIMIT;
    case zor::detail::RunResult::Failed: return ZOR_E_READ;
    case zor::detail::RunResult::Finished: break;
    }
    // No page, or half of one: the program failed (a PostScript error).
    if (!page.complete()) return ZOR_E_FORMAT;
    info.width = page.width;
    info.height = page.height;
    info.imageClass = settings_.grey ? ZOR_CLASS_GREY : ZOR_CLASS_RGB;
    info.bitDepth = settings_.grey ? 8 : 24;
    return 0;
}

int32_t EpsReader::readPreview(const uint8_t *tiff, size_t size) {
#if defined(RAVLO_EPS_TIFF)
    MemoryTiff memory = {tiff, static_cast<toff_t>(size), 0};
    TIFFOpenOptions *openOptions = TIFFOpenOptionsAlloc();
    if (openOptions == nullptr) return ZOR_E_MEMORY;
    TIFFOpenOptionsSetMaxSingleMemAlloc(openOptions, 256 * 1024 * 1024);
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions, tiffQuiet, nullptr);
    TIFF *tif = TIFFClientOpenExt("ZOREPS32", "rm", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                  tiffMap, tiffUnmap, openOptions);
    TIFFOpenOptionsFree(openOptions);
    if (tif == nullptr) return ZOR_E_FORMAT;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    int32_t result = zor::checkGeometry(width, height);
    if (result == 0 && static_cast<int64_t>(width) * height > settings_.pixels) result = ZOR_E_TOO_LARGE;
    char message[1024];
    if (result == 0 && !TIFFRGBAImageOK(tif, message)) result = ZOR_E_UNSUPPORTED;
    const size_t count = static_cast<size_t>(width) * height;
    if (result == 0 && !pixels_.allocate(count * 4)) result = ZOR_E_MEMORY;
    if (result == 0 && !TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t *>(pixels_.data()),
                                                  ORIENTATION_TOPLEFT, 0))
        result = ZOR_E_FORMAT;
    TIFFClose(tif);
    if (result < 0) return result;
    // A, B, G, R words to R, G, B bytes, in place: each pixel is read before
    // its (lower) place is written.
    uint8_t *p = pixels_.data();
    for (size_t i = 0; i < count; i++) {
        uint32_t word;
        std::memcpy(&word, p + i * 4, 4);
        p[i * 3] = static_cast<uint8_t>(TIFFGetR(word));
        p[i * 3 + 1] = static_cast<uint8_t>(TIFFGetG(word));
        p[i * 3 + 2] = static_cast<uint8_t>(TIFFGetB(word));
    }
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.imageClass = ZOR_CLASS_RGB;
    info.bitDepth = 24;
    return 0;
#else
    (void) tiff;
    (void) size;
    return ZOR_E_UNSUPPORTED;   // built without libtiff
#endif
}

// ---- writing ----------------------------------------------------------------------

// ASCII85 text of a byte stream, in lines of at most 75 characters; a line
// never starts with '%', which document readers would take for a comment.
class Ascii85 {
public:
    void begin(zor::Stream &stream) { stream_ = &stream; }
    bool put(const uint8_t *data, size_t count) {
        for (size_t i = 0; i < count; i++) {
            group_ = group_ << 8 | data[i];
            if (++groupFill_ == 4) {
                if (!emitGroup(4)) return false;
                group_ = 0;
                groupFill_ = 0;
            }
        }
        return true;
    }
    bool finish() {
        if (groupFill_ > 0) {
            const int fill = groupFill_;
            group_ <<= 8 * (4 - fill);
            if (!emitGroup(fill)) return false;
        }
        static const char END[] = "~>\n";
        return flush() && stream_->write(END, 3);
    }

private:
    bool emitGroup(int bytes) {
        char out[5];
        if (bytes == 4 && group_ == 0) return emit("z", 1);
        uint32_t value = group_;
        for (int i = 4; i >= 0; i--) {
            out[i] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        return emit(out, static_cast<size_t>(bytes + 1));
    }
    bool emit(const char *chars, size_t count) {
        for (size_t i = 0; i < count; i++) {
            if (column_ == 0 && chars[i] == '%') text_[fill_++] = ' ', column_++;
            text_[fill_++] = chars[i];
            if (++column_ == 75) {
                text_[fill_++] = '\n';
                column_ = 0;
            }
            if (fill_ > sizeof text_ - 4 && !flush()) return false;
        }
        return true;
    }
    bool flush() {
        bool ok = stream_->write(text_, fill_);
        fill_ = 0;
        return ok;
    }
    zor::Stream *stream_ = nullptr;
    uint32_t group_ = 0;
    int groupFill_ = 0;
    size_t column_ = 0, fill_ = 0;
    char text_[4096];
};

class EpsWriter : public zor::Writer {
public:
    ~EpsWriter() override {
#if defined(RAVLO_EPS_ZLIB)
        if (deflating_) deflateEnd(&z_);
#endif
    }
    int32_t prepare();

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override;
    int32_t finish() override;

private:
    int32_t writeHeader();
    bool text(const std::string &s) { return stream.write(s.data(), s.size()); }
    bool packRuns(const uint8_t *row, size_t count);
    bool deflateInto(const uint8_t *data, size_t count, int flush);
    Ascii85 ascii85_;
    zor::Bytes packed_, row_;
    size_t rowBytes_ = 0;
    Coding coding_ = Coding::Rle;
#if defined(RAVLO_EPS_ZLIB)
    z_stream z_{};
    bool deflating_ = false;
#endif
};

int32_t EpsWriter::prepare() {
    // The grammar's other names are codings a level 2 image has no filter for.
    if (compression == zor::Compression::Lzw || compression == zor::Compression::PackBits ||
        compression == zor::Compression::G4)
        return ZOR_E_UNSUPPORTED;
    coding_ = compression == zor::Compression::Deflate ? Coding::Deflate
              : compression == zor::Compression::None  ? Coding::None
                                                       : Coding::Rle;
    rowBytes_ = static_cast<size_t>(info.lineBytes());
    // Run-length output is at most one length byte per 128 bytes longer;
    // Flate output goes through the same buffer in pieces.
    const size_t packed = rowBytes_ + rowBytes_ / 128 + 2;
    if (!packed_.allocate(packed < 65536 ? 65536 : packed) || !row_.allocate(rowBytes_)) return ZOR_E_MEMORY;
    if (coding_ == Coding::Deflate) {
#if defined(RAVLO_EPS_ZLIB)
        if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) return ZOR_E_MEMORY;
        deflating_ = true;
#else
        return ZOR_E_UNSUPPORTED;   // built without zlib
#endif
    }
    return 0;
}

int32_t EpsWriter::writeHeader() {
    const int32_t w = info.width, h = info.height;
    char line[256];
    std::string out = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: RAVLO32 ZOREPS32\n";
    std::snprintf(line, sizeof line, "%%%%BoundingBox: 0 0 %d %d\n%%%%HiResBoundingBox: 0 0 %d %d\n", w, h, w, h);
    out += line;
    out += "%%LanguageLevel: 2\n%%Pages: 1\n%%DocumentData: Clean7Bit\n%%EndComments\n%%Page: 1 1\n"
           "save\n10 dict begin\n";
    const char *decode = "[0 1]";
    switch (info.imageClass) {
    case ZOR_CLASS_BILEVEL:
    case ZOR_CLASS_GREY: out += "/DeviceGray setcolorspace\n"; break;
    case ZOR_CLASS_RGB:
        out += "/DeviceRGB setcolorspace\n";
        decode = "[0 1 0 1 0 1]";
        break;
    default: {
        if (info.palette.empty()) {
            const int entries = 1 << info.bitDepth;
            for (int i = 0; i < entries; i++)
                info.palette.insert(info.palette.end(), 3, static_cast<uint8_t>(i * 255 / (entries - 1)));
        }
        std::snprintf(line, sizeof line, "[/Indexed /DeviceRGB %d <\n", info.paletteEntries() - 1);
        out += line;
        for (size_t i = 0; i < info.palette.size(); i++) {
            std::snprintf(line, sizeof line, "%02X", info.palette[i]);
            out += line;
            if (i % 36 == 35 || i + 1 == info.palette.size()) out += '\n';
        }
        out += ">] setcolorspace\n";
        decode = info.bitDepth == 1 ? "[0 1]" : info.bitDepth == 4 ? "[0 15]" : "[0 255]";
        break;
    }
    }
    const int bits = info.imageClass == ZOR_CLASS_RGB ? 8 : info.bitDepth;
    const char *filter = coding_ == Coding::Rle       ? " /RunLengthDecode filter"
                         : coding_ == Coding::Deflate ? " /FlateDecode filter"
                                                               : "";
    std::snprintf(line, sizeof line, "%d %d scale\n/ravloData currentfile /ASCII85Decode filter def\n", w, h);
    out += line;
    // The image and the flush of its data run as one procedure, so that
    // whatever the image leaves of its data (the end marks) is read by the
    // filter, never by the interpreter as program text.
    std::snprintf(line, sizeof line,
                  "{ << /ImageType 1 /Width %d /Height %d /BitsPerComponent %d /Decode %s\n"
                  "     /ImageMatrix [%d 0 0 %d 0 %d] /DataSource ravloData%s >> image\n"
                  "  ravloData flushfile } exec\n",
                  w, h, bits, decode, w, -h, h, filter);
    out += line;
    if (!text(out)) return ZOR_E_WRITE;
    ascii85_.begin(stream);
    return 0;
}

bool EpsWriter::packRuns(const uint8_t *row, size_t count) {
    // The PostScript RunLengthDecode form: 0..127 then that many + 1 bytes
    // as they are; 129..255 then one byte repeated 257 - n times.
    uint8_t *out = packed_.data();
    size_t n = 0, x = 0;
    while (x < count) {
        size_t run = 1;
        while (x + run < count && run < 128 && row[x + run] == row[x]) run++;
        if (run >= 2) {
            out[n++] = static_cast<uint8_t>(257 - run);
            out[n++] = row[x];
            x += run;
            continue;
        }
        size_t raw = 1;
        while (x + raw < count && raw < 128 && !(x + raw + 1 < count && row[x + raw] == row[x + raw + 1])) raw++;
        out[n++] = static_cast<uint8_t>(raw - 1);
        std::memcpy(out + n, row + x, raw);
        n += raw;
        x += raw;
    }
    return ascii85_.put(out, n);
}

#if defined(RAVLO_EPS_ZLIB)
constexpr int DEFLATE_FINISH = Z_FINISH;
#else
constexpr int DEFLATE_FINISH = 4;
#endif

bool EpsWriter::deflateInto(const uint8_t *data, size_t count, int flush) {
#if defined(RAVLO_EPS_ZLIB)
    z_.next_in = const_cast<Bytef *>(data);
    z_.avail_in = static_cast<uInt>(count);
    for (;;) {
        z_.next_out = packed_.data();
        z_.avail_out = static_cast<uInt>(packed_.size());
        int status = deflate(&z_, flush);
        if (status == Z_STREAM_ERROR) return false;
        const size_t made = packed_.size() - z_.avail_out;
        if (made > 0 && !ascii85_.put(packed_.data(), made)) return false;
        if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) return true;
    }
#else
    (void) data;
    (void) count;
    (void) flush;
    return false;
#endif
}

int32_t EpsWriter::encodeLine(int32_t line, const uint8_t *buffer) {
    if (line == 0) {
        int32_t header = writeHeader();
        if (header < 0) return header;
    }
    if (info.imageClass == ZOR_CLASS_PALETTE) {
        // An index past the palette would be clamped to its last colour by
        // the interpreter: the file would not hold the image given.
        const uint32_t entries = static_cast<uint32_t>(info.paletteEntries());
        const int depth = info.bitDepth;
        for (int32_t x = 0; x < info.width; x++) {
            const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(depth);
            const uint32_t index = (buffer[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
            if (index >= entries) return ZOR_E_ARGUMENT;
        }
    }
    // Bits past the last pixel are not the caller's to set: the file holds 0 there.
    const uint8_t *row = buffer;
    const int32_t tail = static_cast<int32_t>((static_cast<int64_t>(info.width) * info.bitDepth) % 8);
    if (tail != 0) {
        std::memcpy(row_.data(), buffer, rowBytes_);
        row_[rowBytes_ - 1] &= static_cast<uint8_t>(0xFF << (8 - tail));
        row = row_.data();
    }
    bool ok;
    switch (coding_) {
    case Coding::Rle: ok = packRuns(row, rowBytes_); break;
    case Coding::Deflate: ok = deflateInto(row, rowBytes_, 0); break;
    default: ok = ascii85_.put(row, rowBytes_); break;
    }
    return ok ? 0 : ZOR_E_WRITE;
}

int32_t EpsWriter::finish() {
    bool ok = true;
    if (coding_ == Coding::Rle) {
        const uint8_t end = 128;   // the run-length end of data
        ok = ascii85_.put(&end, 1);
    } else if (coding_ == Coding::Deflate) {
        ok = deflateInto(nullptr, 0, DEFLATE_FINISH);
    }
    ok = ok && ascii85_.finish() && text("end\nrestore\nshowpage\n%%Trailer\n%%EOF\n");
    return ok ? 0 : ZOR_E_WRITE;
}

} // namespace

// RGBA has no place in an EPS image (no alpha): refused.
ZOR_MODULE_OF(EpsReader, EpsWriter,
              {.layouts = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4},
                           {ZOR_CLASS_PALETTE, 8}, {ZOR_CLASS_RGB, 24}},
               .compressions = zor::compressions({zor::Compression::Rle, zor::Compression::Deflate, zor::Compression::None,
                                                  zor::Compression::Lzw, zor::Compression::PackBits, zor::Compression::G4})})
