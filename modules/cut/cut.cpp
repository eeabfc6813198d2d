// cut.cpp -- ZORCUT32.DLL: Dr. Halo CUT images (run-length rows of 8-bit indices) with their .PAL palettes, read and written.
//
// Reading: a 6-byte header (width, height, a reserved word), then each row as a
// 2-byte count and packets: a byte with the high bit set is a run of (b & 0x7F)
// copies of the next byte, any other byte b is followed by b literal bytes, and
// a packet of 0 pixels ends the row.  The count word is passed over: the
// packets alone say where a row ends (as every reader of the format does); a
// row of fewer or more pixels than the image's width is damage.  The colours come from
// the Dr. Halo palette named by `palette=PATH`, else from the subject's sibling
// .PAL (same base name, any case), else the indices are grey levels (class 1).
// Rows are unpacked one at a time straight from the stream, with restart
// points (zor::RunRows) so that lines read in any order at bounded cost and
// no buffer the size of the image is kept.
//
// Writing: palette 8 (the CUT and its .PAL, each written beside its target and
// renamed over it only when the image is complete) and grey 8 (the CUT only).
#include "zor_decode.h"
#include "zor_kit.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr int HEADER = 6;
constexpr uint8_t RUN_BIT = 0x80;
constexpr uint8_t COUNT_MASK = 0x7F;

// The Dr. Halo palette: a 40-byte header ("AH", version, size, file type 10,
// subtype, board, graphics mode, highest index, highest red, green, blue,
// "Dr. Halo", 12 zero bytes), then 16-bit R, G, B triples scaled to the
// highest values, laid in 512-byte blocks: a triple never straddles two blocks.
constexpr size_t PAL_HEADER = 40;
constexpr size_t PAL_BLOCK = 512;
constexpr uint8_t PAL_FILE_TYPE = 10;
constexpr int64_t PAL_LARGEST = 64 * 1024;   // 256 entries take 2 KiB; a bigger file is no palette of ours

// The subject path's folder (with its separator) and its name without the extension.
void splitPath(const std::string &path, std::string &folder, std::string &base, std::string &extension) {
    size_t slash = path.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// The file in path's folder named like it with the extension .PAL in any
// case (and the base name in any case), or empty.  base.PAL and base.pal are
// preferred, then the base name as written with the extension in another
// case, then the base name in another case; among equals the first in byte
// order, so the choice never depends on the order of the folder's listing.
// rank says which of the three was found.
std::string siblingPalette(const std::string &path, int *foundRank = nullptr) {
    std::string folder, base, extension;
    splitPath(path, folder, base, extension);
    // The usual spellings are tried first: the folder is listed only without them.
    for (const char *usual : {".PAL", ".pal"}) {
        zor::Stream probe;
        const std::string candidate = folder + base + usual;
        if (probe.openRead(const_cast<char *>(candidate.c_str()), false) == 0) {
            if (foundRank != nullptr) *foundRank = 0;
            return candidate;
        }
    }
    std::error_code error;
    std::string found;
    int rank = 3;
    std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder),
                                                error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.size() != base.size() + 4 || !zor::sameWord(name, base + ".pal")) continue;
        int nameRank = name.compare(0, base.size(), base) != 0 ? 2 : name.substr(base.size()) == ".PAL" ? 0
                       : name.substr(base.size()) == ".pal" ? 0 : 1;
        if (nameRank < rank || (nameRank == rank && name < found)) {
            rank = nameRank;
            found = name;
        }
    }
    if (foundRank != nullptr) *foundRank = rank;
    return found.empty() ? std::string() : folder + found;
}

