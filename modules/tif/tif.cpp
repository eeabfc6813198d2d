// tif.cpp -- ZORTIF32.DLL: TIFF read and written with libtiff, through the subject's own stream (a path or an IoProcs record).
//
// Reading: every page (control codes 3 and 4), strips or tiles, either byte
// order, every compression libtiff decodes.  Bilevel, grey, palette, RGB, RGB
// or grey with alpha, and CMYK of 8 or 16 bits (either planar configuration)
// are converted here from libtiff's decoded strips and tiles; every other
// photometric (YCbCr without JPEG, CIE L*a*b*, LogLuv, ...) goes through
// libtiff's TIFFRGBAImage.  Lines come out in stored order: the orientation
// tag is not applied.  A band of decoded rows (one strip, or one row of tiles)
// is kept, so that lines may be read in any order; a strip too large to keep
// is decoded line by line instead (reading backwards in it decodes it again
// from its start).
//
// Writing: bilevel (CCITT Group 4), grey, palette (1, 4, 8 bits, a colour map
// of 16-bit entries), RGB and RGBA (unassociated alpha); LZW with the
// horizontal predictor by default, or as moduleString's "compression=" says.
#include "zor_kit.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// No single allocation libtiff makes for one handle passes this (a hostile
// strip or tile size fails instead of allocating).
constexpr tmsize_t LIBTIFF_ALLOCATION_LIMIT = tmsize_t(256) << 20;
// The largest band of decoded rows kept for random access; a larger strip is
// read line by line.
constexpr int64_t BAND_LIMIT = int64_t(64) << 20;
// Control code 4 takes the page as a 16-bit value.
constexpr uint32_t PAGE_LIMIT = INT16_MAX;

// ---- libtiff over zor::Stream -------------------------------------------------

// What libtiff said about one handle: errors are recorded, nothing is shown.
struct Messages {
    bool error = false;
};

int onError(TIFF *, void *user, const char *, const char *, va_list) {
    if (user != nullptr) static_cast<Messages *>(user)->error = true;
    return 1; // handled: libtiff's global handlers (stderr) are not called
}

int onWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// What libtiff's procedures get as their handle.
struct Client {
    zor::Stream *stream;
    bool writing;
};

zor::Stream &streamOf(thandle_t handle) { return *static_cast<Client *>(handle)->stream; }

tmsize_t streamRead(thandle_t handle, void *buffer, tmsize_t size) {
    if (size < 0) return -1;
    return static_cast<tmsize_t>(streamOf(handle).read(buffer, static_cast<size_t>(size)));
}

tmsize_t streamWrite(thandle_t handle, void *buffer, tmsize_t size) {
    if (size < 0) return -1;
    return streamOf(handle).write(buffer, static_cast<size_t>(size)) ? size : -1;
}

toff_t streamSeek(thandle_t handle, toff_t offset, int whence) {
    zor::Stream &stream = streamOf(handle);
    const toff_t failed = static_cast<toff_t>(-1);
    int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = stream.tell(); break;
    case SEEK_END: base = stream.size(); break;
    default: return failed;
    }
    if (base < 0) return failed;
    // Relative offsets arrive as two's complement in an unsigned type.
    int64_t delta = static_cast<int64_t>(offset), target;
    if (whence == SEEK_SET && offset > static_cast<toff_t>(INT64_MAX)) return failed;
    if (__builtin_add_overflow(base, delta, &target) || target < 0) return failed;
    if (static_cast<Client *>(handle)->writing) {
        // libtiff starts a directory on a word boundary past the end: the
        // byte between is written as 0, never left to whatever a memory
        // stream's grown block held.
        int64_t end = stream.size();
        if (end < 0) return failed;
        static const uint8_t zeros[64] = {};
        if (target > end && !stream.seek(end)) return failed;
        for (int64_t at = end; at < target; at += 64)
            if (!stream.write(zeros, static_cast<size_t>(std::min<int64_t>(64, target - at)))) return failed;
    }
    return stream.seek(target) ? static_cast<toff_t>(target) : failed;
}

int streamClose(thandle_t) { return 0; } // the kit closes or commits the stream

