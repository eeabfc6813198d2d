// zor_kit.cpp -- the module kit: the table of open images, the entry points' bodies, the subject's stream, readers and writers.
#include "zor_kit.h"

#include "zor_file.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

namespace zor {

namespace {

// One buffer of this size serves a Stream in both directions. When reading it is a window on the
// file that fill loads, and when writing it gathers output until flush. In both cases it stands
// for the bytes from bufferStart_ up to bufferStart_ + bufferFill_, while position_ is where the
// caller is.
constexpr size_t BUFFER_SIZE = 64 * 1024;
// A piece at least this long is written straight through when nothing is
// buffered: lines of large images then cost one copy, not two.
constexpr size_t DIRECT_WRITE = 4096;
// A handle is the index of its slot in the table, so valid handles run from 0 to 63, and a 65th
// image open at once gets ZOR_E_BUSY.
constexpr int TABLE_SIZE = 64;

// The module's open images.  Slots are claimed and released with atomic
// exchanges, so that several threads may open, use and close images at once.
std::atomic<Image *> table[TABLE_SIZE];

// The text that control code 18 handed on a thread, kept for the open that
// follows it (RavloOpen calls both on the caller's thread).  A table keyed by
// thread rather than thread_local storage: on Windows each load of a module
// took a TLS slot for it that no unload gave back, and once the process had
// loaded modules some 1088 times, the next load aborted it.  An entry is
// claimed by its thread with a compare-exchange and only that thread touches
// its text until the open takes it.
constexpr int PENDING_SIZE = 128;
// One thread's hand-off between entryControl, which fills it, and entryOpen, which takes the text
// and frees the entry.
struct Pending {
    // 0 marks a free entry. That works because currentThread never answers 0.
    std::atomic<uint64_t> thread{0};
    char text[MODULE_STRING_SIZE];
};
// Constant-initialized: no constructor runs at load (inside the loader, where a
// thread sanitizer cannot see what orders it before the other threads).
constinit Pending pending[PENDING_SIZE]{};

// Finds the entry the given thread has claimed, or null. There is at most one per thread, because
// entryControl looks here before it claims a free one.
Pending *pendingOf(uint64_t thread) {
    for (Pending &entry : pending)
        if (entry.thread.load(std::memory_order_acquire) == thread) return &entry;
    return nullptr;
}

// Turns a handle into its image, or null for a number out of range or an empty slot. The pointer
// stays owned by the table and nothing is locked, so calls on a handle must have returned before
// entryClose is called for it, which deletes the image.
Image *findImage(int32_t handle) {
    if (handle < 0 || handle >= TABLE_SIZE) return nullptr;
    return table[handle].load(std::memory_order_acquire);
}

} // namespace

// ---- Bytes -----------------------------------------------------------------

bool Bytes::allocate(size_t count) {
    // A count of 0 still allocates one byte, so that a null pointer means failure and nothing
    // else. The trailing () clears the bytes. The old contents are gone even when the allocation
    // fails, and size_ is then 0.
    data_.reset(new (std::nothrow) uint8_t[count == 0 ? 1 : count]());
    size_ = data_ ? count : 0;
    return data_ != nullptr;
}

// As allocate, but the bytes hold no defined value until they are written, which suits a buffer
// that is about to be filled completely.
bool Bytes::allocateUncleared(size_t count) {
    data_.reset(new (std::nothrow) uint8_t[count == 0 ? 1 : count]);
    size_ = data_ ? count : 0;
    return data_ != nullptr;
}

// ---- Stream ------------------------------------------------------------------

Stream::~Stream() {
    // A stream that commit or discard has already ended has open_ false and needs nothing more
    // here.
    if (!open_) return;
    if (writing_) {
        // Output that was never committed counts as abandoned: the temporary file is removed and
        // the target keeps its old contents. With stream procedures discard can merely close, so
        // what was already written stays written.
        discard();
    } else {
        closeRaw();
    }
}

// Opens subject for reading, where subject is an IoProcs record if withProcs is set and a path
// otherwise. The stream becomes open at the very end, so a failure on the way leaves nothing for
// the destructor to close.
int32_t Stream::openRead(void *subject, bool withProcs) {
    if (subject == nullptr || open_) return ZOR_E_OPEN;
    buffer_.reset(new (std::nothrow) uint8_t[BUFFER_SIZE]);
    if (!buffer_) return ZOR_E_MEMORY;
    if (withProcs) {
        auto *procs = static_cast<IoProcs *>(subject);
        if (procs->openProc == nullptr || procs->readProc == nullptr || procs->lseekProc == nullptr ||
            procs->closeProc == nullptr)
            return ZOR_E_OPEN;
        int32_t id = procs->openProc(procs, IO_RDONLY | IO_BINARY, 0);
        if (id < 0) return ZOR_E_OPEN;
        // The record's procedures are kept: a caller's record need only live
        // through the open (identification's fallback offers a private one).
        procsCopy_ = *procs;
        // The copy is made after openProc has run, so anything that call stored in the record
        // comes along.
        procs_ = &procsCopy_;
        id_ = id;
        // The stream of an IoProcs record need not start at 0.
        rawPosition_ = -1;
    } else {
        file_ = detail::fileOpenRead(static_cast<const char *>(subject));
        if (file_ == nullptr) return ZOR_E_OPEN;
        rawPosition_ = 0;
    }
    open_ = true;
    writing_ = false;
    position_ = 0;
    bufferFill_ = 0;
    return 0;
}

// Opens subject for writing. For a path, the output goes to a temporary file and the target is not
// touched until commit, while stream procedures write straight to their destination.
int32_t Stream::openCreate(void *subject, bool withProcs) {
    if (subject == nullptr || open_) return ZOR_E_OPEN;
    buffer_.reset(new (std::nothrow) uint8_t[BUFFER_SIZE]);
    if (!buffer_) return ZOR_E_MEMORY;
    if (withProcs) {
        auto *procs = static_cast<IoProcs *>(subject);
        // readProc is not required here, unlike in openRead. That is why rawRead tests for it
        // before it reads back from a stream being written.
        if (procs->openProc == nullptr || procs->writeProc == nullptr || procs->lseekProc == nullptr ||
            procs->closeProc == nullptr)
            return ZOR_E_OPEN;
        int32_t id = procs->openProc(procs, IO_CREAT | IO_RDWR | IO_BINARY, 0);
        if (id < 0) return ZOR_E_OPEN;
        // The record's procedures are kept: a caller's record need only live
        // through the open (identification's fallback offers a private one).
        procsCopy_ = *procs;
        procs_ = &procsCopy_;
        id_ = id;
        // -1 stands for an unknown position, which makes the first rawSeek really seek.
        rawPosition_ = -1;
    } else {
        const char *path = static_cast<const char *>(subject);
        if (*path == '\0') return ZOR_E_OPEN;
        file_ = detail::fileCreateBeside(path, temporary_, target_);
        if (file_ == nullptr) return ZOR_E_OPEN;
        rawPosition_ = 0;
    }
    open_ = true;
    writing_ = true;
    position_ = 0;
    bufferStart_ = 0;
    bufferFill_ = 0;
    return 0;
}

// Moves the underlying file or stream, and skips the call when rawPosition_ shows it is already
// there, so sequential access costs no seeks. After a failure the position is unknown (-1), and
// the next access seeks again.
bool Stream::rawSeek(int64_t position) {
    if (position == rawPosition_) return true;
    if (position < 0) return false;
    bool ok;
    if (file_ != nullptr) {
        ok = detail::fileSeek(file_, position);
    } else {
        // Stream procedures count in 32 bits.
        ok = position <= INT32_MAX && procs_->lseekProc(id_, static_cast<int32_t>(position), 0) == position;
    }
    rawPosition_ = ok ? position : -1;
    return ok;
}

// Reads at position_ past the buffer and leaves position_ for the caller to advance. It answers
// the bytes read, fewer than count at the end, or -1.
int64_t Stream::rawRead(void *buffer, size_t count) {
    if (!rawSeek(position_)) return -1;
    int64_t total;
    if (file_ != nullptr) {
        total = detail::fileRead(file_, buffer, count);
    } else {
        total = 0;
        auto *bytes = static_cast<uint8_t *>(buffer);
        while (count > 0) {
            // The procedures take a 32-bit count, so large requests go in pieces of at most 1 GiB.
            // A 2.5 GiB read asks for 1 GiB twice and then for 0.5 GiB.
            int32_t piece = count > 0x40000000u ? 0x40000000 : static_cast<int32_t>(count);
            if (procs_->readProc == nullptr) return -1;
            int32_t got = procs_->readProc(id_, bytes, piece);
            if (got < 0) {
                total = -1;
                break;
            }
            // A short answer is not taken as the end. The loop asks for the rest until the
            // procedure answers 0.
            if (got == 0) break;
            if (got > piece) got = piece; // a procedure that claims more than it was asked for
            total += got;
            bytes += got;
            count -= static_cast<size_t>(got);
        }
    }
    // The true place after a failed read is unknown, so the next access must seek.
    rawPosition_ = total < 0 ? -1 : rawPosition_ + total;
    return total;
}

bool Stream::rawWrite(const void *data, size_t count) {
    // When called from flush, position_ has already moved past the buffered bytes, so they belong
    // at bufferStart_. With 10 bytes written at 100, position_ is 110 but the write must start at
    // 100. A direct write has an empty buffer and goes to position_.
    if (!rawSeek(bufferFill_ > 0 ? bufferStart_ : position_)) return false;
    bool ok;
    if (file_ != nullptr) {
        ok = detail::fileWrite(file_, data, count);
    } else {
        ok = true;
        auto *bytes = static_cast<const uint8_t *>(data);
        size_t left = count;
        while (left > 0 && ok) {
            int32_t piece = left > 0x40000000u ? 0x40000000 : static_cast<int32_t>(left);
            int32_t put = procs_->writeProc(id_, bytes, piece);
            // A procedure that takes fewer bytes than it was given counts as failed. The rest is
            // not tried again.
            ok = put == piece;
            bytes += piece;
            left -= static_cast<size_t>(piece);
        }
    }
    rawPosition_ = ok ? rawPosition_ + static_cast<int64_t>(count) : -1;
    return ok;
}

// Loads the window from position_ on. The old window is dropped first, so a failed read leaves an
// empty buffer, not stale bytes. Success with bufferFill_ at 0 means the end of the file.
bool Stream::fill() {
    bufferFill_ = 0;
    bufferStart_ = position_;
    int64_t got = rawRead(buffer_.get(), BUFFER_SIZE);
    if (got < 0) return false;
    bufferFill_ = static_cast<size_t>(got);
    return true;
}

// Writes out what is buffered. With nothing to write it still reports an earlier failure through
// failed_.
bool Stream::flush() {
    if (!writing_ || bufferFill_ == 0) return !failed_;
    size_t count = bufferFill_;
    bool ok = rawWrite(buffer_.get(), count);
    // The buffer is emptied even on failure. The lost bytes are remembered by failed_, which makes
    // later reads and writes fail and commit discard the file.
    bufferFill_ = 0;
    if (!ok) failed_ = true;
    return ok;
}

// Reads from position_ on and answers the bytes read, which are fewer than count at the end. An
// error after some bytes have been delivered answers those bytes, and -1 is left for an error
// before the first one.
int64_t Stream::read(void *buffer, size_t count) {
    if (!open_ || failed_) return -1;
    // Pending output goes out first, so a stream being written can read back what it has just
    // written.
    if (writing_ && !flush()) return -1;
    auto *out = static_cast<uint8_t *>(buffer);
    int64_t total = 0;
    while (count > 0) {
        if (!writing_ && bufferFill_ > 0 && position_ >= bufferStart_ &&
            position_ < bufferStart_ + static_cast<int64_t>(bufferFill_)) {
            size_t offset = static_cast<size_t>(position_ - bufferStart_);
            size_t piece = std::min(count, bufferFill_ - offset);
            std::memcpy(out, buffer_.get() + offset, piece);
            out += piece;
            count -= piece;
            total += static_cast<int64_t>(piece);
            position_ += static_cast<int64_t>(piece);
            continue;
        }
        // While writing, the buffer is kept for output, so reads go straight to the caller. When
        // reading, a remainder of 64 KiB or more does too, which saves a copy. One rawRead then
        // ends the loop, whatever it brought.
        if (writing_ || count >= BUFFER_SIZE) {
            int64_t got = rawRead(out, count);
            if (got < 0) return total > 0 ? total : -1;
            total += got;
            position_ += got;
            break;
        }
        if (!fill()) return total > 0 ? total : -1;
        if (bufferFill_ == 0) break; // the end
    }
    return total;
}

bool Stream::readExact(void *buffer, size_t count) {
    return read(buffer, count) == static_cast<int64_t>(count);
}

// Reads exactly count bytes at position, for callers that jump about in the file. A range outside
// the window is read directly, without loading 64 KiB for a few bytes, and the window stays as it
// was for later reads that fall into it.
bool Stream::readExactAt(int64_t position, void *buffer, size_t count) {
    if (!open_ || failed_ || position < 0) return false;
    if (writing_ || (bufferFill_ > 0 && position >= bufferStart_ &&
                     position + static_cast<int64_t>(count) <= bufferStart_ + static_cast<int64_t>(bufferFill_))) {
        return seek(position) && readExact(buffer, count);
    }
    position_ = position;
    int64_t got = rawRead(buffer, count);
    if (got < 0) return false;
    position_ += got;
    return got == static_cast<int64_t>(count);
}

// The fast path for decoders that go byte by byte: a byte inside the window needs no call. Outside
// it, readExact loads the next window, and false means the end or an error.
bool Stream::readByte(uint8_t &byte) {
    if (!writing_ && bufferFill_ > 0 && position_ >= bufferStart_ &&
        position_ < bufferStart_ + static_cast<int64_t>(bufferFill_)) {
        byte = buffer_[static_cast<size_t>(position_ - bufferStart_)];
        position_++;
        return true;
    }
    return readExact(&byte, 1);
}

bool Stream::seek(int64_t position) {
    if (!open_ || position < 0) return false;
    // The buffer holds one unbroken run of bytes, so it must go out before writing continues
    // elsewhere. Seeking to the current position keeps it.
    if (writing_ && position != position_ && !flush()) return false;
    position_ = position;
    return true;
}

int64_t Stream::size() {
    if (!open_) return -1;
    if (writing_) {
        if (!flush()) return -1;
        // -2 means not yet measured. A file being written can grow, so its size is measured afresh
        // at each call, while that of a file being read is kept after the first.
        size_ = -2;
    }
    if (size_ != -2) return size_;
    if (file_ != nullptr) {
        size_ = detail::fileSize(file_);
    } else {
        // Origin 2 counts from the end, so this seek answers the size. It also moves the stream,
        // which rawPosition_ must record or the next read would start at the end.
        int32_t end = procs_->lseekProc(id_, 0, 2);
        rawPosition_ = end < 0 ? -1 : end;
        size_ = end < 0 ? -1 : end;
    }
    return size_;
}

// Reads the whole file from its start, whatever the position was. A file over INT32_MAX bytes is
// refused, and an empty one succeeds with a size of 0.
bool Stream::readAll(Bytes &out) {
    int64_t total = size();
    if (total < 0 || total > INT32_MAX) return false;
    if (!out.allocate(static_cast<size_t>(total)) || !seek(0)) return false;
    return readExact(out.data(), static_cast<size_t>(total));
}

bool Stream::write(const void *data, size_t count) {
    if (!open_ || !writing_ || failed_) return false;
    if (count == 0) return true;
    // Bytes join the buffer only where they directly follow what it holds. Otherwise the old run
    // goes out first.
    if (bufferFill_ > 0 && position_ != bufferStart_ + static_cast<int64_t>(bufferFill_) && !flush()) return false;
    if (bufferFill_ == 0) bufferStart_ = position_;
    if (bufferFill_ == 0 && count >= DIRECT_WRITE) {
        if (!rawWrite(data, count)) {
            failed_ = true;
            return false;
        }
        position_ += static_cast<int64_t>(count);
        return true;
    }
    auto *bytes = static_cast<const uint8_t *>(data);
    while (count > 0) {
        // A piece may fill the buffer and spill over. With 65000 bytes held and 1000 to add, 536
        // go in, the full 65536 are flushed, and the other 464 start a new run.
        size_t piece = std::min(count, BUFFER_SIZE - bufferFill_);
        std::memcpy(buffer_.get() + bufferFill_, bytes, piece);
        bufferFill_ += piece;
        bytes += piece;
        count -= piece;
        position_ += static_cast<int64_t>(piece);
        if (bufferFill_ == BUFFER_SIZE) {
            if (!flush()) return false;
            // position_ has already passed the flushed bytes, so it is where the next run begins.
            bufferStart_ = position_;
        }
    }
    return true;
}

void Stream::closeRaw() {
    if (file_ != nullptr) {
        detail::fileClose(file_);
        file_ = nullptr;
    } else if (procs_ != nullptr) {
        procs_->closeProc(id_);
        procs_ = nullptr;
    }
    open_ = false;
}

// Ends the stream and, for a path being written, puts the finished file in place of the target. A
// stream being read is just closed. After this the stream is closed whatever the result, so a
// later discard or the destructor does nothing.
int32_t Stream::commit() {
    if (!open_) return ZOR_E_WRITE;
    if (!writing_) {
        closeRaw();
        return 0;
    }
    if (!flush() || failed_) {
        discard();
        return ZOR_E_WRITE;
    }
    open_ = false;
    if (file_ != nullptr) {
        // The order matters: the data is synced and the file closed before the rename, so the
        // target's name does not pass to a file whose writing failed.
        bool ok = detail::fileSync(file_);
        // fileClose stands first in the expression so that it runs even when the sync failed.
        ok = detail::fileClose(file_) && ok;
        file_ = nullptr;
        if (!ok || !detail::fileReplace(temporary_.c_str(), target_.c_str())) {
            detail::fileRemove(temporary_.c_str());
            return ZOR_E_WRITE;
        }
        return 0;
    }
    int32_t closed = procs_->closeProc(id_);
    procs_ = nullptr;
    return closed < 0 ? ZOR_E_WRITE : 0;
}

// Closes without publishing and removes the temporary file if one was being written. Buffered
// bytes are dropped unwritten. Calling it on a closed stream does nothing.
void Stream::discard() {
    if (!open_) return;
    open_ = false;
    bufferFill_ = 0;
    if (file_ != nullptr) {
        detail::fileClose(file_);
        file_ = nullptr;
        if (writing_) detail::fileRemove(temporary_.c_str());
    } else if (procs_ != nullptr) {
        procs_->closeProc(id_);
        procs_ = nullptr;
    }
}

// ---- options ------------------------------------------------------------------

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Looks for key=value among words parted by spaces or tabs. The key must match exactly, case
// included, and a word without '=' is passed over. In "quality=80 quality=90" the value is 90.
// value points into the options' own text, and it is left alone when the key is missing.
bool Options::find(std::string_view key, std::string_view &value) const {
    const std::string_view text = text_;
    bool found = false;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            at++;
            continue;
        }
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') end++;
        const std::string_view word = text.substr(at, end - at);
        const size_t equals = word.find('=');
        if (equals != std::string_view::npos && word.substr(0, equals) == key) {
            value = word.substr(equals + 1);
            found = true;   // the last word of the key counts
        }
        at = end;
    }
    return found;
}

