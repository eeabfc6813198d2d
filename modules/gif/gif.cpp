// gif.cpp -- ZORGIF32.DLL: GIF 87a and 89a read by the module's own LZW decoder through the subject's stream, every frame composed as it is shown; palette images written with giflib.
//
// The open walks the file once without decoding, to count the frames and
// learn each one's place, rectangle, colour table, disposal, transparent
// index and where its LZW data starts.  Frames are decoded when they are
// read, by the module's own decoder (giflib decodes only a frame at a time
// from a fresh open and refuses LZW code sizes past 8, which other readers
// take):
// - a frame that shows alone (it covers the screen and has no transparent
//   index) is decoded straight into the caller's lines; rows read backwards
//   come from a band of kept rows (zor::RowBand), so any order costs a few
//   forward reads at most.  An interlaced one is read with a decoder for
//   each of its four passes, started where a first scan found each pass to
//   begin (half a decode more, instead of a whole picture kept);
// - any other frame is drawn on a canvas of the logical screen over the
//   frames before it, disposed as they say.  Canvases are kept at intervals
//   (within a memory budget), so that frames selected in any order cost a few
//   frames' drawing each, and what the frames last drawn covered is kept
//   too, so that stepping back a frame costs that frame's area; a damaged
//   frame fails alone, and the frames after it are drawn over what it left.
//
// Every frame of a file comes out in one layout, chosen at the open:
// - RGBA when any frame has a transparent index.  The screen starts
//   transparent, and "restore to background" makes the frame's area
//   transparent again (as browsers and ImageMagick show animations).
// - palette when no frame is transparent and either every frame draws with
//   the global colour table (whose background entry the file names), or the
//   file is one frame that covers the screen.  The depth is the smallest of
//   1, 4 and 8 bits that holds the table.
// - RGB otherwise (frames with tables of their own).
// Without transparency, what no frame covers and what "restore to background"
// clears is the background colour: the global table's entry that the file
// names, as GIF89a says, or black when there is none.  A file with no colour
// table at all (neither global nor local: GIF89a lets a decoder use a table of
// its own) is read with a grey ramp, index i as grey i, as Pillow shows it;
// ImageMagick shows every index black and netpbm refuses the file.
#include "zor_kit.h"
#include "zor_rows.h"

#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Frames in one file.  Code 4 takes a 16-bit index, so 32768 is as many as a
// caller can select; a file with more is refused rather than cut short.
constexpr size_t MAX_FRAMES = 32768;
// LZW codes are at most 12 bits.  A minimum code size of 9 to 11 (written by
// some encoders for 8-bit pictures) still decodes within that; 12 would make
// the clear code 4096, which no 12-bit code can name.  giflib refuses
// everything past 8; ImageMagick, Pillow and netpbm read such files alike.
constexpr int MAX_CODE_SIZE = 11;
constexpr int LZW_CODES = 4096;
// Canvases kept so that frames read out of order need not compose from the first.
constexpr size_t CHECKPOINT_BUDGET = 64u << 20;
// What the frames last drawn covered, so that stepping back costs their areas.
constexpr size_t UNDO_BUDGET = 64u << 20;

// ---- the LZW data of one frame ----------------------------------------------------

// Decodes the indices of one frame from its data sub-blocks, any number at a
// time; a string that runs past what was asked for is kept for the next call.
class Lzw {
public:
    void begin(zor::Stream &stream, int64_t data, int codeSize) {
        stream_ = &stream;
        position_ = data;
        blockAt_ = blockEnd_ = 0;
        ended_ = false;
        accumulator_ = 0;
        bits_ = 0;
        pendingAt_ = pendingEnd_ = 0;
        codeSize_ = codeSize;
        clear_ = 1 << codeSize;
        for (int i = 0; i < clear_ && i < 256; i++) {
            suffix_[i] = first_[i] = static_cast<uint8_t>(i);
            length_[i] = 1;
        }
        reset();
    }

    // The next count indices into out: 0, ZOR_E_READ when the data ends first,
    // ZOR_E_FORMAT for a code that names nothing.
    int32_t read(uint8_t *out, int32_t count) {
        int32_t filled = 0;
        if (pendingAt_ < pendingEnd_) {
            const int32_t piece = std::min(count, pendingEnd_ - pendingAt_);
            std::memcpy(out, pending_ + pendingAt_, static_cast<size_t>(piece));
            pendingAt_ += piece;
            filled = piece;
        }
        while (filled < count) {
            while (bits_ < width_) {
                if (blockAt_ == blockEnd_ && !nextBlock()) return ZOR_E_READ;
                accumulator_ |= static_cast<uint32_t>(block_[blockAt_++]) << bits_;
                bits_ += 8;
            }
            const int code = static_cast<int>(accumulator_ & ((1u << width_) - 1));
            accumulator_ >>= width_;
            bits_ -= width_;
            if (code < clear_ && previous_ < 0) {
                // The first code after a clear: a literal.
                if (code > 255) return ZOR_E_FORMAT; // no colour table has that index
                out[filled++] = static_cast<uint8_t>(code);
                previous_ = code;
                continue;
            }
            if (code == clear_) {
                reset();
                continue;
            }
            if (code == clear_ + 1) return ZOR_E_READ; // the data ends before the frame's pixels
            if (previous_ < 0 || code > next_ || (code == next_ && next_ >= LZW_CODES)) return ZOR_E_FORMAT;
            if (code < clear_ && code > 255) return ZOR_E_FORMAT;
            if (next_ < LZW_CODES) {
                // The previous string and the first byte of this one (of the
                // previous one, where this code is the one being made).
                prefix_[next_] = static_cast<uint16_t>(previous_);
                suffix_[next_] = code < next_ ? first_[code] : first_[previous_];
                first_[next_] = first_[previous_];
                length_[next_] = static_cast<uint16_t>(length_[previous_] + 1);
                next_++;
                if (next_ == (1 << width_) && width_ < 12) width_++;
            }
            previous_ = code;
            const int32_t length = length_[code];
            if (length == 1) {
                out[filled++] = suffix_[code];
                continue;
            }
            if (filled + length <= count) {
                spell(code, length, out + filled);
                filled += length;
            } else {
                spell(code, length, pending_);
                const int32_t piece = count - filled;
                std::memcpy(out + filled, pending_, static_cast<size_t>(piece));
                pendingAt_ = piece;
                pendingEnd_ = length;
                filled = count;
            }
        }
        return 0;
    }

private:
    void reset() {
        width_ = codeSize_ + 1;
        next_ = clear_ + 2;
        previous_ = -1;
    }