toff_t streamSize(thandle_t handle) {
    int64_t size = streamOf(handle).size();
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

int streamMap(thandle_t, void **, toff_t *) { return 0; }
void streamUnmap(thandle_t, void *, toff_t) {}

TIFF *openTiff(Client &client, const char *mode, Messages *messages) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, LIBTIFF_ALLOCATION_LIMIT);
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, nullptr);
    TIFF *tif = TIFFClientOpenExt("ZORTIF32", mode, &client, streamRead, streamWrite, streamSeek, streamClose,
                                  streamSize, streamMap, streamUnmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// ---- sample conversions --------------------------------------------------------

// 16 bits to 8, rounded to nearest (65535 / 255 = 257 exactly).
inline uint8_t scale16(uint32_t value) { return static_cast<uint8_t>((value + 128) / 257); }

inline uint16_t load16(const uint8_t *bytes) {
    uint16_t value;
    std::memcpy(&value, bytes, 2);
    return value;
}

// A colour of associated (premultiplied) alpha back to unassociated.
inline uint32_t unpremultiply(uint32_t colour, uint32_t alpha, uint32_t top) {
    if (alpha == 0) return 0;
    if (alpha >= top) return colour;
    return std::min<uint32_t>(top, static_cast<uint32_t>((uint64_t(colour) * top + alpha / 2) / alpha));
}

// ---- reading -------------------------------------------------------------------

enum class Decode { Band, Scanline, Rgba };
enum class Convert { Bilevel, Grey, GreyAlpha, Palette, Rgb, Rgba, Cmyk };

class TifReader : public zor::Reader {
public:
    ~TifReader() override {
        endRgba();
        if (tif_ != nullptr) TIFFClose(tif_);
    }

    int32_t parse() {
        client_ = {&stream, false};
        tif_ = openTiff(client_, "rm", &messages_);
        if (tif_ == nullptr) return ZOR_E_FORMAT;
        uint32_t pages = TIFFNumberOfDirectories(tif_);
        pages_ = static_cast<int32_t>(std::clamp<uint32_t>(pages, 1, PAGE_LIMIT));
        // Counting the pages must leave the first one current.
        if (TIFFCurrentDirectory(tif_) != 0 && !TIFFSetDirectory(tif_, 0)) return ZOR_E_FORMAT;
        return setUpPage();
    }

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override;
    int32_t imageCount() override { return pages_; }
    int32_t selectImage(int32_t index) override;

private:
    int32_t setUpPage();
    int32_t checkStriles();
    int32_t setUpRgba();
    int32_t loadBand(int32_t band);
    int32_t loadStrips(int32_t first, int32_t rows);
    int32_t loadTiles(int32_t first, int32_t rows);
    int32_t readScanline(int32_t line);
    void interleave(const uint8_t *plane, int32_t sample, int32_t rows, int64_t planeStride, int32_t x0,
                    int32_t columns, uint8_t *target);
    void convertRow(const uint8_t *row, uint8_t *out) const;
    void convertRgbaRow(const uint32_t *row, uint8_t *out) const;
    void endRgba() {
        if (rgbaBegun_) TIFFRGBAImageEnd(&rgba_);
        rgbaBegun_ = false;
    }

    TIFF *tif_ = nullptr;
    Client client_{};
    Messages messages_;
    int32_t pages_ = 1, page_ = 0;
    bool broken_ = false;

    // The current page.
    Decode decode_ = Decode::Band;
    Convert convert_ = Convert::Grey;
    uint16_t bitsPerSample_ = 8, samples_ = 1;
    bool separate_ = false, tiled_ = false, invert_ = false, associated_ = false;
    uint32_t tileWidth_ = 0, tileLength_ = 0;
    int32_t bandRows_ = 1, band_ = -1;
    int32_t nextRow_ = -1; // line by line: the line libtiff decodes next
    int64_t rowBytes_ = 0;   // one decoded row, samples interleaved
    int64_t planeBytes_ = 0; // one decoded row of one plane (separate planes)
    // Decode buffers, not cleared: a damaged file that claims a large strip and
    // fails at its first bytes costs no more than those bytes.
    zor::Bytes band_data_, piece_;
    TIFFRGBAImage rgba_{};
    bool rgbaBegun_ = false;
};

int32_t TifReader::setUpPage() {
    endRgba();
    band_ = -1;
    nextRow_ = -1;
    band_data_.release();
    piece_.release();
    info.palette.clear();

    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height))
        return ZOR_E_FORMAT;
    int32_t geometry = zor::checkGeometry(width, height);
    if (geometry < 0) return geometry;
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);

    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE,
             format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) return ZOR_E_FORMAT;
    if (samples == 0 || bits == 0) return ZOR_E_FORMAT;
    info.attribute1 = pages_ > 1 ? ZOR_ATTRIBUTE1_MULTIPLE : 0;
    info.attribute2 = compression != COMPRESSION_NONE ? ZOR_ATTRIBUTE2_COMPRESSED : 0;

    if (!TIFFIsCODECConfigured(compression)) return ZOR_E_UNSUPPORTED;
    int32_t striles = checkStriles();
    if (striles < 0) return striles;

    // libtiff's JPEG codec turns YCbCr into RGB itself, strip by strip.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        if (!TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return ZOR_E_FORMAT;
        photometric = PHOTOMETRIC_RGB;
    }

    uint16_t extras = 0, *extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extras, &extraTypes);
    // An extra sample is alpha; unless it says associated, not premultiplied.
    associated_ = extras > 0 && extraTypes != nullptr && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    bitsPerSample_ = bits;
    samples_ = samples;
    separate_ = planar == PLANARCONFIG_SEPARATE && samples > 1;
    invert_ = photometric == PHOTOMETRIC_MINISWHITE;
    tiled_ = TIFFIsTiled(tif_) != 0;

    bool unsignedSamples = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID;
    bool wide = bits == 8 || bits == 16;
    bool own = false;
    if (unsignedSamples && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        if (samples == 1 && (bits == 1 || bits == 2 || bits == 4 || wide)) {
            convert_ = bits == 1 ? Convert::Bilevel : Convert::Grey;
            own = true;
        } else if (samples >= 2 && wide) {
            convert_ = Convert::GreyAlpha;
            own = true;
        }
    } else if (unsignedSamples && photometric == PHOTOMETRIC_PALETTE && samples == 1 &&
               (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return ZOR_E_FORMAT;
        size_t entries = size_t(1) << bits;
        // As libtiff's own tools do: a map whose entries all fit in 8 bits was
        // written by a program that forgot to scale them.
        bool eightBit = true;
        for (size_t i = 0; i < entries && eightBit; i++) eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
        info.palette.resize(entries * 3);
        for (size_t i = 0; i < entries; i++) {
            const uint16_t *maps[3] = {red, green, blue};
            for (int c = 0; c < 3; c++)
                info.palette[i * 3 + c] = eightBit ? static_cast<uint8_t>(maps[c][i]) : scale16(maps[c][i]);
        }
        convert_ = Convert::Palette;
        own = true;
    } else if (unsignedSamples && photometric == PHOTOMETRIC_RGB && samples >= 3 && wide) {
        convert_ = samples == 3 ? Convert::Rgb : Convert::Rgba;
        own = true;
    } else if (unsignedSamples && photometric == PHOTOMETRIC_SEPARATED && samples >= 4 && wide) {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_INKSET, &inks);
        // libtiff's RGBA interface has no 16-bit CMYK; both depths are done here alike.
        if (inks == INKSET_CMYK) {
            convert_ = Convert::Cmyk;
            own = true;
        }
    }
    // Planes other than 8 or 16 bits wide are left to libtiff.
    if (own && separate_ && !wide) own = false;

    if (!own) return setUpRgba();

    switch (convert_) {
    case Convert::Bilevel: info.imageClass = ZOR_CLASS_BILEVEL; info.bitDepth = 1; break;
    case Convert::Grey: info.imageClass = ZOR_CLASS_GREY; info.bitDepth = 8; break;
    case Convert::Palette:
        info.imageClass = ZOR_CLASS_PALETTE;
        info.bitDepth = bits == 2 ? 4 : bits;
        break;
    case Convert::Rgb:
    case Convert::Cmyk: info.imageClass = ZOR_CLASS_RGB; info.bitDepth = 24; break;
    case Convert::GreyAlpha:
    case Convert::Rgba: info.imageClass = ZOR_CLASS_RGBA; info.bitDepth = 32; break;
    }

    rowBytes_ = (int64_t(width) * samples * bits + 7) / 8;
    planeBytes_ = (int64_t(width) * bits + 7) / 8;
    if (tiled_) {
        TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileLength_);
        if (tileWidth_ == 0 || tileLength_ == 0) return ZOR_E_FORMAT;
        // Tiles of packed pixels must start on a byte.
        if ((int64_t(tileWidth_) * (separate_ ? 1 : samples) * bits) % 8 != 0) return ZOR_E_UNSUPPORTED;
        bandRows_ = static_cast<int32_t>(std::min<uint32_t>(tileLength_, height));
        int64_t tileBytes = TIFFTileSize64(tif_);
        if (tileBytes <= 0) return ZOR_E_FORMAT;
        if (tileBytes > BAND_LIMIT || rowBytes_ * bandRows_ > BAND_LIMIT) return ZOR_E_TOO_LARGE;
        decode_ = Decode::Band;
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows);
        if (rows == 0) return ZOR_E_FORMAT;
        bandRows_ = static_cast<int32_t>(std::min<uint32_t>(rows, height));
        decode_ = Decode::Band;
        if (rowBytes_ * bandRows_ > BAND_LIMIT) {
            // libtiff reads the planes of one line from strips of their own,
            // each from its start: line by line works for one plane only.
            if (separate_) return ZOR_E_TOO_LARGE;
            decode_ = Decode::Scanline;
        }
    }
    return 0;
}

