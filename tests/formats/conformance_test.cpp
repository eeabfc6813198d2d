// conformance_test.cpp -- every sample of tests/data/formats/manifest.txt through its module, by path and from memory, lines in either order, against the peer or the stored checksum the manifest names.
#include "formats/small_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace ravlo::formats;

// One sample's line in the manifest, with the whitespace-separated columns in the order of these
// fields; line is its 1-based position, used only to name the row in failure messages.
struct Row {
    std::string sample, family;
    int32_t imageClass = 0, bitDepth = 0, attribute1 = 0, attribute2 = 0, width = 0, height = 0;
    std::string check, peer;
    int line = 0;
};

// A manifest that cannot be opened gives an empty list, which both tests below then report as
// skipped.
std::vector<Row> manifest() {
    std::vector<Row> rows;
    std::ifstream in(std::string(RAVLO_TEST_DATA_DIR) + "/formats/manifest.txt");
    std::string text;
    // number also advances over blank lines and # lines, so row.line is the position an editor
    // shows.
    for (int number = 1; std::getline(in, text); number++) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        Row row;
        row.line = number;
        fields >> row.sample >> row.family >> row.imageClass >> row.bitDepth >> row.attribute1 >> row.attribute2 >>
            row.width >> row.height >> row.check;
        // The peer is the rest of the line because it may contain spaces; it stays empty when
        // nothing follows the check column.
        std::getline(fields >> std::ws, row.peer);
        // Families are compared with the test parameter by plain equality, so the manifest may use
        // any case but the built list has to be lower case. The unsigned char cast keeps tolower
        // defined for bytes above 127.
        for (char &c : row.family) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rows.push_back(row);
    }
    return rows;
}

// The families whose modules this target builds.
std::vector<std::string> builtFamilies() {
    std::vector<std::string> families;
    std::istringstream list(RAVLO_FORMAT_FAMILIES);
    for (std::string family; std::getline(list, family, ',');)
        if (!family.empty()) families.push_back(family);
    return families;
}