    void spell(int code, int32_t length, uint8_t *out) const {
        for (int32_t i = length - 1; i >= 0; i--) {
            out[i] = suffix_[code];
            code = prefix_[code];
        }
    }

    bool nextBlock() {
        if (ended_) return false;
        // The stream is shared with whatever reads colour tables between rows.
        uint8_t length = 0;
        if (!stream_->seek(position_) || !stream_->readByte(length) || length == 0 ||
            !stream_->readExact(block_, length)) {
            ended_ = true;
            return false;
        }
        position_ += 1 + length;
        blockAt_ = 0;
        blockEnd_ = length;
        return true;
    }

    zor::Stream *stream_ = nullptr;
    int64_t position_ = 0; // of the next sub-block
    bool ended_ = false;
    uint8_t block_[256] = {};
    int blockAt_ = 0, blockEnd_ = 0;
    uint32_t accumulator_ = 0;
    int bits_ = 0;
    int codeSize_ = 8, clear_ = 256, width_ = 9, next_ = 258, previous_ = -1;
    uint16_t prefix_[LZW_CODES] = {};
    uint16_t length_[LZW_CODES] = {};
    uint8_t suffix_[LZW_CODES] = {};
    uint8_t first_[LZW_CODES] = {};
    uint8_t pending_[LZW_CODES] = {};
    int32_t pendingAt_ = 0, pendingEnd_ = 0;
};

// A zeroed buffer whose pages cost nothing until written (calloc of fresh
// memory): a canvas that a damaged file claims large and draws little on.
struct Zeroed {
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> data;
    size_t size = 0;
    bool allocate(size_t count) {
        data.reset(static_cast<uint8_t *>(std::calloc(count == 0 ? 1 : count, 1)));
        size = data ? count : 0;
        return data != nullptr;
    }
};

struct Frame {
    int64_t data = 0;       // its first data sub-block
    int64_t table = -1;     // its local colour table, or -1
    int32_t left = 0, top = 0, width = 0, height = 0;
    int tableEntries = 0;
    int codeSize = 8;
    int disposal = 0;       // 0 to 3; other values act as 0
    int transparent = -1;   // index, or -1
    bool interlaced = false;
    bool ownTable = false;  // a local table that differs from the global one
};

enum class Layout { Palette, Rgb, Rgba };