// Every strip or tile lies inside the file: a TIFF whose data points past its
// end (truncated, or damaged) is refused when it is opened.
int32_t TifReader::checkStriles() {
    uint32_t count = TIFFIsTiled(tif_) ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    if (count == 0) return ZOR_E_FORMAT;
    int64_t size = stream.size();
    if (size < 0) return ZOR_E_READ;
    for (uint32_t i = 0; i < count; i++) {
        int err = 0;
        uint64_t offset = TIFFGetStrileOffsetWithErr(tif_, i, &err);
        if (err) return ZOR_E_FORMAT;
        uint64_t bytes = TIFFGetStrileByteCountWithErr(tif_, i, &err);
        if (err) return ZOR_E_FORMAT;
        if (offset > uint64_t(size) || bytes > uint64_t(size) - offset) return ZOR_E_READ;
    }
    return 0;
}

int32_t TifReader::setUpRgba() {
    char message[1024];
    if (!TIFFRGBAImageOK(tif_, message)) return ZOR_E_UNSUPPORTED;
    if (!TIFFRGBAImageBegin(&rgba_, tif_, 1, message)) return ZOR_E_UNSUPPORTED;
    rgbaBegun_ = true;
    // Stored order, as for the other pages.
    rgba_.req_orientation = rgba_.orientation;
    decode_ = Decode::Rgba;
    info.imageClass = rgba_.alpha != 0 ? ZOR_CLASS_RGBA : ZOR_CLASS_RGB;
    info.bitDepth = rgba_.alpha != 0 ? 32 : 24;
    uint32_t rows = 0;
    if (tiled_) {
        TIFFGetField(tif_, TIFFTAG_TILELENGTH, &rows);
    } else {
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows);
    }
    if (rows == 0) return ZOR_E_FORMAT;
    int64_t rowBytes = int64_t(info.width) * 4;
    int64_t band = std::min<int64_t>(rows, info.height);
    if (band * rowBytes > BAND_LIMIT) {
        // libtiff decodes a whole strip for each band: keep bands whole
        // multiples of any chroma subsampling.
        band = std::max<int64_t>(16, (BAND_LIMIT / rowBytes) & ~int64_t(15));
        if (band * rowBytes > BAND_LIMIT) return ZOR_E_TOO_LARGE;
    }
    bandRows_ = static_cast<int32_t>(band);
    rowBytes_ = rowBytes;
    return 0;
}

