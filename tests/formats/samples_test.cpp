// samples_test.cpp -- every sample of tests/data read through its module by path and from memory, line by line, against the answers of the native build (tests/data/formats/checksums.txt).
//
// One truth for every target: a module cannot read a sample differently on
// Windows (32 or 64 bits) than natively without this test failing.  The
// answers file is what the native build reads; scripts/sample-checksums.sh
// writes it afresh after a module's output changed on purpose.  With
// RAVLO_SAMPLE_ANSWERS_OUT set, the test writes this target's answers there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ravlo32.h"
#include "ravlo32_families.h"
#include "ravlo32_modules.h"

namespace {

namespace fs = std::filesystem;

const fs::path DATA = RAVLO_TEST_DATA_DIR;
const fs::path ANSWERS = fs::path(RAVLO_TEST_DATA_DIR) / "formats" / "checksums.txt";

// Every sample below tests/data, by its path relative to it ('/' between
// folders), sorted: the files that are not images (scripts, notes, lists) left out.
std::vector<std::string> samples() {
    std::vector<std::string> found;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(DATA)) {
        if (!entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        if (extension == ".sh" || extension == ".py" || extension == ".txt" || extension == ".md") continue;
        found.push_back(fs::relative(entry.path(), DATA).generic_string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<uint8_t> readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// FNV-1a over the count and the bytes of one line.
uint32_t lineSum(int32_t count, const uint8_t *bytes) {
    uint32_t sum = 2166136261u;
    auto add = [&sum](uint8_t byte) { sum = (sum ^ byte) * 16777619u; };
    for (int shift = 0; shift < 32; shift += 8) add(static_cast<uint8_t>(static_cast<uint32_t>(count) >> shift));
    for (int32_t i = 0; i < count; ++i) add(bytes[i]);
    return sum;
}

std::string hex(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The family code that tests/data/formats/manifest.txt gives a sample
// ("formats/png/x.png" -> "PNG"), or empty.
std::string manifestFamily(const std::string &sample) {
    static const std::map<std::string, std::string> families = [] {
        std::map<std::string, std::string> read;
        std::ifstream in(DATA / "formats" / "manifest.txt");
        for (std::string text; std::getline(in, text);) {
            std::istringstream words(text);
            std::string path, family;
            if (text.empty() || text[0] == '#' || !(words >> path >> family)) continue;
            read["formats/" + path] = family;
        }
        return read;
    }();
    auto found = families.find(sample);
    return found == families.end() ? std::string() : found->second;
}

// One answer: "MODULE open=R WxH class=C depth=D : LINE..." where each LINE
// is the checksum of a line read, or !R for a failed read.
std::string answer(const std::string &sample, bool fromMemory) {
    const std::vector<uint8_t> bytes = readBytes(DATA / sample);
    MemoryBlock block = {0, 0, static_cast<int32_t>(bytes.size()), const_cast<uint8_t *>(bytes.data())};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const std::string path = (DATA / sample).string();
    const char *named = fromMemory ? RavloIdentify(&procs, 0) : RavloIdentify(path.c_str(), 1);
    std::string module = named != nullptr ? named : "";
    if (module.empty()) {
        // Unrecognised (a family that identification never names, such as
        // PNG): the module the sample manifest gives it, else the module of
        // the file's family by its extension.
        const std::string listed = manifestFamily(sample);
        const Ravlo32Family *family = ravlo32FamilyByExtension(fs::path(sample).extension().string().c_str());
        if (!listed.empty()) {
            module = "(ZOR" + listed + "32.DLL)";
        } else if (family != nullptr) {
            module = std::string("(") + family->module + ")";
        } else {
            return "(none)";
        }
    }
    std::string file = module;
    file.erase(std::remove(file.begin(), file.end(), '('), file.end());
    file.erase(std::remove(file.begin(), file.end(), ')'), file.end());
    const std::string modulePath = std::string(RAVLO_MODULE_DIR) + "/" + file;
    std::ostringstream out;
    out << module;
    if (!fs::exists(modulePath)) {
        out << " absent";
        return out.str();
    }
    ImageDescriptor image = {modulePath.c_str(), 0, 0, 0, 0, 0, 0, -1};
    block = {0, 0, static_cast<int32_t>(bytes.size()), const_cast<uint8_t *>(bytes.data())};
    procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const int32_t opened = fromMemory ? RavloOpen(&image, &procs, ZOR_ACCESS_READ | OPEN_WITH_PROCS)
                                      : RavloOpen(&image, path.c_str(), ZOR_ACCESS_READ);
    out << " open=" << opened;
    if (opened != RESULT_OK) return out.str();
    out << ' ' << image.width << 'x' << image.height << " class=" << image.imageClass << " depth=" << image.bitDepth
        << " :";
    const std::size_t room = std::max<std::size_t>(65536, static_cast<std::size_t>(std::max(image.width, 0)) * 16);
    std::vector<uint8_t> line(room);
    for (int32_t y = 0; y < image.height && y < 70000; ++y) {
        std::fill(line.begin(), line.end(), 0);
        const int32_t got = RavloRead(&image, reinterpret_cast<intptr_t>(line.data()), y);
        if (got < 0 || static_cast<std::size_t>(got) > room) {
            out << " !" << got;
        } else {
            out << ' ' << hex(lineSum(got, line.data()));
        }
    }
    const int32_t closed = RavloClose(&image);
    if (closed != 0) out << " close=" << closed;
    return out.str();
}

std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    return std::vector<std::string>((std::istream_iterator<std::string>(in)), std::istream_iterator<std::string>());
}

TEST(EverySample, ReadsAsTheNativeBuildReadsIt) {
    std::map<std::string, std::string> mine;
    for (const std::string &sample : samples()) {
        mine[sample + " path"] = answer(sample, false);
        mine[sample + " memory"] = answer(sample, true);
    }
    ASSERT_FALSE(mine.empty());

    std::ostringstream written;
    written << "# checksums.txt -- the native build's reading of every sample of tests/data, by path and from memory "
               "(made by scripts/sample-checksums.sh).\n";
    for (const auto &[key, value] : mine) written << key << ' ' << value << '\n';
    if (const char *out = std::getenv("RAVLO_SAMPLE_ANSWERS_OUT"); out != nullptr && out[0] != '\0') {
        std::ofstream(out, std::ios::binary) << written.str();
    }
    std::ofstream("sample-answers.txt", std::ios::binary) << written.str();

    std::map<std::string, std::string> native;
    std::ifstream in(ANSWERS, std::ios::binary);
    ASSERT_TRUE(in.good()) << ANSWERS << " is missing: scripts/sample-checksums.sh writes it";
    for (std::string text; std::getline(in, text);) {
        if (text.empty() || text[0] == '#') continue;
        std::vector<std::string> w = words(text);
        if (w.size() < 3) continue;
        std::string rest = text.substr(text.find(w[1]) + w[1].size() + 1);
        native[w[0] + " " + w[1]] = rest;
    }

    long lines = 0, differences = 0, answersCompared = 0, withoutProgram = 0;
    std::set<std::string> sampleNames;
    for (const auto &[key, value] : mine) {
        sampleNames.insert(key.substr(0, key.rfind(' ')));
        auto there = native.find(key);
        if (there == native.end()) {
            ADD_FAILURE() << key << ": no native answer in " << ANSWERS << " (scripts/sample-checksums.sh)";
            ++differences;
            continue;
        }
        const std::vector<std::string> a = words(value), b = words(there->second);
        // An outside program the module renders through (EPS through
        // Ghostscript) that this machine lacks: nothing to compare here.
        if (a.size() >= 2 && a[1] == "open=" + std::to_string(-ZOR_E_NO_PROGRAM) && b.size() >= 2 && b[1] == "open=0") {
            ++withoutProgram;
            continue;
        }
        ++answersCompared;
        const auto colonA = std::find(a.begin(), a.end(), ":"), colonB = std::find(b.begin(), b.end(), ":");
        if (std::vector<std::string>(a.begin(), colonA) != std::vector<std::string>(b.begin(), colonB)) {
            ADD_FAILURE() << key << ":\n  here   " << value << "\n  native " << there->second;
            ++differences;
            continue;
        }
        // The lines: what follows the colon.
        const std::vector<std::string> lineA(colonA == a.end() ? a.end() : colonA + 1, a.end());
        const std::vector<std::string> lineB(colonB == b.end() ? b.end() : colonB + 1, b.end());
        const std::size_t count = std::max(lineA.size(), lineB.size());
        long differing = 0;
        for (std::size_t y = 0; y < count; ++y) {
            if (y >= lineA.size() || y >= lineB.size() || lineA[y] != lineB[y]) ++differing;
        }
        lines += static_cast<long>(count);
        if (differing != 0) {
            ADD_FAILURE() << key << ": " << differing << " lines differ from the native reading";
            differences += differing;
        }
    }
    for (const auto &[key, value] : native) {
        if (mine.count(key) == 0) {
            ADD_FAILURE() << key << ": a native answer for a sample this target does not have";
            ++differences;
        }
    }
    std::printf("samples %zu, answers %ld (path and memory), lines %ld, differences %ld, "
                "not comparable without an outside program %ld\n",
                sampleNames.size(), answersCompared, lines, differences, withoutProgram);
    RecordProperty("samples", static_cast<int>(sampleNames.size()));
    RecordProperty("lines", static_cast<int>(lines));
    RecordProperty("differences", static_cast<int>(differences));
}

} // namespace