// A Dr. Halo palette from bytes.  ZOR_E_FORMAT for one that is not, or is damaged.
int32_t parsePalette(const uint8_t *p, size_t size, std::vector<uint8_t> &rgb) {
    if (size < PAL_HEADER || p[0] != 'A' || p[1] != 'H') return ZOR_E_FORMAT;
    const uint32_t highest = zor::le16(p + 12);
    const uint32_t maxima[3] = {zor::le16(p + 14), zor::le16(p + 16), zor::le16(p + 18)};
    if (highest > 255 || maxima[0] == 0 || maxima[1] == 0 || maxima[2] == 0) return ZOR_E_FORMAT;
    const uint32_t entries = highest + 1;
    rgb.assign(static_cast<size_t>(entries) * 3, 0);
    size_t at = PAL_HEADER;
    for (uint32_t i = 0; i < entries; i++) {
        if (at % PAL_BLOCK + 6 > PAL_BLOCK) at += PAL_BLOCK - at % PAL_BLOCK;
        if (at + 6 > size) return ZOR_E_FORMAT;
        for (int c = 0; c < 3; c++) {
            // A level past the stated highest is taken as the highest.
            const uint32_t level = std::min(zor::le16(p + at + 2 * c), maxima[c]);
            rgb[i * 3 + static_cast<size_t>(c)] = static_cast<uint8_t>((level * 255 + maxima[c] / 2) / maxima[c]);
        }
        at += 6;
    }
    return 0;
}

// The bytes of a Dr. Halo palette of rgb's entries, levels 0..255.
std::vector<uint8_t> palFile(const std::vector<uint8_t> &rgb) {
    const uint32_t entries = static_cast<uint32_t>(rgb.size() / 3);
    std::vector<uint8_t> out(PAL_HEADER, 0);
    out[0] = 'A';
    out[1] = 'H';
    out[6] = PAL_FILE_TYPE;
    zor::putLe16(out.data() + 12, entries - 1);
    zor::putLe16(out.data() + 14, 255);
    zor::putLe16(out.data() + 16, 255);
    zor::putLe16(out.data() + 18, 255);
    std::memcpy(out.data() + 20, "Dr. Halo", 8);
    for (uint32_t i = 0; i < entries; i++) {
        if (out.size() % PAL_BLOCK + 6 > PAL_BLOCK) out.resize(out.size() + PAL_BLOCK - out.size() % PAL_BLOCK, 0);
        for (int c = 0; c < 3; c++) {
            out.push_back(rgb[i * 3 + static_cast<size_t>(c)]);
            out.push_back(0);
        }
    }
    // The file is whole blocks, as the format lays it.
    out.resize((out.size() + PAL_BLOCK - 1) / PAL_BLOCK * PAL_BLOCK, 0);
    zor::putLe16(out.data() + 4, static_cast<uint32_t>(out.size()));
    return out;
}

// Reads the palette at path.  ZOR_E_OPEN when there is no such file.
int32_t loadPalette(const std::string &path, std::vector<uint8_t> &rgb) {
    zor::Stream file;
    if (file.openRead(const_cast<char *>(path.c_str()), false) < 0) return ZOR_E_OPEN;
    const int64_t size = file.size();
    if (size < 0) return ZOR_E_READ;
    if (size > PAL_LARGEST) return ZOR_E_FORMAT;
    zor::Bytes bytes;
    if (!file.readAll(bytes)) return ZOR_E_READ;
    return parsePalette(bytes.data(), bytes.size(), rgb);
}

class CutReader : public zor::Reader {
public:
    // Finds the palette before the subject is opened: palette=PATH, else a
    // path subject's sibling, else none (grey).
    int32_t takeRequest(const zor::OpenRequest &request) {
        std::string_view option;
        if (options.find("palette", option)) {
            if (option.empty()) return ZOR_E_ARGUMENT;
            return loadPalette(std::string(option), info.palette);
        }
        if (request.withProcs) return 0;
        const std::string sibling = siblingPalette(static_cast<const char *>(request.subject));
        if (sibling.empty()) return 0;
        int32_t loaded = loadPalette(sibling, info.palette);
        // A file of that name in another palette format leaves the image grey;
        // a Dr. Halo palette that is damaged is a damaged image.
        if (loaded < 0) {
            std::vector<uint8_t> start(2, 0);
            zor::Stream file;
            bool halo = file.openRead(const_cast<char *>(sibling.c_str()), false) == 0 &&
                        file.readExact(start.data(), 2) && start[0] == 'A' && start[1] == 'H';
            info.palette.clear();
            return halo ? loaded : 0;
        }
        return 0;
    }

