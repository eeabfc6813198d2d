// pcd_test.cpp -- ZORPCD32.DLL: ImageMagick's Photo CD packs and a crafted 4Base/16Base pack against the peer at every resolution, packs composed in memory for chroma corrections, damaged and cut packs.
#include "formats/small_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using namespace ravlo::formats;

const std::string PCD = "ZORPCD32.DLL";
std::string module() { return pinnedModule(PCD); }

constexpr size_t SECTOR = 2048;
constexpr size_t BASE_END = 384 * SECTOR;
constexpr size_t ATTRIBUTES = 0xE02;

int32_t levelWidth(int32_t level) { return 192 << level; }
int32_t levelHeight(int32_t level) { return 128 << level; }

// An open pack, closed at the end of the scope.
struct Open {
    std::vector<uint8_t> bytes;
    MemoryBlock block{};
    IoProcs procs{};
    ImageDescriptor d{};
    int32_t opened = -1;
    explicit Open(const std::vector<uint8_t> &from) : bytes(from) {
        block = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
        procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        d.moduleName = moduleName();
        opened = RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
    }
    explicit Open(const std::string &path) {
        d.moduleName = moduleName();
        opened = RavloOpen(&d, path.c_str(), ZOR_ACCESS_READ);
    }
    ~Open() {
        if (opened == RESULT_OK) RavloClose(&d);
    }
    static const char *moduleName() {   // the module's full path, for the descriptor
        static const std::string path = module();
        return path.c_str();
    }
    int32_t control(int32_t code, int32_t value = 0, intptr_t pointer = 0) {
        return RavloControl(&d, code, value, pointer, nullptr);
    }
    // Selects level and reads every line, last first when backwards: 0, or
    // the first failing result.
    int32_t read(int32_t level, std::vector<uint8_t> &rgb, bool backwards = false) {
        ImageDescriptor info{};
        int32_t selected = control(ZOR_CONTROL_SELECT_IMAGE, level, reinterpret_cast<intptr_t>(&info));
        if (selected != 0) return selected;
        EXPECT_EQ(info.width, levelWidth(level));
        EXPECT_EQ(info.height, levelHeight(level));
        EXPECT_EQ(info.imageClass, ZOR_CLASS_RGB);
        EXPECT_EQ(info.bitDepth, 24);
        EXPECT_EQ(info.attribute2, level > 2 ? ZOR_ATTRIBUTE2_COMPRESSED : 0);
        const size_t line = static_cast<size_t>(info.width) * 3;
        rgb.assign(line * static_cast<size_t>(info.height), 0);
        for (int32_t i = 0; i < info.height; i++) {
            const int32_t y = backwards ? info.height - 1 - i : i;
            int32_t got = RavloRead(&d, reinterpret_cast<intptr_t>(rgb.data() + line * static_cast<size_t>(y)), y);
            if (got < 0) return got;
            if (got != static_cast<int32_t>(line)) return -1;
        }
        return 0;
    }
};

// Stored pixels (R, G, B) turned upright as TIFF orientation says, the way
// ImageMagick shows a pack.
std::vector<uint8_t> upright(const std::vector<uint8_t> &rgb, int32_t w, int32_t h, int32_t orientation,
                             int32_t &outW) {
    if (orientation == 1) {
        outW = w;
        return rgb;
    }
    std::vector<uint8_t> out(rgb.size());
    const bool quarter = orientation == 6 || orientation == 8;
    outW = quarter ? h : w;
    const int32_t outH = quarter ? w : h;
    for (int32_t r = 0; r < outH; r++)
        for (int32_t c = 0; c < outW; c++) {
            int32_t sx, sy;
            if (orientation == 8) { sx = w - 1 - r; sy = c; }          // shown by a quarter turn anticlockwise
            else if (orientation == 6) { sx = r; sy = h - 1 - c; }     // a quarter turn clockwise
            else { sx = w - 1 - c; sy = h - 1 - r; }                   // a half turn
            std::copy_n(rgb.begin() + (static_cast<ptrdiff_t>(sy) * w + sx) * 3, 3,
                        out.begin() + (static_cast<ptrdiff_t>(r) * outW + c) * 3);
        }
    return out;
}

// The largest difference of any sample from the peer's, both R, G, B in
// stored order, leaving out the start of the top two rows: the peers enlarge
// a level in place, and the top row's pixel 3 takes its right neighbour
// after that neighbour was overwritten (so it repeats pixel 1); the module
// averages as the interpolation says, and at 16Base that difference has
// spread over the first few pixels of rows 0 and 1.
int maxDifference(const std::vector<uint8_t> &rgb, const std::vector<uint8_t> &peer, int32_t width) {
    if (peer.size() != rgb.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < rgb.size(); i++) {
        const size_t pixel = i / 3;
        if (pixel / static_cast<size_t>(width) < 2 && pixel % static_cast<size_t>(width) < 16) continue;
        most = std::max(most, std::abs(rgb[i] - peer[i]));
    }
    return most;
}

