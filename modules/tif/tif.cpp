// tif.cpp -- ZORTIF32.DLL: TIFF read and written with libtiff, through the subject's own stream (a path or an IoProcs record).
//
// Reading: every page (control codes 3 and 4), strips or tiles, either byte
// order, every compression libtiff decodes.  Bilevel, grey, palette, RGB and
// CMYK of every unsigned depth to 32 bits, with an alpha sample or not, in
// either planar configuration, are converted here from libtiff's decoded
// strips and tiles; every other photometric (YCbCr without JPEG, old-style
// JPEG, CIE L*a*b*, LogLuv, ...) goes through libtiff's TIFFRGBAImage.  Lines
// come out in stored order; code 5 answers the orientation tag.  A band of
// decoded rows (one strip, or one row of tiles) is kept, so that lines may be
// read in any order; a strip past the page's share of memory is decoded row
// by row into a window of its last rows instead.
//
// Writing: bilevel (CCITT Group 4), grey, palette (1, 4, 8 bits, a colour map
// of 16-bit entries), RGB and RGBA (unassociated alpha), each strip coded in
// one call; LZW with the horizontal predictor by default, or as
// moduleString's "compression=" says.
#include "zor_kit.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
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
// The largest band of decoded rows kept for random access (a strip past the
// page's share, below, is decoded row by row; tiles past this are refused).
constexpr int64_t BAND_LIMIT = int64_t(64) << 20;
// One decoded row of every sample: 65535 pixels of 16 samples of 32 bits.
constexpr int64_t ROW_LIMIT = int64_t(4) << 20;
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

inline uint32_t load32(const uint8_t *bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// A colour of associated (premultiplied) alpha back to unassociated.
inline uint32_t unpremultiply(uint32_t colour, uint32_t alpha, uint32_t top) {
    if (alpha == 0) return 0;
    if (alpha >= top) return colour;
    return static_cast<uint32_t>(std::min<uint64_t>(top, (uint64_t(colour) * top + alpha / 2) / alpha));
}

// ---- reading -------------------------------------------------------------------

// Band: one strip, or one row of tiles, decoded whole and kept.  Rows: a strip
// too large to keep, decoded row by row into a window of its last rows.
// Rgba: libtiff's RGBA interface, in bands.
enum class Decode { Band, Rows, Rgba };
// What the colour samples are; an alpha sample may follow any of them.
enum class Colour { Bilevel, Grey, Palette, Rgb, Cmyk };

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

    int32_t control(int32_t code, int16_t value16, intptr_t value, char *text) override {
        if (code == ZOR_CONTROL_ORIENTATION) return broken_ ? ZOR_E_FORMAT : orientation_;
        return zor::Reader::control(code, value16, value, text);
    }

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override;
    int32_t imageCount() override { return pages_; }
    int32_t selectImage(int32_t index) override;

private:
    int32_t setUpPage();
    int32_t setUpColourMap(uint16_t bits);
    int32_t checkStriles();
    int32_t setUpRgba();
    int32_t rewindBefore(int32_t first);
    int32_t loadBand(int32_t band);
    int32_t loadStrips(int32_t first, int32_t rows);
    int32_t loadTiles(int32_t first, int32_t rows);
    int32_t decodeRows(int32_t line);
    uint32_t sampleAt(const uint8_t *row, int64_t x, int32_t sample) const;
    void convertRow(const uint8_t *row, uint8_t *out) const;
    void convertAny(const uint8_t *row, uint8_t *out) const;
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
    Colour colour_ = Colour::Grey;
    uint16_t bitsPerSample_ = 8, samples_ = 1, compression_ = COMPRESSION_NONE;
    int32_t alphaIndex_ = -1;    // the sample that is alpha, -1 for none
    int32_t orientation_ = 1;    // as recorded, 1 to 8
    bool separate_ = false, tiled_ = false, invert_ = false, associated_ = false;
    // Whether the codec may report a strip decoded that it filled only in
    // part (libtiff's JPEG codec stops at the embedded image's last row):
    // such buffers are cleared first, so that what it skips reads as zeros.
    bool clearFirst_ = false;
    // Stored rows that are already lines (uncompressed, 8 bits or packed
    // indices, nothing to convert): read from the file straight into the
    // caller's line.
    bool direct_ = false;
    uint32_t tileWidth_ = 0, tileLength_ = 0;
    int32_t bandRows_ = 1, band_ = -1;
    // Old-style JPEG: the last strip (or row of tiles) decoded since the
    // directory was read, -1 for none; rows in each.
    int32_t lastStrile_ = -1, strileRows_ = 1;
    int64_t rowBytes_ = 0;    // one decoded row: every sample, or (separate planes) every plane's part
    int64_t planeBytes_ = 0;  // one decoded row of one plane
    int64_t planeStride_ = 0; // from one plane's row to the next plane's in the band
    // Rows: rows [windowFirst_, windowEnd_) of the current strip are kept, row r
    // at r % windowRows_; windowEnd_ is the row libtiff decodes next.
    int32_t windowRows_ = 1, windowFirst_ = 0, windowEnd_ = 0;
    std::vector<uint8_t> map_; // R, G, B of every index, for palettes delivered as RGB or RGBA
    // Decode buffers, not cleared: a damaged file that claims a large strip and
    // fails at its first bytes costs no more than those bytes.
    zor::Bytes band_data_, piece_;
    TIFFRGBAImage rgba_{};
    bool rgbaBegun_ = false;
};