    int32_t parse() {
        uint8_t h[HEADER];
        if (!stream.readExact(h, HEADER)) return ZOR_E_READ;
        const int64_t width = zor::le16(h), height = zor::le16(h + 2);
        int32_t geometry = zor::checkGeometry(width, height);
        if (geometry < 0) return geometry;
        size_ = stream.size();
        if (size_ < 0) return ZOR_E_READ;
        // The tightest row is its count word, a run packet per 127 pixels and
        // the end byte: a shorter file cannot hold the image, and is refused
        // before the decode's buffer is allocated.
        const int64_t leastRow = 2 + (width + COUNT_MASK - 1) / COUNT_MASK * 2 + 1;
        if (size_ - HEADER < leastRow * height) return ZOR_E_READ;
        info.width = static_cast<int32_t>(width);
        info.height = static_cast<int32_t>(height);
        info.attribute2 = ZOR_ATTRIBUTE2_COMPRESSED;
        info.imageClass = info.palette.empty() ? ZOR_CLASS_GREY : ZOR_CLASS_PALETTE;
        info.bitDepth = 8;
        if (!runs_.begin(stream, HEADER, size_, info.height, static_cast<size_t>(width))) return ZOR_E_MEMORY;
        return 0;
    }

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        const size_t width = static_cast<size_t>(info.width);
        const uint8_t *row = nullptr;
        int32_t result = runs_.row(line, row, [this](zor::RunState &, zor::ByteSource &source, int32_t, uint8_t *stored) {
            return unpack(source, stored);
        });
        if (result < 0) return result;
        const size_t entries = info.palette.size() / 3;
        if (info.imageClass == ZOR_CLASS_PALETTE && entries < 256) {
            uint8_t highest = 0;
            for (size_t x = 0; x < width; x++) highest = std::max(highest, row[x]);
            if (highest >= entries) return ZOR_E_FORMAT;  // an index the palette lacks
        }
        std::memcpy(buffer, row, width);
        return 0;
    }

private:
    // One stored row into stored, or passed over when stored is null.  Rows
    // are whole in themselves: no packet runs on into the next, so the
    // stream's position is all a restart point holds.  Packets are walked
    // through local pointers into the read-ahead, which always holds a whole
    // packet (at most 1 + 127 bytes) unless the data ends.
    int32_t unpack(zor::ByteSource &source, uint8_t *stored) {
        constexpr size_t LONGEST = 1 + COUNT_MASK;
        const size_t width = static_cast<size_t>(info.width);
        const uint8_t *p, *end;
        source.window(2 + LONGEST, p, end);
        if (end - p < 2) return ZOR_E_READ;
        p += 2;   // the count word
        size_t x = 0;
        for (;;) {
            if (static_cast<size_t>(end - p) < LONGEST) {
                source.consumed(p);
                source.window(LONGEST, p, end);
            }
            if (p == end) return ZOR_E_READ;
            const uint8_t packet = *p++;
            const size_t count = packet & COUNT_MASK;
            if (count == 0) break;
            if (count > width - x) return ZOR_E_FORMAT;  // a packet past the row's end
            if (packet & RUN_BIT) {
                if (p == end) return ZOR_E_READ;
                if (stored != nullptr) std::memset(stored + x, *p, count);
                p++;
            } else {
                if (static_cast<size_t>(end - p) < count) return ZOR_E_READ;
                if (stored != nullptr) std::memcpy(stored + x, p, count);
                p += count;
            }
            x += count;
        }
        source.consumed(p);
        return x == width ? 0 : ZOR_E_FORMAT;  // a short row
    }

    int64_t size_ = 0;
    zor::RunRows runs_;
};

std::string palettePathFor(const std::string &path);

