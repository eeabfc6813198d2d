// kit_options_test.cpp -- the module kit's one option grammar and its checks of a create against what a module declares it writes.
#include "zor_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Words, keys and values, one table: what a key finds in a text.
TEST(ModuleOptions, OneGrammarForEveryModule) {
    // When found is false, value is only a filler and is not compared.
    struct Case {
        const char *text, *key;
        bool found;
        const char *value;
    } cases[] = {
        {"compression=rle quality=80", "compression", true, "rle"},
        {"compression=rle quality=80", "quality", true, "80"},
        {"  quality=80\tcompression=rle  ", "compression", true, "rle"},
        {"compression=lzw compression=rle", "compression", true, "rle"},   // the last word counts
        {"xcompression=rle", "compression", false, ""},                    // another key
        {"tif:compression=rle", "compression", false, ""},
        {"Compression=rle", "compression", false, ""},                     // keys are lower case
        {"compression=", "compression", true, ""},                         // given, empty: a bad value
        {"compression", "compression", false, ""},                         // no "=": positional text
        {"640 480 1 8 16", "pixels", false, ""},                           // the flat-file geometry
        {"palette=/a/b=c.pal", "palette", true, "/a/b=c.pal"},             // the first "=" ends the key
        {"", "quality", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.key);
        const zor::Options options(c.text);
        // Preset to a text no row expects, so a find that answers true without setting value
        // fails, even for "compression=", where the value must become empty.
        std::string_view value = "untouched";
        EXPECT_EQ(options.find(c.key, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// The answer has three states: 1 for a number in range, -1 for a key that is present with a bad
// value, 0 for a key that is absent. With the range 1 to 100, "quality=101" gives -1 while
// "dpi=300" gives 0. A leading zero is accepted ("07" is 7), a sign is not, even in "+5", and
// twenty nines, more than int64_t holds, count as a bad value.
TEST(ModuleOptions, NumbersWithinTheirRange) {
    struct Case {
        const char *text;
        int found;
        int64_t number;
    } cases[] = {
        {"quality=1", 1, 1},   {"quality=100", 1, 100}, {"quality=0", -1, 0},   {"quality=101", -1, 0},
        {"quality=9x", -1, 0}, {"quality=-5", -1, 0},   {"quality=", -1, 0},    {"quality=+5", -1, 0},
        {"quality=99999999999999999999", -1, 0},        {"dpi=300", 0, 0},      {"quality=07", 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // No row with found 1 expects 0, so a number left unset shows up.
        int64_t number = 0;
        EXPECT_EQ(zor::Options(c.text).number("quality", 1, 100, number), c.found);
        if (c.found > 0) {
            EXPECT_EQ(number, c.number);
        }
    }
}

// A create checked against declared writes: one option text serves every
// module (each takes the keys it knows), a known key with a bad value fails.
TEST(ModuleOptions, CreatesCheckedAgainstTheDeclaredWrites) {
    using zor::Compression;
    // Declares no quality, so a quality key is passed over whatever its value: "quality=0"
    // succeeds here and fails for jpeg.
    constexpr zor::Writes targa{.layouts = {{ZOR_CLASS_RGB, 24}, {ZOR_CLASS_PALETTE, 8}},
                                .compressions = zor::compressions({Compression::None, Compression::Rle})};
    // Declares no compressions, so "compression=rle" is passed over and the result stays
    // Compression::Default.
    constexpr zor::Writes jpeg{.layouts = {{ZOR_CLASS_RGB, 24}}, .quality = true, .maxSide = 65500};
    // Knows the compression key but not Rle, so the text that targa and jpeg both accept fails
    // here with ZOR_E_ARGUMENT.
    constexpr zor::Writes tiff{.layouts = {{ZOR_CLASS_RGB, 24}},
                               .compressions = zor::compressions({Compression::None, Compression::Lzw})};
    // writes is a reference, so the declarations above must outlive the table. compression and
    // quality count only in rows whose result is 0.
    struct Case {
        const char *what;
        const zor::Writes &writes;
        const char *text;
        int32_t imageClass, bitDepth, width;
        int32_t result;
        Compression compression;
        int32_t quality;
    } cases[] = {
        {"Targa takes its compression", targa, "compression=rle quality=80", ZOR_CLASS_RGB, 24, 8, 0, Compression::Rle, 0},
        {"JPEG takes its quality", jpeg, "compression=rle quality=80", ZOR_CLASS_RGB, 24, 8, 0, Compression::Default, 80},
        {"TIFF has no run-length coding", tiff, "compression=rle quality=80", ZOR_CLASS_RGB, 24, 8, ZOR_E_ARGUMENT,
         Compression::Default, 0},
        {"values in either case", tiff, "compression=LZW", ZOR_CLASS_RGB, 24, 8, 0, Compression::Lzw, 0},
        {"an unknown compression", targa, "compression=jpeg2000", ZOR_CLASS_RGB, 24, 8, ZOR_E_ARGUMENT,
         Compression::Default, 0},
        {"a bad quality", jpeg, "quality=0", ZOR_CLASS_RGB, 24, 8, ZOR_E_ARGUMENT, Compression::Default, 0},
        {"a bad quality is no other module's", targa, "quality=0", ZOR_CLASS_RGB, 24, 8, 0, Compression::Default, 0},
        {"a layout not declared", targa, "", ZOR_CLASS_GREY, 8, 8, ZOR_E_UNSUPPORTED, Compression::Default, 0},
        {"a side past the format's", jpeg, "", ZOR_CLASS_RGB, 24, 65501, ZOR_E_TOO_LARGE, Compression::Default, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The height is 4 in every row, so only the width tests maxSide: 65501 is one past jpeg's
        // 65500.
        ImageDescriptor d = {"", c.width, 4, c.imageClass, c.bitDepth, 0, 0, 0};
        zor::OpenRequest request;
        request.access = ZOR_ACCESS_CREATE;
        request.descriptor = &d;
        // The request carries the text twice, raw and parsed; both come from the same row so that
        // they agree.
        request.moduleString = c.text;
        request.options = zor::Options(c.text);
        // PackBits and -1 are expected by no row, so a successful check must set both outputs
        // itself, including Compression::Default and 0 when the text names neither key.
        Compression compression = Compression::PackBits;
        int32_t quality = -1;
        // The error code is compared as it stands, without the minus sign that results of
        // RavloOpen carry.
        EXPECT_EQ(zor::checkCreate(request, c.writes, compression, quality), c.result);
        // After a refusal the outputs are not compared, so the table makes no promise about what
        // they then hold.
        if (c.result == 0) {
            EXPECT_EQ(compression, c.compression);
            EXPECT_EQ(quality, c.quality);
        }
    }
}

} // namespace
