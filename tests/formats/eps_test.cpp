// eps_test.cpp -- ZOREPS32.DLL: EPS files of Ghostscript, netpbm, ImageMagick and epstool against Ghostscript's own render, TIFF previews, round trips of every writable layout, hostile files, time and pixel limits.
//
// The module runs the Ghostscript program; where the target has none (Windows
// under wine), every render must answer ZOR_E_NO_PROGRAM, and the writer and
// the previews, which need no interpreter, are still tested in full.
#include "formats/small_support.h"
#include "support/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace ravlo::formats;

const std::string EPS = "ZOREPS32.DLL";
std::string module() { return pinnedModule(EPS); }

// moduleString for the opens inside one scope.
class Options {
public:
    explicit Options(const char *text) { set(text); }
    ~Options() { set(""); }

private:
    static void set(const char *text) {
        ImageDescriptor none = {};
        RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(text));
    }
};

std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A one-page EPS of the given bounding box and program.
std::vector<uint8_t> eps(const std::string &box, const std::string &program) {
    return text("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + box + "\n%%EndComments\n" + program + "\n%%EOF\n");
}

// Whether this machine renders at all: false where no interpreter is found,
// which must then be the answer for every render.
bool interpreterFound() {
    static const int32_t result = openResult(module(), eps("0 0 4 4", "0 setgray 0 0 4 4 rectfill showpage"));
    EXPECT_TRUE(result == 0 || result == -ZOR_E_NO_PROGRAM) << "open answered " << result;
    return result == 0;
}

// A DOS binary EPS around a PostScript and a TIFF section.
std::vector<uint8_t> dosEps(const std::vector<uint8_t> &postscript, const std::vector<uint8_t> &tiff) {
    std::vector<uint8_t> out = {0xC5, 0xD0, 0xD3, 0xC6};
    le32(out, 30);
    le32(out, static_cast<uint32_t>(postscript.size()));
    le32(out, 0);
    le32(out, 0);
    le32(out, tiff.empty() ? 0 : static_cast<uint32_t>(30 + postscript.size()));
    le32(out, static_cast<uint32_t>(tiff.size()));
    out.insert(out.end(), {0xFF, 0xFF});
    out.insert(out.end(), postscript.begin(), postscript.end());
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

// Every sample is compared with Ghostscript's own png16m render at the same
// resolution (the module pipes the same PostScript to the same interpreter,
// so nothing may differ), by path, from memory and bottom-up, in the sample
// manifest.  Where no interpreter is found, each answers so.
const char *const SAMPLES[] = {"gs-drawing.eps",   "pbm-rose.eps",        "pbm-rose-rle.eps",    "pbm-rose-flate.eps",
                               "pbm-grey.eps",     "im-rose-eps2.eps",    "im-rose-eps3.eps",    "im-grey-eps2.eps",
                               "dos-rose-tiff6u.eps", "dos-rose-tiff6p.eps", "dos-grey-tiff4.eps"};

TEST(EpsModule, WithoutAnInterpreterEverySampleAnswersNoProgram) {
    if (interpreterFound()) GTEST_SKIP() << "an interpreter is found: the sample manifest compares the renders";
    for (const char *sample : SAMPLES) {
        SCOPED_TRACE(sample);
        Picture picture;
        EXPECT_EQ(readPictureFile(module(), samplePath(std::string("eps/") + sample), picture), -ZOR_E_NO_PROGRAM);
    }
}

TEST(EpsModule, ResolutionGreyAndOrientation) {
    if (!interpreterFound()) GTEST_SKIP() << "no PostScript interpreter";
    const std::string rose = samplePath("eps/pbm-rose.eps"), grey = samplePath("eps/pbm-grey.eps");
    Picture at72, at144, greyRgb, greyGrey;
    ASSERT_EQ(readPictureFile(module(), rose, at72), 0);
    {
        Options options("dpi=144 quality=80 compression=lzw");   // other modules' words are passed over
        ASSERT_EQ(readPictureFile(module(), rose, at144), 0);
    }
    EXPECT_EQ(at144.width, 140);
    EXPECT_EQ(at144.height, 92);
    // At twice the resolution each source pixel covers 2 x 2 device pixels.
    const size_t line72 = static_cast<size_t>(at72.lineBytes()), line144 = static_cast<size_t>(at144.lineBytes());
    int differing = 0;
    for (size_t y = 0; y < 46; y++)
        for (size_t x = 0; x < 70 * 3; x++)
            differing += at72.pixels[y * line72 + x] != at144.pixels[(2 * y) * line144 + (x / 3) * 6 + x % 3];
    EXPECT_EQ(differing, 0);

    ASSERT_EQ(readPictureFile(module(), grey, greyRgb), 0);
    {
        Options options("grey=1");
        ASSERT_EQ(readPictureFile(module(), grey, greyGrey), 0);
    }
    EXPECT_EQ(greyGrey.imageClass, ZOR_CLASS_GREY);
    EXPECT_EQ(greyGrey.bitDepth, 8);
    // Ghostscript's grey and RGB devices round a grey image's samples apart
    // by at most 1 (its colour conversion differs per device): that tolerance.
    const std::vector<uint8_t> asGrey = toRgba(greyGrey), asRgb = toRgba(greyRgb);
    ASSERT_EQ(asGrey.size(), asRgb.size());
    int worst = 0;
    for (size_t i = 0; i < asGrey.size(); i++) worst = std::max(worst, std::abs(asGrey[i] - asRgb[i]));
    EXPECT_LE(worst, 1) << "a grey page is the same page in either device";

    // Code 5: an EPS records no orientation.
    const std::string path = module();
    ImageDescriptor d = {path.c_str(), 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(RavloOpen(&d, rose.c_str(), ZOR_ACCESS_READ), RESULT_OK);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr), 1);
    EXPECT_EQ(RavloControl(&d, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr), 1);
    EXPECT_EQ(RavloClose(&d), 0);

    // The file the library's identification was written against.
    const char *named = RavloIdentify(samplePath("../eps-from-pnmtops.eps").c_str(), 1);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named, "ZOREPS32.DLL");
    Picture old;
    ASSERT_EQ(readPictureFile(module(), samplePath("../eps-from-pnmtops.eps"), old), 0);
    EXPECT_EQ(old.width, 16);
}

