// gif.cpp -- ZORGIF32.DLL: GIF 87a and 89a read with giflib through the subject's stream, every frame composed as it is shown; palette images written.
//
// The open walks the file once without decoding (giflib hands the compressed
// blocks over) to count the frames and learn each one's place, rectangle,
// colour table, disposal and transparent index.  A frame is decoded when it
// is needed, by a fresh giflib decoder that reads the file's header and then
// that frame's record, and drawn on a canvas of the logical screen that holds
// the frames before it, disposed as they say.  Lines then come from the
// canvas, in any order.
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
// names, as GIF89a says, or black when there is none.
#include "zor_kit.h"

#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Frames in one file.  Code 4 takes a 16-bit index, so 32768 is as many as a
// caller can select; a file with more is refused rather than cut short.
constexpr size_t MAX_FRAMES = 32768;

// ---- reading through the subject's stream --------------------------------------

// giflib reads only what it asks for, so the stream's position is giflib's.
// A decoder for one frame reads the header (up to headerEnd) and then goes on
// at the frame's record (jumpTo).
struct Source {
    zor::Stream *stream = nullptr;
    int64_t headerEnd = 0;
    int64_t jumpTo = -1;
};

int readGif(GifFileType *gif, GifByteType *out, int count) {
    auto *source = static_cast<Source *>(gif->UserData);
    if (count <= 0) return 0;
    int total = 0;
    while (total < count) {
        if (source->jumpTo >= 0 && source->stream->tell() >= source->headerEnd) {
            if (!source->stream->seek(source->jumpTo)) break;
            source->jumpTo = -1;
        }
        int64_t want = count - total;
        if (source->jumpTo >= 0) want = std::min<int64_t>(want, source->headerEnd - source->stream->tell());
        int64_t got = source->stream->read(out + total, static_cast<size_t>(want));
        if (got <= 0) break;
        total += static_cast<int>(got);
    }
    return total;
}

// A decoder closed at the end of its scope.
struct Decoder {
    GifFileType *gif = nullptr;
    ~Decoder() {
        if (gif != nullptr) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }
};

int32_t resultOf(int error) {
    switch (error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON: return ZOR_E_READ;
    case D_GIF_ERR_NOT_ENOUGH_MEM: return ZOR_E_MEMORY;
    default: return ZOR_E_FORMAT;
    }
}

struct Frame {
    int64_t offset = 0; // of its image separator
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int disposal = 0;       // 0 to 3; other values act as 0
    int transparent = -1;   // index, or -1
    bool ownTable = false;  // a local table that differs from the global one
};

enum class Layout { Palette, Rgb, Rgba };

class GifReader : public zor::Reader {
public:
    int32_t parse() {
        source_.stream = &stream;
        Decoder decoder;
        int error = 0;
        decoder.gif = DGifOpen(&source_, readGif, &error);
        if (decoder.gif == nullptr) return resultOf(error);
        GifFileType *gif = decoder.gif;
        source_.headerEnd = stream.tell();
        info.width = gif->SWidth;
        info.height = gif->SHeight;
        int32_t geometry = zor::checkGeometry(info.width, info.height);
        if (geometry < 0) return geometry;
        if (gif->SColorMap != nullptr) copyTable(gif->SColorMap, global_);
        background_ = gif->SBackGroundColor;

        int32_t walked = walk(gif);
        if (walked < 0) return walked;
        chooseLayout();
        info.attribute1 = frames_.size() > 1 ? ZOR_ATTRIBUTE1_MULTIPLE : 0;
        info.attribute2 = ZOR_ATTRIBUTE2_COMPRESSED;
        return 0;
    }

protected:
    int32_t imageCount() override { return static_cast<int32_t>(frames_.size()); }