class CutWriter : public zor::Writer {
public:
    // Where a palette image's .PAL goes: palette=PATH, else beside a path
    // subject.  A stream has no place beside it for the colours: without
    // palette=PATH they would be lost, so the image is refused.
    int32_t takeRequest(const zor::OpenRequest &request) {
        std::string_view option;
        const bool given = options.find("palette", option);
        if (given && option.empty()) return ZOR_E_ARGUMENT;
        if (info.imageClass != ZOR_CLASS_PALETTE) return 0;
        if (given) {
            palettePath_ = std::string(option);
        } else {
            if (request.withProcs) return ZOR_E_UNSUPPORTED;
            palettePath_ = palettePathFor(static_cast<const char *>(request.subject));
        }
        return 0;
    }

    int32_t prepare() {
        const size_t width = static_cast<size_t>(info.width);
        // Literal packets of 127 bytes cost one byte more each; a count word and an end byte a row.
        if (!packed_.allocate(2 + width + (width + COUNT_MASK - 1) / COUNT_MASK + 1)) return ZOR_E_MEMORY;
        return 0;
    }

protected:
    int32_t encodeLine(int32_t line, const uint8_t *buffer) override {
        if (line == 0) {
            if (info.imageClass == ZOR_CLASS_PALETTE && info.palette.empty()) {
                for (int i = 0; i < 256; i++) info.palette.insert(info.palette.end(), 3, static_cast<uint8_t>(i));
            }
            uint8_t h[HEADER] = {};
            zor::putLe16(h, static_cast<uint32_t>(info.width));
            zor::putLe16(h + 2, static_cast<uint32_t>(info.height));
            if (!stream.write(h, HEADER)) return ZOR_E_WRITE;
        }
        const size_t n = pack(buffer);
        return stream.write(packed_.data(), n) ? 0 : ZOR_E_WRITE;
    }

    // The palette's file is completed before the kit renames the CUT over its
    // target: a palette that cannot be written leaves both files as they were.
    int32_t finish() override {
        if (palettePath_.empty()) return 0;
        const std::vector<uint8_t> bytes = palFile(info.palette);
        zor::Stream pal;
        if (pal.openCreate(const_cast<char *>(palettePath_.c_str()), false) < 0) return ZOR_E_OPEN;
        if (!pal.write(bytes.data(), bytes.size())) return ZOR_E_WRITE;
        return pal.commit();
    }

private:
    // One row: its count word, runs of 3 or more as run packets, the rest literal.
    size_t pack(const uint8_t *row) {
        const size_t width = static_cast<size_t>(info.width);
        uint8_t *out = packed_.data();
        size_t n = 2, x = 0;
        auto runAt = [&](size_t at) {
            size_t run = 1;
            while (at + run < width && run < COUNT_MASK && row[at + run] == row[at]) run++;
            return run;
        };
        while (x < width) {
            size_t run = runAt(x);
            if (run >= 3) {
                out[n++] = static_cast<uint8_t>(RUN_BIT | run);
                out[n++] = row[x];
                x += run;
                continue;
            }
            size_t literal = 0;
            while (x + literal < width && literal < COUNT_MASK && runAt(x + literal) < 3) literal++;
            out[n++] = static_cast<uint8_t>(literal);
            std::memcpy(out + n, row + x, literal);
            n += literal;
            x += literal;
        }
        out[n++] = 0;
        zor::putLe16(out, static_cast<uint32_t>(n - 2));
        return n;
    }

    std::string palettePath_;   // empty for none
    zor::Bytes packed_;
};

// The .PAL beside a CUT written to path: a palette of the same base name
// with the extension in any case is replaced where one is there, else the
// extension follows the CUT's case.  One whose base name differs in case
// belongs to another image on a system that tells them apart, and is left
// alone: the reader prefers the exact base name.
std::string palettePathFor(const std::string &path) {
    int rank = 3;
    std::string sibling = siblingPalette(path, &rank);
    if (!sibling.empty() && rank < 2) return sibling;
    std::string folder, base, extension;
    splitPath(path, folder, base, extension);
    const bool lower = !extension.empty() && std::islower(static_cast<unsigned char>(extension.back()));
    return folder + base + (lower ? ".pal" : ".PAL");
}

} // namespace

ZOR_MODULE_OF(CutReader, CutWriter, {.layouts = {{ZOR_CLASS_PALETTE, 8}, {ZOR_CLASS_GREY, 8}}})
