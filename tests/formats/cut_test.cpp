// cut_test.cpp -- ZORCUT32.DLL: crafted CUT files and Dr. Halo palettes: where the palette is found, FreeImage's indices, every packet form, round trips with their .PAL, damaged files.
#include "formats/small_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#ifdef RAVLO_TEST_FREEIMAGE
#include <FreeImage.h>
#endif

namespace {

using namespace ravlo::formats;
namespace fs = std::filesystem;

const std::string CUT = "ZORCUT32.DLL";
std::string module() { return pinnedModule(CUT); }

// Reads path with moduleString handed to the open, as a program's RavloOpen does.
int32_t readWith(const std::string &path, const char *moduleString, Picture &out) {
    ImageDescriptor none = {};
    RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(moduleString));
    int32_t result = readPictureFile(module(), path, out);
    RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(""));
    return result;
}

int32_t readMemoryWith(const std::vector<uint8_t> &bytes, const char *moduleString, Picture &out) {
    ImageDescriptor none = {};
    RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(moduleString));
    int32_t result = readPictureMemory(module(), bytes, out);
    RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(""));
    return result;
}

// A fresh folder of the test's own.
std::string folder(const std::string &name) {
    fs::remove_all(name);
    fs::create_directories(name);
    return name + "/";
}

struct Sample {
    const char *name;
    int32_t imageClass, entries;
};

// make_crafted.py's files, compared with ImageMagick's pixels (which finds the
// sibling palette as the module does) in the sample manifest.
const Sample SAMPLES[] = {
    {"rose-vga.cut", ZOR_CLASS_PALETTE, 200},
    {"rose-256.cut", ZOR_CLASS_PALETTE, 200},
    {"rose-grey.cut", ZOR_CLASS_GREY, 0},
    {"runs-grey.cut", ZOR_CLASS_GREY, 0},
};

TEST(CutModule, ThePathFindsItsPaletteAndMemoryReadsTheSameIndicesAsGrey) {
    for (const Sample &sample : SAMPLES) {
        SCOPED_TRACE(sample.name);
        const std::string name = std::string("cut/") + sample.name;
        Picture picture;
        ASSERT_EQ(readPictureFile(module(), samplePath(name), picture), 0);
        EXPECT_EQ(picture.imageClass, sample.imageClass);
        EXPECT_EQ(static_cast<int32_t>(picture.palette.size() / 3), sample.entries);
        // From memory there is no sibling: the same indices, as grey.
        Picture fromMemory;
        ASSERT_EQ(readPictureMemory(module(), readBytes(samplePath(name)), fromMemory), 0);
        EXPECT_EQ(fromMemory.imageClass, ZOR_CLASS_GREY);
        EXPECT_EQ(fromMemory.pixels, picture.pixels);
    }
}

#ifdef RAVLO_TEST_FREEIMAGE
// FreeImage reads a CUT from its bytes alone (no palette file): its 8-bit
// indices, stored bottom row first, are the module's lines read from memory.
TEST(CutModule, FreeImageReadsTheSameIndices) {
    for (const Sample &sample : SAMPLES) {
        SCOPED_TRACE(sample.name);
        std::vector<uint8_t> bytes = readBytes(samplePath(std::string("cut/") + sample.name));
        Picture ours;
        ASSERT_EQ(readPictureMemory(module(), bytes, ours), 0);
        FIMEMORY *memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
        FIBITMAP *bitmap = FreeImage_LoadFromMemory(FIF_CUT, memory, 0);
        FreeImage_CloseMemory(memory);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(FreeImage_GetBPP(bitmap), 8u);
        ASSERT_EQ(static_cast<int32_t>(FreeImage_GetWidth(bitmap)), ours.width);
        ASSERT_EQ(static_cast<int32_t>(FreeImage_GetHeight(bitmap)), ours.height);
        const size_t width = static_cast<size_t>(ours.width);
        for (int32_t y = 0; y < ours.height; y++) {
            const uint8_t *theirs = FreeImage_GetScanLine(bitmap, ours.height - 1 - y);
            EXPECT_TRUE(std::equal(theirs, theirs + width, ours.pixels.begin() + static_cast<std::ptrdiff_t>(width * y)))
                << "line " << y;
        }
        FreeImage_Unload(bitmap);
    }
}
#endif