// The decoded rows one page may keep: a sixth of its lines as delivered and
// 8 MiB, between 4 and 192 MiB, so that the program's lines stay the bulk of
// a decode (at most 1.2 times them and 16 MB), and a strip of 8-bit samples
// read backwards costs at most four forward reads.
int64_t keepLimit(const zor::ImageInfo &info) {
    const int64_t lines = int64_t(info.lineBytes()) * info.height;
    return std::clamp<int64_t>(lines / 6 + (int64_t(8) << 20), int64_t(4) << 20, int64_t(192) << 20);
}

int32_t TifReader::setUpColourMap(uint16_t bits) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return ZOR_E_FORMAT;
    const size_t entries = size_t(1) << bits;
    // As libtiff's own tools do: a map whose entries all fit in 8 bits was
    // written by a program that forgot to scale them.
    bool eightBit = true;
    for (size_t i = 0; i < entries && eightBit; i++) eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    std::vector<uint8_t> &rgb = info.imageClass == ZOR_CLASS_PALETTE ? info.palette : map_;
    rgb.resize(entries * 3);
    const uint16_t *maps[3] = {red, green, blue};
    for (size_t i = 0; i < entries; i++)
        for (int c = 0; c < 3; c++) rgb[i * 3 + c] = eightBit ? static_cast<uint8_t>(maps[c][i]) : scale16(maps[c][i]);
    return 0;
}