class GifReader : public zor::Reader {
public:
    int32_t parse() {
        uint8_t header[13];
        const int64_t got = stream.read(header, sizeof header);
        if (got < 0) return ZOR_E_READ;
        if (got >= 3 && std::memcmp(header, "GIF", 3) != 0) return ZOR_E_FORMAT;
        if (got < static_cast<int64_t>(sizeof header)) return ZOR_E_READ;
        info.width = static_cast<int32_t>(zor::le16(header + 6));
        info.height = static_cast<int32_t>(zor::le16(header + 8));
        int32_t geometry = zor::checkGeometry(info.width, info.height);
        if (geometry < 0) return geometry;
        background_ = header[11];
        if ((header[10] & 0x80) != 0) {
            global_.resize(static_cast<size_t>(3 << ((header[10] & 7) + 1)));
            if (!stream.readExact(global_.data(), global_.size())) return ZOR_E_READ;
        }

        int32_t walked = walk();
        if (walked < 0) return walked;
        if (global_.empty()) {
            bool anyLocal = false;
            for (const Frame &frame : frames_) anyLocal = anyLocal || frame.table >= 0;
            if (!anyLocal) {
                // No table anywhere: a grey ramp of the module's own.
                for (int i = 0; i < 256; i++) global_.insert(global_.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
                if (frames_.size() == 1) firstTable_ = global_;
            }
        }
        chooseLayout();
        info.attribute1 = frames_.size() > 1 ? ZOR_ATTRIBUTE1_MULTIPLE : 0;
        info.attribute2 = ZOR_ATTRIBUTE2_COMPRESSED;
        rowBytes_ = static_cast<size_t>(info.width) * pixelBytes_;
        rows_.setUp(static_cast<size_t>(info.lineBytes()), info.height);
        // Where composing may start afresh, and how far apart kept canvases lie.
        lastKey_.resize(frames_.size());
        for (size_t f = 0; f < frames_.size(); f++)
            lastKey_[f] = isKey(frames_[f]) ? static_cast<int32_t>(f) : f == 0 ? 0 : lastKey_[f - 1];
        const size_t canvasBytes = rowBytes_ * static_cast<size_t>(info.height);
        const size_t kept = CHECKPOINT_BUDGET / canvasBytes;
        if (frames_.size() > 1 && kept > 0) {
            spacing_ = static_cast<int32_t>((frames_.size() + kept - 1) / kept);
            checkpoints_.resize((frames_.size() + static_cast<size_t>(spacing_) - 1) / static_cast<size_t>(spacing_));
        }
        return 0;
    }

    // What RowBand drives for a frame that shows alone: its rows from the top.
    int32_t at() const { return begun_ ? row_ : INT32_MAX; }
    int32_t restart() {
        const Frame &frame = frames_[static_cast<size_t>(selected_)];
        lzw_.begin(stream, frame.data, frame.codeSize);
        if (frame.interlaced && !scanPasses(frame)) return ZOR_E_MEMORY;
        begun_ = true;
        row_ = 0;
        return 0;
    }
    int32_t next(uint8_t *out) {
        if (row_ >= failedFrom_) return failure_;
        const Frame &frame = frames_[static_cast<size_t>(selected_)];
        const bool straight = layout_ == Layout::Palette && info.bitDepth == 8 && frame.width == info.width;
        uint8_t *indices = straight ? out : indices_.data();
        int32_t result = 0;
        if (frame.interlaced) {
            const int pass = (row_ & 7) == 0 ? 0 : (row_ & 7) == 4 ? 1 : (row_ & 3) == 2 ? 2 : 3;
            result = passFailure_[pass] < 0 ? passFailure_[pass] : passes_[pass].read(indices, frame.width);
        } else {
            result = lzw_.read(indices, frame.width);
        }
        if (result == 0) result = present(indices, out);
        if (result < 0) {
            failedFrom_ = row_;
            failure_ = result;
            begun_ = false;
            return result;
        }
        row_++;
        return 0;
    }

protected:
    int32_t imageCount() override { return static_cast<int32_t>(frames_.size()); }

    // Where each pass of an interlaced frame begins: passes 0 to 2 decoded
    // once, the decoder's state kept at each start.  A pass that cannot be
    // reached fails its rows with what stopped the scan.
    bool scanPasses(const Frame &frame) {
        if (!passes_) {
            // Eight decoders' tables (some 260 KB): only for an interlaced frame.
            passes_.reset(new (std::nothrow) Lzw[8]);
            if (!passes_) return false;
        }
        Lzw *passStart = passes_.get() + 4;
        if (!scanned_) {
            scanned_ = true;
            const int32_t height = frame.height;
            const int32_t rows[3] = {(height + 7) / 8, (height + 3) / 8, (height + 1) / 4};
            Lzw &scan = lzw_;
            passStart[0] = scan;
            passFailure_[0] = 0;
            int32_t result = 0;
            for (int pass = 0; pass < 3; pass++) {
                for (int32_t r = 0; r < rows[pass] && result == 0; r++) result = scan.read(indices_.data(), frame.width);
                passStart[pass + 1] = scan;
                passFailure_[pass + 1] = result;
            }
        }
        for (int pass = 0; pass < 4; pass++) passes_[pass] = passStart[pass];
        return true;
    }

    int32_t selectImage(int32_t index) override {
        if (index != selected_) {
            selected_ = index;
            begun_ = false;
            tableLoaded_ = false;
            scanned_ = false;
            failedFrom_ = INT32_MAX;
            rows_.reset();
        }
        return 0;
    }

    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        const Frame &frame = frames_[static_cast<size_t>(selected_)];
        if (static_cast<int64_t>(frame.width) * frame.height > ZOR_PIXEL_LIMIT) return ZOR_E_TOO_LARGE;
        if (showsAlone(frame)) {
            if (line >= failedFrom_) return failure_;
            if (indices_.size() < static_cast<size_t>(frame.width) && !indices_.allocateUncleared(static_cast<size_t>(frame.width)))
                return ZOR_E_MEMORY;
            if (!tableLoaded_) {
                if (!tableFor(frame, table_, entries_)) return ZOR_E_READ;
                tableLoaded_ = true;
            }
            return rows_.read(line, buffer, *this);
        }
        if (composed_ != selected_) compose(selected_);
        if (composeFailure_ < 0) {
            // The frame itself: rows drawn before the damage are good.
            bool inFrame = line >= frame.top && line - frame.top < frame.height;
            if (canvas_.size == 0 || (inFrame && (rowsDone_.empty() || !rowsDone_[static_cast<size_t>(line - frame.top)])))
                return composeFailure_;
        }
        const uint8_t *row = canvas_.data.get() + rowBytes_ * static_cast<size_t>(line);
        if (layout_ != Layout::Palette || info.bitDepth == 8) {
            std::memcpy(buffer, row, rowBytes_);
            return 0;
        }
        pack(row, buffer);
        return 0;
    }

private:
    // Counts the frames and notes what each one needs, decoding nothing.  The
    // frames before a damaged or missing record are the file's frames.
    int32_t walk() {
        int lastError = 0;
        bool haveControl = false;
        int disposal = 0, transparent = -1;
        for (;;) {
            uint8_t type = 0;
            if (!stream.readByte(type)) {
                lastError = ZOR_E_READ;
                break;
            }
            if (type == 0x3B) break; // the trailer
            if (type == 0x21) {
                uint8_t label = 0, length = 0;
                if (!stream.readByte(label)) {
                    lastError = ZOR_E_READ;
                    break;
                }
                bool first = true, broken = false;
                for (;;) {
                    uint8_t block[255];
                    if (!stream.readByte(length) || !stream.readExact(block, length)) {
                        broken = true;
                        break;
                    }
                    if (length == 0) break;
                    // A graphic control block: packed fields, delay, transparent index.
                    if (label == 0xF9 && first && length == 4) {
                        haveControl = true;
                        disposal = (block[0] >> 2) & 7;
                        transparent = (block[0] & 1) != 0 ? block[3] : -1;
                    }
                    first = false;
                }
                if (broken) {
                    lastError = ZOR_E_READ;
                    break;
                }
                continue;
            }
            if (type != 0x2C) {
                lastError = ZOR_E_FORMAT;
                break;
            }
            if (frames_.size() >= MAX_FRAMES) return ZOR_E_TOO_LARGE;
            uint8_t descriptor[9];
            if (!stream.readExact(descriptor, sizeof descriptor)) {
                lastError = ZOR_E_READ;
                break;
            }
            Frame frame;
            frame.left = static_cast<int32_t>(zor::le16(descriptor));
            frame.top = static_cast<int32_t>(zor::le16(descriptor + 2));
            frame.width = static_cast<int32_t>(zor::le16(descriptor + 4));
            frame.height = static_cast<int32_t>(zor::le16(descriptor + 6));
            frame.interlaced = (descriptor[8] & 0x40) != 0;
            std::vector<uint8_t> table;
            if ((descriptor[8] & 0x80) != 0) {
                frame.table = stream.tell();
                frame.tableEntries = 2 << (descriptor[8] & 7);
                table.resize(static_cast<size_t>(frame.tableEntries) * 3);
                if (!stream.readExact(table.data(), table.size())) {
                    lastError = ZOR_E_READ;
                    break;
                }
            }
            uint8_t codeSize = 0;
            if (!stream.readByte(codeSize)) {
                lastError = ZOR_E_READ;
                break;
            }
            if (codeSize < 1 || codeSize > MAX_CODE_SIZE) {
                lastError = ZOR_E_FORMAT;
                break;
            }
            frame.codeSize = codeSize;
            frame.data = stream.tell();
            if (haveControl) {
                frame.disposal = disposal <= 3 ? disposal : 0;
                frame.transparent = transparent;
            }
            haveControl = false;
            if (frame.table >= 0) {
                frame.ownTable = table != global_;
                if (frames_.empty()) firstTable_ = table;
            } else if (frames_.empty()) {
                firstTable_ = global_;
            }
            frames_.push_back(frame);
            // Over the data sub-blocks.
            bool broken = false;
            for (;;) {
                uint8_t length = 0;
                if (!stream.readByte(length)) {
                    broken = true;
                    break;
                }
                if (length == 0) break;
                stream.skip(length);
            }
            // A frame cut short still counts: its lines up to the cut can be read.
            if (broken) break;
        }
        if (frames_.empty()) return lastError != 0 ? lastError : ZOR_E_FORMAT;
        return 0;
    }

