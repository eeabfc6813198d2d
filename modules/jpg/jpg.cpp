// jpg.cpp -- ZORJPG32.DLL: JPEG files read (baseline, progressive, grey, CMYK/YCCK) and written (grey, RGB) with libjpeg-turbo through the subject's own stream.
//
// libjpeg reports errors by calling error_exit, which must not return: here it
// jumps back (longjmp) to the guarded call that started the work.  Every such
// call goes through guarded(), whose own frame holds nothing with a destructor,
// and no C++ object lives in a libjpeg callback; after a jump the codec is
// aborted (jpeg_abort_*) before it is used again.
#include "zor_kit.h"
#include "zor_rows.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE
#include <cstring>
#include <string>

extern "C" {
#include <jpeglib.h> // first: jerror.h depends on its configuration

#include <jerror.h>
}

namespace {

constexpr size_t BUFFER_SIZE = 64 * 1024;
// A progressive file may have any number of scans; each one costs a pass over
// the whole image, so a small file of thousands of empty scans would take
// minutes.  Real encoders write about ten.
constexpr int MAX_SCANS = 500;
// libjpeg's own memory (a progressive image keeps every coefficient: about 3
// bytes a pixel at 4:2:0, 6 at 4:4:4).  Past it the decode fails, it never swaps.
constexpr long MAX_MEMORY = 1L << 30;
constexpr int DEFAULT_QUALITY = 90;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool damaged;       // a warning that means lost or corrupt pixels
    bool tooManyScans;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1); }

void outputMessage(j_common_ptr) {} // a module shows nothing

// Warnings (level -1): those that mean the pixels are not what the file meant
// end the decode as errors do; the others (extraneous bytes between markers,
// an unknown Adobe transform, ...) are what every decoder reads past.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto *error = reinterpret_cast<ErrorManager *>(cinfo->err);
    error->pub.num_warnings++;
    switch (error->pub.msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        error->damaged = true;
        longjmp(error->jump, 1);
    default: break;
    }
}

void progressMonitor(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MAX_SCANS) {
        auto *error = reinterpret_cast<ErrorManager *>(cinfo->err);
        error->tooManyScans = true;
        longjmp(error->jump, 1);
    }
}

void setUpErrors(ErrorManager &error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = errorExit;
    error.pub.output_message = outputMessage;
    error.pub.emit_message = emitMessage;
    error.damaged = false;
    error.tooManyScans = false;
}

// Runs call; false when libjpeg reported an error (it jumped back here).
template <class Call> bool guarded(ErrorManager &error, const Call &call) {
    if (setjmp(error.jump) != 0) return false;
    call();
    return true;
}

// ---- source: the subject's stream -------------------------------------------------

struct Source {
    jpeg_source_mgr pub;
    zor::Stream *stream;
    JOCTET *buffer;
    bool ended; // the data ended (or could not be read) before the end marker
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    auto *source = reinterpret_cast<Source *>(cinfo->src);
    int64_t got = source->stream->read(source->buffer, BUFFER_SIZE);
    if (got <= 0) {
        // An end marker stands in for the missing rest; the decoder then
        // warns where pixels are missing (JWRN_HIT_MARKER).
        source->ended = true;
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto *source = reinterpret_cast<Source *>(cinfo->src);
    if (static_cast<unsigned long>(count) <= source->pub.bytes_in_buffer) {
        source->pub.next_input_byte += count;
        source->pub.bytes_in_buffer -= static_cast<size_t>(count);
        return;
    }
    int64_t rest = count - static_cast<int64_t>(source->pub.bytes_in_buffer);
    source->pub.bytes_in_buffer = 0;
    // Past the end the next fill finds nothing: a truncated file.
    source->stream->skip(rest);
}

// ---- reader ------------------------------------------------------------------------

class JpegReader : public zor::Reader {
public:
    ~JpegReader() override {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }

    int32_t parse() {
        if (!buffer_.allocate(BUFFER_SIZE)) return ZOR_E_MEMORY;
        setUpErrors(error_);
        cinfo_.err = &error_.pub;
        if (!guarded(error_, [this] { jpeg_create_decompress(&cinfo_); })) return ZOR_E_MEMORY;
        created_ = true;
        cinfo_.mem->max_memory_to_use = MAX_MEMORY;
        source_.pub.init_source = initSource;
        source_.pub.fill_input_buffer = fillInput;
        source_.pub.skip_input_data = skipInput;
        source_.pub.resync_to_restart = jpeg_resync_to_restart;
        source_.pub.term_source = termSource;
        source_.stream = &stream;
        source_.buffer = buffer_.data();
        cinfo_.src = &source_.pub;
        progress_.progress_monitor = progressMonitor;
        cinfo_.progress = &progress_;
        // The Exif block, for its orientation (code 5).
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);