int32_t TifReader::setUpPage() {
    endRgba();
    band_ = -1;
    direct_ = false;
    lastStrile_ = -1;
    windowFirst_ = windowEnd_ = 0;
    band_data_.release();
    piece_.release();
    info.palette.clear();
    map_.clear();

    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height))
        return ZOR_E_FORMAT;
    int32_t geometry = zor::checkGeometry(width, height);
    if (geometry < 0) return geometry;
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);

    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE,
             format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) return ZOR_E_FORMAT;
    if (samples == 0 || bits == 0) return ZOR_E_FORMAT;
    orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
    info.attribute1 = pages_ > 1 ? ZOR_ATTRIBUTE1_MULTIPLE : 0;
    info.attribute2 = compression != COMPRESSION_NONE ? ZOR_ATTRIBUTE2_COMPRESSED : 0;
    compression_ = compression;

    // One decoded row of every sample is refused before anything is
    // allocated for it (libtiff's included): more than 65535 pixels of 16
    // samples of 32 bits is no image of this module's, whatever it claims.
    if ((int64_t(width) * samples * bits + 7) / 8 > ROW_LIMIT) return ZOR_E_TOO_LARGE;

    if (!TIFFIsCODECConfigured(compression)) return ZOR_E_UNSUPPORTED;
    int32_t striles = checkStriles();
    if (striles < 0) return striles;
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: clearFirst_ = false; break; // these fail a strip they cannot fill
    default: clearFirst_ = true; break;
    }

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

    // Every unsigned depth up to 32 bits is read here; other photometrics
    // go to libtiff's RGBA interface.
    const bool unsignedSamples = (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) && bits <= 32;
    int32_t colours = 0;
    if (unsignedSamples && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        colour_ = bits == 1 && samples == 1 ? Colour::Bilevel : Colour::Grey;
        colours = 1;
    } else if (unsignedSamples && photometric == PHOTOMETRIC_PALETTE && bits <= 16) {
        colour_ = Colour::Palette;
        colours = 1;
    } else if (unsignedSamples && photometric == PHOTOMETRIC_RGB && samples >= 3) {
        colour_ = Colour::Rgb;
        colours = 3;
    } else if (unsignedSamples && photometric == PHOTOMETRIC_SEPARATED && samples >= 4) {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_INKSET, &inks);
        // libtiff's RGBA interface has no 16-bit CMYK; every depth is done here alike.
        if (inks == INKSET_CMYK) {
            colour_ = Colour::Cmyk;
            colours = 4;
        }
    }
    if (colours == 0) return setUpRgba();
    // The first sample past the colours is alpha (the others are dropped).
    alphaIndex_ = samples > colours ? colours : -1;

    const bool alpha = alphaIndex_ >= 0;
    switch (colour_) {
    case Colour::Bilevel: info.imageClass = ZOR_CLASS_BILEVEL; info.bitDepth = 1; break;
    case Colour::Grey:
        info.imageClass = alpha ? ZOR_CLASS_RGBA : ZOR_CLASS_GREY;
        info.bitDepth = alpha ? 32 : 8;
        break;
    case Colour::Palette:
        // Up to 8 bits an index, the file's palette (2 and 3 bits widened to
        // 4); wider indices, or a palette with alpha, through the map.
        if (bits <= 8 && !alpha) {
            info.imageClass = ZOR_CLASS_PALETTE;
            info.bitDepth = bits == 1 ? 1 : bits <= 4 ? 4 : 8;
        } else {
            info.imageClass = alpha ? ZOR_CLASS_RGBA : ZOR_CLASS_RGB;
            info.bitDepth = alpha ? 32 : 24;
        }
        if (int32_t mapped = setUpColourMap(bits); mapped < 0) return mapped;
        break;
    case Colour::Rgb:
    case Colour::Cmyk:
        info.imageClass = alpha ? ZOR_CLASS_RGBA : ZOR_CLASS_RGB;
        info.bitDepth = alpha ? 32 : 24;
        break;
    }

    planeBytes_ = (int64_t(width) * bits + 7) / 8;
    rowBytes_ = separate_ ? planeBytes_ * samples : (int64_t(width) * samples * bits + 7) / 8;
    const int64_t keep = keepLimit(info);
    if (tiled_) {
        TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileLength_);
        if (tileWidth_ == 0 || tileLength_ == 0) return ZOR_E_FORMAT;
        // Tiles of packed pixels must start on a byte.
        if ((int64_t(tileWidth_) * (separate_ ? 1 : samples) * bits) % 8 != 0) return ZOR_E_UNSUPPORTED;
        bandRows_ = static_cast<int32_t>(std::min<uint32_t>(tileLength_, height));
        strileRows_ = bandRows_;
        int64_t tileBytes = TIFFTileSize64(tif_);
        if (tileBytes <= 0) return ZOR_E_FORMAT;
        if (tileBytes > BAND_LIMIT || rowBytes_ * bandRows_ > BAND_LIMIT) return ZOR_E_TOO_LARGE;
        decode_ = Decode::Band;
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows);
        if (rows == 0) return ZOR_E_FORMAT;
        bandRows_ = static_cast<int32_t>(std::min<uint32_t>(rows, height));
        strileRows_ = bandRows_;
        decode_ = Decode::Band;
        if (rowBytes_ * bandRows_ > std::min(keep, BAND_LIMIT)) {
            // libtiff reads the planes of one line from strips of their own,
            // each from its start: row by row works for one plane only.
            if (separate_) return ZOR_E_TOO_LARGE;
            decode_ = Decode::Rows;
            windowRows_ = static_cast<int32_t>(std::clamp<int64_t>(keep / rowBytes_, 1, bandRows_));
        }
    }
    planeStride_ = planeBytes_ * bandRows_;
    uint16_t fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_FILLORDER, &fill);
    direct_ = compression == COMPRESSION_NONE && !tiled_ && !separate_ && fill == FILLORDER_MSB2LSB && !associated_ &&
              rowBytes_ == info.lineBytes() &&
              ((colour_ == Colour::Bilevel && !invert_) || (colour_ == Colour::Grey && bits == 8 && samples == 1 && !invert_) ||
               (colour_ == Colour::Palette && info.imageClass == ZOR_CLASS_PALETTE && bits == info.bitDepth) ||
               (colour_ == Colour::Rgb && bits == 8 && samples == (alphaIndex_ < 0 ? 3 : 4)));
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
    strileRows_ = static_cast<int32_t>(band);
    // libtiff holds a decoded strip of its own beside each band.
    const int64_t keep = std::min(keepLimit(info), BAND_LIMIT);
    if (band * rowBytes > keep) {
        // libtiff decodes a whole strip for each band: keep bands whole
        // multiples of any chroma subsampling.
        band = std::max<int64_t>(16, (keep / rowBytes) & ~int64_t(15));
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

// libtiff 4.5's old-style JPEG codec decodes a strip it has passed otherwise
// than the first time (strip 0 after the last one differs on every line);
// reading the directory again starts the codec afresh.
int32_t TifReader::rewindBefore(int32_t first) {
    if (compression_ != COMPRESSION_OJPEG || first / strileRows_ > lastStrile_) return 0;
    if (!TIFFSetDirectory(tif_, static_cast<tdir_t>(page_))) {
        broken_ = true;
        return ZOR_E_FORMAT;
    }
    int32_t result = setUpPage();
    if (result < 0) broken_ = true;
    return result;
}

int32_t TifReader::loadStrips(int32_t first, int32_t rows) {
    if (!separate_) {
        tmsize_t want = static_cast<tmsize_t>(rowBytes_ * rows);
        tmsize_t got = TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, first, 0), band_data_.data(), want);
        return got == want ? 0 : ZOR_E_FORMAT;
    }
    // Each plane's strip straight into its part of the band.
    tmsize_t want = static_cast<tmsize_t>(planeBytes_ * rows);
    for (int32_t sample = 0; sample < samples_; sample++) {
        tmsize_t got = TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, first, static_cast<uint16_t>(sample)),
                                            band_data_.data() + sample * planeStride_, want);
        if (got != want) return ZOR_E_FORMAT;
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
            if (clearFirst_) std::memset(piece_.data(), 0, size_t(tileBytes));
            if (TIFFReadEncodedTile(tif_, tile, piece_.data(), tileBytes) != tileBytes) return ZOR_E_FORMAT;
            // Tiles start on a byte (checked at the open).
            const int64_t perPixel = int64_t(separate_ ? 1 : samples_) * bitsPerSample_;
            const int64_t offset = x0 * perPixel / 8;
            const size_t bytes = static_cast<size_t>((columns * perPixel + 7) / 8);
            uint8_t *target = band_data_.data() + (separate_ ? sample * planeStride_ : 0);
            const int64_t stride = separate_ ? planeBytes_ : rowBytes_;
            for (int32_t r = 0; r < rows; r++) std::memcpy(target + r * stride + offset, piece_.data() + r * tileRow, bytes);
        }
    }
    return 0;
}