    void chooseLayout() {
        bool transparent = false, allGlobal = !global_.empty();
        for (const Frame &frame : frames_) {
            transparent = transparent || frame.transparent >= 0;
            allGlobal = allGlobal && !frame.ownTable;
        }
        const Frame &first = frames_[0];
        bool coversScreen = first.left == 0 && first.top == 0 && first.width >= info.width && first.height >= info.height;
        const size_t globalEntries = global_.size() / 3;
        if (transparent) {
            layout_ = Layout::Rgba;
        } else if (allGlobal && static_cast<size_t>(background_) < globalEntries) {
            layout_ = Layout::Palette;
            info.palette = global_;
        } else if (frames_.size() == 1 && coversScreen && !firstTable_.empty()) {
            layout_ = Layout::Palette;
            info.palette = firstTable_;
        } else {
            layout_ = Layout::Rgb;
        }
        switch (layout_) {
        case Layout::Rgba:
            info.imageClass = ZOR_CLASS_RGBA;
            info.bitDepth = 32;
            pixelBytes_ = 4;
            break;
        case Layout::Rgb:
            info.imageClass = ZOR_CLASS_RGB;
            info.bitDepth = 24;
            pixelBytes_ = 3;
            break;
        case Layout::Palette: {
            size_t entries = info.palette.size() / 3;
            info.imageClass = ZOR_CLASS_PALETTE;
            info.bitDepth = entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
            pixelBytes_ = 1;
            break;
        }
        }
        // The background of palette and RGB layouts.
        uint8_t colour[4] = {0, 0, 0, 0};
        if (layout_ == Layout::Palette) {
            colour[0] = static_cast<uint8_t>(static_cast<size_t>(background_) < info.palette.size() / 3 ? background_ : 0);
        } else if (layout_ == Layout::Rgb && static_cast<size_t>(background_) < globalEntries) {
            std::memcpy(colour, &global_[static_cast<size_t>(background_) * 3], 3);
        }
        std::memcpy(backgroundPixel_, colour, sizeof colour);
        backgroundZero_ = colour[0] == 0 && colour[1] == 0 && colour[2] == 0 && colour[3] == 0;
    }

    bool coversScreen(const Frame &frame) const {
        return frame.left == 0 && frame.top == 0 && frame.width >= info.width && frame.height >= info.height;
    }
    // A frame whose picture is its own pixels, whatever came before it.
    bool showsAlone(const Frame &frame) const { return coversScreen(frame) && frame.transparent < 0; }
    // A frame that hides everything before it and leaves itself in place:
    // composing may start there on a fresh canvas.
    bool isKey(const Frame &frame) const {
        return coversScreen(frame) && frame.transparent < 0 && frame.disposal != DISPOSE_PREVIOUS;
    }