// 64-bit FNV-1a: XOR first, then multiply, wrapping modulo 2^64. The manifest stores its results,
// so any change here invalidates every fnv= entry.
uint64_t fnv1a(const std::vector<uint8_t> &bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

// Matches whole comma-separated words, bare or followed by a value: in "opaque,within=2" both
// "opaque" and "within" are found, but "with" is not.
bool has(const std::string &check, const std::string &word) {
    std::istringstream words(check);
    for (std::string token; std::getline(words, token, ',');)
        if (token == word || token.rfind(word + "=", 0) == 0) return true;
    return false;
}

// Checks ours against the peer's pixels as row.check says; a message when they differ.
std::string compare(const Row &row, const std::vector<uint8_t> &ours, std::vector<uint8_t> peer) {
    // Four bytes per pixel: a 3 x 2 image has 12-byte rows and 24 bytes in total. ours is indexed
    // up to total without a size check, so the caller compares the dimensions first.
    const size_t rowBytes = static_cast<size_t>(row.width) * 4, total = rowBytes * static_cast<size_t>(row.height);
    if (peer.size() < total) return "the peer's image is smaller";
    peer.resize(total);   // a peer may show more images after the first
    if (has(row.check, "flipped")) {
        std::vector<uint8_t> turned;
        turned.reserve(total);
        // Testing before the decrement lets an unsigned y reach row 0 and stop: with height 2 it
        // copies row 1, then row 0.
        for (size_t y = static_cast<size_t>(row.height); y-- > 0;)
            turned.insert(turned.end(), peer.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                          peer.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
        peer = turned;
    }
    int tolerance = 0;
    const size_t within = row.check.find("within=");
    // 7 is the length of "within=", and atoi stops at the next comma, so "within=2,opaque" gives
    // 2. Without the word the match must be exact.
    if (within != std::string::npos) tolerance = std::atoi(row.check.c_str() + within + 7);
    const bool opaque = has(row.check, "opaque"), clear = has(row.check, "clear");
    size_t differing = 0;
    for (size_t i = 0; i < total; i += 4) {
        // The colour under a fully transparent pixel is ignored only when both sides have alpha 0;
        // if just one does, the pixel is still compared.
        if (clear && ours[i + 3] == 0 && peer[i + 3] == 0) continue;
        for (size_t c = 0; c < (opaque ? 3u : 4u); c++)
            if (std::abs(int(ours[i + c]) - int(peer[i + c])) > tolerance) {
                differing++;
                // One channel out of tolerance is enough, so the total counts pixels rather than
                // channels.
                break;
            }
    }
    return differing == 0 ? "" : std::to_string(differing) + " pixels differ from the peer's (" + row.peer + ")";
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, EverySampleDecodesAsTheManifestSays) {
    // The family "cut" becomes "ZORCUT32.DLL".
    const std::string family = GetParam(), module = pinnedModule("ZOR" + [&] {
        std::string upper = family;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }() + "32.DLL");
    int rows = 0, peersMissing = 0, programMissing = 0;
    for (const Row &row : manifest()) {
        if (row.family != family) continue;
        rows++;
        SCOPED_TRACE("manifest.txt:" + std::to_string(row.line) + " " + row.sample);
        const std::string path = samplePath(row.sample);
        const std::vector<uint8_t> bytes = readBytes(path);
        ASSERT_FALSE(bytes.empty()) << "no such sample";
        Picture fromPath, fromMemory, backwards;
        const int32_t opened = readPictureFile(module, path, fromPath);
        // A module that renders through an outside program (EPS through
        // Ghostscript) has nothing to show on a machine without it.
        if (opened == -ZOR_E_NO_PROGRAM) {
            programMissing++;
            continue;
        }
        // A failed ASSERT ends the test for the whole family, whereas the EXPECT checks below let
        // the later samples run.
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(readPictureMemory(module, bytes, fromMemory), 0);
        ASSERT_EQ(readPictureBackwards(module, bytes, backwards), 0);
        EXPECT_EQ(fromPath.width, row.width);
        EXPECT_EQ(fromPath.height, row.height);
        EXPECT_EQ(fromPath.imageClass, row.imageClass);
        EXPECT_EQ(fromPath.bitDepth, row.bitDepth);
        EXPECT_EQ(fromPath.attribute1, row.attribute1);
        EXPECT_EQ(fromPath.attribute2, row.attribute2);
        EXPECT_TRUE(fromMemory.pixels == fromPath.pixels) << "a path and a memory stream read alike";
        EXPECT_TRUE(backwards.pixels == fromPath.pixels) << "lines read in any order are the same lines";
        // The mismatch is already recorded above; going on would let compare index ours by the
        // manifest's size.
        if (fromPath.width != row.width || fromPath.height != row.height) continue;
        const std::vector<uint8_t> ours = toRgba(fromPath);
        // The checksum has to open the check column, and such a row consults no peer.
        if (row.check.rfind("fnv=", 0) == 0) {
            // Sixteen zero-padded lower-case digits and the terminator; the manifest's text must
            // have the same form, as the two are compared as strings.
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(ours)));
            EXPECT_EQ(row.check.substr(4), hex) << "the stored checksum";
            continue;
        }
        std::vector<uint8_t> peer;
        if (!peerRgba(row.sample, peer)) {
            peersMissing++;
            continue;
        }
        EXPECT_EQ(compare(row, ours, peer), "");
    }
    // A module whose samples are not listed yet has nothing to conform to.
    if (rows == 0) GTEST_SKIP() << "no samples of this family in manifest.txt";
    // Skipping waits until every row has run, and a failure recorded earlier still counts as a
    // failure. GTEST_SKIP returns, so missing peers go unreported when this one fires.
    if (programMissing > 0) GTEST_SKIP() << programMissing << " samples need an outside program this machine lacks";
    if (peersMissing > 0) GTEST_SKIP() << peersMissing << " samples without a peer's pixels (peer not installed?)";
}

// Code 5 for every sample of every module: the orientation it records, 1 to
// 8, and 1 where the format records none; never "unknown code".
TEST_P(Conformance, EverySampleAnswersItsOrientation) {
    const std::string &family = GetParam();
    const std::string module = modulePath([&] {
        std::string upper = "ZOR" + family;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }() + "32.DLL");
    int rows = 0;
    for (const Row &row : manifest()) {
        if (row.family != family) continue;
        SCOPED_TRACE("manifest.txt:" + std::to_string(row.line) + " " + row.sample);
        const std::string path = samplePath(row.sample);
        ImageDescriptor d{};
        // The descriptor keeps a pointer into module, which therefore has to outlive it.
        d.moduleName = module.c_str();
        const int32_t opened = RavloOpen(&d, path.c_str(), 0);
        if (opened == -ZOR_E_NO_PROGRAM) continue;
        ASSERT_EQ(opened, RESULT_OK);
        // Counted only after a successful open, so a family whose samples all need the absent
        // program is skipped instead of passing without a check.
        rows++;
        const int32_t orientation = RavloControl(&d, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr);
        // EXPECT rather than ASSERT, so that a wrong answer still reaches RavloClose.
        EXPECT_GE(orientation, 1);
        EXPECT_LE(orientation, 8);
        RavloClose(&d);
    }
    if (rows == 0) GTEST_SKIP() << "no sample of this family opened here";
}

// Runs both tests once per built family. The family itself becomes the test's name suffix, so it
// must be unique and made of characters GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Manifest, Conformance, ::testing::ValuesIn(builtFamilies()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