int32_t TifReader::loadBand(int32_t band) {
    int32_t first = band * bandRows_;
    int32_t rows = std::min(bandRows_, info.height - first);
    if (int32_t rewound = rewindBefore(first); rewound < 0) return rewound;
    const size_t bytes = static_cast<size_t>(rowBytes_ * bandRows_);
    if (band_data_.size() == 0 && !band_data_.allocateUncleared(bytes)) return ZOR_E_MEMORY;
    if (clearFirst_ || decode_ == Decode::Rgba) std::memset(band_data_.data(), 0, bytes);
    int32_t result;
    if (decode_ == Decode::Rgba) {
        rgba_.row_offset = first;
        rgba_.col_offset = 0;
        result = TIFFRGBAImageGet(&rgba_, reinterpret_cast<uint32_t *>(band_data_.data()),
                                  static_cast<uint32_t>(info.width), static_cast<uint32_t>(rows))
                     ? 0
                     : ZOR_E_FORMAT;
    } else {
        result = tiled_ ? loadTiles(first, rows) : loadStrips(first, rows);
    }
    if (result == 0) lastStrile_ = (first + rows - 1) / strileRows_;
    return result;
}

// A strip too large to keep: libtiff decodes it row by row, in order only (its
// codecs cannot skip), into a window of its last rows.  A row ahead is reached
// by decoding the rows before it; a row before the window starts the strip
// again, and fills the window up to it, so that reading backwards costs a
// strip's decode for each window's worth of rows.
int32_t TifReader::decodeRows(int32_t line) {
    if (line >= windowFirst_ && line < windowEnd_) return 0;
    const int32_t stripStart = line - line % bandRows_;
    int32_t row = windowEnd_ > stripStart && windowEnd_ <= line ? windowEnd_ : stripStart;
    if (row == stripStart) {
        if (int32_t rewound = rewindBefore(stripStart); rewound < 0) return rewound;
        windowFirst_ = windowEnd_ = stripStart;
    }
    const size_t bytes = static_cast<size_t>(rowBytes_);
    if (band_data_.size() == 0 && !band_data_.allocateUncleared(bytes * windowRows_)) return ZOR_E_MEMORY;
    for (; row <= line; row++) {
        uint8_t *slot = band_data_.data() + size_t(row % windowRows_) * bytes;
        if (clearFirst_) std::memset(slot, 0, bytes);
        if (TIFFReadScanline(tif_, slot, static_cast<uint32_t>(row), 0) != 1) {
            windowFirst_ = windowEnd_ = 0;
            return ZOR_E_FORMAT;
        }
        windowEnd_ = row + 1;
        windowFirst_ = std::max(windowFirst_, windowEnd_ - windowRows_);
    }
    lastStrile_ = line / strileRows_;
    return 0;
}