// Answers 1 with number set, 0 when the key is absent, and -1 when its value is not a plain
// decimal number from low to high. number changes only with the answer 1, so a caller's default
// survives.
int Options::number(std::string_view key, int64_t low, int64_t high, int64_t &number) const {
    std::string_view value;
    if (!find(key, value)) return 0;
    // Eighteen digits stay below the int64_t limit of about 9.2e18, so the sum below cannot
    // overflow. Leading zeros count towards the 18.
    if (value.empty() || value.size() > 18) return -1;
    int64_t parsed = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        parsed = parsed * 10 + (c - '0');
    }
    if (parsed < low || parsed > high) return -1;
    number = parsed;
    return 1;
}

namespace {

struct CompressionName {
    const char *name;
    Compression compression;
};
constexpr CompressionName COMPRESSION_NAMES[] = {
    {"none", Compression::None}, {"rle", Compression::Rle},           {"lzw", Compression::Lzw},
    {"deflate", Compression::Deflate}, {"packbits", Compression::PackBits}, {"g4", Compression::G4},
};

} // namespace

// Checks a create request against what a writer supports and reads the options it knows.
// compression stays Default and quality stays 0 when the options do not name them.
int32_t checkCreate(const OpenRequest &request, const Writes &writes, Compression &compression, int32_t &quality) {
    const ImageDescriptor &d = *request.descriptor;
    compression = Compression::Default;
    quality = 0;
    if (!writes.writes(d.imageClass, d.bitDepth)) return ZOR_E_UNSUPPORTED;
    if (d.width > writes.maxSide || d.height > writes.maxSide) return ZOR_E_TOO_LARGE;
    std::string_view value;
    // A writer that offers no choice of compression ignores the option, whatever it says.
    if (writes.compressions != 0 && request.options.find("compression", value)) {
        bool known = false;
        for (const CompressionName &entry : COMPRESSION_NAMES)
            if (sameWord(value, entry.name) && (writes.compressions & (1u << static_cast<unsigned>(entry.compression)))) {
                compression = entry.compression;
                known = true;
            }
        if (!known) return ZOR_E_ARGUMENT;
    }
    if (writes.quality) {
        int64_t number = 0;
        int found = request.options.number("quality", 1, 100, number);
        if (found < 0) return ZOR_E_ARGUMENT;
        if (found > 0) quality = static_cast<int32_t>(number);
    }
    return 0;
}

