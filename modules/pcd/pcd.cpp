// pcd.cpp -- ZORPCD32.DLL: reads Photo CD image packs, every resolution from Base/16 to 16Base, as RGB.
//
// An image pack holds one photograph at five resolutions, in 2048-byte
// sectors.  Base/16 (192 x 128), Base/4 (384 x 256) and Base (768 x 512) are
// stored as they are, in PhotoYCC 4:2:0: each pair of rows is two luma rows,
// then a row of C1 and a row of C2 at half the width.  4Base (1536 x 1024)
// and 16Base (3072 x 2048) are stored as Huffman-coded corrections to the
// level below it, enlarged twice: each corrected row opens with a sync word
// that names its plane and row.  The open describes Base; codes 3 and 4
// count and select the resolutions, smallest first; code 5 answers the
// rotation that the pack records for showing the picture upright.  Lines
// always come in stored order.
//
// The planes of a compressed resolution are decoded once, when it is
// selected, and kept (16Base: about 9.5 MB), so that lines read in any
// order; a stored resolution is read whole at its first line, one read into
// one buffer laid as the pack lays it, and its rows are used where they lie.
// Each line's chroma is enlarged and converted to RGB as it is read.
//
// PhotoYCC to RGB, after Kodak's conversion for 8-bit displays:
//   L = 1.3584 Y,  C1' = 2.2179 (C1 - 156),  C2' = 1.8215 (C2 - 137)
//   R = L + C2',   G = L - 0.194 C1' - 0.509 C2',   B = L + C1'
// each rounded and clipped to 0..255 (PhotoYCC keeps highlights above
// reference white, which an 8-bit line cannot hold).
#include "zor_decode.h"
#include "zor_kit.h"

#include <cstring>