        int32_t result = readHeader();
        if (result < 0) return result;
        orientation_ = exifOrientation();
        info.width = static_cast<int32_t>(cinfo_.image_width);
        info.height = static_cast<int32_t>(cinfo_.image_height);
        info.attribute2 = ZOR_ATTRIBUTE2_COMPRESSED;
        if (cinfo_.out_color_space == JCS_GRAYSCALE) {
            info.imageClass = ZOR_CLASS_GREY;
            info.bitDepth = 8;
        } else {
            info.imageClass = ZOR_CLASS_RGB;
            info.bitDepth = 24;
        }
        int32_t geometry = zor::checkGeometry(info.width, info.height);
        if (geometry < 0) return geometry;
        if (cmyk_ && !scratch_.allocate(static_cast<size_t>(info.width) * 4)) return ZOR_E_MEMORY;
        rows_.setUp(static_cast<size_t>(info.lineBytes()), info.height);
        return 0;
    }

    // Lines are decoded when read; a seek only says whether the line can be.
    int32_t seek(int32_t line) override {
        if (line < 0 || line >= info.height) return ZOR_E_LINE;
        return line >= failedFrom_ ? failedResult_ : line;
    }

    // What RowBand drives: libjpeg's scanlines from the top.
    int32_t at() const { return started_ ? static_cast<int32_t>(cinfo_.output_scanline) : INT32_MAX; }
    int32_t restart() {
        int32_t result = restartDecode();
        return result < 0 ? fail(0, result) : 0;
    }
    int32_t next(uint8_t *row) {
        if (static_cast<int32_t>(cinfo_.output_scanline) >= failedFrom_) return failedResult_;
        if (!cmyk_) return readLine(row);
        int32_t result = readLine(scratch_.data());
        if (result < 0) return result;
        toRgb(scratch_.data(), row);
        return 0;
    }

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        if (line >= failedFrom_) return failedResult_;
        return rows_.read(line, buffer, *this);
    }

    int32_t orientation() override { return orientation_; }