// ---- geometry ------------------------------------------------------------------

int32_t checkGeometry(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return ZOR_E_FORMAT;
    if (width > MAX_DIMENSION || height > MAX_DIMENSION) return ZOR_E_TOO_LARGE;
    if (width * height > ZOR_PIXEL_LIMIT) return ZOR_E_TOO_LARGE;
    return 0;
}

bool isLayout(int32_t imageClass, int32_t bitDepth) {
    switch (imageClass) {
    case ZOR_CLASS_BILEVEL: return bitDepth == 1;
    case ZOR_CLASS_GREY: return bitDepth == 8;
    case ZOR_CLASS_PALETTE: return bitDepth == 1 || bitDepth == 4 || bitDepth == 8;
    case ZOR_CLASS_RGB: return bitDepth == 24;
    case ZOR_CLASS_RGBA: return bitDepth == 32;
    default: return false;
    }
}

namespace {

// Copies up to wanted palette entries to the caller; answers the entries there are.
int32_t copyPalette(const std::vector<uint8_t> &palette, int16_t wanted, intptr_t target) {
    // Three bytes make one entry, and the answer is the full number whatever was copied. With 16
    // entries and wanted at 4, 12 bytes are copied and 16 is answered. A wanted of 0 or less just
    // asks for the number.
    int32_t entries = static_cast<int32_t>(palette.size() / 3);
    if (wanted > 0) {
        if (target == 0) return ZOR_E_ARGUMENT;
        size_t count = static_cast<size_t>(std::min<int32_t>(wanted, entries)) * 3;
        // An image without a palette has no storage to copy from (data() may be null).
        if (count > 0) std::memcpy(reinterpret_cast<void *>(target), palette.data(), count);
    }
    return entries;
}

void describe(const ImageInfo &info, ImageDescriptor *descriptor) {
    descriptor->width = info.width;
    descriptor->height = info.height;
    descriptor->imageClass = info.imageClass;
    descriptor->bitDepth = info.bitDepth;
    descriptor->attribute1 = info.attribute1;
    descriptor->attribute2 = info.attribute2;
}

} // namespace

