// zor_kit.h -- what every format module of the project shares: the six entry points, the table of open images, the subject's stream, geometry checks.
//
// A module is a reader and a writer class and one line, ZOR_MODULE_OF, that
// declares what it writes; the kit owns the whole open, checks the convention
// once for every module, parses moduleString by the one grammar, turns it all
// into ZOROpen ... ZORControl, keeps the module's
// images in a table that is safe for concurrent use, reads and writes the
// subject whether it is a path or an IoProcs record, and never leaves a
// half-written file: a created path is written beside the target and renamed
// over it only when the image is complete.
#pragma once

#include "ravlo32.h"
#include "ravlo32_modules.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zor {

// ---- file fields in either byte order ------------------------------------------

inline uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
inline uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
inline void putLe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putBe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void putLe32(uint8_t *p, uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}
inline void putBe32(uint8_t *p, uint32_t v) {
    putBe16(p, v >> 16);
    putBe16(p + 2, v);
}

// ---- options ---------------------------------------------------------------------

// Whether two words are the same, letters in either case.
bool sameWord(std::string_view a, std::string_view b);

// moduleString by the one grammar every module of the project reads: words
// separated by spaces or tabs, each "key=value" (a word without "=" is some
// module's positional text and names no key).  A key given twice counts by
// its last word.  Keys are lower case, matched exactly; named values
// (compression=) in either case.
class Options {
public:
    explicit Options(std::string_view text = {}) : text_(text) {}
    // Whether key was given; its value (which may be empty) goes to value,
    // a view into these options' own text.
    bool find(std::string_view key, std::string_view &value) const;
    // key's value as a whole decimal number in [low, high]: 1 when given and
    // good, 0 when not given (number untouched), -1 when given but bad.
    int number(std::string_view key, int64_t low, int64_t high, int64_t &number) const;
    const std::string &text() const { return text_; }

private:
    std::string text_;   // a copy: an image keeps its options past the open
};

// What compression= may name.  Default: the text named none.
enum class Compression : uint8_t { Default, None, Rle, Lzw, Deflate, PackBits, G4 };
// The set of compressions a writer takes, for Writes::compressions.
constexpr uint32_t compressions(std::initializer_list<Compression> list) {
    uint32_t set = 0;
    for (Compression c : list) set |= 1u << static_cast<unsigned>(c);
    return set;
}

// ---- what a module writes ------------------------------------------------------------

struct Layout {
    int32_t imageClass = 0, bitDepth = 0;   // depth 0 ends a list
};

// What a module's writer makes, declared as data for the kit to check every
// create against before the writer sees it.
struct Writes {
    Layout layouts[12] = {};           // the class and depth pairs written
    uint32_t compressions = 0;         // compression= names taken; 0: the key is not this module's
    bool quality = false;              // takes quality=1..100
    int32_t maxSide = MAX_DIMENSION;   // a format's own limit of a side, where lower
    // The file's palette is always 2^depth entries (a short one padded), so
    // that every index names one; otherwise a line naming an entry past the
    // palette set is refused.
    bool palettePadded = false;

    constexpr bool writes(int32_t imageClass, int32_t bitDepth) const {
        for (const Layout &layout : layouts)
            if (layout.bitDepth != 0 && layout.imageClass == imageClass && layout.bitDepth == bitDepth) return true;
        return false;
    }
};

namespace detail {
struct File;
}