private:
    // Reads the header from the start of the subject and chooses the output.
    int32_t readHeader() {
        source_.pub.bytes_in_buffer = 0;
        source_.pub.next_input_byte = nullptr;
        source_.ended = false;
        error_.damaged = false;
        error_.tooManyScans = false;
        if (!stream.seek(0)) return ZOR_E_READ;
        if (!guarded(error_, [this] { jpeg_read_header(&cinfo_, TRUE); })) return failure();
        switch (cinfo_.jpeg_color_space) {
        case JCS_GRAYSCALE: cinfo_.out_color_space = JCS_GRAYSCALE; break;
        case JCS_YCbCr:
        case JCS_RGB: cinfo_.out_color_space = JCS_RGB; break;
        case JCS_CMYK:
        case JCS_YCCK:
            // libjpeg turns YCCK into CMYK; the RGB is made here.
            cinfo_.out_color_space = JCS_CMYK;
            cmyk_ = true;
            // Adobe's applications, which write the marker, store CMYK
            // inverted (255 = no ink); without the marker 0 is no ink.
            inverted_ = cinfo_.saw_Adobe_marker != 0;
            break;
        default: return ZOR_E_UNSUPPORTED;
        }
        return 0;
    }

    // The result for the error libjpeg just reported.
    int32_t failure() {
        if (error_.tooManyScans) return ZOR_E_TOO_LARGE;
        switch (error_.pub.msg_code) {
        case JERR_BAD_PRECISION: return ZOR_E_UNSUPPORTED; // 12-bit samples
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE: return ZOR_E_MEMORY;
        default: return source_.ended ? ZOR_E_READ : ZOR_E_FORMAT;
        }
    }

    // Decodes from the start again: header, then the first scan (a
    // progressive or multi-scan file is decoded whole here).
    // A multi-scan file is read in libjpeg's buffered-image mode: once its
    // scans are all in, going back to line 0 is another output pass over
    // the coefficients libjpeg keeps anyway, not a decode of the file again.
    int32_t restartDecode() {
        if (coefficientsIn_) {
            started_ = false;
            if (!guarded(error_, [this] {
                    jpeg_finish_output(&cinfo_);
                    jpeg_start_output(&cinfo_, cinfo_.input_scan_number);
                }))
                return failure();
            started_ = true;
            return 0;
        }
        jpeg_abort_decompress(&cinfo_);
        started_ = false;
        int32_t result = readHeader();
        if (result < 0) return result;
        const bool multiScan = jpeg_has_multiple_scans(&cinfo_);
        cinfo_.buffered_image = multiScan ? TRUE : FALSE;
        if (!guarded(error_, [this, multiScan] {
                jpeg_start_decompress(&cinfo_);
                if (!multiScan) return;
                // The source never suspends: at the end of the data it
                // hands over an end marker.
                int state;
                do {
                    state = jpeg_consume_input(&cinfo_);
                } while (state != JPEG_REACHED_EOI && state != JPEG_SUSPENDED);
            }))
            return failure();
        // A multi-scan file that ends early would show its first scans as
        // if they were all: a damaged file.
        if (source_.ended && multiScan) return ZOR_E_READ;
        if (multiScan) {
            if (!guarded(error_, [this] { jpeg_start_output(&cinfo_, cinfo_.input_scan_number); })) return failure();
            coefficientsIn_ = true;
        }
        if (static_cast<int32_t>(cinfo_.output_width) != info.width ||
            static_cast<int32_t>(cinfo_.output_height) != info.height)
            return ZOR_E_FORMAT;
        started_ = true;
        return 0;
    }

    // The orientation the Exif block records (tag 0x0112 of its first
    // directory), 1 where there is none or it cannot be read.  The block is
    // the file's: every offset is checked against its length.
    int32_t exifOrientation() const {
        for (jpeg_saved_marker_ptr marker = cinfo_.marker_list; marker != nullptr; marker = marker->next) {
            if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 14 ||
                std::memcmp(marker->data, "Exif\0\0", 6) != 0)
                continue;
            const uint8_t *tiff = marker->data + 6;
            const size_t size = marker->data_length - 6;
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
            auto u16 = [&](size_t at) { return little ? zor::le16(tiff + at) : zor::be16(tiff + at); };
            auto u32 = [&](size_t at) { return little ? zor::le32(tiff + at) : zor::be32(tiff + at); };
            if (u16(2) != 42) return 1;
            const size_t directory = u32(4);
            if (directory > size || size - directory < 2) return 1;
            const size_t entries = u16(directory);
            for (size_t i = 0; i < entries; i++) {
                const size_t entry = directory + 2 + 12 * i;
                if (entry > size || size - entry < 12) return 1;
                if (u16(entry) != 0x0112) continue;
                // SHORT, one value, held in the entry itself.
                if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
                const uint32_t value = u16(entry + 8);
                return value >= 1 && value <= 8 ? static_cast<int32_t>(value) : 1;
            }
            return 1;
        }
        return 1;
    }

    // Decodes the next line into row: libjpeg's layout (grey, RGB or CMYK).
    int32_t readLine(uint8_t *row) {
        int32_t line = static_cast<int32_t>(cinfo_.output_scanline);
        JSAMPROW rows[1] = {row};
        if (!guarded(error_, [this, &rows] { jpeg_read_scanlines(&cinfo_, rows, 1); })) {
            started_ = false; // the decoder is left mid-way: the next line restarts it
            return fail(line, failure());
        }
        // The arithmetic decoder reads zeros past the end of the data without
        // a warning: once the data ran out, its lines are not the file's.
        if (source_.ended && cinfo_.arith_code) return fail(line, ZOR_E_READ);
        return 0;
    }

    // Lines from line on answer result from now on (the data there is damaged);
    // the lines before it can still be read, by decoding from the start.
    int32_t fail(int32_t line, int32_t result) {
        if (line < failedFrom_) {
            failedFrom_ = line;
            failedResult_ = result;
        }
        started_ = false;
        coefficientsIn_ = false; // after a failure only a decode from the start is sure
        return result;
    }

    void toRgb(const uint8_t *cmyk, uint8_t *rgb) const {
        const uint8_t flip = inverted_ ? 0 : 255;
        for (int32_t x = 0; x < info.width; x++, cmyk += 4, rgb += 3) {
            // Each channel is (1 - C)(1 - K), rounded; with 255 = no ink.
            unsigned k = static_cast<uint8_t>(cmyk[3] ^ flip);
            for (int i = 0; i < 3; i++) {
                unsigned product = static_cast<uint8_t>(cmyk[i] ^ flip) * k + 128;
                rgb[i] = static_cast<uint8_t>((product + (product >> 8)) >> 8);
            }
        }
    }

    jpeg_decompress_struct cinfo_{};
    ErrorManager error_{};
    Source source_{};
    jpeg_progress_mgr progress_{};
    zor::Bytes buffer_, scratch_;
    zor::RowBand rows_;
    int32_t orientation_ = 1;
    bool created_ = false;
    bool started_ = false;
    bool coefficientsIn_ = false; // a multi-scan file's scans are all in (buffered-image mode)
    bool cmyk_ = false;
    bool inverted_ = false;
    int32_t failedFrom_ = INT32_MAX;
    int32_t failedResult_ = 0;
};