// ---- Image, Reader, Writer -------------------------------------------------------

int32_t Image::getLine(int32_t, uint8_t *) { return ZOR_E_UNSUPPORTED; }
// The answer for an image that does not define the operation itself, so an entry point can call
// any of them on whatever the table holds.
int32_t Image::putLine(int32_t, const uint8_t *) { return ZOR_E_UNSUPPORTED; }
int32_t Image::seek(int32_t) { return ZOR_E_UNSUPPORTED; }
int32_t Image::control(int32_t, int16_t, intptr_t, char *) { return ZOR_E_CONTROL; }

namespace {
// Bits of a line's last byte past its last pixel, as a mask of the bits kept.
uint8_t tailMask(const ImageInfo &info) {
    // Ten pixels of 1 bit use 2 bits of the last byte, which gives the mask 0xC0. Three pixels of
    // 4 bits use 4, which gives 0xF0. The product is taken in 64 bits so that wide lines do not
    // overflow.
    const int32_t used = static_cast<int32_t>((static_cast<int64_t>(info.width) * info.bitDepth) % 8);
    return used == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - used));
}

// Whether a line of indices names an entry past the palette's last.
bool namesEntryPastPalette(const ImageInfo &info, const uint8_t *line) {
    const size_t entries = info.palette.size() / 3;
    // With a full palette every index the depth can express is valid, so the line need not be
    // scanned.
    if (entries >= (size_t(1) << info.bitDepth)) return false;
    const int32_t depth = info.bitDepth, perByte = 8 / depth;
    for (int32_t x = 0; x < info.width; x++) {
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 has shift 4 and pixel 1
        // has shift 0.
        const int32_t shift = 8 - depth * (x % perByte + 1);
        if (((line[x / perByte] >> shift) & ((1 << depth) - 1)) >= static_cast<int32_t>(entries)) return true;
    }
    return false;
}
} // namespace