struct Sample {
    const char *name;
    int32_t levels, orientation;
};

// ImageMagick writes Base/16, Base/4 and Base; the crafted pack adds 4Base and
// 16Base (make_crafted.py).  The peer: ImageMagick's PhotoYCC planes (its
// layout, chroma interpolation and Huffman decoding) converted to RGB by
// Kodak's formula (kodak_rgb.py).  Tolerance 1: the module's fixed-point
// conversion and the peer's floating point may round a sum that lies within
// 2^-16 of one half differently; any fault of layout, interpolation or
// decoding shows as far more.
const Sample SAMPLES[] = {
    {"im-landscape.pcd", 3, 1},
    {"im-portrait.pcd", 3, 8},   // stored turned a quarter clockwise, shown by turning it back
    {"crafted-16base.pcd", 5, 1},
};

TEST(PhotoCdModule, EveryResolutionMatchesThePeerWithinOneLevel) {
    for (const Sample &sample : SAMPLES) {
        SCOPED_TRACE(sample.name);
        const std::string name = std::string("pcd/") + sample.name;
        Open pack(samplePath(name));
        ASSERT_EQ(pack.opened, RESULT_OK);
        // The open describes Base as stored, whatever the rotation.
        EXPECT_EQ(pack.d.width, 768);
        EXPECT_EQ(pack.d.height, 512);
        EXPECT_EQ(pack.d.imageClass, ZOR_CLASS_RGB);
        EXPECT_EQ(pack.d.bitDepth, 24);
        EXPECT_EQ(pack.d.attribute1, ZOR_ATTRIBUTE1_MULTIPLE);
        EXPECT_EQ(pack.d.attribute2, 0);
        EXPECT_EQ(pack.control(ZOR_CONTROL_IMAGE_COUNT), sample.levels);
        EXPECT_EQ(pack.control(ZOR_CONTROL_ORIENTATION), sample.orientation);
        EXPECT_LT(pack.control(ZOR_CONTROL_SELECT_IMAGE, sample.levels), 0);
        for (int32_t level = 0; level < sample.levels; level++) {
            SCOPED_TRACE(level);
            std::vector<uint8_t> rgb;
            ASSERT_EQ(pack.read(level, rgb), 0);
            std::vector<uint8_t> peer;
            if (!peerRgba(name + "." + std::to_string(level), peer)) GTEST_SKIP() << "no peer decoder";
            // The peer shows the pack upright: turned back into stored order.
            std::vector<uint8_t> peerRgb;
            for (size_t i = 0; i + 4 <= peer.size(); i += 4) peerRgb.insert(peerRgb.end(), peer.begin() + i, peer.begin() + i + 3);
            const int32_t back = sample.orientation == 8 ? 6 : sample.orientation == 6 ? 8 : sample.orientation;
            const bool quarter = back == 6 || back == 8;
            int32_t w = 0;
            const std::vector<uint8_t> stored =
                upright(peerRgb, quarter ? levelHeight(level) : levelWidth(level),
                        quarter ? levelWidth(level) : levelHeight(level), back, w);
            ASSERT_EQ(w, levelWidth(level));
            EXPECT_LE(maxDifference(rgb, stored, w), 1);
        }
    }
}

TEST(PhotoCdModule, LinesReadInAnyOrderAndFromMemoryAreTheSame) {
    const std::vector<uint8_t> bytes = readBytes(samplePath("pcd/crafted-16base.pcd"));
    Open path(samplePath("pcd/crafted-16base.pcd")), memory(bytes);
    ASSERT_EQ(path.opened, RESULT_OK);
    ASSERT_EQ(memory.opened, RESULT_OK);
    for (int32_t level : {2, 4, 0, 3}) {
        SCOPED_TRACE(level);
        std::vector<uint8_t> forward, backward;
        ASSERT_EQ(path.read(level, forward), 0);
        ASSERT_EQ(memory.read(level, backward, true), 0);
        EXPECT_TRUE(forward == backward);
    }
    // 16Base straight from Base and from 4Base (which goes on from its planes).
    {
        Open direct(bytes), stepwise(bytes);
        std::vector<uint8_t> a, b;
        ASSERT_EQ(direct.read(4, a), 0);
        ASSERT_EQ(stepwise.read(3, b), 0);
        ASSERT_EQ(stepwise.read(4, b), 0);
        EXPECT_TRUE(a == b);
    }
    // A line past the level, and a select past the levels, leave the image usable.
    uint8_t line[768 * 3];
    ASSERT_EQ(path.control(ZOR_CONTROL_SELECT_IMAGE, 2), 0);
    EXPECT_EQ(RavloRead(&path.d, reinterpret_cast<intptr_t>(line), 512), ZOR_E_LINE);
    EXPECT_LT(path.control(ZOR_CONTROL_SELECT_IMAGE, 5), 0);
    EXPECT_EQ(RavloRead(&path.d, reinterpret_cast<intptr_t>(line), 511), 768 * 3);
}