    // The frame's colours as R, G, B, A (A 255), and how many the table has.
    bool tableFor(const Frame &frame, uint8_t (&table)[256][4], int &entries) {
        uint8_t rgb[256 * 3];
        const uint8_t *colours = global_.data();
        entries = static_cast<int>(global_.size() / 3);
        if (frame.table >= 0) {
            entries = frame.tableEntries;
            if (!stream.seek(frame.table) || !stream.readExact(rgb, static_cast<size_t>(entries) * 3)) return false;
            colours = rgb;
        }
        for (int i = 0; i < entries; i++) {
            std::memcpy(table[i], colours + 3 * i, 3);
            table[i][3] = 255;
        }
        return true;
    }

    // A shown frame's row of indices in the image's layout; an index past the
    // table names no colour: damaged data.
    int32_t present(const uint8_t *indices, uint8_t *out) const {
        const int32_t width = info.width;
        if (layout_ == Layout::Palette) {
            if (entries_ < 256 && !withinTable(indices, width, entries_)) return ZOR_E_FORMAT;
            if (info.bitDepth == 8) {
                if (indices != out) std::memcpy(out, indices, static_cast<size_t>(width));
            } else {
                pack(indices, out);
            }
            return 0;
        }
        for (int32_t x = 0; x < width; x++) {
            const int value = indices[x];
            if (value >= entries_) return ZOR_E_FORMAT;
            std::memcpy(out + static_cast<size_t>(x) * pixelBytes_, table_[value], pixelBytes_);
        }
        return 0;
    }

    void pack(const uint8_t *indices, uint8_t *out) const {
        const int depth = info.bitDepth;
        std::memset(out, 0, static_cast<size_t>(info.lineBytes()));
        for (int32_t x = 0; x < info.width; x++) {
            const int32_t bit = x * depth;
            out[bit / 8] |= static_cast<uint8_t>(indices[x] << (8 - depth - bit % 8));
        }
    }

    // The frame's rectangle on the screen: [x0, x1) x [y0, y1), maybe empty.
    struct Rect {
        int32_t x0, y0, x1, y1;
        bool empty() const { return x0 >= x1 || y0 >= y1; }
    };
    Rect visible(const Frame &frame) const {
        return {frame.left, frame.top, std::min<int32_t>(frame.left + frame.width, info.width),
                std::min<int32_t>(frame.top + frame.height, info.height)};
    }

    uint8_t *pixel(int32_t x, int32_t y) {
        return canvas_.data.get() + static_cast<size_t>(y) * rowBytes_ + static_cast<size_t>(x) * pixelBytes_;
    }

    void fill(const Rect &rect) {
        if (backgroundZero_) {
            for (int32_t y = rect.y0; y < rect.y1; y++)
                std::memset(pixel(rect.x0, y), 0, static_cast<size_t>(rect.x1 - rect.x0) * pixelBytes_);
            return;
        }
        if (rect.y0 >= rect.y1 || rect.x0 >= rect.x1) return;
        // The first row pixel by pixel, the others copied from it.
        uint8_t *first = pixel(rect.x0, rect.y0);
        const size_t bytes = static_cast<size_t>(rect.x1 - rect.x0) * pixelBytes_;
        for (size_t at = 0; at < bytes; at += pixelBytes_) std::memcpy(first + at, backgroundPixel_, pixelBytes_);
        for (int32_t y = rect.y0 + 1; y < rect.y1; y++) std::memcpy(pixel(rect.x0, y), first, bytes);
    }

    // The canvas from scratch: the background everywhere.
    void clearCanvas() {
        if (!(canvasFresh_ && backgroundZero_)) fill({0, 0, info.width, info.height});
        canvasFresh_ = false;
    }

    // Puts frame index on the canvas as it is shown; composeFailure_ and the
    // rows drawn tell what a damaged frame left of itself.
    void compose(int32_t index) {
        composeFailure_ = 0;
        rowsDone_.clear();
        composed_ = index;
        const size_t canvasBytes = rowBytes_ * static_cast<size_t>(info.height);
        if (canvas_.size == 0) {
            if (!canvas_.allocate(canvasBytes)) {
                composeFailure_ = ZOR_E_MEMORY;
                return;
            }
            canvasFresh_ = true;
            drawn_ = -1;
        }
        if (stepBack(index)) return;
        // The latest start at or before index: going on from the frame on the
        // canvas, a kept canvas, a key frame, or the first frame.
        int32_t start = lastKey_[static_cast<size_t>(index)];
        int32_t kept = -1;
        if (spacing_ > 0)
            for (int32_t c = index / spacing_; c > 0 && c * spacing_ > start; c--)
                if (checkpoints_[static_cast<size_t>(c)].size() == canvasBytes) {
                    kept = c;
                    break;
                }
        bool cleared = false;
        bool goOn = drawn_ >= 0 && drawn_ < index && drawn_ + 1 > start && (kept < 0 || drawn_ + 1 >= kept * spacing_);
        if (goOn) {
            keepBeforeDisposal(drawn_);
            dispose(frames_[static_cast<size_t>(drawn_)]);
            start = drawn_ + 1;
        } else if (kept >= 0) {
            forget();
            start = kept * spacing_;
            std::memcpy(canvas_.data.get(), checkpoints_[static_cast<size_t>(kept)].data(), canvasBytes);
            canvasFresh_ = false;
        } else {
            forget();
            clearCanvas();
            cleared = true;
        }
        for (int32_t f = start; f <= index; f++) {
            if (spacing_ > 0 && f > 0 && f % spacing_ == 0) {
                zor::Bytes &keep = checkpoints_[static_cast<size_t>(f / spacing_)];
                if (keep.size() != canvasBytes && keep.allocateUncleared(canvasBytes))
                    std::memcpy(keep.data(), canvas_.data.get(), canvasBytes);
            }
            const Frame &frame = frames_[static_cast<size_t>(f)];
            keepBeforeDrawing(f);
            // A key frame hides what came before; where it is damaged, what
            // shows is the background, however the canvas was reached.
            if (isKey(frame) && !(f == start && cleared)) clearCanvas();
            int32_t result = draw(frame, f == index);
            if (undoFirst_ >= 0) undo_[static_cast<size_t>(f)].result = result;
            drawn_ = f;
            if (f < index) {
                keepBeforeDisposal(f);
                dispose(frame);
            } else {
                composeFailure_ = result;
            }
        }
    }