// Checks the line number, lets decodeLine fill the buffer and answers the line's length in bytes.
// The buffer must hold info.lineBytes() bytes.
int32_t Reader::getLine(int32_t line, uint8_t *buffer) {
    if (line < 0 || line >= info.height) return ZOR_E_LINE;
    int32_t result = decodeLine(line, buffer);
    if (result < 0) return result;
    // The bits past the last pixel are 0, whatever the file held there.
    buffer[info.lineBytes() - 1] &= tailMask(info);
    return info.lineBytes();
}

int32_t Reader::seek(int32_t line) { return line < 0 || line >= info.height ? ZOR_E_LINE : line; }

int32_t Reader::control(int32_t code, int16_t value16, intptr_t value, char *) {
    switch (code) {
    case ZOR_CONTROL_GET_PALETTE: return copyPalette(info.palette, value16, value);
    case ZOR_CONTROL_IMAGE_COUNT: return imageCount();
    case ZOR_CONTROL_SELECT_IMAGE: {
        if (value16 < 0 || value16 >= imageCount()) return ZOR_E_CONTROL;
        // selectImage comes before describe, so the descriptor shows the info of the image now
        // selected. The descriptor is optional.
        int32_t result = selectImage(value16);
        if (result < 0) return result;
        if (value != 0) describe(info, reinterpret_cast<ImageDescriptor *>(value));
        return 0;
    }
    case ZOR_CONTROL_ORIENTATION: {
        const int32_t recorded = orientation();
        // A recorded value outside 1 to 8 is reported as 1.
        return recorded >= 1 && recorded <= 8 ? recorded : 1;
    }
    default: return ZOR_E_CONTROL;
    }
}