TEST(EpsModule, TiffPreviewsReadWithoutTheInterpreter) {
    Options options("preview=1 gs=/no/such/interpreter");
    // Nothing to preview: a plain EPS, or a DOS file without a TIFF section.
    EXPECT_EQ(openResult(module(), readBytes(samplePath("eps/pbm-rose.eps"))), -ZOR_E_NO_RASTER);
    EXPECT_EQ(openResult(module(), dosEps(readBytes(samplePath("eps/pbm-rose.eps")), {})), -ZOR_E_NO_RASTER);
    // Every truncation of a DOS file fails (the header's sections pass the end),
    // with or without libtiff.
    const std::vector<uint8_t> dos = readBytes(samplePath("eps/dos-grey-tiff4.eps"));
    expectTruncationsFail(module(), dos, dos.size());
    for (const char *name : {"dos-rose-tiff6u.eps", "dos-rose-tiff6p.eps", "dos-grey-tiff4.eps"}) {
        SCOPED_TRACE(name);
        const std::string sample = std::string("eps/") + name;
        Picture fromPath, fromMemory;
        const int32_t opened = readPictureFile(module(), samplePath(sample), fromPath);
        if (opened == -ZOR_E_UNSUPPORTED) GTEST_SKIP() << "the module was built without libtiff on this target";
        ASSERT_EQ(opened, 0);
        EXPECT_EQ(fromPath.imageClass, ZOR_CLASS_RGB);
        EXPECT_EQ(fromPath.width, 70);
        EXPECT_EQ(fromPath.height, 46);
        ASSERT_EQ(readPictureMemory(module(), readBytes(samplePath(sample)), fromMemory), 0);
        EXPECT_EQ(fromMemory.pixels, fromPath.pixels);
        std::vector<uint8_t> peer;
        if (!peerRgba(sample + "@preview", peer)) GTEST_SKIP() << "no peer decoder";
        EXPECT_TRUE(toRgba(fromPath) == peer) << "pixels differ from ImageMagick's read of the preview";
    }
    // A damaged preview: its TIFF header spoilt.
    std::vector<uint8_t> spoilt = dos;
    spoilt[7051] ^= 0xFF;
    EXPECT_EQ(openResult(module(), spoilt), -ZOR_E_FORMAT);
}