// ---- packs composed in memory ------------------------------------------------------

// Bits first bit first, as the pack's corrections are stored.
struct Bits {
    std::vector<uint8_t> bytes;
    int used = 8;
    void put(uint32_t value, int count) {   // count at most 32
        for (int i = count - 1; i >= 0; i--) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if (value >> i & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
            used++;
        }
    }
};

struct Code {
    int length;
    uint32_t code;
    int8_t value;
};

// A table as stored: count less one, then length less one, 16 bits of code, value.
std::vector<uint8_t> table(const std::vector<Code> &codes) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(codes.size() - 1)};
    for (const Code &c : codes) {
        const uint32_t left = c.code << (16 - c.length);
        out.insert(out.end(), {static_cast<uint8_t>(c.length - 1), static_cast<uint8_t>(left >> 8),
                               static_cast<uint8_t>(left), static_cast<uint8_t>(c.value)});
    }
    return out;
}

const std::vector<Code> CODES = {{1, 0b0, 0}, {2, 0b10, 4}, {2, 0b11, -4}};

// One coded row: sync, plane (0 luma, 2 C1, 3 C2) and row (luma rows), codes.
void row(Bits &bits, uint32_t plane, uint32_t rowNumber, int count, uint32_t code, int length) {
    bits.put(0xFFFFFE, 24);
    bits.put(plane << 14 | rowNumber << 1, 16);
    for (int i = 0; i < count; i++) bits.put(code, length);
}

void endMark(Bits &bits, uint32_t height) {
    bits.put(0xFFFFFE, 24);
    bits.put(height << 1, 16);
    for (int i = 0; i < 4; i++) bits.put(0, 32);
}

void padSector(std::vector<uint8_t> &pack) { pack.resize((pack.size() + SECTOR - 1) / SECTOR * SECTOR, 0); }

// A pack of Base planes all Y, C1, C2 (a neutral grey at 156, 137), the
// stored resolutions in their sectors.
std::vector<uint8_t> flatPack(uint8_t y, uint8_t c1, uint8_t c2) {
    std::vector<uint8_t> pack(BASE_END, 0);
    std::fill_n(pack.begin(), 16, 0xFF);
    std::memcpy(pack.data() + 0x800, "PCD_IPI", 7);
    const size_t sectors[3] = {4, 23, 96};
    for (int32_t level = 0; level < 3; level++) {
        const size_t w = static_cast<size_t>(levelWidth(level));
        uint8_t *at = pack.data() + sectors[level] * SECTOR;
        for (int32_t p = 0; p < levelHeight(level) / 2; p++, at += 3 * w) {
            std::fill_n(at, 2 * w, y);
            std::fill_n(at + 2 * w, w / 2, c1);
            std::fill_n(at + 2 * w + w / 2, w / 2, c2);
        }
    }
    return pack;
}

// The Base pack base with 4Base (tables4, rows4) and, where tables16 is not
// empty, 16Base (twelve sectors past the sector where 4Base ends).
std::vector<uint8_t> compose(std::vector<uint8_t> pack, const std::vector<uint8_t> &tables4, const Bits &rows4,
                             const std::vector<uint8_t> &tables16 = {}, const Bits &rows16 = {}) {
    pack.resize(BASE_END + 4 * SECTOR, 0);
    pack[ATTRIBUTES] = static_cast<uint8_t>(tables16.empty() ? 1 << 2 : 2 << 2);
    pack.insert(pack.end(), tables4.begin(), tables4.end());
    padSector(pack);
    pack.insert(pack.end(), rows4.bytes.begin(), rows4.bytes.end());
    padSector(pack);
    if (tables16.empty()) return pack;
    pack.resize(pack.size() + 12 * SECTOR, 0);
    pack.insert(pack.end(), tables16.begin(), tables16.end());
    padSector(pack);
    pack.insert(pack.end(), rows16.bytes.begin(), rows16.bytes.end());
    padSector(pack);
    return pack;
}