int32_t Reader::close() { return stream.commit(); }

// Takes the lines strictly in order from 0. A refused line number, index or allocation leaves the
// writer as it was, so the same line can be offered again, but a failed encodeLine is final.
int32_t Writer::putLine(int32_t line, const uint8_t *buffer) {
    if (failed_) return ZOR_E_WRITE;
    if (line != nextLine_ || line >= info.height) return ZOR_E_LINE;
    // A file must not hold an index its own reader refuses.
    if (checkIndices && info.imageClass == ZOR_CLASS_PALETTE && !info.palette.empty() && namesEntryPastPalette(info, buffer))
        return ZOR_E_ARGUMENT;
    const uint8_t mask = tailMask(info);
    if (mask != 0xFF) {
        // The caller's bits past the last pixel never reach the file.
        const size_t bytes = static_cast<size_t>(info.lineBytes());
        // The caller's buffer is const, so the masked line is a copy. Its storage is kept from one
        // line to the next.
        if (clean_.size() != bytes && !clean_.allocate(bytes)) return ZOR_E_MEMORY;
        std::memcpy(clean_.data(), buffer, bytes);
        clean_[bytes - 1] &= mask;
        buffer = clean_.data();
    }
    int32_t result = encodeLine(line, buffer);
    if (result < 0) {
        // Part of the line may already be in the stream, so no further line is accepted and close
        // will discard the file.
        failed_ = true;
        return result;
    }
    nextLine_++;
    return info.lineBytes();
}