struct Written {
    const char *what;
    int32_t imageClass, bitDepth, width, entries;
};

// Every writable layout, widths that leave bits over in a packed line, a
// short palette.
const Written LAYOUTS[] = {
    {"bilevel", ZOR_CLASS_BILEVEL, 1, 37, 0}, {"grey", ZOR_CLASS_GREY, 8, 37, 0},
    {"palette 1", ZOR_CLASS_PALETTE, 1, 37, 2}, {"palette 4, 11 entries", ZOR_CLASS_PALETTE, 4, 37, 11},
    {"palette 8", ZOR_CLASS_PALETTE, 8, 300, 256}, {"RGB", ZOR_CLASS_RGB, 24, 300, 0},
};

TEST(EpsModule, EveryWritableLayoutRoundTripsThroughTheInterpreter) {
    const bool rendering = interpreterFound();
    for (const Written &layout : LAYOUTS) {
        Picture written = pattern(layout.width, 9, layout.imageClass, layout.bitDepth);
        if (layout.imageClass == ZOR_CLASS_PALETTE) {
            written.palette.resize(static_cast<size_t>(layout.entries) * 3);
            const size_t line = static_cast<size_t>(written.lineBytes());
            for (int32_t y = 0; y < 9; y++)
                for (int32_t x = 0; x < layout.width; x++) {
                    // Indices within the palette, as the pattern's are not for a short one.
                    const size_t bit = static_cast<size_t>(x) * layout.bitDepth;
                    uint8_t &byte = written.pixels[y * line + bit / 8];
                    const int shift = 8 - layout.bitDepth - static_cast<int>(bit % 8);
                    const uint32_t index = static_cast<uint32_t>(x * 7 + y) % static_cast<uint32_t>(layout.entries);
                    byte = static_cast<uint8_t>((byte & ~(((1u << layout.bitDepth) - 1) << shift)) | index << shift);
                }
        }
        // A flat stretch for the run-length coder to find.
        const size_t line = static_cast<size_t>(written.lineBytes());
        if (layout.imageClass == ZOR_CLASS_RGB || layout.imageClass == ZOR_CLASS_GREY)
            for (size_t y = 0; y < 9; y++)
                for (size_t x = 10; x < line / 2; x++) written.pixels[y * line + x] = 0x5A;
        for (const char *option : {"", "compression=rle", "compression=deflate", "compression=none"}) {
            SCOPED_TRACE(std::string(layout.what) + " " + option);
            const std::string path = "eps_round_trip.eps";
            ASSERT_EQ(writePictureFile(module(), path, written, option), 0);
            std::vector<uint8_t> block;
            ASSERT_EQ(writePictureMemory(module(), written, block, option), 0);
            EXPECT_EQ(block, readBytes(path)) << "a path and a memory stream hold the same bytes";
            const std::string body(block.begin(), block.end());
            EXPECT_EQ(body.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
            EXPECT_NE(body.find("%%BoundingBox: 0 0 " + std::to_string(layout.width) + " 9\n"), std::string::npos);
            for (unsigned char c : body) ASSERT_TRUE(c == '\n' || (c >= 32 && c < 127)) << "7-bit text only";
            if (rendering) {
                Picture read;
                ASSERT_EQ(readPictureFile(module(), path, read), 0);
                EXPECT_EQ(read.width, layout.width);
                EXPECT_EQ(read.height, 9);
                EXPECT_TRUE(toRgba(read) == toRgba(written)) << "the interpreter draws the image given, pixel for pixel";
            }
            std::remove(path.c_str());
        }
    }
    // What an EPS image cannot hold, or the module does not write.
    std::vector<uint8_t> none;
    EXPECT_EQ(writePictureMemory(module(), pattern(4, 2, ZOR_CLASS_RGBA, 32), none), -ZOR_E_UNSUPPORTED);
    EXPECT_EQ(writePictureMemory(module(), pattern(4, 2, ZOR_CLASS_RGB, 24), none, "compression=lzw"), -ZOR_E_UNSUPPORTED);
    EXPECT_EQ(writePictureMemory(module(), pattern(4, 2, ZOR_CLASS_RGB, 24), none, "compression=huffman"), -ZOR_E_ARGUMENT);
    // An index past a short palette would be drawn as the last colour: refused.
    Picture shortPalette = pattern(8, 2, ZOR_CLASS_PALETTE, 4);
    shortPalette.palette.resize(3 * 3);
    std::fill(shortPalette.pixels.begin(), shortPalette.pixels.end(), 0x12);
    EXPECT_EQ(writePictureMemory(module(), shortPalette, none), 0);
    shortPalette.pixels[5] = 0x13;
    EXPECT_EQ(writePictureMemory(module(), shortPalette, none), ZOR_E_ARGUMENT);
    if (!rendering) GTEST_SKIP() << "written in full; not read back: no PostScript interpreter";
}

TEST(EpsModule, HostileFilesAndOptionsFailWithTheirOwnResults) {
    const bool rendering = interpreterFound();
    const std::vector<uint8_t> rose = readBytes(samplePath("eps/pbm-rose.eps"));
    std::vector<uint8_t> shortHeader = dosEps(rose, {});
    shortHeader.resize(20);
    std::vector<uint8_t> pastEnd = dosEps(rose, {});
    pastEnd.resize(pastEnd.size() - 1);
    std::vector<uint8_t> insideHeader = dosEps(rose, {});
    insideHeader[4] = 10;
    std::vector<uint8_t> emptySection = dosEps(rose, {});
    std::memset(emptySection.data() + 8, 0, 4);
    // Two million lines ended by CR alone, the box in the trailer.
    std::string crLines = "%!PS-Adobe-3.0 EPSF-3.0\r%%BoundingBox: (atend)\r";
    for (int i = 0; i < (1 << 21); i++) crLines += "x\r";
    crLines += "%%BoundingBox: 0 0 99999 99999\r";
    struct Case {
        const char *what, *options;
        std::vector<uint8_t> bytes;
        int32_t result;   // RavloOpen's; the same with or without an interpreter
    };
    const Case cases[] = {
        {"not PostScript", "", text("GIF89a and more"), -ZOR_E_FORMAT},
        {"empty", "", {}, -ZOR_E_READ},
        {"a DOS header cut short", "", shortHeader, -ZOR_E_READ},
        {"a DOS section past the end", "", pastEnd, -ZOR_E_READ},
        {"a DOS section inside the header", "", insideHeader, -ZOR_E_FORMAT},
        {"an empty DOS section", "", emptySection, -ZOR_E_FORMAT},
        {"a DOS section that is not PostScript", "", dosEps(text("GIF89a"), {}), -ZOR_E_FORMAT},
        // The box is held to the limits before any interpreter runs.
        {"a box of 100000 points", "", eps("0 0 100000 100000", "showpage"), -ZOR_E_TOO_LARGE},
        {"a box past the pixel limit at 600 dpi", "dpi=600", eps("0 0 2000 2000", "showpage"), -ZOR_E_TOO_LARGE},
        {"past this open's pixels=", "pixels=1000", rose, -ZOR_E_TOO_LARGE},
        {"a box at the end, too large", "", text("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndComments\n"
                                                 "showpage\n%%Trailer\n%%BoundingBox: 0 0 90000 10\n"), -ZOR_E_TOO_LARGE},
        {"CR line ends, the box at the end", "", text(crLines), -ZOR_E_TOO_LARGE},
        {"an unreadable box", "", eps("0 0 wide high", "showpage"), -ZOR_E_FORMAT},
        {"an empty box", "", eps("10 10 10 50", "showpage"), -ZOR_E_FORMAT},
        {"an interpreter that is not there", "gs=/no/such/gs", rose, -ZOR_E_NO_PROGRAM},
        {"dpi=0", "dpi=0", rose, -ZOR_E_ARGUMENT},
        {"dpi=many", "dpi=many", rose, -ZOR_E_ARGUMENT},
        {"timeout=0", "timeout=0", rose, -ZOR_E_ARGUMENT},
        {"preview=2", "preview=2", rose, -ZOR_E_ARGUMENT},
        {"pixels past the limit", "pixels=268435457", rose, -ZOR_E_ARGUMENT},
        {"gs= without a path", "gs=", rose, -ZOR_E_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options options(c.options);
        EXPECT_EQ(openResult(module(), c.bytes), c.result);
    }
    if (!rendering) GTEST_SKIP() << "the interpreter's cases need one";

    struct Run {
        const char *what, *options;
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    const Run runs[] = {
        {"a PostScript error", "", eps("0 0 10 10", "no such operator"), -ZOR_E_FORMAT},
        {"a page the box did not announce", "",
         eps("0 0 10 10", "<< /PageSize [40000 40000] >> setpagedevice showpage"), -ZOR_E_TOO_LARGE},
        {"nothing drawn, no page", "", text("%!PS-Adobe-3.0\n"), -ZOR_E_FORMAT},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.what);
        Options options(r.options);
        EXPECT_EQ(openResult(module(), r.bytes), r.result);
    }

    // A program that never ends is killed at the time limit.
    {
        Options options("timeout=1");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(openResult(module(), eps("0 0 10 10", "{} loop")), -ZOR_E_TIME_LIMIT);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, timeBound(5.0));
    }
    // What the program prints goes nowhere near the page; a file without
    // showpage still gives its page (the EPS convention).
    Picture page;
    ASSERT_EQ(readPictureMemory(module(), eps("10 10 50 30", "(%stdout junk) print (P6 1 1 255 x) = "
                                                              "(%stdout) (w) file dup (P6 2 2 255 abcdefghijkl) writestring flushfile "
                                                              "0 0 1 setrgbcolor 10 10 40 20 rectfill"), page), 0);
    EXPECT_EQ(page.width, 40);
    EXPECT_EQ(page.height, 20);
    for (size_t i = 0; i < page.pixels.size(); i += 3) {
        ASSERT_EQ(page.pixels[i], 0);
        ASSERT_EQ(page.pixels[i + 1], 0);
        ASSERT_EQ(page.pixels[i + 2], 255);
    }
    // Nor may it read or write the files of the caller's temporary folder,
    // which the interpreter's own rules would let it reach: each run has one of its own.
    const char *tmp = std::getenv("TMPDIR");
    const std::string secret = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/ravlo_eps_secret.txt";
    writeBytes(secret, text("a secret"));
    EXPECT_EQ(openResult(module(), eps("0 0 4 4", "(" + secret + ") (r) file 10 string readstring pop pop showpage")),
              -ZOR_E_FORMAT);
    std::remove(secret.c_str());
    EXPECT_EQ(openResult(module(), eps("0 0 4 4", "(" + secret + ") (w) file (x) writestring showpage")), -ZOR_E_FORMAT);
    EXPECT_TRUE(readBytes(secret).empty()) << "the PostScript wrote into the caller's temporary folder";
    EXPECT_EQ(openResult(module(), eps("0 0 4 4", "<< /OutputFile (" + secret + ") >> setpagedevice showpage")),
              -ZOR_E_FORMAT);
    EXPECT_TRUE(readBytes(secret).empty()) << "the page went to the caller's temporary folder";
    std::remove(secret.c_str());
    // -dSAFER: the program may not open files.
    const std::string probe = "eps_safer_probe.txt";
    std::remove(probe.c_str());
    EXPECT_EQ(openResult(module(), eps("0 0 4 4", "(" + probe + ") (w) file (x) writestring showpage")), -ZOR_E_FORMAT);
    EXPECT_TRUE(readBytes(probe).empty()) << "the PostScript wrote a file";
    std::remove(probe.c_str());
}

// The build's stand-in interpreter (eps_stand_in.cpp), under the name the
// module looks for on this target, in a folder whose name has a space.
std::string standInFolder() {
    for (const char *name : {"eps stand-in/gs", "eps stand-in/gswin32c.exe"})
        if (!readBytes(name).empty()) return ravlo::test::fullPath("eps stand-in");
    return {};
}

// A variable of the process environment set for one scope, then put back.
class Variable {
public:
    Variable(const char *name, const std::string &value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        saved_ = had_ ? old : "";
        ravlo::test::setEnvironment(name, value.c_str());
    }
    ~Variable() { ravlo::test::setEnvironment(name_.c_str(), had_ ? saved_.c_str() : nullptr); }

private:
    std::string name_, saved_;
    bool had_ = false;
};

// The child process on every target, through a stand-in that checks its
// arguments and answers what its input asks: the input arrives whole (a
// megabyte of it, while the page comes back), the first page is taken, the
// time limit kills, a program that fails is a damaged file, nothing is left open.
TEST(EpsModule, TheChildProcessOnEveryTarget) {
    const std::string folder = standInFolder();
    ASSERT_FALSE(folder.empty()) << "the stand-in interpreter was not built";
    Variable path("PATH", folder);
    // The runs' temporary folders go into one of the test's own, which must
    // be empty afterwards (what the stand-in leaves in them included).
    const std::string temp = ravlo::test::fullPath("eps temp");
    std::error_code error;
    std::filesystem::remove_all(temp, error);
    std::filesystem::create_directory(temp, error);
    Variable tmpdir("TMPDIR", temp), tmp("TMP", temp), tempVariable("TEMP", temp);
    auto leftBehind = [&temp] {
        std::error_code error;
        return std::distance(std::filesystem::directory_iterator(temp, error), std::filesystem::directory_iterator());
    };
    auto standIn = [](const std::string &command, size_t padding = 0) {
        std::string program = "%%StandIn: " + command + "\n" + std::string(padding, 'x') + "\nshowpage";
        return eps("0 0 100 100", program);
    };
    // What the stand-in makes of its input's bytes.
    auto drawn = [](uint8_t c) { return c == '\n' ? uint8_t(' ') : c; };
    {
        // Input and output both larger than any pipe holds.
        const std::vector<uint8_t> input = standIn("page 1000 700", 1 << 20);
        Picture page;
        ASSERT_EQ(readPictureMemory(module(), input, page), 0);
        ASSERT_EQ(page.width, 1000);
        ASSERT_EQ(page.height, 700);
        size_t wrong = 0;
        for (size_t i = 0; i < page.pixels.size(); i++) wrong += page.pixels[i] != drawn(input[i % input.size()]);
        EXPECT_EQ(wrong, 0u) << "the page is the input the stand-in read";
    }
    {
        // A DOS file: only its PostScript section is piped.
        const std::vector<uint8_t> section = standIn("page 4 4");
        Picture page;
        ASSERT_EQ(readPictureMemory(module(), dosEps(section, text("not a TIFF")), page), 0);
        for (size_t i = 0; i < 16; i++) EXPECT_EQ(page.pixels[i], drawn(section[i]));
    }
    struct Case {
        const char *what, *command;
        int32_t result;
    };
    const Case cases[] = {
        {"two pages: the first is taken", "pages", 0},
        {"text on standard error", "chatter", 0},
        {"a program that fails", "nothing", -ZOR_E_FORMAT},
        {"a page past the pixel limit", "page 60000 60000", -ZOR_E_TOO_LARGE},
        {"a page of width 0", "page 0 5", -ZOR_E_FORMAT},
    };
    // Twice: a handle left open by a run shows as a count that grows (the
    // first round may leave the system's own, made at first use under wine).
    int32_t handles[2] = {0, 0};
    for (int32_t &after : handles) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(openResult(module(), standIn(c.command)), c.result);
        }
        after = ravlo::test::openHandleCount();
    }
    EXPECT_EQ(handles[1], handles[0]) << "a pipe or the child's handle was left open";
    {
        // Four renders at once, from four threads (the library's four image slots).
        std::vector<std::vector<uint8_t>> inputs;
        for (int i = 0; i < 4; i++) inputs.push_back(standIn("page 300 200", static_cast<size_t>(1000 * i)));
        std::vector<Picture> pages(4);
        std::vector<int32_t> results(4, -1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 4; i++)
            threads.emplace_back([&, i] { results[i] = readPictureMemory(module(), inputs[i], pages[i]); });
        for (std::thread &thread : threads) thread.join();
        for (size_t i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            ASSERT_EQ(results[i], 0);
            size_t wrong = 0;
            for (size_t j = 0; j < pages[i].pixels.size(); j++)
                wrong += pages[i].pixels[j] != drawn(inputs[i][j % inputs[i].size()]);
            EXPECT_EQ(wrong, 0u) << "each page is its own input";
        }
    }
    {
        Options options("timeout=1");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(openResult(module(), standIn("loop")), -ZOR_E_TIME_LIMIT);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, timeBound(5.0));
    }
    EXPECT_EQ(leftBehind(), 0) << "a run's temporary folder was left behind";
    std::filesystem::remove(temp, error);
}

} // namespace