std::vector<uint8_t> three(const std::vector<Code> &codes) {
    std::vector<uint8_t> t = table(codes), out;
    for (int i = 0; i < 3; i++) out.insert(out.end(), t.begin(), t.end());
    return out;
}

// Chroma corrections of +4 on every row of a grey pack (Y 128: L 173.875)
// move red by 1.8215 x 4 (C2) or blue by 2.2179 x 4 (C1) and green by its
// weights the other way, on every pixel; the uncorrected planes stay at 174.
// A correction applied to the wrong plane, row or count of pixels shows as
// another colour somewhere, or as a failed decode.
TEST(PhotoCdModule, ChromaCorrectionsReachTheirPlaneAtEveryRow) {
    Bits none4, none16, c2rows4, c1rows16;
    endMark(none4, 1024);
    endMark(none16, 2048);
    for (uint32_t r = 0; r < 512; r++) row(c2rows4, 3, 2 * r, 768, 0b10, 2);
    endMark(c2rows4, 1024);
    for (uint32_t r = 0; r < 1024; r++) row(c1rows16, 2, 2 * r, 1536, 0b10, 2);
    endMark(c1rows16, 2048);
    const std::vector<uint8_t> grey = flatPack(128, 156, 137), t3 = three(CODES);
    struct Case {
        const char *what;
        std::vector<uint8_t> pack;
        int32_t level;
        uint8_t rgb[3];
    };
    const Case cases[] = {
        {"4Base, C2 (luma and chroma tables)", compose(grey, t3, c2rows4), 3, {181, 170, 174}},
        {"16Base, C1", compose(grey, t3, none4, t3, c1rows16), 4, {174, 172, 183}},
        {"16Base, no corrections", compose(grey, t3, none4, t3, none16), 4, {174, 174, 174}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Open open(c.pack);
        ASSERT_EQ(open.opened, RESULT_OK);
        EXPECT_EQ(open.control(ZOR_CONTROL_IMAGE_COUNT), c.level + 1);
        std::vector<uint8_t> rgb;
        ASSERT_EQ(open.read(c.level, rgb, true), 0);
        size_t wrong = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) wrong += std::memcmp(rgb.data() + i, c.rgb, 3) != 0;
        EXPECT_EQ(wrong, 0u) << "pixels of another colour; the first " << int(rgb[0]) << " " << int(rgb[1]) << " "
                             << int(rgb[2]);
    }
}

TEST(PhotoCdModule, RotationOfThePackIsCodeFive) {
    std::vector<uint8_t> pack = readBytes(samplePath("pcd/im-landscape.pcd"));
    const int32_t expected[4] = {1, 8, 3, 6};
    for (uint8_t rotation = 0; rotation < 4; rotation++) {
        pack[ATTRIBUTES] = rotation;
        Open open(pack);
        ASSERT_EQ(open.opened, RESULT_OK);
        EXPECT_EQ(open.control(ZOR_CONTROL_ORIENTATION), expected[rotation]) << int(rotation);
        EXPECT_EQ(open.d.width, 768) << "lines stay in stored order";
    }
}