int32_t TifReader::decodeLine(int32_t line, uint8_t *buffer) {
    if (broken_) return ZOR_E_FORMAT;
    if (direct_) {
        const uint32_t strip = static_cast<uint32_t>(line / bandRows_);
        const uint64_t inStrip = uint64_t(line % bandRows_) * uint64_t(rowBytes_);
        // A strip shorter than its rows is left to libtiff, which refuses it.
        if (inStrip + uint64_t(rowBytes_) <= TIFFGetStrileByteCount(tif_, strip)) {
            const int64_t at = static_cast<int64_t>(TIFFGetStrileOffset(tif_, strip) + inStrip);
            return stream.readExactAt(at, buffer, static_cast<size_t>(rowBytes_)) ? 0 : ZOR_E_READ;
        }
    }
    if (decode_ == Decode::Rows) {
        int32_t result = decodeRows(line);
        if (result < 0) return result;
        convertRow(band_data_.data() + int64_t(line % windowRows_) * rowBytes_, buffer);
        return 0;
    }
    const int32_t band = line / bandRows_;
    if (band != band_) {
        band_ = -1;
        int32_t result = loadBand(band);
        if (result < 0) return result;
        band_ = band;
    }
    const int64_t offset = int64_t(line - band * bandRows_) * (separate_ ? planeBytes_ : rowBytes_);
    const uint8_t *row = band_data_.data() + offset;
    if (decode_ == Decode::Rgba) {
        convertRgbaRow(reinterpret_cast<const uint32_t *>(row), buffer);
    } else {
        convertRow(row, buffer);
    }
    return 0;
}

// Sample `sample` of pixel x: 8, 16 and 32 bits as libtiff leaves them (in
// the machine's order), 24 bits likewise in three bytes, every other depth
// packed from the most significant bit.
uint32_t TifReader::sampleAt(const uint8_t *row, int64_t x, int32_t sample) const {
    const uint8_t *base = separate_ ? row + sample * planeStride_ : row;
    const int64_t index = separate_ ? x : x * samples_ + sample;
    switch (bitsPerSample_) {
    case 8: return base[index];
    case 16: return load16(base + index * 2);
    case 32: return load32(base + index * 4);
    case 24: {
        const uint8_t *p = base + index * 3;
        if constexpr (std::endian::native == std::endian::little) return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    }
    default: {
        const uint32_t bits = bitsPerSample_;
        const uint64_t at = uint64_t(index) * bits, last = at + bits - 1;
        uint64_t window = 0;
        for (uint64_t byte = at / 8; byte <= last / 8; byte++) window = window << 8 | base[byte];
        window >>= 7 - last % 8;
        return static_cast<uint32_t>(window & ((uint64_t(1) << bits) - 1));
    }
    }
}