    // ---- stepping back: what the frames on the canvas covered -------------------

    // Frames undoFirst_ to drawn_ have their entries (-1: none): the pixels
    // of each one's rectangle before it was drawn (the whole screen for a key
    // frame, which clears it), and before its disposal where it disposes.
    struct Undo {
        zor::Bytes before, beforeDisposal;
        int32_t result = 0;
    };

    size_t rectBytes(const Rect &rect) const {
        return rect.empty() ? 0 : static_cast<size_t>(rect.x1 - rect.x0) * pixelBytes_ * static_cast<size_t>(rect.y1 - rect.y0);
    }
    void copyRect(const Rect &rect, uint8_t *saved, bool toCanvas) {
        if (rect.empty()) return;
        const size_t rowBytes = static_cast<size_t>(rect.x1 - rect.x0) * pixelBytes_;
        for (int32_t y = rect.y0; y < rect.y1; y++, saved += rowBytes)
            std::memcpy(toCanvas ? pixel(rect.x0, y) : saved, toCanvas ? saved : pixel(rect.x0, y), rowBytes);
    }
    Rect undoRect(int32_t f) const {
        const Frame &frame = frames_[static_cast<size_t>(f)];
        return isKey(frame) ? Rect{0, 0, info.width, info.height} : visible(frame);
    }
    void release(Undo &entry) {
        undoBytes_ -= entry.before.size() + entry.beforeDisposal.size();
        entry.before.release();
        entry.beforeDisposal.release();
    }
    void forget() {
        for (int32_t f = undoFirst_; f >= 0 && f <= drawn_; f++) release(undo_[static_cast<size_t>(f)]);
        undoFirst_ = -1;
        undoBytes_ = 0;
    }
    // Room for bytes more, the oldest entries (before frame keep) given up;
    // false when even that is not enough.
    bool room(size_t bytes, int32_t keep) {
        while (undoBytes_ + bytes > UNDO_BUDGET && undoFirst_ >= 0 && undoFirst_ < keep)
            release(undo_[static_cast<size_t>(undoFirst_++)]);
        return undoBytes_ + bytes <= UNDO_BUDGET;
    }
    bool keepInto(zor::Bytes &into, const Rect &rect, int32_t keep) {
        const size_t bytes = rectBytes(rect);
        if (!room(bytes, keep) || !into.allocateUncleared(bytes)) return false;
        undoBytes_ += into.size();
        copyRect(rect, into.data(), false);
        return true;
    }
    void keepBeforeDrawing(int32_t f) {
        if (undo_.empty()) undo_.resize(frames_.size());
        if (undoFirst_ < 0) undoFirst_ = f;
        if (!keepInto(undo_[static_cast<size_t>(f)].before, undoRect(f), f)) forget();
    }
    void keepBeforeDisposal(int32_t f) {
        const int disposal = frames_[static_cast<size_t>(f)].disposal;
        if (undoFirst_ < 0 || f < undoFirst_ || (disposal != DISPOSE_BACKGROUND && disposal != DISPOSE_PREVIOUS)) return;
        if (!keepInto(undo_[static_cast<size_t>(f)].beforeDisposal, visible(frames_[static_cast<size_t>(f)]), f)) forget();
    }
    // Back from drawn_ to index through the entries, where they reach and
    // index itself drew whole.
    bool stepBack(int32_t index) {
        if (index >= drawn_ || undoFirst_ < 0 || undoFirst_ > index || undo_[static_cast<size_t>(index)].result < 0)
            return false;
        for (int32_t f = drawn_; f > index; f--) {
            Undo &entry = undo_[static_cast<size_t>(f)];
            copyRect(undoRect(f), entry.before.data(), true);
            release(entry);
            Undo &previous = undo_[static_cast<size_t>(f - 1)];
            if (previous.beforeDisposal.size() > 0) {
                copyRect(visible(frames_[static_cast<size_t>(f - 1)]), previous.beforeDisposal.data(), true);
                undoBytes_ -= previous.beforeDisposal.size();
                previous.beforeDisposal.release();
            }
        }
        drawn_ = index;
        // What a "restore previous" frame restores: what it was drawn over.
        const Frame &frame = frames_[static_cast<size_t>(index)];
        if (frame.disposal == DISPOSE_PREVIOUS) {
            const Rect rect = visible(frame);
            const size_t bytes = rectBytes(rect);
            saved_.assign(rect.empty() ? 0 : static_cast<size_t>(rect.y1 - rect.y0), 1);
            if (under_.size() < bytes && !under_.allocateUncleared(bytes)) {
                forget();
                composeFailure_ = ZOR_E_MEMORY;
                return true;
            }
            if (bytes > 0) std::memcpy(under_.data(), undo_[static_cast<size_t>(index)].before.data(), bytes);
        }
        return true;
    }