TEST(CutModule, ThePaletteComesFromTheOptionElseTheSiblingElseNone) {
    const std::string dir = folder("cut_palettes");
    const std::vector<uint8_t> image = readBytes(samplePath("cut/rose-256.cut"));
    const std::vector<uint8_t> pal256 = readBytes(samplePath("cut/rose-256.pal"));
    const std::vector<uint8_t> palVga = readBytes(samplePath("cut/rose-vga.PAL"));
    Picture reference;
    ASSERT_EQ(readPictureFile(module(), samplePath("cut/rose-256.cut"), reference), 0);

    // The sibling in any case of its name and extension.
    writeBytes(dir + "ROSE.CUT", image);
    writeBytes(dir + "Rose.Pal", pal256);
    Picture sibling;
    ASSERT_EQ(readPictureFile(module(), dir + "ROSE.CUT", sibling), 0);
    EXPECT_EQ(sibling.imageClass, ZOR_CLASS_PALETTE);
    EXPECT_EQ(sibling.palette, reference.palette);

    // palette=PATH wins over the sibling, and serves a memory subject too.
    const std::string option = "compression=rle palette=" + dir + "other.pal";
    writeBytes(dir + "other.pal", palVga);
    Picture chosen, memory;
    ASSERT_EQ(readWith(dir + "ROSE.CUT", option.c_str(), chosen), 0);
    ASSERT_EQ(readMemoryWith(image, option.c_str(), memory), 0);
    EXPECT_EQ(chosen.palette.size(), reference.palette.size());
    EXPECT_NE(chosen.palette, reference.palette);
    EXPECT_EQ(memory.imageClass, ZOR_CLASS_PALETTE);
    EXPECT_EQ(memory.palette, chosen.palette);

    // A palette option naming no file, or a damaged Dr. Halo palette, fails the open.
    Picture refused;
    const std::string missing = "palette=" + dir + "missing.pal";
    EXPECT_EQ(readWith(dir + "ROSE.CUT", missing.c_str(), refused), -ZOR_E_OPEN);
    EXPECT_EQ(readWith(dir + "ROSE.CUT", "palette=", refused), -ZOR_E_ARGUMENT);
    struct Damage {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> tooMany = pal256, noLevels = pal256;
    tooMany[12] = 0x00, tooMany[13] = 0x01;   // highest index 256
    noLevels[14] = noLevels[15] = 0;          // highest red 0
    for (const Damage &damage : {Damage{"cut short", std::vector<uint8_t>(pal256.begin(), pal256.begin() + 600)},
                                 Damage{"257 entries", tooMany}, Damage{"highest red 0", noLevels}}) {
        SCOPED_TRACE(damage.what);
        writeBytes(dir + "Rose.Pal", damage.bytes);
        EXPECT_EQ(readWith(dir + "ROSE.CUT", "", refused), -ZOR_E_FORMAT);
    }
    // A sibling of another palette format leaves the image grey.
    const std::string jasc = "JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 255 255\r\n";
    writeBytes(dir + "Rose.Pal", std::vector<uint8_t>(jasc.begin(), jasc.end()));
    Picture grey;
    ASSERT_EQ(readPictureFile(module(), dir + "ROSE.CUT", grey), 0);
    EXPECT_EQ(grey.imageClass, ZOR_CLASS_GREY);
    EXPECT_EQ(grey.pixels, reference.pixels);
    fs::remove_all("cut_palettes");
}

// A CUT file built packet by packet: width, height, then each row's bytes after its count word.
std::vector<uint8_t> cutFile(uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>> &rows) {
    std::vector<uint8_t> out;
    le16(out, width);
    le16(out, height);
    le16(out, 0);
    for (const auto &row : rows) {
        le16(out, static_cast<uint32_t>(row.size()));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST(CutModule, EveryPacketFormReads) {
    struct Form {
        const char *what;
        std::vector<uint8_t> file;
        std::vector<uint8_t> pixels;
    };
    const Form forms[] = {
        {"a run and literals", cutFile(5, 1, {{0x82, 7, 0x03, 1, 2, 3, 0}}), {7, 7, 1, 2, 3}},
        {"0x80 ends a row too", cutFile(2, 2, {{0x82, 4, 0x80}, {0x02, 5, 6, 0x00}}), {4, 4, 5, 6}},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.what);
        Picture picture;
        ASSERT_EQ(readPictureMemory(module(), form.file, picture), 0);
        EXPECT_EQ(picture.pixels, form.pixels);
    }
    // The count word is passed over: the packets end the row.
    std::vector<uint8_t> wrongCount = cutFile(2, 1, {{0x82, 8, 0}});
    wrongCount[6] = 0x40;
    Picture picture;
    ASSERT_EQ(readPictureMemory(module(), wrongCount, picture), 0);
    EXPECT_EQ(picture.pixels, (std::vector<uint8_t>{8, 8}));
    // Orientation: CUT records none.
    std::vector<uint8_t> copy = wrongCount;
    MemoryBlock block = {0, 0, static_cast<int32_t>(copy.size()), copy.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const std::string name = module();
    ImageDescriptor d = {name.c_str(), 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr), 1);
    RavloClose(&d);
}

// Rows of runs and literals (long and one-byte) for an image of many bands
// (restart points every 256 KiB of rows); pixels gets what they decode to.
std::vector<std::vector<uint8_t>> mixedRows(int32_t width, int32_t height, std::vector<uint8_t> &pixels) {
    std::vector<std::vector<uint8_t>> rows;
    uint32_t seed = 7;
    for (int32_t y = 0; y < height; y++) {
        std::vector<uint8_t> row;
        for (int32_t x = 0; x < width;) {
            seed = seed * 1103515245 + 12345;
            const int32_t count = std::min<int32_t>(width - x, 1 + int32_t((seed >> 16) % 127));
            if ((seed >> 8) % 3 == 0) {
                const uint8_t value = uint8_t(seed >> 24);
                row.insert(row.end(), {uint8_t(0x80 | count), value});
                pixels.insert(pixels.end(), size_t(count), value);
            } else {
                row.push_back(uint8_t(count));
                for (int32_t i = 0; i < count; i++) {
                    row.push_back(uint8_t(x + i + y));
                    pixels.push_back(uint8_t(x + i + y));
                }
            }
            x += count;
        }
        row.push_back(0);
        rows.push_back(row);
    }
    return rows;
}

// Lines read in order, backwards and scattered are the same pixels; rows
// before a damaged row stay readable in any order, even after the damage was
// met, and every row from it on answers the damage.
TEST(CutModule, LinesInAnyOrderAcrossRestartPointsAndUpToDamage) {
    const int32_t width = 1000, height = 1200;   // about 4.6 bands of 1000-byte rows
    std::vector<uint8_t> pixels;
    std::vector<std::vector<uint8_t>> rows = mixedRows(width, height, pixels);
    const std::vector<uint8_t> bytes = cutFile(width, height, rows);
    Picture forward, backwards;
    ASSERT_EQ(readPictureMemory(module(), bytes, forward), 0);
    EXPECT_EQ(forward.pixels, pixels);
    ASSERT_EQ(readPictureBackwards(module(), bytes, backwards), 0);
    EXPECT_EQ(backwards.pixels, pixels);

    const int32_t damaged = 700;   // in the third band
    rows[damaged].insert(rows[damaged].begin(), {0x81, 9});   // one pixel too many
    std::vector<uint8_t> broken = cutFile(width, height, rows);
    MemoryBlock block = {0, 0, static_cast<int32_t>(broken.size()), broken.data()};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const std::string name = module();
    ImageDescriptor d = {name.c_str(), 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS), RESULT_OK);
    std::vector<uint8_t> line(static_cast<size_t>(width));
    for (int32_t y : {1199, 700, 699, 0, 640, 701, 300, 698, 1}) {
        SCOPED_TRACE(y);
        const int32_t result = RavloRead(&d, reinterpret_cast<intptr_t>(line.data()), y);
        if (y >= damaged) {
            EXPECT_EQ(result, ZOR_E_FORMAT);
        } else {
            ASSERT_EQ(result, width);
            EXPECT_TRUE(std::equal(line.begin(), line.end(), pixels.begin() + std::ptrdiff_t(y) * width));
        }
    }
    RavloClose(&d);
}

TEST(CutModule, RoundTripsWriteTheCutAndItsPalette) {
    const std::string dir = folder("cut_round_trip");
    // Grey: the CUT alone, by path and into memory alike.
    Picture grey = pattern(300, 7, ZOR_CLASS_GREY, 8);
    for (size_t x = 20; x < 280; x++) grey.pixels[x] = 0x33;   // a run longer than one packet
    expectRoundTrip(module(), grey, dir + "grey.cut");
    EXPECT_FALSE(fs::exists(dir + "grey.pal"));
    EXPECT_FALSE(fs::exists(dir + "grey.PAL"));

    // Palette: the .PAL beside the CUT, its extension in the CUT's case.
    Picture palette = pattern(300, 7, ZOR_CLASS_PALETTE, 8);
    for (const char *target : {"UPPER.CUT", "lower.cut"}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(writePictureFile(module(), dir + target, palette), 0);
        Picture read;
        ASSERT_EQ(readPictureFile(module(), dir + target, read), 0);
        EXPECT_EQ(read.imageClass, ZOR_CLASS_PALETTE);
        EXPECT_EQ(read.pixels, palette.pixels);
        EXPECT_EQ(read.palette, palette.palette);
    }
    // Names as listed: a system that ignores case answers exists() for any spelling.
    auto listed = [&dir](const std::string &name) {
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().filename().string() == name) return true;
        return false;
    };
    EXPECT_TRUE(listed("UPPER.PAL"));
    EXPECT_TRUE(listed("lower.pal"));
    // A sibling palette already there with its extension in another case is
    // the one rewritten.
    writeBytes(dir + "other.Pal", readBytes(dir + "UPPER.PAL"));
    ASSERT_EQ(writePictureFile(module(), dir + "other.cut", palette), 0);
    EXPECT_TRUE(listed("other.Pal"));
    EXPECT_FALSE(listed("other.pal"));
    Picture other;
    ASSERT_EQ(readPictureFile(module(), dir + "other.cut", other), 0);
    EXPECT_EQ(other.palette, palette.palette);

    // Into memory the colours need palette=PATH; without it they would be lost.
    std::vector<uint8_t> bytes;
    EXPECT_EQ(writePictureMemory(module(), palette, bytes), -ZOR_E_UNSUPPORTED);
    const std::string option = "palette=" + dir + "memory.pal";
    ASSERT_EQ(writePictureMemory(module(), palette, bytes, option.c_str()), 0);
    Picture fromMemory;
    ASSERT_EQ(readMemoryWith(bytes, option.c_str(), fromMemory), 0);
    EXPECT_EQ(fromMemory.pixels, palette.pixels);
    EXPECT_EQ(fromMemory.palette, palette.palette);

    // The palette file as ImageMagick reads it: the written pair decodes alike.
    std::vector<uint8_t> ours = toRgba(fromMemory);
    writeBytes(dir + "memory.cut", bytes);
    const std::string command = "/usr/bin/convert " + dir + "memory.cut -depth 8 rgba:" + dir + "memory.rgba 2>/dev/null";
    if (std::system(command.c_str()) == 0 && fs::exists(dir + "memory.rgba")) {
        EXPECT_TRUE(readBytes(dir + "memory.rgba") == ours) << "ImageMagick reads the written CUT and .PAL alike";
    }

    // A failed write leaves both old files as they were and no partial file.
    const std::vector<uint8_t> oldCut = readBytes(dir + "UPPER.CUT"), oldPal = readBytes(dir + "UPPER.PAL");
    Picture bad = palette;
    bad.palette.resize(16 * 3);
    EXPECT_EQ(writePictureFile(module(), dir + "UPPER.CUT", bad), ZOR_E_ARGUMENT) << "an index past the palette";
    EXPECT_EQ(readBytes(dir + "UPPER.CUT"), oldCut);
    EXPECT_EQ(readBytes(dir + "UPPER.PAL"), oldPal);
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();

    // Layouts CUT has no form for.
    for (Picture refused : {pattern(4, 2, ZOR_CLASS_RGB, 24), pattern(4, 2, ZOR_CLASS_PALETTE, 4)}) {
        EXPECT_EQ(writePictureFile(module(), dir + "refused.cut", refused), -ZOR_E_UNSUPPORTED);
    }
    fs::remove_all("cut_round_trip");
}