// ---- destination: the subject's stream ------------------------------------------

struct Destination {
    jpeg_destination_mgr pub;
    zor::Stream *stream;
    JOCTET *buffer;
};

void initDestination(j_compress_ptr cinfo) {
    auto *destination = reinterpret_cast<Destination *>(cinfo->dest);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = BUFFER_SIZE;
}

boolean emptyOutput(j_compress_ptr cinfo) {
    auto *destination = reinterpret_cast<Destination *>(cinfo->dest);
    if (!destination->stream->write(destination->buffer, BUFFER_SIZE)) ERREXIT(cinfo, JERR_FILE_WRITE);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = BUFFER_SIZE;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto *destination = reinterpret_cast<Destination *>(cinfo->dest);
    size_t count = BUFFER_SIZE - destination->pub.free_in_buffer;
    if (count > 0 && !destination->stream->write(destination->buffer, count)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// "quality=N", N 1..100; empty: the default.  Anything else is refused, so
// that a mistyped option is not silently written at another quality.
class JpegWriter : public zor::Writer {
public:
    ~JpegWriter() override {
        if (created_) jpeg_destroy_compress(&cinfo_);
    }

    int32_t prepare() {
        if (!buffer_.allocate(BUFFER_SIZE)) return ZOR_E_MEMORY;
        setUpErrors(error_);
        cinfo_.err = &error_.pub;
        if (!guarded(error_, [this] { jpeg_create_compress(&cinfo_); })) return ZOR_E_MEMORY;
        created_ = true;
        return 0;
    }

    int32_t afterOpen() {
        const int chosen = quality > 0 ? quality : DEFAULT_QUALITY;
        destination_.pub.init_destination = initDestination;
        destination_.pub.empty_output_buffer = emptyOutput;
        destination_.pub.term_destination = termDestination;
        destination_.stream = &stream;
        destination_.buffer = buffer_.data();
        cinfo_.dest = &destination_.pub;
        cinfo_.image_width = static_cast<JDIMENSION>(info.width);
        cinfo_.image_height = static_cast<JDIMENSION>(info.height);
        const bool grey = info.imageClass == ZOR_CLASS_GREY;
        cinfo_.input_components = grey ? 1 : 3;
        cinfo_.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        bool ok = guarded(error_, [this, chosen] {
            jpeg_set_defaults(&cinfo_);
            jpeg_set_quality(&cinfo_, chosen, TRUE);
            jpeg_start_compress(&cinfo_, TRUE);
        });
        return ok ? 0 : ZOR_E_WRITE;
    }

protected:
    int32_t encodeLine(int32_t, const uint8_t *buffer) override {
        // libjpeg reads the row and never writes it.
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(buffer)};
        return guarded(error_, [this, &rows] { jpeg_write_scanlines(&cinfo_, rows, 1); }) ? 0 : ZOR_E_WRITE;
    }

    int32_t finish() override {
        return guarded(error_, [this] { jpeg_finish_compress(&cinfo_); }) ? 0 : ZOR_E_WRITE;
    }

private:
    jpeg_compress_struct cinfo_{};
    ErrorManager error_{};
    Destination destination_{};
    zor::Bytes buffer_;
    bool created_ = false;
};

} // namespace

// JPEG's sides end at 65500, short of MAX_DIMENSION.
ZOR_MODULE_OF(JpegReader, JpegWriter,
              {.layouts = {{ZOR_CLASS_GREY, 8}, {ZOR_CLASS_RGB, 24}}, .quality = true, .maxSide = JPEG_MAX_DIMENSION})