// A byte buffer whose allocation may fail without throwing (the kit and its
// modules are built without exceptions; a hostile size must never abort).
class Bytes {
public:
    bool allocate(size_t count);   // contents zeroed; false when memory cannot be had
    // Contents not cleared: a decode buffer that a damaged file claims large
    // and fills little costs only the pages written.
    bool allocateUncleared(size_t count);
    uint8_t *data() { return data_.get(); }
    const uint8_t *data() const { return data_.get(); }
    size_t size() const { return size_; }
    uint8_t &operator[](size_t index) { return data_[index]; }
    const uint8_t &operator[](size_t index) const { return data_[index]; }
    void release() { data_.reset(); size_ = 0; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// The subject of one open: a path or the stream of an IoProcs record, read
// through a buffer, or written (created) through one.
class Stream {
public:
    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream();   // a created stream not committed is discarded

    // Opens the subject of ZOROpen for reading.  0 or ZOR_E_OPEN.
    int32_t openRead(void *subject, bool withProcs);
    // Opens the subject for creating: a path gets a new file beside it, an
    // IoProcs record is opened with IO_CREAT | IO_RDWR.  0 or ZOR_E_OPEN.
    int32_t openCreate(void *subject, bool withProcs);

    // Up to count bytes at the current position; fewer only at the end.  Negative on failure.
    int64_t read(void *buffer, size_t count);
    // Exactly count bytes, or false (a short file is a failure).
    bool readExact(void *buffer, size_t count);
    bool readByte(uint8_t &byte);
    // Exactly count bytes at position, read straight into buffer when they are
    // not buffered (one seek and one read of the subject): for modules that
    // fetch whole lines in any order, which the read-ahead buffer would
    // otherwise fetch several times over.  The position ends after them.
    bool readExactAt(int64_t position, void *buffer, size_t count);
    bool seek(int64_t position);
    bool skip(int64_t count) { return seek(tell() + count); }
    int64_t tell() const { return position_; }
    // Bytes in the subject (read), -1 when it cannot be told.
    int64_t size();
    // Whether the subject is a path (each read a system call) rather than a
    // stream record (whose reads may cost no more than a copy).
    bool isPath() const { return file_ != nullptr; }
    // Reads the whole subject from its start.
    bool readAll(Bytes &out);

    bool write(const void *data, size_t count);
    bool writeByte(uint8_t byte) { return write(&byte, 1); }

    // Completes a created subject: flushes, closes, renames a path over its
    // target.  For a read stream, closes it.  0, or ZOR_E_WRITE (nothing kept).
    int32_t commit();
    // Ends a created subject without keeping it: the partial file is removed,
    // an existing target left as it was.  A stream record is closed.
    void discard();

private:
    bool fill();
    bool flush();
    int64_t rawRead(void *buffer, size_t count);
    bool rawWrite(const void *data, size_t count);
    bool rawSeek(int64_t position);
    void closeRaw();

    detail::File *file_ = nullptr;
    IoProcs *procs_ = nullptr;
    IoProcs procsCopy_{};
    int32_t id_ = -1;
    bool open_ = false;
    bool writing_ = false;
    bool failed_ = false;
    std::string target_, temporary_;
    int64_t position_ = 0;     // logical position of the next byte
    int64_t rawPosition_ = 0;  // position of the underlying stream
    // Read buffer: bytes [bufferStart_, bufferStart_ + bufferFill_); write
    // buffer: bufferFill_ bytes that belong at bufferStart_.
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t bufferStart_ = 0;
    size_t bufferFill_ = 0;
    int64_t size_ = -2;        // -2 not asked yet
};

// What a read open reports, and what a created image was asked to be.
struct ImageInfo {
    int32_t width = 0, height = 0, imageClass = 0, bitDepth = 0;
    int32_t attribute1 = 0, attribute2 = 0;
    std::vector<uint8_t> palette;   // R, G, B triples (palette and, where stored, other classes)

    int32_t lineBytes() const { return ZOR_LINE_BYTES(width, bitDepth); }
    int32_t paletteEntries() const { return static_cast<int32_t>(palette.size() / 3); }
};

// 0 when width and height are 1..MAX_DIMENSION and their product at most
// ZOR_PIXEL_LIMIT; ZOR_E_FORMAT for a side of 0 or less, ZOR_E_TOO_LARGE past the limits.
int32_t checkGeometry(int64_t width, int64_t height);
// Whether class and depth are one of the convention's layouts.
bool isLayout(int32_t imageClass, int32_t bitDepth);

// One open image.  A module derives from Reader or Writer.
class Image {
public:
    virtual ~Image() = default;
    virtual int32_t getLine(int32_t line, uint8_t *buffer);
    virtual int32_t putLine(int32_t line, const uint8_t *buffer);
    virtual int32_t seek(int32_t line);
    virtual int32_t control(int32_t code, int16_t value16, intptr_t value, char *text);
    virtual int32_t close() { return 0; }

    ImageInfo info;
    Stream stream;
    // The open's moduleString (RavloOpen's code 18), by the one grammar.
    Options options;
};

// An image opened with ZOR_ACCESS_READ.  getLine checks the line and the
// buffer, then asks decodeLine; codes 1, 3 and 4 are answered from info,
// imageCount and selectImage.
class Reader : public Image {
public:
    int32_t getLine(int32_t line, uint8_t *buffer) override;
    int32_t seek(int32_t line) override;
    int32_t control(int32_t code, int16_t value16, intptr_t value, char *text) override;
    int32_t close() override;

protected:
    // Writes line (0 = top, already checked) in the layout of info.
    virtual int32_t decodeLine(int32_t line, uint8_t *buffer) = 0;
    virtual int32_t imageCount() { return 1; }
    // Makes image index (checked against imageCount) current; info may change.
    virtual int32_t selectImage(int32_t index) { return index == 0 ? 0 : ZOR_E_CONTROL; }
    // Code 5: the current image's recorded orientation, 1 to 8 (the TIFF and
    // Exif meaning); 1 where the file records none.
    virtual int32_t orientation() { return 1; }
};

// An image opened with ZOR_ACCESS_CREATE.  Lines arrive in order, 0 first;
// close completes the file only when every line came (finish, then the
// stream's commit), and discards it otherwise.
class Writer : public Image {
public:
    int32_t putLine(int32_t line, const uint8_t *buffer) override;
    int32_t seek(int32_t line) override;
    int32_t control(int32_t code, int16_t value16, intptr_t value, char *text) override;
    int32_t close() override;

    // What compression= and quality= chose (checked against the module's
    // Writes): Default and 0 when the text named none.
    Compression compression = Compression::Default;
    int32_t quality = 0;
    // Whether putLine refuses indices past the palette set (a module whose
    // Writes do not pad the palette).
    bool checkIndices = false;

protected:
    // Line (in order, 0 first) in the layout of info, bits past the last
    // pixel 0; for a module on ZOR_MODULE_OF whose Writes do not pad the
    // palette, a palette image's indices name entries of the palette set,
    // when one was (the kit has checked).
    virtual int32_t encodeLine(int32_t line, const uint8_t *buffer) = 0;
    // After the last line: trailers, sizes, whatever completes the file.
    virtual int32_t finish() { return 0; }
    int32_t linesWritten() const { return nextLine_; }
    // Whether a line of 8-bit indices names an entry the palette lacks: a
    // file must not hold one, since its own reader refuses it.  (A module on
    // ZOR_MODULE_OF has the kit check every depth before encodeLine.)
    bool indexPastPalette(const uint8_t *line) const {
        const size_t entries = info.palette.size() / 3;
        for (int32_t x = 0; x < info.width; x++)
            if (line[x] >= entries) return true;
        return false;
    }

private:
    int32_t nextLine_ = 0;
    bool failed_ = false;
    Bytes clean_;   // the caller's line with the bits past its last pixel cleared
};

// What ZOROpen was given.
struct OpenRequest {
    void *subject = nullptr;
    uint32_t mode = 0;
    int32_t access = 0;          // mode & OPEN_MODE_MASK
    bool withProcs = false;      // mode & OPEN_WITH_PROCS
    ImageDescriptor *descriptor = nullptr;
    // The text that control code 18 handed just before this open on this
    // thread (RavloOpen's moduleString); empty for RavloOpenFlatFile, whose
    // parameter is in descriptor->moduleName.
    std::string moduleString;
    bool hadModuleString = false;
    // moduleString by the one grammar.
    Options options;
    // This open's pixel limit: pixels=N, at most ZOR_PIXEL_LIMIT.
    int64_t pixelLimit = ZOR_PIXEL_LIMIT;
};

// A module's open: checks the request, makes the image (info filled for a
// read, stream opened), and answers 0 or a ZOR_E_* result.
using OpenFunction = int32_t (*)(const OpenRequest &request, std::unique_ptr<Image> &image);

// The entry points' bodies; ZOR_MODULE calls them.
int32_t entryOpen(OpenFunction open, void *subject, uint32_t mode, ImageDescriptor *descriptor);
int32_t entryClose(int32_t handle);
int32_t entryGetLine(int32_t handle, intptr_t line, intptr_t buffer);
int32_t entryPutLine(int32_t handle, intptr_t line, intptr_t buffer);
int32_t entrySeek(int32_t handle, intptr_t line);
int32_t entryControl(int32_t handle, int32_t code, int16_t value16, intptr_t value, char *text);

// new that answers null instead of throwing.
template <class T, class... Args> std::unique_ptr<T> make(Args &&...args) {
    return std::unique_ptr<T>(new (std::nothrow) T(static_cast<Args &&>(args)...));
}

// The kit's checks of a create against what the module declared it writes:
// the layout, the sides, compression= and quality= (into compression and
// quality).  0 or the result of the open.
int32_t checkCreate(const OpenRequest &request, const Writes &writes, Compression &compression, int32_t &quality);

// A module without a writer (ZOR_MODULE_OF(Reader, zor::NoWriter, zor::Writes{})).
struct NoWriter {};

// The whole open of a module made of a reader type R and a writer type W
// (hooks found by name; only parse, decodeLine and encodeLine are needed).
// R: parse() reads the header into info, the stream open.  W: prepare()
// checks and sets itself up before the stream is made (info holds the
// caller's geometry; compression and quality are set); afterOpen() runs once
// the stream is open (a header, an outside encoder on the stream).  Either
// may have a public takeRequest(const OpenRequest &), run first, for keys of
// its own (request.options) or the request itself; a bad value answers
// ZOR_E_ARGUMENT there.
template <class R, class W>
int32_t openModule(const OpenRequest &request, std::unique_ptr<Image> &image, const Writes &writes) {
    if (request.access == ZOR_ACCESS_CREATE) {
        if constexpr (std::is_same_v<W, NoWriter>) {
            return ZOR_E_UNSUPPORTED;
        } else {
            Compression compression;
            int32_t quality;
            int32_t checked = checkCreate(request, writes, compression, quality);
            if (checked < 0) return checked;
            auto writer = make<W>();
            if (!writer) return ZOR_E_MEMORY;
            const ImageDescriptor &d = *request.descriptor;
            writer->info.width = d.width;
            writer->info.height = d.height;
            writer->info.imageClass = d.imageClass;
            writer->info.bitDepth = d.bitDepth;
            writer->options = request.options;
            writer->compression = compression;
            writer->quality = quality;
            writer->checkIndices = !writes.palettePadded;
            if constexpr (requires { writer->takeRequest(request); }) {
                int32_t configured = writer->takeRequest(request);
                if (configured < 0) return configured;
            }
            if constexpr (requires { writer->prepare(); }) {
                int32_t prepared = writer->prepare();
                if (prepared < 0) return prepared;
            }
            int32_t opened = writer->stream.openCreate(request.subject, request.withProcs);
            if (opened < 0) return opened;
            if constexpr (requires { writer->afterOpen(); }) {
                int32_t started = writer->afterOpen();
                if (started < 0) return started;
            }
            image = std::move(writer);
            return 0;
        }
    }
    auto reader = make<R>();
    if (!reader) return ZOR_E_MEMORY;
    reader->options = request.options;
    if constexpr (requires { reader->takeRequest(request); }) {
        int32_t configured = reader->takeRequest(request);
        if (configured < 0) return configured;
    }
    int32_t opened = reader->stream.openRead(request.subject, request.withProcs);
    if (opened < 0) return opened;
    int32_t parsed = reader->parse();
    if (parsed < 0) return parsed;
    image = std::move(reader);
    return 0;
}

} // namespace zor

#ifndef ZOR_EXPORT
#define ZOR_EXPORT
#endif

// Defines the six entry points of a module whose open is OPEN.
#define ZOR_MODULE(OPEN)                                                                            \
    extern "C" {                                                                                    \
    ZOR_EXPORT int32_t RAVLO_CALL ZOROpen(void *subject, uint32_t mode, ImageDescriptor *d) noexcept { \
        return zor::entryOpen(OPEN, subject, mode, d);                                              \
    }                                                                                               \
    ZOR_EXPORT int32_t RAVLO_CALL ZORClose(int32_t handle) noexcept { return zor::entryClose(handle); } \
    ZOR_EXPORT int32_t RAVLO_CALL ZORGetLine(int32_t handle, intptr_t third, intptr_t second,      \
                                             int32_t) noexcept {                                    \
        return zor::entryGetLine(handle, third, second);                                            \
    }                                                                                               \
    ZOR_EXPORT int32_t RAVLO_CALL ZORPutLine(int32_t handle, intptr_t third, intptr_t second,      \
                                             int32_t) noexcept {                                    \
        return zor::entryPutLine(handle, third, second);                                            \
    }                                                                                               \
    ZOR_EXPORT int32_t RAVLO_CALL ZORSeek(int32_t handle, intptr_t second) noexcept {              \
        return zor::entrySeek(handle, second);                                                      \
    }                                                                                               \
    ZOR_EXPORT int32_t RAVLO_CALL ZORControl(int32_t handle, int32_t code, int16_t value16,        \
                                             intptr_t value, char *text) noexcept {                 \
        return zor::entryControl(handle, code, value16, value, text);                               \
    }                                                                                               \
    }

// The one line of a module on the kit: its reader type, its writer type
// (zor::NoWriter for none) and what the writer makes (a zor::Writes).
#define ZOR_MODULE_OF(READER, WRITER, ...)                                                          \
    namespace zor_module {                                                                          \
    constexpr zor::Writes WRITES = __VA_ARGS__;                                                     \
    inline int32_t open(const zor::OpenRequest &request, std::unique_ptr<zor::Image> &image) {      \
        return zor::openModule<READER, WRITER>(request, image, WRITES);                             \
    }                                                                                               \
    }                                                                                               \
    ZOR_MODULE(zor_module::open)