TEST(CutModule, DamagedFilesFailWithoutACrash) {
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        int32_t openResult;   // RavloOpen's, or 0 when a line read fails instead
    };
    const std::vector<uint8_t> good = cutFile(4, 2, {{0x82, 1, 0x02, 2, 3, 0}, {0x84, 5, 0}});
    std::vector<uint8_t> bomb = good;
    bomb[0] = bomb[1] = 0xFF, bomb[2] = 0, bomb[3] = 0x10;   // 65535 x 4096 from a few bytes
    std::vector<uint8_t> huge = good;
    huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
    const std::vector<Case> cases = {
        {"width 0", cutFile(0, 2, {{0}, {0}}), -ZOR_E_FORMAT},
        {"a short row", cutFile(4, 2, {{0x83, 1, 0}, {0x84, 5, 0}}), 0},
        {"an empty row", cutFile(4, 2, {{0}, {0x84, 5, 0}, {0}}), 0},
        {"a run past the row", cutFile(4, 2, {{0x85, 1, 0}, {0x84, 5, 0}}), 0},
        {"literals past the row", cutFile(4, 2, {{0x05, 1, 2, 3, 4, 5, 0}, {0x84, 5, 0}}), 0},
        {"a run-length bomb", bomb, -ZOR_E_READ},
        {"past the pixel limit", huge, -ZOR_E_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openResult(module(), c.file), c.openResult);
        Picture picture;
        EXPECT_NE(readPictureMemory(module(), c.file, picture), 0);
    }
    // An index past the palette given.
    const std::string dir = folder("cut_damage");
    std::vector<uint8_t> pal = readBytes(samplePath("cut/rose-256.pal"));
    pal[12] = 3;   // entries 0..3
    writeBytes(dir + "four.pal", pal);
    const std::string option = "palette=" + dir + "four.pal";
    Picture picture;
    EXPECT_EQ(readMemoryWith(good, option.c_str(), picture), ZOR_E_FORMAT);
    fs::remove_all("cut_damage");
    // Every truncation of a built file and of a crafted sample.
    expectTruncationsFail(module(), good, good.size());
    const std::vector<uint8_t> real = readBytes(samplePath("cut/runs-grey.cut"));
    expectTruncationsFail(module(), real, real.size());
}

} // namespace
