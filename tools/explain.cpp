// explain.cpp -- runs the library's own probe rules (the internal probe library) over a noting stream.
#include "explain.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "identify/probes.h"
#include "ravlo32.h"
#include "ravlo32_modules.h"

namespace ravlo::tool {

namespace {

namespace identify = ravlo::identify;

// The subject as the probes read it, with a log of every read: offset and
// the bytes it gave.  One per thread; the procedures below find it there.
struct NotingStream {
    // Borrowed from the caller of explain, and must outlive the stream.
    const Subject *subject = nullptr;
    // Open only for a subject on disk; null when the subject is in memory.
    std::FILE *file = nullptr;
    // The logical offset that the probes see. It is kept apart from the position of the C file,
    // which each read sets afresh.
    int64_t position = 0;
    struct Read {
        int64_t offset;
        int32_t asked;
        int32_t got;
    };
    std::vector<Read> reads;
};

// The procedures receive only an integer handle, so they reach their stream through this pointer.
// It must be set before the probes run and is cleared straight after.
thread_local NotingStream *current = nullptr;

// There is one stream per run, so the handle is a constant 0, the same value that explain passes
// to the probes.
int32_t RAVLO_CALL notingOpen(void *, int32_t, int32_t) { return 0; }
int32_t RAVLO_CALL notingClose(int32_t) { return 0; }
int32_t RAVLO_CALL notingWrite(int32_t, const void *, int32_t) { return -1; }

// Gives what is left when the request runs past the end. With 100 bytes in memory and the position
// at 90, asking for 20 returns 10 and moves the position to 100.
int32_t RAVLO_CALL notingRead(int32_t, void *buffer, int32_t count) {
    NotingStream &stream = *current;
    if (count < 0 || stream.position < 0) return -1;
    int32_t got = 0;
    if (stream.subject->inMemory) {
        const int64_t size = static_cast<int64_t>(stream.subject->bytes.size());
        // A seek may have gone beyond the end; that leaves nothing to read rather than a negative
        // count.
        const int64_t left = stream.position < size ? size - stream.position : 0;
        got = static_cast<int32_t>(left < count ? left : count);
        if (got > 0) std::memcpy(buffer, stream.subject->bytes.data() + stream.position, static_cast<std::size_t>(got));
    } else {
        // notingSeek may have left the file at its end while measuring it, so the file is placed
        // again before every read.
        if (std::fseek(stream.file, static_cast<long>(stream.position), SEEK_SET) != 0) return -1;
        got = static_cast<int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), stream.file));
    }
    // Logged before the position moves, so the entry holds the offset where the read began. Reads
    // that got nothing are logged too; those that return -1 are not.
    stream.reads.push_back({stream.position, count, got});
    stream.position += got;
    return got;
}

// Origin 1 counts from the current position, 2 from the end, and other values from the start.
// Going past the end is allowed; a negative target returns -1 and leaves the position as it was.
int32_t RAVLO_CALL notingSeek(int32_t, int32_t offset, int32_t origin) {
    NotingStream &stream = *current;
    int64_t to = offset;
    if (origin == 1) to += stream.position;
    if (origin == 2) {
        int64_t size = 0;
        if (stream.subject->inMemory) {
            size = static_cast<int64_t>(stream.subject->bytes.size());
        } else if (std::fseek(stream.file, 0, SEEK_END) == 0) {
            size = std::ftell(stream.file);
        }
        to += size;
    }
    if (to < 0) return -1;
    stream.position = to;
    return static_cast<int32_t>(to);
}

// Formats header bytes as spaced hex and stops at the end of the header, even if the noted span
// goes further. A span of 20 bytes shows 16, then " ... (20 bytes)".
std::string hexBytes(const identify::Header &header, int32_t offset, int32_t length) {
    std::string text;
    // Room for a space, two digits and the terminator.
    char byte[4];
    constexpr int32_t SHOWN = 16; // a scan's whole span would bury the line
    for (int32_t i = offset; i < offset + length && i < identify::HEADER_SIZE; ++i) {
        if (i == offset + SHOWN) {
            text += " ... (" + std::to_string(length) + " bytes)";
            break;
        }
        std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ", header[i]);
        text += byte;
    }
    return text;
}