int32_t TifReader::selectImage(int32_t index) {
    if (index == page_ && !broken_) return 0;
    int32_t result = TIFFSetDirectory(tif_, static_cast<tdir_t>(index)) ? setUpPage() : ZOR_E_FORMAT;
    if (result == 0) {
        page_ = index;
        broken_ = false;
        return 0;
    }
    // The page before stays current.
    broken_ = !TIFFSetDirectory(tif_, static_cast<tdir_t>(page_)) || setUpPage() < 0;
    return result;
}

void TifReader::interleave(const uint8_t *plane, int32_t sample, int32_t rows, int64_t planeStride, int32_t x0,
                           int32_t columns, uint8_t *target) {
    const size_t bytes = bitsPerSample_ / 8;
    const size_t pixel = bytes * samples_;
    for (int32_t r = 0; r < rows; r++) {
        const uint8_t *from = plane + r * planeStride;
        uint8_t *to = target + r * rowBytes_ + (size_t(x0) * samples_ + sample) * bytes;
        for (int32_t x = 0; x < columns; x++, from += bytes, to += pixel) std::memcpy(to, from, bytes);
    }
}

int32_t TifReader::loadStrips(int32_t first, int32_t rows) {
    if (!separate_) {
        tmsize_t want = static_cast<tmsize_t>(rowBytes_ * rows);
        tmsize_t got = TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, first, 0), band_data_.data(), want);
        return got == want ? 0 : ZOR_E_FORMAT;
    }
    tmsize_t want = static_cast<tmsize_t>(planeBytes_ * rows);
    if (piece_.size() < size_t(want) && !piece_.allocateUncleared(size_t(planeBytes_) * bandRows_)) return ZOR_E_MEMORY;
    for (int32_t sample = 0; sample < samples_; sample++) {
        tmsize_t got = TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, first, static_cast<uint16_t>(sample)),
                                            piece_.data(), want);
        if (got != want) return ZOR_E_FORMAT;
        interleave(piece_.data(), sample, rows, planeBytes_, 0, info.width, band_data_.data());
    }
    return 0;
}