namespace {

constexpr int64_t SECTOR = 2048;
constexpr int32_t LEVELS = 5;                 // Base/16, Base/4, Base, 4Base, 16Base
constexpr int32_t BASE = 2;                   // the level that the open describes
constexpr int64_t STORED_SECTOR[3] = {4, 23, 96};
constexpr int64_t BASE_END = (96 + 288) * SECTOR;   // where Base's pixels end
constexpr int64_t FOUR_BASE_TABLES = 388 * SECTOR;
constexpr int64_t IPI = 0x800;                // the image pack information sector
constexpr int64_t ATTRIBUTES = 0xE02;         // rotation (bits 0-1), highest resolution (bits 2-3)

constexpr int32_t levelWidth(int32_t level) { return 192 << level; }
constexpr int32_t levelHeight(int32_t level) { return 128 << level; }

// The rotation the pack records (0 none, 1 a quarter turn anticlockwise to
// show it upright, 2 a half turn, 3 a quarter turn clockwise) as TIFF/Exif
// orientations.
constexpr int32_t ORIENTATION[4] = {1, 8, 3, 6};

// One plane: width x height bytes.
struct Plane {
    zor::Bytes bytes;
    int32_t width = 0, height = 0;
    // Every caller fills the whole plane: no clearing.
    bool allocate(int32_t w, int32_t h) {
        width = w;
        height = h;
        return bytes.allocateUncleared(static_cast<size_t>(w) * static_cast<size_t>(h));
    }
    uint8_t *row(int32_t y) { return bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    const uint8_t *row(int32_t y) const { return bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
};

// One row of an enlarged plane: even rows from source row y/2, widened by
// averaging neighbours; odd rows from the two source rows around them (the
// four neighbours' mean in odd columns); the last row repeats the one above.
// This is the interpolation every Photo CD reader applies, rounding included,
// so that corrections land on the values the scanner predicted.
// p is source row y/2; r the row below it for odd rows, null for even rows
// and the last.
void enlargeRow(const uint8_t *p, const uint8_t *r, int32_t w, uint8_t *out) {
    if (r == nullptr) {
        for (int32_t x = 0; x + 1 < w; x++) {
            out[2 * x] = p[x];
            out[2 * x + 1] = static_cast<uint8_t>((p[x] + p[x + 1] + 1) >> 1);
        }
        out[2 * w - 2] = out[2 * w - 1] = p[w - 1];
        return;
    }
    for (int32_t x = 0; x + 1 < w; x++) {
        out[2 * x] = static_cast<uint8_t>((p[x] + r[x] + 1) >> 1);
        out[2 * x + 1] = static_cast<uint8_t>((p[x] + p[x + 1] + r[x] + r[x + 1] + 2) >> 2);
    }
    out[2 * w - 2] = out[2 * w - 1] = static_cast<uint8_t>((p[w - 1] + r[w - 1] + 1) >> 1);
}

void enlargeRow(const Plane &source, int32_t y, uint8_t *out) {
    const int32_t half = y >> 1;
    const bool below = (y & 1) != 0 && half + 1 < source.height;
    enlargeRow(source.row(half), below ? source.row(half + 1) : nullptr, source.width, out);
}

bool copy(const Plane &source, Plane &target) {
    if (!target.allocate(source.width, source.height)) return false;
    std::memcpy(target.bytes.data(), source.bytes.data(), source.bytes.size());
    return true;
}

bool enlarge(const Plane &source, Plane &target) {
    if (!target.allocate(source.width * 2, source.height * 2)) return false;
    for (int32_t y = 0; y < target.height; y++) enlargeRow(source, y, target.row(y));
    return true;
}

// The conversion's terms in 16.16 fixed point, the rounding half added to
// the luma term; computed once per process (constant tables).
struct Tables {
    int32_t luma[256], red[256], greenC1[256], greenC2[256], blue[256];
    uint8_t clip[1024];   // index value + 384
    Tables() {
        for (int i = 0; i < 256; i++) {
            const double c1 = 2.2179 * (i - 156), c2 = 1.8215 * (i - 137);
            luma[i] = static_cast<int32_t>(1.3584 * i * 65536.0 + 32768.0 + 384.0 * 65536.0);
            red[i] = static_cast<int32_t>(c2 * 65536.0);
            greenC1[i] = static_cast<int32_t>(-0.194 * c1 * 65536.0);
            greenC2[i] = static_cast<int32_t>(-0.509 * c2 * 65536.0);
            blue[i] = static_cast<int32_t>(c1 * 65536.0);
        }
        for (int i = 0; i < 1024; i++) clip[i] = static_cast<uint8_t>(i < 384 ? 0 : i > 384 + 255 ? 255 : i - 384);
    }
};

const Tables &tables() {
    static const Tables t;
    return t;
}

// A Huffman table of the pack: up to 256 codes of 1 to 16 bits, each for a
// signed correction; looked up by the next 16 bits of the stream.
struct Huffman {
    zor::Bytes lookup;   // 65536 entries of 2 bytes: length (0: no code), correction
    bool present = false;
};

// Reads the corrections of one level from the stream, forward, bit by bit.
class BitReader {
public:
    bool begin(zor::Stream &stream, int64_t position, int64_t end) {
        position_ = position;
        acc_ = 0;
        bits_ = 0;
        past_ = 0;
        consumed_ = 0;
        return source_.begin(stream, position, end);
    }
    // The next 24 bits (the stream's end reads as zeros, counted in past_).
    uint32_t peek(int n) {
        fill();
        return static_cast<uint32_t>(acc_ >> (64 - n));
    }
    void skip(int n) {
        fill();
        acc_ <<= n;
        bits_ -= n;
        consumed_ += n;
    }
    bool exhausted() const { return past_ > 0 && bits_ <= past_; }
    // Bytes from the reader's start to the end of what was consumed; whole
    // bytes before the next bit.
    int64_t consumedBytes() const { return (consumed_ + 7) / 8; }
    int64_t wholeBytes() const { return consumed_ / 8; }
    int64_t start() const { return position_; }

private:
    void fill() {
        while (bits_ <= 56) {
            uint8_t byte = 0;
            if (!source_.next(byte)) past_ += 8;
            acc_ |= static_cast<uint64_t>(byte) << (56 - bits_);
            bits_ += 8;
        }
    }
    zor::ByteSource source_;
    uint64_t acc_ = 0;
    int bits_ = 0, past_ = 0;
    int64_t consumed_ = 0, position_ = 0;
};

// Moves to the next sync word (23 ones and a zero) or to the end.  Where the
// 23rd bit ahead is a zero, no sync starts within the next 23 bits.
void findSync(BitReader &bits) {
    while (!bits.exhausted()) {
        const uint32_t next = bits.peek(24);
        if (next == 0xFFFFFE) return;
        bits.skip((next & 0x2) == 0 ? 23 : 1);
    }
}

class PcdReader : public zor::Reader {
public:
    int32_t parse();

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override;
    int32_t imageCount() override { return levels_; }
    int32_t selectImage(int32_t index) override;
    int32_t orientation() override { return ORIENTATION[rotation_]; }

private:
    int32_t loadStored(int32_t level, Plane &luma, Plane &c1, Plane &c2);
    int32_t readTables(int64_t position, int32_t count, Huffman *tables, int64_t &end);
    int32_t correct(int32_t level, int64_t tablesAt, Plane &luma, Plane &c1, Plane &c2, int64_t &endOut);
    int32_t loadLevel(int32_t level);
    void describe(int32_t level);

    int32_t levels_ = 3, rotation_ = 0, level_ = BASE;
    int64_t size_ = 0;
    Plane luma_, c1_, c2_;       // a compressed level: luma full size, chroma half
    zor::Bytes stored_;          // a stored level's pairs of rows, as the pack lays them
    bool loaded_ = false;        // a stored level is read at its first line
    int64_t sixteenTables_ = 0;  // where 16Base's tables are, once 4Base is decoded
    int32_t loadResult_ = 0;
    zor::Bytes chromaRow_;       // one enlarged row each of C1 and C2
};

int32_t PcdReader::parse() {
    size_ = stream.size();
    if (size_ < 0) return ZOR_E_READ;
    uint8_t head[3 * SECTOR];
    if (!stream.readExact(head, 16)) return ZOR_E_READ;
    if (std::memcmp(head, "PCD_OPA", 7) == 0) return ZOR_E_UNSUPPORTED;   // an overview pack: thumbnails of a disc
    if (size_ < 3 * SECTOR) return ZOR_E_READ;
    if (!stream.readExactAt(0, head, sizeof head)) return ZOR_E_READ;
    if (std::memcmp(head + IPI, "PCD_IPI", 7) != 0) return ZOR_E_FORMAT;
    const uint8_t attributes = head[ATTRIBUTES];
    rotation_ = attributes & 3;
    // The highest resolution the pack records; a level whose data would
    // start past the end of the file is not offered.
    const int32_t extra = (attributes >> 2 & 3) > 2 ? 2 : attributes >> 2 & 3;
    levels_ = 3;
    if (extra >= 1 && size_ > FOUR_BASE_TABLES) levels_ = 3 + extra;
    if (size_ < BASE_END) return ZOR_E_READ;   // the pack ends inside the Base image it describes
    if (!chromaRow_.allocate(2 * static_cast<size_t>(levelWidth(LEVELS - 1)))) return ZOR_E_MEMORY;
    describe(BASE);
    info.attribute1 = ZOR_ATTRIBUTE1_MULTIPLE;
    return 0;
}

int32_t PcdReader::loadStored(int32_t level, Plane &luma, Plane &c1, Plane &c2) {
    const int32_t w = levelWidth(level), h = levelHeight(level);
    if (!luma.allocate(w, h) || !c1.allocate(w / 2, h / 2) || !c2.allocate(w / 2, h / 2)) return ZOR_E_MEMORY;
    const size_t pair = static_cast<size_t>(w) * 3;
    zor::Bytes stored;
    if (!stored.allocate(pair * static_cast<size_t>(h / 2))) return ZOR_E_MEMORY;
    if (!stream.readExactAt(STORED_SECTOR[level] * SECTOR, stored.data(), stored.size())) return ZOR_E_READ;
    for (int32_t p = 0; p < h / 2; p++) {
        const uint8_t *s = stored.data() + pair * static_cast<size_t>(p);
        std::memcpy(luma.row(2 * p), s, static_cast<size_t>(w));
        std::memcpy(luma.row(2 * p + 1), s + w, static_cast<size_t>(w));
        std::memcpy(c1.row(p), s + 2 * w, static_cast<size_t>(w / 2));
        std::memcpy(c2.row(p), s + 2 * w + w / 2, static_cast<size_t>(w / 2));
    }
    return 0;
}

// Tables as stored: a count less one, then per code its length less one,
// 16 bits of code (first bit first), the correction.  0 and the position
// after the last table, or ZOR_E_FORMAT / ZOR_E_READ.
int32_t PcdReader::readTables(int64_t position, int32_t count, Huffman *tables, int64_t &end) {
    for (int32_t t = 0; t < count; t++) {
        uint8_t countByte;
        if (!stream.seek(position) || !stream.readByte(countByte)) return ZOR_E_READ;
        const size_t codes = static_cast<size_t>(countByte) + 1;
        uint8_t entries[256 * 4];
        if (!stream.readExact(entries, codes * 4)) return ZOR_E_READ;
        Huffman &table = tables[t];
        if (!table.lookup.allocate(65536 * 2)) return ZOR_E_MEMORY;
        // Filled from the last code to the first, so that where codes of a
        // damaged table overlap, the first one listed wins.
        for (size_t i = codes; i-- > 0;) {
            const uint8_t *e = entries + i * 4;
            const uint32_t length = static_cast<uint32_t>(e[0]) + 1;
            if (length > 16) return ZOR_E_FORMAT;
            const uint32_t code = (static_cast<uint32_t>(e[1]) << 8 | e[2]) >> (16 - length) << (16 - length);
            const uint32_t span = 1u << (16 - length);
            uint8_t *slot = table.lookup.data() + static_cast<size_t>(code) * 2;
            for (uint32_t k = 0; k < span; k++) {
                slot[2 * k] = static_cast<uint8_t>(length);
                slot[2 * k + 1] = e[3];
            }
        }
        table.present = true;
        position += 1 + static_cast<int64_t>(codes) * 4;
    }
    end = position;
    return 0;
}

// Applies the corrections of level (3 or 4) whose tables start at tablesAt
// to planes already enlarged from the level below: luma at full size,
// chroma at half.  endOut: the file position where the corrections end.
int32_t PcdReader::correct(int32_t level, int64_t tablesAt, Plane &luma, Plane &c1, Plane &c2, int64_t &endOut) {
    Huffman tables[3];
    int64_t dataAt = 0;
    int32_t read = readTables(tablesAt, 1, tables, dataAt);
    if (read < 0) return read;
    if (level == 4) {
        read = readTables(dataAt, 2, tables + 1, dataAt);
        if (read < 0) return read;
    }
    const int32_t w = levelWidth(level), h = levelHeight(level);
    // The most a level's corrections can take (every code 16 bits, every
    // row's sync and padding): the search for a sync never goes further.
    const int64_t most = static_cast<int64_t>(w) * h * 3 + static_cast<int64_t>(h) * 3 * 16 + 64 * SECTOR;
    auto endFrom = [&](int64_t at) { return at + most < size_ ? at + most : size_; };
    if (level == 3) {
        // A 4Base pack may hold chroma tables after the luma table; they
        // count only where they end before the first sync, since a pack
        // with luma corrections alone starts its data there.
        BitReader probe;
        if (!probe.begin(stream, dataAt, endFrom(dataAt))) return ZOR_E_READ;
        findSync(probe);
        const int64_t syncAt = dataAt + probe.wholeBytes();
        Huffman chroma[2];
        int64_t after = 0;
        if (!probe.exhausted() && readTables(dataAt, 2, chroma, after) == 0 && after <= syncAt) {
            tables[1] = static_cast<Huffman &&>(chroma[0]);
            tables[2] = static_cast<Huffman &&>(chroma[1]);
            dataAt = after;
        }
    }
    BitReader bits;
    if (!bits.begin(stream, dataAt, endFrom(dataAt))) return ZOR_E_READ;

    for (;;) {
        findSync(bits);
        if (bits.exhausted()) return ZOR_E_READ;   // the corrections end before their last row
        bits.skip(24);
        const uint32_t header = bits.peek(16);
        const uint32_t type = header >> 14, row = header >> 1 & 0x1FFF;
        if (static_cast<int32_t>(row) >= h) break;   // the mark after the last row
        bits.skip(16);
        uint8_t *q;
        int32_t count;
        const Huffman *table;
        switch (type) {
        case 0: q = luma.row(static_cast<int32_t>(row)); count = w; table = &tables[0]; break;
        case 2: q = c1.row(static_cast<int32_t>(row) >> 1); count = w / 2; table = &tables[1]; break;
        case 3: q = c2.row(static_cast<int32_t>(row) >> 1); count = w / 2; table = &tables[2]; break;
        default: return ZOR_E_FORMAT;
        }
        if (!table->present) return ZOR_E_FORMAT;   // chroma corrections without a chroma table
        const uint8_t *lookup = table->lookup.data();
        for (int32_t x = 0; x < count; x++) {
            const uint8_t *entry = lookup + static_cast<size_t>(bits.peek(16)) * 2;
            if (entry[0] == 0) return ZOR_E_FORMAT;   // no such code
            const int32_t value = q[x] + static_cast<int8_t>(entry[1]);
            q[x] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            bits.skip(entry[0]);
        }
        if (bits.exhausted()) return ZOR_E_READ;
    }
    endOut = bits.start() + bits.consumedBytes();
    return 0;
}

int32_t PcdReader::loadLevel(int32_t level) {
    Plane luma, c1, c2;
    int32_t first = 3;
    int64_t tablesAt = FOUR_BASE_TABLES;
    if (level == 4 && level_ == 3 && loaded_ && loadResult_ == 0) {
        // From 4Base to 16Base: go on from the planes at hand (copied, so
        // that a damaged 16Base leaves 4Base readable).
        if (!copy(luma_, luma) || !copy(c1_, c1) || !copy(c2_, c2)) return ZOR_E_MEMORY;
        first = 4;
        tablesAt = sixteenTables_;
    } else {
        int32_t stored = loadStored(level < BASE ? level : BASE, luma, c1, c2);
        if (stored < 0) return stored;
    }
    int32_t result = 0;
    for (int32_t step = first; step <= level; step++) {
        Plane bigLuma, bigC1, bigC2;
        if (!enlarge(luma, bigLuma)) return ZOR_E_MEMORY;
        if (!enlarge(c1, bigC1) || !enlarge(c2, bigC2)) return ZOR_E_MEMORY;
        int64_t end = 0;
        result = correct(step, tablesAt, bigLuma, bigC1, bigC2, end);
        if (result < 0) return result;
        luma = static_cast<Plane &&>(bigLuma);
        c1 = static_cast<Plane &&>(bigC1);
        c2 = static_cast<Plane &&>(bigC2);
        // 16Base's tables begin twelve sectors past the sector where
        // 4Base's corrections end.
        tablesAt = (end + 12 * SECTOR + SECTOR - 1) / SECTOR * SECTOR;
        if (step == 3) sixteenTables_ = tablesAt;
    }
    luma_ = static_cast<Plane &&>(luma);
    c1_ = static_cast<Plane &&>(c1);
    c2_ = static_cast<Plane &&>(c2);
    stored_.release();
    loaded_ = true;
    loadResult_ = 0;
    describe(level);
    return 0;
}

void PcdReader::describe(int32_t level) {
    level_ = level;
    info.width = levelWidth(level);
    info.height = levelHeight(level);
    info.imageClass = ZOR_CLASS_RGB;
    info.bitDepth = 24;
    info.attribute2 = level > BASE ? ZOR_ATTRIBUTE2_COMPRESSED : 0;
}

// A compressed level is decoded when selected, so that damage fails the
// select; a stored one costs nothing until its first line.
int32_t PcdReader::selectImage(int32_t index) {
    if (index == level_) return 0;
    if (index > BASE) return loadLevel(index);
    luma_ = Plane();
    c1_ = Plane();
    c2_ = Plane();
    loaded_ = false;
    loadResult_ = 0;
    describe(index);
    return 0;
}

int32_t PcdReader::decodeLine(int32_t line, uint8_t *buffer) {
    const size_t w = static_cast<size_t>(info.width);
    uint8_t *c1 = chromaRow_.data(), *c2 = c1 + w;
    const uint8_t *y;
    if (level_ <= BASE) {
        // Each pair of stored rows: two luma rows, then C1 and C2 at half the width.
        const size_t pair = w * 3;
        if (!loaded_) {
            loaded_ = true;
            loadResult_ = stored_.allocateUncleared(pair * static_cast<size_t>(info.height / 2)) ? 0 : ZOR_E_MEMORY;
            if (loadResult_ == 0 && !stream.readExactAt(STORED_SECTOR[level_] * SECTOR, stored_.data(), stored_.size()))
                loadResult_ = ZOR_E_READ;
        }
        if (loadResult_ < 0) return loadResult_;
        const int32_t half = line >> 1;
        const uint8_t *p = stored_.data() + pair * static_cast<size_t>(half);
        const uint8_t *r = (line & 1) != 0 && half + 1 < info.height / 2 ? p + pair : nullptr;
        const int32_t cw = static_cast<int32_t>(w / 2);
        enlargeRow(p + 2 * w, r == nullptr ? nullptr : r + 2 * w, cw, c1);
        enlargeRow(p + 2 * w + w / 2, r == nullptr ? nullptr : r + 2 * w + w / 2, cw, c2);
        y = p + (line & 1) * w;
    } else {
        if (loadResult_ < 0) return loadResult_;
        enlargeRow(c1_, line, c1);
        enlargeRow(c2_, line, c2);
        y = luma_.row(line);
    }
    const Tables &t = tables();
    for (size_t x = 0; x < w; x++) {
        const int32_t l = t.luma[y[x]];
        const uint8_t a = c1[x], b = c2[x];
        uint8_t *d = buffer + x * 3;
        d[0] = t.clip[(l + t.red[b]) >> 16];
        d[1] = t.clip[(l + t.greenC1[a] + t.greenC2[b]) >> 16];
        d[2] = t.clip[(l + t.blue[a]) >> 16];
    }
    return 0;
}

} // namespace

// Photo CD packs come from scanning stations: nothing is written, and no
// moduleString option is taken but the kit's own.
ZOR_MODULE_OF(PcdReader, zor::NoWriter, {})
