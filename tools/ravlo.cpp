// ravlo.cpp -- the ravlo command: "ravlo identify PATH..." names the format module for each file (or "-", standard input).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ravlo32.h"
#include "standard_input.h"

namespace {

constexpr int EXIT_UNREADABLE = 1; // some subject could not be read
constexpr int EXIT_USAGE = 2;      // the command line was not understood

struct Family {
    const char *module; // what RavloIdentify answers
    const char *name;   // how the tool shows it
};

const Family FAMILIES[] = {
    {"ZORTIF32.DLL", "TIFF"},       {"ZORGIF32.DLL", "GIF"},   {"ZORPCX32.DLL", "PCX"},
    {"ZORBMP32.DLL", "BMP"},        {"ZORJPG32.DLL", "JPEG"},  {"ZORTGA32.DLL", "Targa"},
    {"ZOREPS32.DLL", "EPS"},        {"ZORCUT32.DLL", "CUT"},   {"ZORPCT32.DLL", "PICT"},
    {"ZORPCD32.DLL", "Photo CD"},   {"ZORRAS32.DLL", "Sun raster"}, {"ZORFLT32.DLL", "flat file"},
};

void usage() {
    std::fputs("usage: ravlo identify PATH...\n"
               "  Names the format module that handles each file, one line per file:\n"
               "  \"PATH: ZORTIF32.DLL (TIFF)\" or \"PATH: not recognised\".\n"
               "  A PATH of - reads standard input and identifies it from memory.\n",
               stderr);
}

void report(const std::string &subject, const char *module) {
    if (module == nullptr) {
        std::printf("%s: not recognised\n", subject.c_str());
        return;
    }
    const char *family = nullptr;
    for (const Family &known : FAMILIES) {
        if (std::strcmp(known.module, module) == 0) family = known.name;
    }
    if (family != nullptr) {
        std::printf("%s: %s (%s)\n", subject.c_str(), module, family);
    } else {
        std::printf("%s: %s\n", subject.c_str(), module);
    }
}

void cannotRead(const std::string &subject, const std::string &why) {
    std::fflush(stdout); // keep the lines of both streams in order on a terminal
    std::fprintf(stderr, "ravlo: %s: cannot read: %s\n", subject.c_str(), why.c_str());
}

// Why path cannot be read as a file, or an empty text when it can.  Opens
// only regular files, so that a FIFO never blocks the tool.
std::string unreadable(const std::string &path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) return error.message();
    if (std::filesystem::is_directory(status)) return "is a directory";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return errno != 0 ? std::strerror(errno) : "cannot be opened";
    std::fclose(file);
    return {};
}

// Identifies a file by its path; false when it cannot be read.
bool identifyPath(const std::string &path) {
    const std::string why = unreadable(path);
    if (!why.empty()) {
        cannotRead(path, why);
        return false;
    }
    report(path, RavloIdentify(path.c_str(), 1));
    return true;
}

// Reads standard input to its end into memory and identifies it through a
// memory stream; false when it cannot be read.
bool identifyStandardInput() {
    std::vector<unsigned char> bytes;
    if (!ravlo::tool::readStandardInput(bytes)) {
        cannotRead("-", std::strerror(errno));
        return false;
    }
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        cannotRead("-", "larger than a memory stream can hold");
        return false;
    }
    MemoryBlock block{0, 0, static_cast<int32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
    IoProcs record{nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    report("-", RavloIdentify(&record, 0));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        usage();
        return EXIT_USAGE;
    }
    const std::string verb = argv[1];
    if (verb == "-h" || verb == "--help" || verb == "help") {
        usage();
        return 0;
    }
    if (verb != "identify" || argc < 3) {
        if (verb != "identify") std::fprintf(stderr, "ravlo: unknown verb \"%s\"\n", verb.c_str());
        usage();
        return EXIT_USAGE;
    }
    bool allRead = true;
    for (int i = 2; i < argc; ++i) {
        const std::string subject = argv[i];
        const bool read = subject == "-" ? identifyStandardInput() : identifyPath(subject);
        allRead = allRead && read;
    }
    return allRead ? 0 : EXIT_UNREADABLE;
}