// Damage of every kind is a negative result (of the open, or of the select of
// the damaged resolution), never a crash, and the other resolutions still read.
TEST(PhotoCdModule, DamagedAndCutPacksFail) {
    // The identification samples: an overview pack, and the first two sectors of an image pack.
    const std::string identification = samplePath("../photocd-");
    EXPECT_EQ(openResult(module(), readBytes(identification + "overview.pcd")), -ZOR_E_UNSUPPORTED);
    EXPECT_EQ(openResult(module(), readBytes(identification + "image-pac.pcd")), -ZOR_E_READ);
    std::vector<uint8_t> base = readBytes(samplePath("pcd/im-landscape.pcd"));
    for (size_t cut : {size_t(0), size_t(15), size_t(16), SECTOR + 6, 3 * SECTOR - 1, 3 * SECTOR, BASE_END - 1}) {
        std::vector<uint8_t> prefix(base.begin(), base.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_GT(openResult(module(), prefix), 0) << "cut to " << cut;
    }
    std::vector<uint8_t> unsigned_ = base;
    std::memcpy(unsigned_.data() + 0x800, "PCD_XXX", 7);
    EXPECT_EQ(openResult(module(), unsigned_), -ZOR_E_FORMAT);
    {
        ImageDescriptor d = {Open::moduleName(), 768, 512, ZOR_CLASS_RGB, 24, 0, 0, 0};
        const std::string path = ::testing::TempDir() + "pcd-create.pcd";
        EXPECT_EQ(RavloOpen(&d, path.c_str(), ZOR_ACCESS_CREATE), -ZOR_E_UNSUPPORTED);
    }

    Bits good4, good16;
    for (uint32_t y = 0; y < 1024; y += 7) row(good4, 0, y, 1536, 0b10, 2);
    endMark(good4, 1024);
    for (uint32_t y = 0; y < 2048; y += 7) row(good16, 0, y, 3072, 0b11, 2);
    endMark(good16, 2048);
    const std::vector<uint8_t> t1 = table(CODES), grey = flatPack(100, 150, 140);
    std::vector<uint8_t> longCode = t1;
    longCode[1] = 16;   // a code of 17 bits
    Bits strange;       // codes the table lacks (only "0" is known)
    row(strange, 0, 5, 1536, 0b1, 1);
    endMark(strange, 1024);
    Bits planeOne;
    row(planeOne, 1, 5, 1536, 0b0, 1);
    endMark(planeOne, 1024);
    Bits unended;
    row(unended, 0, 5, 1536, 0b0, 1);
    Bits chromaAlone;
    row(chromaAlone, 2, 4, 768, 0b0, 1);
    endMark(chromaAlone, 1024);
    // Chroma rows right after the luma table: no room for chroma tables.
    std::vector<uint8_t> tightChroma = grey;
    tightChroma.resize(BASE_END + 4 * SECTOR, 0);
    tightChroma[ATTRIBUTES] = 1 << 2;
    tightChroma.insert(tightChroma.end(), t1.begin(), t1.end());
    tightChroma.insert(tightChroma.end(), chromaAlone.bytes.begin(), chromaAlone.bytes.end());
    padSector(tightChroma);
    // 16Base named by the attributes, but the pack ends after 4Base.
    std::vector<uint8_t> no16 = compose(grey, t1, good4);
    no16[ATTRIBUTES] = 2 << 2;
    const std::vector<uint8_t> whole = compose(grey, three(CODES), good4, three(CODES), good16);
    const size_t tables16 = compose(grey, three(CODES), good4).size() + 12 * SECTOR;

    struct Case {
        const char *what;
        std::vector<uint8_t> pack;
        int32_t level, result;   // result 0: any negative one
    };
    std::vector<Case> cases = {
        {"a code longer than 16 bits", compose(grey, longCode, good4), 3, ZOR_E_FORMAT},
        {"a code the table lacks", compose(grey, table({{1, 0, 0}}), strange), 3, ZOR_E_FORMAT},
        {"plane 1", compose(grey, t1, planeOne), 3, ZOR_E_FORMAT},
        {"no end mark", compose(grey, t1, unended), 3, ZOR_E_READ},
        {"chroma rows without chroma tables", tightChroma, 3, ZOR_E_FORMAT},
        {"16Base's tables past the end", no16, 4, ZOR_E_READ},
    };
    // Cuts through the tables and rows of both compressed resolutions.
    for (size_t cut : {BASE_END + 4 * SECTOR + 10, BASE_END + 5 * SECTOR + 100})
        cases.push_back({"a cut through 4Base", {whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)}, 3, 0});
    for (size_t cut : {tables16 + 10, tables16 + 2 * SECTOR, whole.size() - 3 * SECTOR})
        cases.push_back({"a cut through 16Base", {whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)}, 4, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Open open(c.pack);
        ASSERT_EQ(open.opened, RESULT_OK) << "Base still opens";
        std::vector<uint8_t> rgb;
        const int32_t result = open.read(c.level, rgb);
        if (c.result != 0) {
            EXPECT_EQ(result, c.result);
        } else {
            EXPECT_LT(result, 0);
        }
        EXPECT_EQ(open.read(1, rgb), 0) << "a stored resolution still reads";
        if (c.level == 4) {
            // From a good 4Base: the failed 16Base leaves 4Base current and whole.
            Open stepwise(c.pack);
            std::vector<uint8_t> four, again;
            ASSERT_EQ(stepwise.read(3, four), 0);
            EXPECT_LT(stepwise.control(ZOR_CONTROL_SELECT_IMAGE, 4), 0);
            uint8_t line[1536 * 3];
            ASSERT_EQ(RavloRead(&stepwise.d, reinterpret_cast<intptr_t>(line), 1023), 1536 * 3);
            EXPECT_EQ(std::memcmp(line, four.data() + 1023 * 1536 * 3, sizeof line), 0);
        }
    }
    Open fine(whole);
    std::vector<uint8_t> rgb;
    EXPECT_EQ(fine.control(ZOR_CONTROL_IMAGE_COUNT), 5);
    EXPECT_EQ(fine.read(4, rgb), 0) << "the uncut pack reads";
}

} // namespace