// Lines cannot be skipped or rewritten, so the next line due is the one valid target. After the
// last line none is.
int32_t Writer::seek(int32_t line) { return line == nextLine_ && line < info.height ? line : ZOR_E_LINE; }

int32_t Writer::control(int32_t code, int16_t value16, intptr_t value, char *) {
    switch (code) {
    case ZOR_CONTROL_GET_PALETTE: return copyPalette(info.palette, value16, value);
    case ZOR_CONTROL_SET_PALETTE: {
        // The palette is fixed once the first line is written, since lines are checked against it.
        if (info.imageClass != ZOR_CLASS_PALETTE || nextLine_ != 0) return ZOR_E_CONTROL;
        if (value16 <= 0 || value16 > (1 << info.bitDepth) || value == 0) return ZOR_E_ARGUMENT;
        auto *rgb = reinterpret_cast<const uint8_t *>(value);
        info.palette.assign(rgb, rgb + static_cast<size_t>(value16) * 3);
        return value16;
    }
    default: return ZOR_E_CONTROL;
    }
}

// Publishes the file only when every line has arrived and finish has succeeded. Otherwise the
// output is discarded, and for a path the old file stays as it was.
int32_t Writer::close() {
    if (failed_ || nextLine_ != info.height) {
        stream.discard();
        return failed_ ? ZOR_E_WRITE : ZOR_E_INCOMPLETE;
    }
    int32_t result = finish();
    if (result < 0) {
        stream.discard();
        return result;
    }
    return stream.commit();
}

// ---- entry points ------------------------------------------------------------------

int32_t entryOpen(OpenFunction open, void *subject, uint32_t mode, ImageDescriptor *descriptor) {
    detail::pinModule();
    OpenRequest request;
    request.subject = subject;
    request.mode = mode;
    request.access = static_cast<int32_t>(mode & OPEN_MODE_MASK);
    request.withProcs = (mode & OPEN_WITH_PROCS) != 0;
    request.descriptor = descriptor;
    // The text belongs to this open only; a later open without code 18 before
    // it (RavloOpenFlatFile) must not see it.
    if (Pending *entry = pendingOf(detail::currentThread())) {
        request.moduleString = entry->text;
        request.hadModuleString = true;
        // The entry is freed after its text has been taken, as another thread may claim it from
        // this point on.
        entry->thread.store(0, std::memory_order_release);
    }
    // Tested after the pending entry is freed, so that a refused open uses up its text too.
    if (descriptor == nullptr || subject == nullptr) return ZOR_E_ARGUMENT;
    request.options = Options(request.moduleString);
    // The option can lower the limit on pixels but not raise it above ZOR_PIXEL_LIMIT.
    if (request.options.number("pixels", 1, ZOR_PIXEL_LIMIT, request.pixelLimit) < 0) return ZOR_E_ARGUMENT;
    if (request.access == ZOR_ACCESS_CREATE) {
        int32_t geometry = checkGeometry(descriptor->width, descriptor->height);
        // When creating, the size comes from the caller, so a side of 0 or less is a bad argument
        // and not a bad file.
        if (geometry < 0) return geometry == ZOR_E_FORMAT ? ZOR_E_ARGUMENT : geometry;
        if (static_cast<int64_t>(descriptor->width) * descriptor->height > request.pixelLimit) return ZOR_E_TOO_LARGE;
        if (!isLayout(descriptor->imageClass, descriptor->bitDepth)) return ZOR_E_UNSUPPORTED;
    } else if (request.access != ZOR_ACCESS_READ) {
        return ZOR_E_ARGUMENT;
    }

    std::unique_ptr<Image> image;
    int32_t result = open(request, image);
    if (result < 0) return result;
    if (!image) return ZOR_E_MEMORY;
    if (request.access == ZOR_ACCESS_READ) {
        // When reading, the size and layout come from the file. They are checked for every format
        // here, before the descriptor is filled and the caller sizes its buffers by it.
        int32_t geometry = checkGeometry(image->info.width, image->info.height);
        if (geometry < 0) return geometry;
        if (static_cast<int64_t>(image->info.width) * image->info.height > request.pixelLimit) return ZOR_E_TOO_LARGE;
        if (!isLayout(image->info.imageClass, image->info.bitDepth)) return ZOR_E_FORMAT;
        describe(image->info, descriptor);
    }
    for (int32_t slot = 0; slot < TABLE_SIZE; slot++) {
        // A failed exchange overwrites expected with the slot's occupant, so it must be null again
        // for each slot.
        Image *expected = nullptr;
        if (table[slot].compare_exchange_strong(expected, image.get(), std::memory_order_acq_rel)) {
            // The table owns the image from here on. If no slot is free, the unique_ptr still owns
            // it and deletes it on return.
            image.release();
            return slot;
        }
    }
    return ZOR_E_BUSY;
}

