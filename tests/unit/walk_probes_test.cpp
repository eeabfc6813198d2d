// walk_probes_test.cpp -- probeCut and probePict over a scripted stream: what they accept, refuse, read and seek.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_stream.h"
#include "identify/probes.h"

namespace identify = ravlo::identify;
using ravlo::test::FakeStream;
using ravlo::test::makeBytes;
using ravlo::test::Patch;

namespace {

// The initialiser is positional, so the order open, close, read, write, seek must follow the
// struct's members.
constexpr identify::WorkingProcs FAKE_PROCS{FakeStream::open, FakeStream::close, FakeStream::read, FakeStream::write,
                                            FakeStream::seek};

// Carries both outputs of a probe, its return value and its by-reference flag, so that a test can
// check them together.
struct WalkResult {
    const char *answer; // what the probe answered
    bool moved;         // what it said about the stream
};

// Runs a stream-walking probe as the driver would: the header holds the
// stream's first 100 bytes (zero beyond its end), the stream is open.
WalkResult walk(identify::StreamProbe probe, FakeStream &stream) {
    // Zeroed first, because the loop stops at the end of a short stream: an 8-byte file fills
    // bytes 0 to 7 and leaves the rest zero.
    identify::Header header{};
    for (int64_t i = 0; i < identify::HEADER_SIZE && i < stream.length; ++i) header[i] = stream.at(i);
    // The id that open hands out has to equal the 3 passed to the probe below.
    stream.openResult = 3;
    FakeStream::open(nullptr, IO_BINARY, 438);
    // Starts false, so a true afterwards was set by the probe.
    bool moved = false;
    const char *answer = probe(FAKE_PROCS, 3, header, moved);
    // EXPECT and not ASSERT here, since ASSERT needs a function returning void and this one
    // returns a result.
    EXPECT_EQ(stream.badIds, 0);
    EXPECT_EQ(stream.closes, 0) << "a probe closed the driver's stream";
    EXPECT_EQ(stream.writes, 0);
    return {answer, moved};
}

struct StreamCase {
    const char *what;             // what the stream shows
    std::vector<uint8_t> bytes;   // the whole stream
    const char *expected;         // module name, or null
};

const char *const CUT = identify::MODULE_CUT;
const char *const PCT = identify::MODULE_PICT;

// A CUT file of at least 100 bytes: the 8 header bytes, then the first line.
std::vector<uint8_t> cut(std::vector<uint8_t> head, std::vector<uint8_t> line, std::size_t size = 100) {
    head.insert(head.end(), line.begin(), line.end());
    // Pads short files and never truncates long ones. The zeros can serve as a line's end mark, so
    // the rows about a stream that ends too soon pass a smaller size: with 10, the bytes 84 2A are
    // the last ones, while padding to 100 would add the missing 00.
    if (head.size() < size) head.resize(size, 0);
    return head;
}

// A count byte with its high bit set is a run of its low seven bits, with one value byte after it;
// without that bit it is a literal of that many bytes. Low bits of zero end the line. The pixels
// must equal the width at bytes 0-1 and the line's length, end mark included, the count at bytes
// 6-7. The mixed row has 5 + 2 + 3 = 10 pixels in 2 + 3 + 2 + 1 = 8 bytes.
TEST(CutProbe, FirstLineMustAddUp) {
    // Width 4 and byte count 3: 84 gives four pixels, and 84 2A 00 is three bytes.
    const std::vector<uint8_t> run4 = {4, 0, 1, 0, 0, 0, 3, 0};
    // Width 3 and byte count 5: one count byte, three data bytes and the end mark.
    const std::vector<uint8_t> literal3 = {3, 0, 1, 0, 0, 0, 5, 0};
    const StreamCase cases[] = {
        {"run of 4", cut(run4, {0x84, 0x2A, 0x00}), CUT},
        {"run of 4, line ended by 80", cut(run4, {0x84, 0x2A, 0x80}), CUT},
        {"literal of 3", cut(literal3, {0x03, 'A', 'B', 'C', 0x00}), CUT},
        {"literal of 3, byte count 4", cut({3, 0, 1, 0, 0, 0, 4, 0}, {0x03, 'A', 'B', 'C', 0x00}), nullptr},
        {"literal of 3, byte count 6", cut({3, 0, 1, 0, 0, 0, 6, 0}, {0x03, 'A', 'B', 'C', 0x00}), nullptr},
        {"pixels one more than the width", cut({3, 0, 1, 0, 0, 0, 3, 0}, {0x84, 0x2A, 0x00}), nullptr},
        {"pixels one fewer than the width", cut({5, 0, 1, 0, 0, 0, 3, 0}, {0x84, 0x2A, 0x00}), nullptr},
        {"runs and literals mixed", cut({10, 0, 2, 0, 0, 0, 8, 0}, {0x85, 7, 0x02, 1, 2, 0x83, 9, 0x00}), CUT},
        {"width of 300 in 16-bit little-endian", cut({0x2C, 0x01, 1, 0, 0, 0, 7, 0},
                                                     {0xFF, 1, 0xFF, 2, 0xAE, 3, 0x00}), CUT},
        {"byte count in 16-bit little-endian", cut({0x7F, 0, 1, 0, 0, 0, 0x81, 0},
                                                   [] {
                                                       std::vector<uint8_t> l(1, 0x7F);
                                                       // One count byte and 127 data bytes make 128; the
                                                       // end mark brings the line to 129, the 0x81 in the
                                                       // header.
                                                       l.resize(128, 'x');
                                                       l.push_back(0);
                                                       return l;
                                                   }()), CUT},
        {"an empty line of width 0", cut({0, 0, 1, 0, 0, 0, 1, 0}, {0x00}), CUT},
        {"a zero count byte ends the line at once", cut(run4, {0x00, 0x84, 0x2A, 0x00}), nullptr},
        {"the stream ends before the line's end", cut(run4, {0x84, 0x2A}, 10), nullptr},
        {"the stream ends inside a run", cut(run4, {0x84}, 9), nullptr},
        {"a literal reaches past the end", cut({0x7F, 0, 1, 0, 0, 0, 0x81, 0}, {0x7F}, 100), nullptr},
        {"nothing at all after the header", cut(run4, {}, 8), nullptr},
    };
    for (const StreamCase &c : cases) {
        FakeStream stream(c.bytes);
        WalkResult result = walk(identify::probeCut, stream);
        EXPECT_EQ(result.answer, c.expected) << c.what;
        // True for refusals too: the position has changed whatever the answer, and the caller has
        // to be told.
        EXPECT_TRUE(result.moved) << c.what;
        // Calling front on an empty vector is undefined, so this has to stop the test first.
        ASSERT_FALSE(stream.seekTargets.empty()) << c.what;
        EXPECT_EQ(stream.seekTargets.front(), 8) << c.what;
    }
}

// Without the patched byte this is the valid run of 4, so the refusal can come from nothing but
// the word at 4-5. That word is already in the header, so no stream call is needed and moved stays
// false.
TEST(CutProbe, NonzeroWordIsRefusedWithoutTouchingTheStream) {
    for (int offset : {4, 5}) {
        FakeStream stream(makeBytes(100, {{0, {4, 0, 1, 0, 0, 0, 3, 0, 0x84, 0x2A, 0x00}}, {offset, {1}}}));
        WalkResult result = walk(identify::probeCut, stream);
        EXPECT_EQ(result.answer, nullptr) << "byte " << offset;
        EXPECT_FALSE(result.moved) << "byte " << offset;
        EXPECT_EQ(stream.seeks + stream.reads, 0) << "byte " << offset;
    }
}

TEST(CutProbe, LiteralDataIsPassedOverNotRead) {
    // Width 381 in three literal packets of 127: one read per count byte.
    std::vector<uint8_t> line;
    // Each packet is 128 bytes, so with the end mark the line is 385 bytes, 0x181, stored low byte
    // first as 81 01.
    for (int packet = 0; packet < 3; ++packet) {
        line.push_back(0x7F);
        line.insert(line.end(), 127, 'x');
    }
    line.push_back(0x00);
    FakeStream stream(cut({0x7D, 0x01, 1, 0, 0, 0, static_cast<uint8_t>(line.size() & 0xFF),
                           static_cast<uint8_t>(line.size() >> 8)},
                          line));
    EXPECT_EQ(walk(identify::probeCut, stream).answer, CUT);
    // Three count bytes and the end mark; reading the literals as well would add to this.
    EXPECT_EQ(stream.reads, 4);
    EXPECT_EQ(stream.seeks, 4); // to offset 8, then over each literal
}

TEST(CutProbe, ALongWalkKeepsItsCountsExact) {
    // Runs of 127 pixels for far longer than a 32-bit pixel total can count
    // (17 million packets make 2.16e9 pixels): the walk must end at the
    // stream's end with a refusal, never wrap into a match.
    constexpr int64_t PACKETS = 17000000;
    FakeStream stream;
    // The bytes come from the pattern function, so 34,000,008 of them need no storage.
    stream.length = 8 + 2 * PACKETS;
    stream.pattern = [](int64_t offset) -> uint8_t {
        // Bytes 4 and 5 must be zero here, or the probe would refuse before walking at all.
        if (offset < 8) return offset == 6 ? 0xFF : 0; // width 0, byte count 255
        return (offset - 8) % 2 == 0 ? 0xFF : 0x11;    // run of 127, value 0x11
    };
    auto start = std::chrono::steady_clock::now();
    WalkResult result = walk(identify::probeCut, stream);
    EXPECT_EQ(result.answer, nullptr);
    // The exact count, 34,000,001, also shows that the walk goes on after the pixels have passed
    // the width, and that it reads one byte at a time.
    EXPECT_EQ(stream.reads, 2 * PACKETS + 1); // every count and value byte, then the failed read
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// A PICT file: 522 bytes of preamble, size and frame, then the opcode units.
std::vector<uint8_t> pict(std::initializer_list<Patch> patches, std::size_t size = 600) {
    return makeBytes(size, patches);
}

// From 522 the stream is taken in two-byte units. 11 01 is accepted; 00 11 must be followed by 02
// FF; another 00 xx is passed over; anything else refuses. Unpatched zeros therefore act as filler
// units. With 00 11 02 FF placed at 523 the units become 00 00 and 11 02, a refusal. The last unit
// tried starts at 2568, which is 522 plus 1023 units of two bytes.
TEST(PictProbe, VersionOpcodeBehindThePreamble) {
    const StreamCase cases[] = {
        {"11 01 at 522", pict({{522, {0x11, 0x01}}}), PCT},
        {"00 11 02 FF at 522", pict({{522, {0x00, 0x11, 0x02, 0xFF}}}), PCT},
        {"00 00 units, then 00 11 02 FF at 2568", pict({{2568, {0x00, 0x11, 0x02, 0xFF}}}, 2600), PCT},
        {"00 00 units, then 00 11 02 FF at 2570", pict({{2570, {0x00, 0x11, 0x02, 0xFF}}}, 2600), nullptr},
        {"00 00 units, then 11 01 at 2568", pict({{2568, {0x11, 0x01}}}, 2600), PCT},
        {"other 00 xx units are passed over", pict({{522, {0x00, 0x01, 0x00, 0xA0, 0x11, 0x01}}}), PCT},
        {"00 11 02 FF after an odd byte: units are pairs", pict({{523, {0x00, 0x11, 0x02, 0xFF}}}), nullptr},
        {"11 02 at 522", pict({{522, {0x11, 0x02}}}), nullptr},
        {"00 11 02 FE", pict({{522, {0x00, 0x11, 0x02, 0xFE}}}), nullptr},
        {"00 11 11 01: the scan ends after 00 11", pict({{522, {0x00, 0x11, 0x11, 0x01}}}), nullptr},
        {"00 11 at the very end", pict({{522, {0x00, 0x11}}}, 524), nullptr},
        {"00 11 02 and the stream ends", pict({{522, {0x00, 0x11, 0x02}}}, 525), nullptr},
        {"01 00 at 522", pict({{522, {0x01, 0x00}}}), nullptr},
        {"nothing but the preamble and one byte", pict({}, 523), nullptr},
        {"a file of the header alone", pict({}, 100), nullptr},
        {"zeros to 2570 and beyond", pict({}, 4000), nullptr},
        {"the preamble itself is not looked at", pict({{0, std::vector<uint8_t>(522, 0xFF)}, {522, {0x11, 0x01}}}),
         PCT},
    };
    for (const StreamCase &c : cases) {
        FakeStream stream(c.bytes);
        WalkResult result = walk(identify::probePict, stream);
        EXPECT_EQ(result.answer, c.expected) << c.what;
        EXPECT_TRUE(result.moved) << c.what;
        // One seek is expected even for the 100-byte file, where the target lies beyond the end.
        EXPECT_EQ(stream.seeks, 1) << c.what;
        ASSERT_EQ(stream.seekTargets.size(), 1u);
        EXPECT_EQ(stream.seekTargets[0], 522) << c.what;
        // At most 1024 units and one further read for the 02 FF behind a 00 11.
        EXPECT_LE(stream.reads, 1025) << c.what;
    }
}

} // namespace
