// bench_module_eps.cpp -- ZOREPS32: a page rendered through the module and read line by line, against Ghostscript run alone on the same file in the same run (the floor).
//
// The module's cost is the interpreter's plus starting it, the pipes and one
// copy of the page.  The floor runs the same program with the same arguments
// (posix_spawn, no shell), its input a file, its output thrown away.  Two
// pages: a 1024 x 768 image the module's writer made (run-length data), and
// the Ghostscript drawing sample at 300 dpi (vector work).
#include "bench_module_small.h"
#include "bench_modules.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char **environ;

namespace {

using namespace ravlo::bench;

const char *const EPS = "ZOREPS32.DLL";

struct Page {
    const char *options;
    std::vector<uint8_t> bytes;
    std::string path;   // the same bytes as a file, for the floor
};

// The pages, their files removed at the end of the run.
struct Pages {
    Page page[2];
    ~Pages() {
        for (Page &p : page)
            if (!p.path.empty()) std::remove(p.path.c_str());
    }
};

Page &page(int which) {
    static Pages pages;
    Page &p = pages.page[which];
    if (p.bytes.empty()) {
        p.options = which == 0 ? "dpi=72" : "dpi=300";
        p.bytes = which == 0 ? makeFile(EPS, 1024, 768, ZOR_CLASS_RGB, 24, "compression=rle")
                             : readSample("formats/eps/gs-drawing.eps");
        p.path = "/tmp/ravlo_bench_eps_" + std::to_string(getpid()) + "_" + std::to_string(which) + ".eps";
        if (FILE *f = std::fopen(p.path.c_str(), "wb")) {
            std::fwrite(p.bytes.data(), 1, p.bytes.size(), f);
            std::fclose(f);
        }
    }
    return p;
}

void setOptions(const char *text) {
    ImageDescriptor none = {};
    RavloControl(&none, CONTROL_SET_STRING, 0, 0, const_cast<char *>(text));
}

void BM_EpsRender(benchmark::State &state, int which) {
    Page &p = page(which);
    std::vector<uint8_t> line;
    setOptions(p.options);
    if (p.bytes.empty() || readAllLines(EPS, p.bytes, line) <= 0) {
        setOptions("");
        state.SkipWithError("the module rendered nothing (no Ghostscript?)");
        return;
    }
    for (auto _ : state) {
        setOptions(p.options);
        benchmark::DoNotOptimize(readAllLines(EPS, p.bytes, line));
    }
    setOptions("");
}

// Ghostscript alone: the same arguments, standard input the file.
bool runGhostscript(const std::string &path, const char *resolution) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT", "-dEPSCrop", "-sDEVICE=ppmraw",
                          resolution, "-sstdout=%stderr", "-sOutputFile=-", "-_", nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "gs", &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_EpsGhostscript(benchmark::State &state, int which) {
    Page &p = page(which);
    const char *resolution = which == 0 ? "-r72" : "-r300";
    if (p.bytes.empty() || !runGhostscript(p.path, resolution)) {
        state.SkipWithError("Ghostscript did not run");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(runGhostscript(p.path, resolution));
}

BENCHMARK_CAPTURE(BM_EpsGhostscript, image, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EpsGhostscript, drawing_300dpi, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EpsRender, image, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EpsRender, drawing_300dpi, 1)->Unit(benchmark::kMillisecond);

// The interpreter is the cost: the module may add little to it.
const bool registered = addRatio("BM_EpsRender/image", "BM_EpsGhostscript/image", 1.1, 3) &&
                        addRatio("BM_EpsRender/drawing_300dpi", "BM_EpsGhostscript/drawing_300dpi", 1.1, 3);

} // namespace