    int32_t selectImage(int32_t index) override {
        selected_ = index;
        return 0;
    }

    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        if (composed_ != selected_) compose(selected_);
        if (failure_ < 0) {
            // The frame itself: rows drawn before the damage are good.
            const Frame &frame = frames_[static_cast<size_t>(composed_)];
            bool inFrame = line >= frame.top && line - frame.top < frame.height;
            if (historyBroken_ || (inFrame && (rowsDone_.size() == 0 || !rowsDone_[static_cast<size_t>(line - frame.top)])))
                return failure_;
        }
        const size_t width = static_cast<size_t>(info.width);
        const uint8_t *row = canvas_.data() + width * pixelBytes_ * static_cast<size_t>(line);
        if (layout_ != Layout::Palette || info.bitDepth == 8) {
            std::memcpy(buffer, row, width * pixelBytes_);
            return 0;
        }
        const int depth = info.bitDepth;
        std::memset(buffer, 0, static_cast<size_t>(info.lineBytes()));
        for (size_t x = 0; x < width; x++) {
            size_t bit = x * static_cast<size_t>(depth);
            buffer[bit / 8] |= static_cast<uint8_t>(row[x] << (8 - depth - static_cast<int>(bit % 8)));
        }
        return 0;
    }

private:
    static void copyTable(const ColorMapObject *map, std::vector<uint8_t> &table) {
        table.clear();
        for (int i = 0; i < map->ColorCount && i < 256; i++)
            table.insert(table.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }

    // Counts the frames and notes what each one needs, decoding nothing.  The
    // frames before a damaged or missing record are the file's frames.
    int32_t walk(GifFileType *gif) {
        GraphicsControlBlock control = {};
        bool haveControl = false;
        int lastError = 0;
        for (;;) {
            const int64_t at = stream.tell();
            GifRecordType type;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
                lastError = gif->Error;
                break;
            }
            if (type == TERMINATE_RECORD_TYPE) break;
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType *block = nullptr;
                if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                    lastError = gif->Error;
                    break;
                }
                bool first = true, broken = false;
                while (block != nullptr) {
                    if (code == GRAPHICS_EXT_FUNC_CODE && first &&
                        DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                        haveControl = true;
                    first = false;
                    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                        lastError = gif->Error;
                        broken = true;
                        break;
                    }
                }
                if (broken) break;
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) break;
            if (frames_.size() >= MAX_FRAMES) return ZOR_E_TOO_LARGE;
            // Fails for a code size past 8 (LZW codes then pass 12 bits).
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                // giflib calls a code size past 8 a failed read: data that is there is damaged.
                lastError = gif->Error == D_GIF_ERR_READ_FAILED && stream.tell() < stream.size() ? D_GIF_ERR_IMAGE_DEFECT
                                                                                                 : gif->Error;
                break;
            }
            Frame frame;
            frame.offset = at;
            frame.left = gif->Image.Left;
            frame.top = gif->Image.Top;
            frame.width = gif->Image.Width;
            frame.height = gif->Image.Height;
            frame.interlaced = gif->Image.Interlace;
            if (haveControl) {
                frame.disposal = control.DisposalMode >= 0 && control.DisposalMode <= 3 ? control.DisposalMode : 0;
                frame.transparent = control.TransparentColor;
            }
            haveControl = false;
            const ColorMapObject *local = gif->Image.ColorMap;
            if (local != nullptr) {
                std::vector<uint8_t> table;
                copyTable(local, table);
                frame.ownTable = table != global_;
                if (frames_.empty()) firstTable_ = table;
            } else if (frames_.empty()) {
                firstTable_ = global_;
            }
            // giflib keeps a copy of every descriptor; the walk needs none.
            GifFreeSavedImages(gif);
            gif->ImageCount = 0;
            frames_.push_back(frame);
            // Over the compressed blocks without decoding or copying them
            // (giflib has read the code size; the next record starts afresh).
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
        if (frames_.empty()) return lastError != 0 ? resultOf(lastError) : ZOR_E_FORMAT;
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
    }

    // A frame that hides everything before it and leaves itself in place:
    // composing may start there on a fresh canvas.
    bool isKey(const Frame &frame) const {
        return frame.left == 0 && frame.top == 0 && frame.width >= info.width && frame.height >= info.height &&
               frame.transparent < 0 && frame.disposal != DISPOSE_PREVIOUS;
    }

    // The frame's rectangle on the screen: [x0, x1) x [y0, y1), maybe empty.
    struct Rect {
        int32_t x0, y0, x1, y1;
        bool empty() const { return x0 >= x1 || y0 >= y1; }
        size_t area() const { return static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0); }
    };
    Rect visible(const Frame &frame) const {
        return {frame.left, frame.top, std::min<int32_t>(frame.left + frame.width, info.width),
                std::min<int32_t>(frame.top + frame.height, info.height)};
    }

    uint8_t *pixel(int32_t x, int32_t y) {
        return canvas_.data() + (static_cast<size_t>(y) * static_cast<size_t>(info.width) + static_cast<size_t>(x)) * pixelBytes_;
    }

    void fill(const Rect &rect) {
        for (int32_t y = rect.y0; y < rect.y1; y++) {
            uint8_t *out = pixel(rect.x0, y);
            for (int32_t x = rect.x0; x < rect.x1; x++, out += pixelBytes_) std::memcpy(out, backgroundPixel_, pixelBytes_);
        }
    }

    // Copies the rectangle between the canvas and saved_ (toCanvas: back).
    void copyRect(const Rect &rect, bool toCanvas) {
        const size_t rowBytes = static_cast<size_t>(rect.x1 - rect.x0) * pixelBytes_;
        uint8_t *saved = saved_.data();
        for (int32_t y = rect.y0; y < rect.y1; y++, saved += rowBytes) {
            if (toCanvas) {
                std::memcpy(pixel(rect.x0, y), saved, rowBytes);
            } else {
                std::memcpy(saved, pixel(rect.x0, y), rowBytes);
            }
        }
    }

    // Puts frame index on the canvas as it is shown; failure_ and the rows
    // drawn tell what a damaged frame left.
    void compose(int32_t index) {
        failure_ = 0;
        historyBroken_ = false;
        rowsDone_.release();
        if (canvas_.size() == 0) {
            const size_t bytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * pixelBytes_;
            if (!canvas_.allocate(bytes)) {
                composed_ = index;
                failure_ = ZOR_E_MEMORY;
                historyBroken_ = true;
                return;
            }
            drawn_ = -1;
        }
        int32_t start = index;
        while (start > 0 && !isKey(frames_[static_cast<size_t>(start)])) start--;
        if (drawn_ >= start && drawn_ < index && !drawnBroken_) {
            start = drawn_ + 1; // go on from the frame on the canvas
        } else {
            // A key frame covers every pixel (its damaged rows are never shown).
            if (!isKey(frames_[static_cast<size_t>(start)])) fill({0, 0, info.width, info.height});
            drawn_ = -1;
        }
        for (int32_t f = start; f <= index; f++) {
            if (drawn_ >= 0) dispose(frames_[static_cast<size_t>(drawn_)]);
            int32_t result = draw(frames_[static_cast<size_t>(f)], f == index);
            drawn_ = f;
            drawnBroken_ = result < 0;
            if (result < 0) {
                failure_ = result;
                historyBroken_ = f < index;
                if (historyBroken_) break;
            }
        }
        composed_ = index;
    }

    void dispose(const Frame &frame) {
        Rect rect = visible(frame);
        if (rect.empty()) return;
        if (frame.disposal == DISPOSE_BACKGROUND) fill(rect);
        if (frame.disposal == DISPOSE_PREVIOUS && saved_.size() >= rect.area() * pixelBytes_) copyRect(rect, true);
    }

    int32_t draw(const Frame &frame, bool selected) {
        const Rect rect = visible(frame);
        if (rect.empty()) return 0; // nothing of it is shown
        if (static_cast<int64_t>(frame.width) * frame.height > ZOR_PIXEL_LIMIT) return ZOR_E_TOO_LARGE;
        if (frame.disposal == DISPOSE_PREVIOUS) {
            if (saved_.size() < rect.area() * pixelBytes_ && !saved_.allocate(rect.area() * pixelBytes_)) return ZOR_E_MEMORY;
            copyRect(rect, false);
        }
        if (selected && !rowsDone_.allocate(static_cast<size_t>(frame.height))) return ZOR_E_MEMORY;
        if (line_.size() < static_cast<size_t>(frame.width) && !line_.allocate(static_cast<size_t>(frame.width)))
            return ZOR_E_MEMORY;

        Source source;
        source.stream = &stream;
        source.headerEnd = source_.headerEnd;
        source.jumpTo = frame.offset;
        if (!stream.seek(0)) return ZOR_E_READ;
        Decoder decoder;
        int error = 0;
        decoder.gif = DGifOpen(&source, readGif, &error);
        if (decoder.gif == nullptr) return resultOf(error);
        GifFileType *gif = decoder.gif;
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return resultOf(gif->Error);
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) return ZOR_E_FORMAT;
        const ColorMapObject *map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
        if (map == nullptr) return ZOR_E_FORMAT; // no colours to show it with
        const int entries = std::min(map->ColorCount, 256);
        uint8_t table[256][4] = {};
        for (int i = 0; i < entries; i++) {
            table[i][0] = map->Colors[i].Red;
            table[i][1] = map->Colors[i].Green;
            table[i][2] = map->Colors[i].Blue;
            table[i][3] = 255;
        }
        const int transparent = frame.transparent;
        uint8_t *line = line_.data();

        static const int32_t passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};
        const int passes = frame.interlaced ? 4 : 1;
        for (int pass = 0; pass < passes; pass++) {
            const int32_t first = frame.interlaced ? passStart[pass] : 0, step = frame.interlaced ? passStep[pass] : 1;
            for (int32_t y = first; y < frame.height; y += step) {
                // Rows below the screen are never shown: a plain frame stops there.
                if (!frame.interlaced && frame.top + y >= info.height) return 0;
                const int32_t screenY = frame.top + y;
                const int32_t count = rect.x1 - rect.x0;
                // Indices straight onto the canvas where a row is shown whole.
                const bool direct = layout_ == Layout::Palette && transparent < 0 && count == frame.width &&
                                    screenY < info.height;
                uint8_t *into = direct ? pixel(rect.x0, screenY) : line;
                if (DGifGetLine(gif, into, frame.width) == GIF_ERROR) return resultOf(gif->Error);
                if (screenY >= info.height) continue;
                const uint8_t *in = into + (direct ? 0 : rect.x0 - frame.left);
                uint8_t *out = pixel(rect.x0, screenY);
                // An index past the table names no colour: damaged data.
                if (layout_ == Layout::Palette && transparent < 0) {
                    if (entries < 256 && !withinTable(in, count, entries)) return ZOR_E_FORMAT;
                    if (!direct) std::memcpy(out, in, static_cast<size_t>(count));
                } else {
                    for (int32_t x = 0; x < count; x++) {
                        const int value = in[x];
                        if (value == transparent) continue;
                        if (value >= entries) return ZOR_E_FORMAT;
                        if (layout_ == Layout::Palette) {
                            out[x] = static_cast<uint8_t>(value);
                        } else if (layout_ == Layout::Rgb) {
                            std::memcpy(out + 3 * x, table[value], 3);
                        } else {
                            std::memcpy(out + 4 * x, table[value], 4);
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

    Source source_;
    std::vector<Frame> frames_;
    std::vector<uint8_t> global_, firstTable_;
    int background_ = 0;
    uint8_t backgroundPixel_[4] = {};
    Layout layout_ = Layout::Palette;
    size_t pixelBytes_ = 1;

    zor::Bytes canvas_, saved_, line_, rowsDone_;
    int32_t selected_ = 0;
    int32_t composed_ = -1;     // frame whose picture the lines show
    int32_t drawn_ = -1;        // last frame drawn on the canvas
    bool drawnBroken_ = false;  // that frame was damaged
    int32_t failure_ = 0;       // of the composed frame, or of one before it
    bool historyBroken_ = false;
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
        uint8_t *indices = line_.data();
        const int depth = info.imageClass == ZOR_CLASS_GREY ? 8 : info.bitDepth;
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
        bool ok = EGifPutScreenDesc(gif_, info.width, info.height, map->BitsPerPixel, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif_, 0, 0, info.width, info.height, false, nullptr) == GIF_OK;
        GifFreeMapObject(map);
        return ok ? 0 : ZOR_E_WRITE;
    }

    GifFileType *gif_ = nullptr;
    zor::Bytes line_;
    int entries_ = 0;
};


} // namespace

ZOR_MODULE_OF(GifReader, GifWriter,
              {.layouts = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4},
                           {ZOR_CLASS_PALETTE, 8}}})