int32_t entryClose(int32_t handle) {
    if (handle < 0 || handle >= TABLE_SIZE) return ZOR_E_HANDLE;
    // The exchange empties the slot in one step, so of two closes of the same handle one gets the
    // image and the other ZOR_E_HANDLE. The image is deleted on return even when its close reports
    // an error.
    std::unique_ptr<Image> image(table[handle].exchange(nullptr, std::memory_order_acq_rel));
    if (!image) return ZOR_E_HANDLE;
    return image->close();
}

int32_t entryGetLine(int32_t handle, intptr_t line, intptr_t buffer) {
    Image *image = findImage(handle);
    if (image == nullptr) return ZOR_E_HANDLE;
    if (line < 0 || line > INT32_MAX) return ZOR_E_LINE;
    if (buffer == 0) return ZOR_E_ARGUMENT;
    return image->getLine(static_cast<int32_t>(line), reinterpret_cast<uint8_t *>(buffer));
}

int32_t entryPutLine(int32_t handle, intptr_t line, intptr_t buffer) {
    Image *image = findImage(handle);
    if (image == nullptr) return ZOR_E_HANDLE;
    if (line < 0 || line > INT32_MAX) return ZOR_E_LINE;
    if (buffer == 0) return ZOR_E_ARGUMENT;
    return image->putLine(static_cast<int32_t>(line), reinterpret_cast<const uint8_t *>(buffer));
}

int32_t entrySeek(int32_t handle, intptr_t line) {
    Image *image = findImage(handle);
    if (image == nullptr) return ZOR_E_HANDLE;
    if (line < 0 || line > INT32_MAX) return ZOR_E_LINE;
    return image->seek(static_cast<int32_t>(line));
}

int32_t entryControl(int32_t handle, int32_t code, int16_t value16, intptr_t value, char *text) {
    detail::pinModule();
    // Handled before the handle is looked up, since no image exists yet at this point.
    if (code == CONTROL_SET_STRING) {
        // The library's hand-off before an open: kept for that open.  The
        // library's buffer has no lock, so it is copied now, bounded.
        const uint64_t thread = detail::currentThread();
        // A thread that hands over a second text before opening reuses its entry, and the later
        // text replaces the earlier one.
        Pending *entry = pendingOf(thread);
        for (int i = 0; entry == nullptr && i < PENDING_SIZE; i++) {
            // Reset for each entry, because a failed exchange stores the owner's identity in it.
            uint64_t free = 0;
            if (pending[i].thread.compare_exchange_strong(free, thread, std::memory_order_acq_rel)) entry = &pending[i];
        }
        // More threads between their code 18 and their open than the table
        // holds: this open goes without the text, as RavloOpenFlatFile's do.
        if (entry == nullptr) return 0;
        // One byte is kept back for the terminator, so longer text is cut to MODULE_STRING_SIZE -
        // 1 characters. A null text is stored as an empty string.
        size_t length = 0;
        if (text != nullptr)
            while (length < MODULE_STRING_SIZE - 1 && text[length] != '\0') length++;
        if (length > 0) std::memcpy(entry->text, text, length);
        entry->text[length] = '\0';
        return 0;
    }
    Image *image = findImage(handle);
    if (image == nullptr) return ZOR_E_HANDLE;
    return image->control(code, value16, value, text);
}

} // namespace zor
