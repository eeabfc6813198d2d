// eps_stand_in.cpp -- a stand-in for the PostScript interpreter that ZOREPS32 runs, for the tests of its child process on every target (Windows under wine has no Ghostscript).
//
// It checks that it was given the module's arguments, each one whole, then
// reads all of its standard input and acts on the first word of it after
// "%%StandIn: ": "page W H" writes a PPM page whose pixels are the input's
// bytes over and over, line feeds as spaces (so the test sees that the input
// arrived whole, and no target's text mode can change the page),
// "pages" writes two pages, "loop" never ends, "nothing" writes nothing and
// fails, "chatter" writes a page after text on standard error.  It insists
// on a temporary folder of its own (TMPDIR and TEMP), empty.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <chrono>

int main(int argc, char **argv) {
    const char *expected[] = {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT", "-dEPSCrop"};
    if (argc != 12) return 2;
    for (int i = 0; i < 6; i++)
        if (std::strcmp(argv[i + 1], expected[i]) != 0) return 3;
    if (std::strcmp(argv[9], "-sstdout=%stderr") != 0 || std::strcmp(argv[10], "-sOutputFile=-") != 0 ||
        std::strcmp(argv[11], "-_") != 0)
        return 4;
    // A temporary folder of its own, there and empty; what is left in it
    // (as an interpreter killed mid-run leaves its files) the module removes.
    const char *folder = std::getenv("TMPDIR"), *temp = std::getenv("TEMP");
    if (folder == nullptr || temp == nullptr || std::strcmp(folder, temp) != 0) return 6;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error) || !std::filesystem::is_empty(folder, error)) return 7;
    if (FILE *left = std::fopen((std::string(folder) + "/left-behind").c_str(), "wb")) std::fclose(left);
    std::string input;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) input.append(chunk, got);
    const size_t at = input.find("%%StandIn: ");
    if (at == std::string::npos) return 5;
    const std::string command = input.substr(at + 11, input.find('\n', at) - at - 11);
    if (command == "loop")
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (command == "nothing") return 1;
    if (command == "chatter") std::fputs("a warning of the kind interpreters write\n", stderr);
    int width = 3, height = 2, pages = command == "pages" ? 2 : 1;
    std::sscanf(command.c_str(), "page %d %d", &width, &height);
    for (int page = 0; page < pages; page++) {
        std::printf("P6 %d %d 255 ", width, height);
        const size_t bytes = static_cast<size_t>(width) * height * 3;
        for (size_t i = 0; i < bytes; i++) {
            const char c = input[i % input.size()];
            std::putchar(c == '\n' ? ' ' : c);
        }
    }
    std::fflush(stdout);
    return 0;
}