int32_t TifReader::loadTiles(int32_t first, int32_t rows) {
    tmsize_t tileBytes = TIFFTileSize(tif_);
    if (tileBytes <= 0) return ZOR_E_FORMAT;
    if (piece_.size() < size_t(tileBytes) && !piece_.allocateUncleared(size_t(tileBytes))) return ZOR_E_MEMORY;
    const int64_t tileRow = (int64_t(tileWidth_) * (separate_ ? 1 : samples_) * bitsPerSample_ + 7) / 8;
    for (int64_t x0 = 0; x0 < info.width; x0 += tileWidth_) {
        int32_t columns = static_cast<int32_t>(std::min<int64_t>(tileWidth_, info.width - x0));
        for (int32_t sample = 0; sample < (separate_ ? samples_ : 1); sample++) {
            uint32_t tile = TIFFComputeTile(tif_, static_cast<uint32_t>(x0), static_cast<uint32_t>(first), 0,
                                            static_cast<uint16_t>(sample));
            if (TIFFReadEncodedTile(tif_, tile, piece_.data(), tileBytes) != tileBytes) return ZOR_E_FORMAT;
            if (separate_) {
                interleave(piece_.data(), sample, rows, tileRow, static_cast<int32_t>(x0), columns, band_data_.data());
                continue;
            }
            const int64_t offset = x0 * samples_ * bitsPerSample_ / 8;
            const size_t bytes = static_cast<size_t>((int64_t(columns) * samples_ * bitsPerSample_ + 7) / 8);
            for (int32_t r = 0; r < rows; r++)
                std::memcpy(band_data_.data() + r * rowBytes_ + offset, piece_.data() + r * tileRow, bytes);
        }
    }
    return 0;
}

int32_t TifReader::loadBand(int32_t band) {
    const int32_t first = band * bandRows_;
    const int32_t rows = std::min(bandRows_, info.height - first);
    if (band_data_.size() == 0 && !band_data_.allocateUncleared(static_cast<size_t>(rowBytes_ * bandRows_))) return ZOR_E_MEMORY;
    if (decode_ == Decode::Rgba) {
        rgba_.row_offset = first;
        rgba_.col_offset = 0;
        return TIFFRGBAImageGet(&rgba_, reinterpret_cast<uint32_t *>(band_data_.data()), static_cast<uint32_t>(info.width),
                                static_cast<uint32_t>(rows))
                   ? 0
                   : ZOR_E_FORMAT;
    }
    return tiled_ ? loadTiles(first, rows) : loadStrips(first, rows);
}