// The reads a walk made: those between the header read before it and the next one.
struct WalkReach {
    int32_t reads = 0;
    int64_t bytes = 0;
    int64_t end = 0; // one past the furthest byte read
};

// Splits the log at the header reads, recognised by offset 0 and the full header size. For the log
// header, A, B, header, C, a count of 1 selects A and B, and a count of 2 selects C.
WalkReach reachOf(const NotingStream &stream, int headerReadsBefore) {
    WalkReach reach;
    int seen = 0;
    for (const NotingStream::Read &read : stream.reads) {
        const bool headerRead = read.offset == 0 && read.asked == identify::HEADER_SIZE;
        if (headerRead) {
            ++seen;
            continue;
        }
        if (seen != headerReadsBefore) continue;
        ++reach.reads;
        reach.bytes += read.got;
        // Takes the maximum, since a walk can seek back and its last read need not be the
        // furthest.
        if (reach.end < read.offset + read.got) reach.end = read.offset + read.got;
    }
    return reach;
}

} // namespace

// Runs the probes again over a logged stream, turns the trace into text and JSON, then compares
// the outcome with what the library answered. A null libraryAnswer means that the library named no
// module.
Explanation explain(const Subject &subject, const char *libraryAnswer) {
    Explanation out;
    NotingStream stream;
    stream.subject = &subject;
    if (!subject.inMemory) {
        stream.file = std::fopen(subject.name.c_str(), "rb");
        if (stream.file == nullptr) {
            out.text = "  cannot be read again for the explanation\n";
            // With nothing to replay, the only answer that fits an unreadable file is a refusal.
            out.agrees = libraryAnswer == nullptr;
            return out;
        }
    }
    current = &stream;
    const identify::WorkingProcs procs{notingOpen, notingClose, notingRead, notingWrite, notingSeek};
    identify::IdentifyTrace trace;
    const char *probed = identify::explainProbes(procs, 0, trace);
    current = nullptr;

    std::string &text = out.text;
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    char line[512];
    // Only the first header read counts here; a later short one is reported after the steps, where
    // it happened.
    if (trace.headerShort && trace.headerReads == 1) {
        const int32_t got = stream.reads.empty() ? 0 : stream.reads.back().got;
        std::snprintf(line, sizeof line, "  header: %d bytes, fewer than the %d read first: refused before any probe, no fallback\n",
                      got < 0 ? 0 : got, identify::HEADER_SIZE);
        text += line;
        out.json["header_bytes"] = got < 0 ? 0 : got;
    }
    int headerReads = 0;
    for (int32_t index = 0; index < trace.stepsRun; ++index) {
        const identify::ProbeStep &step = identify::PROBE_ORDER[index];
        const identify::StepTrace &noted = trace.steps[index];
        // Keeps the count in step with the header reads in the log, so that reachOf picks the
        // reads belonging to this step.
        if (noted.headerReadBefore) ++headerReads;
        nlohmann::ordered_json entry{{"probe", index + 1}, {"family", step.family}};
        const bool decided = noted.result != nullptr;
        entry["decided"] = decided;
        // A step with a header probe is explained by the bytes it tested, any other by how far it
        // read.
        if (step.headerProbe != nullptr) {
            const identify::ProbeNote &note = noted.note;
            const std::string bytes = hexBytes(trace.header, note.offset, note.length);
            std::snprintf(line, sizeof line, "  %2d %-10s %s: %s; bytes at %d: %s\n", index + 1, step.family,
                          decided ? "decided" : "passed over, failed", note.test != nullptr ? note.test : "?",
                          note.offset, bytes.c_str());
            entry["test"] = note.test != nullptr ? note.test : "";
            entry["offset"] = note.offset;
            entry["bytes"] = bytes;
        } else {
            const WalkReach reach = reachOf(stream, headerReads);
            if (!noted.walked) {
                std::snprintf(line, sizeof line, "  %2d %-10s passed over without reading the stream (its header test failed)\n",
                              index + 1, step.family);
            } else {
                std::snprintf(line, sizeof line, "  %2d %-10s %s after a walk of %d reads, %lld bytes, up to offset %lld\n",
                              index + 1, step.family, decided ? "decided" : "passed over", reach.reads,
                              static_cast<long long>(reach.bytes), static_cast<long long>(reach.end));
            }
            entry["walked"] = noted.walked;
            entry["reads"] = reach.reads;
            entry["read_to"] = reach.end;
        }
        text += line;
        steps.push_back(entry);
    }
    if (trace.headerShort && trace.headerReads > 1) {
        text += "  header read again after a walk gave fewer than 100 bytes: refused, no fallback\n";
    }
    if (stream.file != nullptr) std::fclose(stream.file);
    out.json["steps"] = steps;

    // A short header is a refusal in itself, so the fallback is asked only when the header was
    // complete and no probe decided.
    const bool fallbackAsked = probed == nullptr && !trace.headerShort;
    out.json["fallback_asked"] = fallbackAsked;
    out.answer = probed;
    if (fallbackAsked) {
        // Asked as identification asks: access mode 0, the stream subject as a
        // memory-stream record with OPEN_WITH_PROCS.
        ImageDescriptor report{};
        report.moduleName = "ZORFLT32.DLL";
        // The record borrows the subject's bytes without copying them; the cast only fits the
        // const data to the field's type.
        MemoryBlock block{0, 0, static_cast<int32_t>(subject.bytes.size()),
                          subject.bytes.empty() ? nullptr : const_cast<unsigned char *>(subject.bytes.data())};
        IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
        const int32_t opened = subject.inMemory ? RavloOpen(&report, &record, OPEN_WITH_PROCS)
                                                : RavloOpen(&report, subject.name.c_str(), 0);
        // The open serves only to obtain the report, so it is closed at once; report keeps the
        // values for the text below.
        if (opened == RESULT_OK) RavloClose(&report);
        // Acceptance is read from the library's answer, not judged again here. An open that
        // succeeds while the library named nothing is therefore shown as refused.
        const bool accepted = libraryAnswer != nullptr && std::strcmp(libraryAnswer, "ZORFLT32.DLL") == 0;
        if (opened == RESULT_OK) {
            std::snprintf(line, sizeof line,
                          "  fallback: ZORFLT32.DLL opened it: width %d, height %d, class %d, depth %d, "
                          "attribute1 %d, attribute2 %d: %s\n",
                          report.width, report.height, report.imageClass, report.bitDepth, report.attribute1,
                          report.attribute2, accepted ? "accepted" : "refused as implausible");
        } else {
            std::snprintf(line, sizeof line, "  fallback: ZORFLT32.DLL did not open it: %s (%d)\n", ravlo32ResultText(opened), opened);
        }
        text += line;
        out.json["fallback"] = {{"open_result", opened}, {"accepted", accepted}};
        if (opened == RESULT_OK) {
            out.json["fallback"]["report"] = {{"width", report.width},          {"height", report.height},
                                             {"class", report.imageClass},     {"depth", report.bitDepth},
                                             {"attribute1", report.attribute1}, {"attribute2", report.attribute2}};
        }
        if (accepted) out.answer = libraryAnswer;
    }
    // The library has the last word; an explanation that disagrees says so.
    if (probed != nullptr) {
        out.agrees = libraryAnswer != nullptr && std::strcmp(probed, libraryAnswer) == 0;
    } else if (trace.headerShort) {
        out.agrees = libraryAnswer == nullptr;
    } else {
        // Once the fallback was asked, both a refusal and the flat-file module fit the trace. Any
        // other name means that the library found something these probes did not.
        out.agrees = libraryAnswer == nullptr || std::strcmp(libraryAnswer, "ZORFLT32.DLL") == 0;
    }
    return out;
}

} // namespace ravlo::tool