    void dispose(const Frame &frame) {
        Rect rect = visible(frame);
        if (rect.empty()) return;
        if (frame.disposal == DISPOSE_BACKGROUND) fill(rect);
        if (frame.disposal == DISPOSE_PREVIOUS) {
            // Only the rows the frame drew were saved, and only they changed.
            const size_t rowBytes = static_cast<size_t>(rect.x1 - rect.x0) * pixelBytes_;
            for (int32_t y = rect.y0; y < rect.y1; y++)
                if (saved_[static_cast<size_t>(y - rect.y0)])
                    std::memcpy(pixel(rect.x0, y), under_.data() + rowBytes * static_cast<size_t>(y - rect.y0), rowBytes);
        }
    }

    int32_t draw(const Frame &frame, bool selected) {
        const Rect rect = visible(frame);
        if (selected) rowsDone_.assign(static_cast<size_t>(std::max(frame.height, 0)), 0);
        if (frame.disposal == DISPOSE_PREVIOUS) saved_.assign(rect.empty() ? 0 : static_cast<size_t>(rect.y1 - rect.y0), 0);
        if (rect.empty()) return 0; // nothing of it is shown
        if (static_cast<int64_t>(frame.width) * frame.height > ZOR_PIXEL_LIMIT) return ZOR_E_TOO_LARGE;
        const size_t rectRow = static_cast<size_t>(rect.x1 - rect.x0) * pixelBytes_;
        if (frame.disposal == DISPOSE_PREVIOUS) {
            // Pages of what lies under it are touched only as its rows are drawn.
            const size_t bytes = rectRow * static_cast<size_t>(rect.y1 - rect.y0);
            if (under_.size() < bytes && !under_.allocateUncleared(bytes)) return ZOR_E_MEMORY;
        }
        if (indices_.size() < static_cast<size_t>(frame.width) && !indices_.allocateUncleared(static_cast<size_t>(frame.width)))
            return ZOR_E_MEMORY;
        uint8_t table[256][4];
        int entries = 0;
        if (!tableFor(frame, table, entries)) return ZOR_E_READ;
        Lzw &lzw = lzw_;
        begun_ = false; // the decoder is the canvas's now
        lzw.begin(stream, frame.data, frame.codeSize);
        const int transparent = frame.transparent;
        uint8_t *indices = indices_.data();
        static const int32_t passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};
        const int passes = frame.interlaced ? 4 : 1;
        const int32_t count = rect.x1 - rect.x0;
        for (int pass = 0; pass < passes; pass++) {
            const int32_t first = frame.interlaced ? passStart[pass] : 0, step = frame.interlaced ? passStep[pass] : 1;
            for (int32_t y = first; y < frame.height; y += step) {
                const int32_t screenY = frame.top + y;
                // Rows below the screen are never shown: a plain frame stops there.
                if (!frame.interlaced && screenY >= info.height) return 0;
                int32_t result = lzw.read(indices, frame.width);
                if (result < 0) return result;
                if (screenY >= info.height) continue;
                const uint8_t *in = indices + (rect.x0 - frame.left);
                uint8_t *out = pixel(rect.x0, screenY);
                if (frame.disposal == DISPOSE_PREVIOUS) {
                    const size_t at = static_cast<size_t>(screenY - rect.y0);
                    if (!saved_[at]) std::memcpy(under_.data() + rectRow * at, out, rectRow);
                    saved_[at] = 1;
                }
                if (layout_ == Layout::Palette && transparent < 0) {
                    if (entries < 256 && !withinTable(in, count, entries)) return ZOR_E_FORMAT;
                    std::memcpy(out, in, static_cast<size_t>(count));
                } else {
                    for (int32_t x = 0; x < count; x++) {
                        const int value = in[x];
                        if (value == transparent) continue;
                        if (value >= entries) return ZOR_E_FORMAT;
                        if (layout_ == Layout::Palette) {
                            out[x] = static_cast<uint8_t>(value);
                        } else {
                            std::memcpy(out + static_cast<size_t>(x) * pixelBytes_, table[value], pixelBytes_);
                        }
                    }
                }
                if (selected) rowsDone_[static_cast<size_t>(y)] = 1;
            }
        }
        return 0;
    }

    // Whether every index is below entries (a table of 2^n entries: no index
    // has a bit of n or above), eight at a time.
    static bool withinTable(const uint8_t *indices, int32_t count, int entries) {
        if ((entries & (entries - 1)) != 0) {
            for (int32_t x = 0; x < count; x++)
                if (indices[x] >= entries) return false;
            return true;
        }
        const uint64_t high = 0x0101010101010101ull * static_cast<uint8_t>(~(entries - 1));
        uint64_t seen = 0;
        int32_t x = 0;
        for (; x + 8 <= count; x += 8) {
            uint64_t word;
            std::memcpy(&word, indices + x, 8);
            seen |= word;
        }
        for (; x < count; x++) seen |= indices[x];
        return (seen & high) == 0;
    }

    std::vector<Frame> frames_;
    std::vector<int32_t> lastKey_;   // the latest key frame at or before each frame (or 0)
    std::vector<uint8_t> global_, firstTable_;
    int background_ = 0;
    uint8_t backgroundPixel_[4] = {};
    bool backgroundZero_ = true;
    Layout layout_ = Layout::Palette;
    size_t pixelBytes_ = 1, rowBytes_ = 0;
    int32_t selected_ = 0;

    // A frame shown alone: its decoder and table, the rows kept behind.
    Lzw lzw_;
    // An interlaced frame's decoders, one a pass, and where each pass begins.
    std::unique_ptr<Lzw[]> passes_;
    int32_t passFailure_[4] = {};
    bool scanned_ = false;
    zor::RowBand rows_;
    zor::Bytes indices_;
    uint8_t table_[256][4] = {};
    int entries_ = 0;
    bool tableLoaded_ = false;
    bool begun_ = false;
    int32_t row_ = 0;
    int32_t failedFrom_ = INT32_MAX;
    int32_t failure_ = 0;

    // Frames composed on the canvas.
    Zeroed canvas_;
    bool canvasFresh_ = false;
    std::vector<zor::Bytes> checkpoints_; // the canvas before frame c x spacing_
    int32_t spacing_ = 0;                 // 0: no canvases kept
    zor::Bytes under_;                    // what a "restore previous" frame drew over
    std::vector<uint8_t> saved_;          // its rows saved there
    std::vector<uint8_t> rowsDone_;       // the composed frame's rows drawn
    std::vector<Undo> undo_;              // a frame's entry at its index
    int32_t undoFirst_ = -1;
    size_t undoBytes_ = 0;
    int32_t composed_ = -1;               // frame whose picture the canvas shows
    int32_t drawn_ = -1;                  // last frame drawn on the canvas
    int32_t composeFailure_ = 0;
};