// A strip too large to keep: libtiff decodes it line by line, in order only
// (its codecs cannot skip), so a line ahead is reached by decoding the lines
// before it, and a line before the last one read starts the strip again.
int32_t TifReader::readScanline(int32_t line) {
    if (band_data_.size() == 0 && !band_data_.allocateUncleared(static_cast<size_t>(rowBytes_))) return ZOR_E_MEMORY;
    if (line == nextRow_ - 1) return 0; // the line kept
    const int32_t stripStart = line - line % bandRows_;
    int32_t row = nextRow_ > stripStart && nextRow_ <= line ? nextRow_ : stripStart;
    nextRow_ = -1;
    for (; row <= line; row++)
        if (TIFFReadScanline(tif_, band_data_.data(), static_cast<uint32_t>(row), 0) != 1) return ZOR_E_FORMAT;
    nextRow_ = line + 1;
    return 0;
}

int32_t TifReader::decodeLine(int32_t line, uint8_t *buffer) {
    if (broken_) return ZOR_E_FORMAT;
    if (decode_ == Decode::Scanline) {
        int32_t result = readScanline(line);
        if (result < 0) return result;
        convertRow(band_data_.data(), buffer);
        return 0;
    }
    const int32_t band = line / bandRows_;
    if (band != band_) {
        band_ = -1;
        int32_t result = loadBand(band);
        if (result < 0) return result;
        band_ = band;
    }
    const uint8_t *row = band_data_.data() + int64_t(line - band * bandRows_) * rowBytes_;
    if (decode_ == Decode::Rgba) {
        convertRgbaRow(reinterpret_cast<const uint32_t *>(row), buffer);
    } else {
        convertRow(row, buffer);
    }
    return 0;
}