void TifReader::convertRow(const uint8_t *row, uint8_t *out) const {
    const int32_t width = info.width;
    const bool packed = !separate_ && alphaIndex_ < 0 && samples_ == 1;
    switch (colour_) {
    case Colour::Bilevel: {
        const int32_t bytes = info.lineBytes();
        if (invert_) {
            for (int32_t i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(~row[i]);
        } else {
            std::memcpy(out, row, static_cast<size_t>(bytes));
        }
        return;
    }
    case Colour::Grey:
        if (packed && bitsPerSample_ == 8) {
            if (invert_) {
                for (int32_t x = 0; x < width; x++) out[x] = static_cast<uint8_t>(~row[x]);
            } else {
                std::memcpy(out, row, static_cast<size_t>(width));
            }
            return;
        }
        if (packed && bitsPerSample_ == 16) {
            const uint8_t flip = invert_ ? 0xFF : 0;
            for (int32_t x = 0; x < width; x++) out[x] = scale16(load16(row + x * 2)) ^ flip;
            return;
        }
        break;
    case Colour::Palette:
        if (info.imageClass != ZOR_CLASS_PALETTE) break;
        if (bitsPerSample_ == info.bitDepth) {
            std::memcpy(out, row, static_cast<size_t>(info.lineBytes()));
        } else if (info.bitDepth == 4) {
            // Two- and three-bit indices, widened to the four-bit layout.
            for (int32_t x = 0; x < width; x += 2) {
                uint32_t high = sampleAt(row, x, 0), low = x + 1 < width ? sampleAt(row, x + 1, 0) : 0;
                out[x / 2] = static_cast<uint8_t>(high << 4 | low);
            }
        } else {
            for (int32_t x = 0; x < width; x++) out[x] = static_cast<uint8_t>(sampleAt(row, x, 0));
        }
        return;
    case Colour::Rgb:
        if (!separate_ && bitsPerSample_ == 8 && !associated_ && samples_ == (alphaIndex_ < 0 ? 3 : 4)) {
            std::memcpy(out, row, size_t(width) * samples_);
            return;
        }
        break;
    case Colour::Cmyk: break;
    }
    convertAny(row, out);
}

// Every layout the fast paths above leave: each sample read at its depth and
// rounded to 8 bits (v * 255 / (2^bits - 1), to nearest, halves up).
void TifReader::convertAny(const uint8_t *row, uint8_t *out) const {
    const uint32_t bits = bitsPerSample_;
    const uint64_t top = (uint64_t(1) << bits) - 1;
    auto narrow = [&](uint64_t value) -> uint8_t {
        if (bits == 8) return static_cast<uint8_t>(value);
        return static_cast<uint8_t>((value * 510 + top) / (2 * top));
    };
    const bool alpha = alphaIndex_ >= 0;
    const int32_t width = info.width;
    for (int32_t x = 0; x < width; x++) {
        const uint32_t a = alpha ? sampleAt(row, x, alphaIndex_) : uint32_t(top);
        uint8_t rgb[3];
        if (colour_ == Colour::Palette) {
            // The map is 8 bits: alpha is narrowed to it first.
            const uint8_t *entry = &map_[size_t(sampleAt(row, x, 0)) * 3];
            const uint8_t a8 = narrow(a);
            for (int c = 0; c < 3; c++) rgb[c] = associated_ ? uint8_t(unpremultiply(entry[c], a8, 255)) : entry[c];
        } else {
            uint64_t value[3];
            if (colour_ == Colour::Grey) {
                uint64_t grey = sampleAt(row, x, 0);
                value[0] = value[1] = value[2] = invert_ ? top - grey : grey;
            } else if (colour_ == Colour::Rgb) {
                for (int c = 0; c < 3; c++) value[c] = sampleAt(row, x, c);
            } else {
                // Inks without a profile: each colour is (1 - ink) (1 - black), rounded.
                const uint64_t white = top - sampleAt(row, x, 3);
                for (int c = 0; c < 3; c++) value[c] = ((top - sampleAt(row, x, c)) * white + top / 2) / top;
            }
            for (int c = 0; c < 3; c++) {
                if (associated_) value[c] = unpremultiply(static_cast<uint32_t>(value[c]), a, static_cast<uint32_t>(top));
                rgb[c] = narrow(value[c]);
            }
        }
        if (info.imageClass == ZOR_CLASS_GREY) {
            *out++ = rgb[0];
            continue;
        }
        *out++ = rgb[0];
        *out++ = rgb[1];
        *out++ = rgb[2];
        if (alpha) *out++ = narrow(a);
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
        const uint32_t rows = static_cast<uint32_t>(std::clamp<int64_t>(65536 / lineBytes, 1, info.height));
        rowsPerStrip_ = static_cast<int32_t>(bilevel && compression == COMPRESSION_CCITTFAX4 ? uint32_t(d.height) : rows);
        bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(d.width)) &&
                  TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(d.height)) &&
                  TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bits) && TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, samples) &&
                  TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric) &&
                  TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression) &&
                  TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip_));
        if (ok && d.imageClass == ZOR_CLASS_RGBA) {
            uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
            ok = TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, &alpha);
        }
        // Differences of neighbours compress better for 8-bit samples.
        if (ok && bits == 8 && d.imageClass != ZOR_CLASS_PALETTE &&
            (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE))
            ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (!ok || messages_.error) return ZOR_E_WRITE;
        // Group 4 codes the whole page as one strip, and PackBits each line
        // on its own: line by line.  LZW and Deflate get each strip whole in
        // one call (libtiff's Deflate then uses libdeflate), and stored lines
        // go to the file as they come.
        if (compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_PACKBITS) {
            way_ = Way::Scanlines;
        } else if (compression == COMPRESSION_NONE) {
            way_ = Way::Raw;
        } else {
            way_ = Way::Strips;
        }
        const size_t buffered = way_ == Way::Strips ? size_t(lineBytes) * size_t(rowsPerStrip_) : size_t(lineBytes);
        if ((way_ == Way::Strips || bilevel) && !row_.allocate(buffered)) return ZOR_E_MEMORY;
        return 0;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override {
        if (line == 0 && info.imageClass == ZOR_CLASS_PALETTE && !writeColourMap()) return ZOR_E_WRITE;
        const size_t bytes = static_cast<size_t>(info.lineBytes());
        const int32_t inStrip = line % rowsPerStrip_;
        uint8_t *target = row_.data() + (way_ == Way::Strips ? size_t(inStrip) * bytes : 0);
        // Bilevel lines are stored with 0 as white, as fax readers expect; a
        // strip is coded from one buffer, and libtiff's predictor works in
        // place: the caller's line is copied where one of these applies, and
        // only there (libtiff only reads it otherwise).
        const uint8_t *from = buffer;
        if (info.imageClass == ZOR_CLASS_BILEVEL) {
            for (size_t i = 0; i < bytes; i++) target[i] = static_cast<uint8_t>(~buffer[i]);
            from = target;
        } else if (way_ == Way::Strips) {
            std::memcpy(target, buffer, bytes);
            from = target;
        }
        bool ok = true;
        switch (way_) {
        case Way::Scanlines: ok = TIFFWriteScanline(tif_, const_cast<uint8_t *>(from), static_cast<uint32_t>(line), 0) == 1; break;
        case Way::Raw:
            ok = TIFFWriteRawStrip(tif_, static_cast<uint32_t>(line / rowsPerStrip_), const_cast<uint8_t *>(from),
                                   static_cast<tmsize_t>(bytes)) == static_cast<tmsize_t>(bytes);
            break;
        case Way::Strips:
            if (inStrip == rowsPerStrip_ - 1 || line == info.height - 1) {
                const tmsize_t size = static_cast<tmsize_t>(bytes) * (inStrip + 1);
                ok = TIFFWriteEncodedStrip(tif_, static_cast<uint32_t>(line / rowsPerStrip_), row_.data(), size) == size;
            }
            break;
        }
        return ok && !messages_.error ? 0 : ZOR_E_WRITE;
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

    enum class Way { Scanlines, Raw, Strips };

    TIFF *tif_ = nullptr;
    uint16_t tag_ = COMPRESSION_NONE;   // the compression tag written
    Way way_ = Way::Strips;
    int32_t rowsPerStrip_ = 1;
    Client client_{};
    Messages messages_;
    zor::Bytes row_; // a strip's lines (Strips), or one line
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