// ---- writer ------------------------------------------------------------------------

int writeGif(GifFileType *gif, const GifByteType *data, int count) {
    auto *stream = static_cast<zor::Stream *>(gif->UserData);
    return count > 0 && stream->write(data, static_cast<size_t>(count)) ? count : 0;
}

class GifWriter : public zor::Writer {
public:
    ~GifWriter() override {
        if (gif_ != nullptr) {
            int error = 0;
            EGifCloseFile(gif_, &error);
        }
    }

    // transparent=N: the palette index a GIF89a graphic control block marks transparent.
    int32_t takeRequest(const zor::OpenRequest &) {
        int64_t index = -1;
        if (options.number("transparent", 0, 255, index) < 0) return ZOR_E_ARGUMENT;
        transparent_ = static_cast<int>(index);
        return 0;
    }

    int32_t afterOpen() {
        if (!line_.allocate(static_cast<size_t>(info.width))) return ZOR_E_MEMORY;
        int error = 0;
        gif_ = EGifOpen(&stream, writeGif, &error);
        return gif_ != nullptr ? 0 : ZOR_E_MEMORY;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override {
        if (line == 0) {
            int32_t started = start();
            if (started < 0) return started;
        }
        // Indices one byte each (giflib masks the line in place: a copy).
        // The kit has refused indices past a palette shorter than 2^depth.
        uint8_t *indices = line_.data();
        const int depth = info.imageClass == ZOR_CLASS_GREY ? 8 : info.bitDepth;
        if (depth == 8) {
            std::memcpy(indices, buffer, static_cast<size_t>(info.width));
            return EGifPutLine(gif_, indices, info.width) == GIF_OK ? 0 : ZOR_E_WRITE;
        }
        for (int32_t x = 0; x < info.width; x++) {
            int value;
            if (depth == 8) {
                value = buffer[x];
            } else {
                int32_t bit = x * depth;
                value = (buffer[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
            }
            indices[x] = static_cast<uint8_t>(value);
        }
        return EGifPutLine(gif_, indices, info.width) == GIF_OK ? 0 : ZOR_E_WRITE;
    }

    int32_t finish() override {
        int error = 0;
        int result = EGifCloseFile(gif_, &error);
        gif_ = nullptr;
        return result == GIF_OK ? 0 : ZOR_E_WRITE;
    }

private:
    // The screen, its colour table and the one image's descriptor, once the
    // palette is known.  Grey is written as 256 greys, bilevel as black and
    // white, a palette image without a palette as a grey ramp.
    int32_t start() {
        std::vector<uint8_t> palette = info.palette;
        int32_t size = 1 << (info.imageClass == ZOR_CLASS_PALETTE ? info.bitDepth : info.imageClass == ZOR_CLASS_GREY ? 8 : 1);
        if (palette.empty() || info.imageClass != ZOR_CLASS_PALETTE) {
            palette.clear();
            for (int32_t i = 0; i < size; i++) {
                auto grey = static_cast<uint8_t>(i * 255 / (size - 1));
                palette.insert(palette.end(), {grey, grey, grey});
            }
        }
        entries_ = static_cast<int>(palette.size() / 3);
        // A GIF table has 2, 4, ... 256 entries: the smallest that holds the palette.
        int tableSize = 2;
        while (tableSize < entries_) tableSize *= 2;
        GifColorType colours[256] = {};
        for (int i = 0; i < entries_; i++) colours[i] = {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
        ColorMapObject *map = GifMakeMapObject(tableSize, colours);
        if (map == nullptr) return ZOR_E_MEMORY;
        if (transparent_ >= 0) EGifSetGifVersion(gif_, true); // extensions are GIF89a's
        bool ok = EGifPutScreenDesc(gif_, info.width, info.height, map->BitsPerPixel, 0, map) == GIF_OK;
        if (ok && transparent_ >= 0) {
            // A graphic control block before the image names its transparent index.
            if (transparent_ >= entries_) ok = false;
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, transparent_};
            GifByteType block[4];
            ok = ok && EGifGCBToExtension(&control, block) == 4 &&
                 EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_OK;
            if (!ok) {
                GifFreeMapObject(map);
                return ZOR_E_ARGUMENT;
            }
        }
        ok = ok && EGifPutImageDesc(gif_, 0, 0, info.width, info.height, false, nullptr) == GIF_OK;
        GifFreeMapObject(map);
        return ok ? 0 : ZOR_E_WRITE;
    }

    GifFileType *gif_ = nullptr;
    zor::Bytes line_;
    int entries_ = 0;
    int transparent_ = -1;
};


} // namespace

ZOR_MODULE_OF(GifReader, GifWriter,
              {.layouts = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4},
                           {ZOR_CLASS_PALETTE, 8}}})