void TifReader::convertRow(const uint8_t *row, uint8_t *out) const {
    const int32_t width = info.width;
    const bool sixteen = bitsPerSample_ == 16;
    const size_t step = size_t(samples_) * (sixteen ? 2 : 1);
    auto sample = [&](const uint8_t *pixel, int index) -> uint32_t {
        return sixteen ? load16(pixel + index * 2) : pixel[index];
    };
    const uint32_t top = sixteen ? 65535 : 255;
    auto narrow = [&](uint32_t value) -> uint8_t { return sixteen ? scale16(value) : static_cast<uint8_t>(value); };

    switch (convert_) {
    case Convert::Bilevel: {
        const int32_t bytes = info.lineBytes();
        if (invert_) {
            for (int32_t i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(~row[i]);
        } else {
            std::memcpy(out, row, static_cast<size_t>(bytes));
        }
        break;
    }
    case Convert::Grey: {
        const uint8_t flip = invert_ ? 0xFF : 0;
        switch (bitsPerSample_) {
        case 2:
            for (int32_t x = 0; x < width; x++) out[x] = static_cast<uint8_t>(((row[x / 4] >> (6 - 2 * (x % 4))) & 3) * 85) ^ flip;
            break;
        case 4:
            for (int32_t x = 0; x < width; x++) out[x] = static_cast<uint8_t>(((row[x / 2] >> (4 - 4 * (x % 2))) & 15) * 17) ^ flip;
            break;
        case 8:
            if (flip) {
                for (int32_t x = 0; x < width; x++) out[x] = static_cast<uint8_t>(~row[x]);
            } else {
                std::memcpy(out, row, static_cast<size_t>(width));
            }
            break;
        default:
            for (int32_t x = 0; x < width; x++) out[x] = scale16(load16(row + x * 2)) ^ flip;
            break;
        }
        break;
    }
    case Convert::Palette:
        if (bitsPerSample_ == 2) {
            // Two-bit indices, widened to the four-bit layout.
            for (int32_t x = 0; x < width; x += 2) {
                uint8_t high = (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
                uint8_t low = x + 1 < width ? (row[(x + 1) / 4] >> (6 - 2 * ((x + 1) % 4))) & 3 : 0;
                out[x / 2] = static_cast<uint8_t>(high << 4 | low);
            }
        } else {
            std::memcpy(out, row, static_cast<size_t>(info.lineBytes()));
        }
        break;
    case Convert::Rgb:
        if (!sixteen && samples_ == 3) {
            std::memcpy(out, row, size_t(width) * 3);
            break;
        }
        for (int32_t x = 0; x < width; x++, row += step, out += 3) {
            out[0] = narrow(sample(row, 0));
            out[1] = narrow(sample(row, 1));
            out[2] = narrow(sample(row, 2));
        }
        break;
    case Convert::Cmyk:
        // Inks without a profile: each colour is (1 - ink) (1 - black), rounded.
        for (int32_t x = 0; x < width; x++, row += step, out += 3) {
            const uint64_t white = top - sample(row, 3);
            for (int c = 0; c < 3; c++)
                out[c] = narrow(static_cast<uint32_t>(((top - sample(row, c)) * white + top / 2) / top));
        }
        break;
    case Convert::GreyAlpha:
    case Convert::Rgba: {
        const bool grey = convert_ == Convert::GreyAlpha;
        const int alphaIndex = grey ? 1 : 3;
        for (int32_t x = 0; x < width; x++, row += step, out += 4) {
            uint32_t alpha = sample(row, alphaIndex);
            for (int c = 0; c < 3; c++) {
                uint32_t value = sample(row, grey ? 0 : c);
                if (invert_) value = top - value;
                if (associated_) value = unpremultiply(value, alpha, top);
                out[c] = narrow(value);
            }
            out[3] = narrow(alpha);
        }
        break;
    }
    }
}

// libtiff's RGBA rows hold premultiplied alpha.
void TifReader::convertRgbaRow(const uint32_t *row, uint8_t *out) const {
    const bool alpha = info.imageClass == ZOR_CLASS_RGBA;
    for (int32_t x = 0; x < info.width; x++) {
        uint32_t pixel = row[x];
        uint32_t r = TIFFGetR(pixel), g = TIFFGetG(pixel), b = TIFFGetB(pixel);
        if (alpha) {
            uint32_t a = TIFFGetA(pixel);
            *out++ = static_cast<uint8_t>(unpremultiply(r, a, 255));
            *out++ = static_cast<uint8_t>(unpremultiply(g, a, 255));
            *out++ = static_cast<uint8_t>(unpremultiply(b, a, 255));
            *out++ = static_cast<uint8_t>(a);
        } else {
            *out++ = static_cast<uint8_t>(r);
            *out++ = static_cast<uint8_t>(g);
            *out++ = static_cast<uint8_t>(b);
        }
    }
}

// ---- writing -------------------------------------------------------------------

class TifWriter : public zor::Writer {
public:
    ~TifWriter() override {
        // An image never completed: the stream is discarded first, so that it
        // refuses libtiff's last writes (silently).
        if (tif_ != nullptr) {
            stream.discard();
            TIFFClose(tif_);
        }
    }

    int32_t prepare() {
        const bool bilevel = info.imageClass == ZOR_CLASS_BILEVEL;
        switch (compression) {
        case zor::Compression::Default: tag_ = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW; break;
        case zor::Compression::Lzw: tag_ = COMPRESSION_LZW; break;
        case zor::Compression::Deflate: tag_ = COMPRESSION_ADOBE_DEFLATE; break;
        case zor::Compression::PackBits: tag_ = COMPRESSION_PACKBITS; break;
        case zor::Compression::G4: tag_ = COMPRESSION_CCITTFAX4; break;
        default: tag_ = COMPRESSION_NONE; break;
        }
        if (tag_ == COMPRESSION_CCITTFAX4 && !bilevel) return ZOR_E_UNSUPPORTED;
        return 0;
    }

    int32_t afterOpen() {
        const ImageDescriptor d{nullptr, info.width, info.height, info.imageClass, info.bitDepth, 0, 0, 0};
        const bool bilevel = d.imageClass == ZOR_CLASS_BILEVEL;
        const uint16_t compression = tag_;
        uint16_t samples = 1, bits = 8, photometric = PHOTOMETRIC_MINISBLACK;
        switch (d.imageClass) {
        case ZOR_CLASS_BILEVEL: bits = 1; photometric = PHOTOMETRIC_MINISWHITE; break;
        case ZOR_CLASS_GREY: break;
        case ZOR_CLASS_PALETTE: bits = static_cast<uint16_t>(d.bitDepth); photometric = PHOTOMETRIC_PALETTE; break;
        case ZOR_CLASS_RGB: samples = 3; photometric = PHOTOMETRIC_RGB; break;
        case ZOR_CLASS_RGBA: samples = 4; photometric = PHOTOMETRIC_RGB; break;
        default: return ZOR_E_UNSUPPORTED;
        }
        client_ = {&stream, true};
        tif_ = openTiff(client_, "w", &messages_);
        if (tif_ == nullptr) return ZOR_E_WRITE;
        const int64_t lineBytes = info.lineBytes();
        // Strips of about 64 KiB: LZW and Deflate find their matches, a reader
        // keeps one strip.
        uint32_t rows = static_cast<uint32_t>(std::clamp<int64_t>(65536 / lineBytes, 1, info.height));
        bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(d.width)) &&
                  TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(d.height)) &&
                  TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bits) && TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, samples) &&
                  TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric) &&
                  TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression) &&
                  TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, bilevel && compression == COMPRESSION_CCITTFAX4 ? uint32_t(d.height) : rows);
        if (ok && d.imageClass == ZOR_CLASS_RGBA) {
            uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
            ok = TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, &alpha);
        }
        // Differences of neighbours compress better for 8-bit samples.
        if (ok && bits == 8 && d.imageClass != ZOR_CLASS_PALETTE &&
            (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE))
            ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (!ok || messages_.error) return ZOR_E_WRITE;
        if (!row_.allocate(static_cast<size_t>(lineBytes))) return ZOR_E_MEMORY;
        return 0;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override {
        if (line == 0 && info.imageClass == ZOR_CLASS_PALETTE && !writeColourMap()) return ZOR_E_WRITE;
        // libtiff's predictor works in place: the caller's line is copied first.
        if (info.imageClass == ZOR_CLASS_BILEVEL) {
            // Stored with 0 as white, as fax readers expect.
            for (size_t i = 0; i < row_.size(); i++) row_[i] = static_cast<uint8_t>(~buffer[i]);
        } else {
            std::memcpy(row_.data(), buffer, row_.size());
        }
        if (TIFFWriteScanline(tif_, row_.data(), static_cast<uint32_t>(line), 0) != 1 || messages_.error)
            return ZOR_E_WRITE;
        return 0;
    }

    int32_t finish() override {
        bool ok = TIFFFlush(tif_) == 1;
        TIFFClose(tif_);
        tif_ = nullptr;
        return ok && !messages_.error ? 0 : ZOR_E_WRITE;
    }

private:
    // The palette set with control code 2 (a grey ramp when none was), each
    // entry widened to 16 bits.
    bool writeColourMap() {
        const size_t entries = size_t(1) << info.bitDepth;
        std::vector<uint16_t> maps[3];
        for (auto &map : maps) map.assign(entries, 0);
        const size_t given = info.palette.size() / 3;
        for (size_t i = 0; i < entries; i++)
            for (int c = 0; c < 3; c++) {
                uint32_t value = given > 0 ? (i < given ? info.palette[i * 3 + c] : 0) : uint32_t(i * 255 / (entries - 1));
                maps[c][i] = static_cast<uint16_t>(value * 257);
            }
        return TIFFSetField(tif_, TIFFTAG_COLORMAP, maps[0].data(), maps[1].data(), maps[2].data()) == 1;
    }

    TIFF *tif_ = nullptr;
    uint16_t tag_ = COMPRESSION_NONE;   // the compression tag written
    Client client_{};
    Messages messages_;
    zor::Bytes row_;
};

} // namespace

// The colour map is always 2^depth entries, a short palette padded with black.
ZOR_MODULE_OF(TifReader, TifWriter,
              {.layouts = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4},
                           {ZOR_CLASS_PALETTE, 8}, {ZOR_CLASS_RGB, 24}, {ZOR_CLASS_RGBA, 32}},
               .compressions = zor::compressions({zor::Compression::None, zor::Compression::Lzw,
                                                  zor::Compression::Deflate, zor::Compression::PackBits,
                                                  zor::Compression::G4}),
               .palettePadded = true})
