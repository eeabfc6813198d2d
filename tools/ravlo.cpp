// ravlo.cpp -- the ravlo command: identify, modules, info and convert, on the command line CLI11 parses.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "explain.h"
#include "ravlo32.h"
#include "ravlo32_families.h"
#include "standard_input.h"
#include "tool_platform.h"

namespace ravlo::tool {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t PROGRESS_AFTER = 10000; // files a walk finds before it shows progress
constexpr std::size_t CHUNK = 64;             // subjects a thread takes at once

struct IdentifyOptions {
    std::vector<std::string> paths;
    bool recursive = false;
    bool followLinks = false;
    unsigned threads = 0;
    bool json = false;
    bool explain = false;
    bool failUnknown = false;
    std::string geometry;
};

// One subject's outcome, filled by a worker and printed in order.
struct Outcome {
    bool readable = true;
    std::string why;           // when not readable
    const char *module = nullptr;
    std::string output;        // its line(s) for standard output
};

// The family name for a module the library answered.  Its answers are the
// library's constant texts, so each thread remembers them by address.
const char *familyOf(const char *module) {
    if (module == nullptr) return nullptr;
    struct Known {
        const char *module;
        const char *family;
    };
    thread_local Known known[16] = {};
    for (Known &entry : known) {
        if (entry.module == module) return entry.family;
        if (entry.module == nullptr) {
            const Ravlo32Family *family = ravlo32FamilyByModule(module);
            entry = {module, family != nullptr ? family->name : nullptr};
            return entry.family;
        }
    }
    const Ravlo32Family *family = ravlo32FamilyByModule(module);
    return family != nullptr ? family->name : nullptr;
}

// Why path cannot be read as a file, or an empty text when it can.  Opens
// only regular files, so that a FIFO never blocks the tool.
std::string unreadable(const std::string &path, std::uintmax_t &size) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) return error.message();
    if (fs::is_directory(status)) return "is a directory";
    if (!fs::is_regular_file(status)) return "not a regular file";
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return errno != 0 ? std::strerror(errno) : "cannot be opened";
    std::fclose(file);
    size = fs::file_size(path, error);
    if (error) size = 0;
    return {};
}

// The folder a walk is in, as the links lead there: with -L, a folder that
// is one of its own ancestors would be walked without end.
std::string realFolder(const fs::path &folder) {
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    return error ? std::string() : real.string();
}

// A folder's entries as a walk takes them: the path and what it is, asked
// once while listing.  Sorting these rather than directory entries moves one
// string per entry, not a path and its list of components.
struct Listed {
    fs::path::string_type path; // the system's own form, compared as directory entries are
    bool folder = false;        // else a regular file
};

// A listed path as the tool shows it: moved where the system's form is
// already a byte string.
template <class Native>
std::string shownPath(Native &&path) {
    if constexpr (std::is_same_v<std::remove_cvref_t<Native>, std::string>) {
        return std::move(path);
    } else {
        return fs::path(path).string();
    }
}

// Lists folder's folders and regular files (symbolic links left out unless
// followed) in name order; false when it cannot be read.
bool listFolder(const fs::path &folder, bool followLinks, std::vector<Listed> &listed, std::error_code &error) {
    fs::directory_iterator it(folder, error);
    if (error) return false;
    for (const fs::directory_entry &entry : it) {
        std::error_code ignored;
        if (!followLinks && entry.is_symlink(ignored)) continue;
        if (entry.is_directory(ignored)) {
            listed.push_back({entry.path().native(), true});
        } else if (entry.is_regular_file(ignored)) {
            listed.push_back({entry.path().native(), false});
        }
    }
    std::sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) { return a.path < b.path; });
    return true;
}

// A walk of folders: regular files in name order, folder by folder, symbolic
// links left alone unless followed.  ancestors: the real folders above this
// one (with links followed only), so that a loop is reported and skipped as
// find -L does.
void walk(const fs::path &folder, bool followLinks, std::vector<std::string> &ancestors, std::vector<Subject> &found,
          std::vector<std::string> &errors) {
    std::vector<Listed> listed;
    std::error_code error;
    if (!listFolder(folder, followLinks, listed, error)) {
        errors.push_back(folder.string() + ": cannot read: " + error.message());
        return;
    }
    for (Listed &entry : listed) {
        if (!entry.folder) {
            found.push_back({shownPath(std::move(entry.path)), false, {}, false, true});
            continue;
        }
        const fs::path path(entry.path);
        if (followLinks) {
            const std::string real = realFolder(path);
            if (std::find(ancestors.begin(), ancestors.end(), real) != ancestors.end()) {
                errors.push_back(path.string() + ": file system loop: the same folder as " + real + "; skipped");
                continue;
            }
            ancestors.push_back(real);
            walk(path, followLinks, ancestors, found, errors);
            ancestors.pop_back();
        } else {
            walk(path, followLinks, ancestors, found, errors);
        }
    }
}

struct Progress {
    bool shown = false;
    int terminal = -1; // asked once
    void update(std::size_t done) {
        if (done < PROGRESS_AFTER || done % 1000 != 0) return;
        if (terminal < 0) terminal = standardErrorIsTerminal() ? 1 : 0;
        if (terminal == 0) return;
        std::fprintf(stderr, "\r%zu files", done);
        shown = true;
    }
    void end() {
        if (shown) std::fputs("\r\033[K", stderr);
    }
};

// A run of subjects in the order they are shown: a folder a walk reaches
// (walked by whichever thread takes it), or given paths and a walk's files.
struct Part {
    fs::path folder;                // to walk, or empty
    std::vector<std::string> ancestors; // with -L: the real folders above it and its own
    std::vector<Subject> subjects;  // the files, once walked
    std::vector<Outcome> outcomes;
    std::vector<std::string> errors; // of the walk
    std::size_t chunks = 0;          // identification chunks, once walked
    std::atomic<std::size_t> chunksDone{0};
    bool walked = false;             // under the lock
};

int runIdentify(const IdentifyOptions &options) {
    if (!options.geometry.empty()) RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(options.geometry.c_str()));
    const unsigned threads = options.threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : options.threads;

    // The parts in order: a walked folder's own entries in name order (its
    // folders walked later, on the threads), given paths grouped in chunks.
    std::vector<std::unique_ptr<Part>> parts;
    auto filePart = [&]() -> Part & {
        if (parts.empty() || !parts.back()->folder.empty() || parts.back()->subjects.size() >= CHUNK) {
            parts.push_back(std::make_unique<Part>());
        }
        return *parts.back();
    };
    bool walked = false;
    for (const std::string &path : options.paths) {
        std::error_code error;
        if (path != "-" && options.recursive && fs::is_directory(path, error)) {
            walked = true;
            std::vector<Listed> listed;
            if (!listFolder(path, options.followLinks, listed, error)) {
                filePart().errors.push_back(path + ": cannot read: " + error.message());
                continue;
            }
            for (Listed &entry : listed) {
                if (entry.folder) {
                    const fs::path folder(entry.path);
                    std::vector<std::string> ancestors;
                    if (options.followLinks) {
                        ancestors = {realFolder(path)};
                        const std::string real = realFolder(folder);
                        if (real == ancestors.front()) {
                            filePart().errors.push_back(folder.string() + ": file system loop: the same folder as " + real + "; skipped");
                            continue;
                        }
                        ancestors.push_back(real);
                    }
                    parts.push_back(std::make_unique<Part>());
                    parts.back()->folder = folder;
                    parts.back()->ancestors = std::move(ancestors);
                } else {
                    filePart().subjects.push_back({shownPath(std::move(entry.path)), false, {}, false, true});
                }
            }
            continue;
        }
        Part &part = filePart();
        part.subjects.push_back({path, path == "-", {}, false, false});
        // Standard input is read first, on this thread.
        Subject &subject = part.subjects.back();
        if (subject.inMemory && !readStandardInput(subject.bytes)) subject.readFailed = true;
    }
    for (std::unique_ptr<Part> &part : parts) {
        if (part->folder.empty()) {
            part->outcomes.resize(part->subjects.size());
            part->chunks = 1;
            part->walked = true;
        }
    }

    std::mutex lock;
    // Workers wait for work (chunks a walk queued, or the last walk's end);
    // the printing waits for a whole part, and is woken only when one is done.
    std::condition_variable workReady;
    std::condition_variable partDone;
    // A null answer may come of a fallback that found the four image slots
    // held by the other threads' fallbacks: with a geometry set (the only case
    // in which the flat-file module accepts a file) it is asked again while no
    // other identification runs, so that every answer is the one a lone call
    // gives.
    std::shared_mutex alone;
    // Only a geometry or an explanation ever asks alone; without either the
    // shared side is not taken, so that threads share no lock per subject.
    const bool asksAlone = !options.geometry.empty() || options.explain;

    // result is this thread's alone until its chunk is counted done: the
    // outcome is made in place.
    auto identifyOne = [&](const Subject &subject, Outcome &outcome) {
        std::uintmax_t size = 0;
        MemoryBlock block{};
        IoProcs record{};
        const void *handle = nullptr;
        int32_t isPath = 1;
        if (subject.inMemory) {
            if (subject.readFailed) {
                outcome.readable = false;
                outcome.why = "read error";
            } else if (subject.bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
                outcome.readable = false;
                outcome.why = "larger than a memory stream can hold";
            }
            block = {0, 0, static_cast<int32_t>(subject.bytes.size()),
                     subject.bytes.empty() ? nullptr : const_cast<unsigned char *>(subject.bytes.data())};
            record = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
            handle = &record;
            isPath = 0;
            size = subject.bytes.size();
        } else if (!subject.walked) {
            outcome.why = unreadable(subject.name, size);
            outcome.readable = outcome.why.empty();
            handle = subject.name.c_str();
        } else {
            // A walk found a regular file: identified at once, and looked at
            // more closely only when not recognised.
            handle = subject.name.c_str();
        }
        static const std::string standardInput = "-";
        const std::string &shown = subject.inMemory ? standardInput : subject.name;
        if (outcome.readable) {
            {
                std::shared_lock<std::shared_mutex> shared(alone, std::defer_lock);
                if (asksAlone) shared.lock();
                outcome.module = RavloIdentify(handle, isPath);
            }
            if (outcome.module == nullptr && subject.walked) {
                outcome.why = unreadable(subject.name, size);
                outcome.readable = outcome.why.empty();
            }
            // Only a subject of a whole header reaches the fallback, and the
            // project's flat-file module accepts nothing without a geometry.
            if (outcome.readable && outcome.module == nullptr && threads > 1 && size >= 100 && !options.geometry.empty()) {
                std::unique_lock<std::shared_mutex> only(alone);
                block.position = 0;
                outcome.module = RavloIdentify(handle, isPath);
            }
        }
        if (outcome.readable) {
            const char *family = familyOf(outcome.module);
            Explanation explained;
            if (options.explain) {
                std::unique_lock<std::shared_mutex> only(alone); // its fallback open needs a slot too
                explained = explain(subject, outcome.module);
                if (!explained.agrees) {
                    explained.text += "  the explanation does not agree with the library's answer, which is shown\n";
                }
            }
            const bool fallbackFamily = outcome.module != nullptr && std::strcmp(outcome.module, "ZORFLT32.DLL") == 0;
            const bool fallbackAsked =
                options.explain ? explained.json.value("fallback_asked", false)
                                : (outcome.module == nullptr || fallbackFamily) && size >= 100;
            if (options.json) {
                nlohmann::ordered_json line{{"path", shown},
                                    {"module", outcome.module != nullptr ? nlohmann::ordered_json(outcome.module) : nlohmann::ordered_json()},
                                    {"family", family != nullptr ? nlohmann::ordered_json(family) : nlohmann::ordered_json()},
                                    {"source", subject.inMemory ? "memory" : "path"},
                                    {"probe", outcome.module != nullptr && !fallbackFamily ? nlohmann::ordered_json(family)
                                                                                           : nlohmann::ordered_json()},
                                    {"fallback_asked", fallbackAsked}};
                if (options.explain) {
                    line["explain"] = explained.json;
                    line["agrees"] = explained.agrees;
                }
                outcome.output = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
            } else {
                // One allocation for the line: its parts appended into room made once.
                std::string &text = outcome.output;
                const char *module = outcome.module != nullptr ? outcome.module : "not recognised";
                text.reserve(shown.size() + std::strlen(module) + (family != nullptr ? std::strlen(family) : 0) + 6);
                text.append(shown).append(": ").append(module);
                if (outcome.module != nullptr && family != nullptr) text.append(" (").append(family).append(")");
                text.push_back('\n');
                if (options.explain) outcome.output += explained.text;
            }
        } else if (options.json) {
            outcome.output = nlohmann::ordered_json{{"path", shown}, {"error", outcome.why}}.dump(-1, ' ', false,
                                                                                         nlohmann::ordered_json::error_handler_t::replace) +
                             "\n";
        }
    };

    // Work for the threads: identification chunks of walked parts first, then
    // folders to walk (each walk queues its part's chunks).  The printing
    // waits part by part: one lock per chunk, one wake-up per part.
    struct Chunk {
        Part *part;
        std::size_t begin, end;
    };
    std::deque<Chunk> queue;
    for (std::unique_ptr<Part> &part : parts) {
        if (part->folder.empty()) queue.push_back({part.get(), 0, part->subjects.size()});
    }
    std::size_t nextFolder = 0; // under the lock
    std::vector<Part *> folders;
    for (std::unique_ptr<Part> &part : parts) {
        if (!part->folder.empty()) folders.push_back(part.get());
    }
    auto runChunk = [&](const Chunk &chunk) {
        for (std::size_t i = chunk.begin; i < chunk.end; ++i) identifyOne(chunk.part->subjects[i], chunk.part->outcomes[i]);
        bool done;
        {
            std::lock_guard<std::mutex> guard(lock);
            done = ++chunk.part->chunksDone == chunk.part->chunks;
        }
        if (done) partDone.notify_one();
    };
    auto walkFolder = [&](Part &part) {
        walk(part.folder, options.followLinks, part.ancestors, part.subjects, part.errors);
        part.outcomes.resize(part.subjects.size());
        const std::size_t chunks = std::max<std::size_t>(1, (part.subjects.size() + CHUNK - 1) / CHUNK);
        std::lock_guard<std::mutex> guard(lock);
        part.chunks = chunks;
        part.walked = true;
        for (std::size_t c = 0; c < chunks; ++c) {
            queue.push_back({&part, c * CHUNK, std::min(part.subjects.size(), (c + 1) * CHUNK)});
        }
    };
    std::size_t walking = 0; // walks under way, under the lock
    auto work = [&] {
        for (;;) {
            Chunk chunk{};
            Part *folder = nullptr;
            {
                std::unique_lock<std::mutex> guard(lock);
                // Idle only while a walk under way may still queue chunks.
                workReady.wait(guard, [&] { return !queue.empty() || nextFolder < folders.size() || walking == 0; });
                if (!queue.empty()) {
                    chunk = queue.front();
                    queue.pop_front();
                } else if (nextFolder < folders.size()) {
                    folder = folders[nextFolder++];
                    ++walking;
                } else {
                    return;
                }
            }
            if (folder == nullptr) {
                runChunk(chunk);
                continue;
            }
            walkFolder(*folder);
            {
                std::lock_guard<std::mutex> guard(lock);
                --walking;
            }
            workReady.notify_all();
        }
    };
    std::vector<std::thread> workers;
    if (threads > 1) {
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);
    }

    // Counted by the family's (constant) name; sorted by name when shown.
    std::map<const char *, std::size_t> counts;
    Progress progress;
    bool anyUnknown = false;
    bool anyUnreadable = false;
    std::size_t shown = 0;
    for (std::unique_ptr<Part> &part : parts) {
        if (threads <= 1) {
            if (!part->folder.empty()) {
                walkFolder(*part);
                queue.clear();
            }
            for (std::size_t i = 0; i < part->subjects.size(); ++i) identifyOne(part->subjects[i], part->outcomes[i]);
        } else {
            std::unique_lock<std::mutex> guard(lock);
            partDone.wait(guard, [&] { return part->walked && part->chunksDone == part->chunks; });
        }
        for (const std::string &message : part->errors) {
            std::fflush(stdout);
            std::fprintf(stderr, "ravlo: %s\n", message.c_str());
            anyUnreadable = true;
        }
        for (std::size_t i = 0; i < part->subjects.size(); ++i) {
            Outcome &outcome = part->outcomes[i];
            std::fputs(outcome.output.c_str(), stdout);
            if (!outcome.readable) {
                std::fflush(stdout); // keep the lines of both streams in order on a terminal
                std::fprintf(stderr, "ravlo: %s: cannot read: %s\n", part->subjects[i].inMemory ? "-" : part->subjects[i].name.c_str(),
                             outcome.why.c_str());
                anyUnreadable = true;
                ++counts["(unreadable)"];
            } else if (outcome.module == nullptr) {
                anyUnknown = true;
                ++counts["(not recognised)"];
            } else {
                const char *family = familyOf(outcome.module);
                ++counts[family != nullptr ? family : outcome.module];
            }
            ++shown;
            if (walked) progress.update(shown);
        }
        part.reset(); // its subjects and lines are done with
    }
    for (std::thread &worker : workers) worker.join();
    progress.end();
    std::fflush(stdout);

    if (options.recursive) {
        std::fprintf(stderr, "%zu files\n", shown);
        std::map<std::string, std::size_t> summary;
        for (const auto &[family, count] : counts) summary[family] += count;
        for (const auto &[family, count] : summary) std::fprintf(stderr, "%8zu %s\n", count, family.c_str());
    }
    if (anyUnreadable || (options.failUnknown && anyUnknown)) return EXIT_UNREADABLE;
    return 0;
}

} // namespace

} // namespace ravlo::tool

int main(int argc, char **argv) {
    using namespace ravlo::tool;
    CLI::App app{"ravlo: identifies image files and reads and writes them through RAVLO32's format modules", "ravlo"};
    // Paths such as /data/x.tif are paths on every system: no "/option"
    // spelling (set before the verbs, which inherit it).
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("ravlo ") + RAVLO_TOOL_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 all done, 1 some subject unreadable (or unrecognised with --fail-unknown), 2 usage.\n"
               "See \"ravlo help VERB\" and ravlo(1).");

    IdentifyOptions identify;
    CLI::App *identifyCommand = app.add_subcommand("identify", "Name the format module that handles each file");
    identifyCommand->add_option("paths", identify.paths, "Files (or folders with -r); - reads standard input")->required();
    identifyCommand->add_flag("-r,--recursive", identify.recursive, "Walk folders; a summary by family goes to standard error");
    identifyCommand->add_flag("-L,--follow-links", identify.followLinks, "Follow symbolic links while walking");
    identifyCommand->add_option("-j,--jobs", identify.threads, "Identify on N threads (default: the cores)")
        ->check(CLI::Range(1u, 1024u));
    identifyCommand->add_flag("--json", identify.json, "One JSON object per line");
    identifyCommand->add_flag("--explain", identify.explain, "Say which probe decided, and why the others did not");
    identifyCommand->add_flag("--fail-unknown", identify.failUnknown, "Exit with 1 when a subject is not recognised");
    identifyCommand->add_option("--geometry", identify.geometry,
                                "\"WIDTH HEIGHT CLASS DEPTH [OFFSET]\" for the flat-file module (moduleString)");

    CLI::App *modulesCommand = app.add_subcommand("modules", "List every family's module: where it is, what it exports");

    InfoOptions info;
    CLI::App *infoCommand = app.add_subcommand("info", "Open each image and describe it");
    infoCommand->add_option("paths", info.paths, "Images; - reads standard input")->required();
    infoCommand->add_flag("--all", info.all, "Describe each image of a multi-image file");
    infoCommand->add_flag("--json", info.json, "One JSON object per line");
    infoCommand->add_option("--module", info.module, "Open with this module (ZORPNG32.DLL) whatever identification says");
    infoCommand->add_option("--geometry", info.geometry, "Geometry for the flat-file module (moduleString)");

    ConvertOptions convert;
    CLI::App *convertCommand = app.add_subcommand("convert", "Read an image and write it in the format OUT's extension names");
    convertCommand->add_option("in", convert.in, "The image read; - reads standard input")->required();
    convertCommand->add_option("out", convert.out,
                               "The image written: .bmp .tif .jpg .gif .tga .pcx .ras .raw .png ...; - writes standard output (with --to)")
        ->required();
    convertCommand->add_option("--to", convert.to, "The format written, by extension (png, .tif), for OUT - or instead of OUT's");
    convertCommand->add_option("--page", convert.page, "Write image N (0 first) of a multi-image IN")->check(CLI::Range(0, 1 << 30));
    convertCommand->add_flag("--all-pages", convert.allPages, "Write every image of IN, into OUT-0.EXT, OUT-1.EXT, ...");
    convertCommand->add_flag("--strict", convert.strict, "Fail, writing nothing, where the writer cannot keep alpha, colours or pages");
    convertCommand->add_flag("--keep-orientation", convert.keepOrientation, "Write the rows as stored, not turned by the recorded orientation");
    convertCommand->add_option("--module", convert.module, "Read IN with this module whatever identification says");
    convertCommand->add_option("--geometry", convert.geometry, "Geometry of a flat-file IN (moduleString)");
    convertCommand->add_option("--option", convert.moduleString, "moduleString for the writer, e.g. quality=80");

    std::string helpVerb;
    CLI::App *helpCommand = app.add_subcommand("help", "Describe a verb");
    helpCommand->add_option("verb", helpVerb, "identify, modules, info or convert");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return EXIT_USAGE;
    }

    if (helpCommand->parsed()) {
        if (helpVerb.empty()) {
            std::fputs(app.help().c_str(), stdout);
            return 0;
        }
        for (CLI::App *command : {identifyCommand, modulesCommand, infoCommand, convertCommand}) {
            if (command->get_name() == helpVerb) {
                std::fputs(command->help().c_str(), stdout);
                return 0;
            }
        }
        std::fprintf(stderr, "ravlo: no verb \"%s\"; the verbs are identify, modules, info and convert\n", helpVerb.c_str());
        return EXIT_USAGE;
    }
    try {
        if (identifyCommand->parsed()) return runIdentify(identify);
        if (modulesCommand->parsed()) return runModules();
        if (infoCommand->parsed()) return runInfo(info);
        if (convertCommand->parsed()) return runConvert(convert);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ravlo: %s\n", e.what());
        return EXIT_UNREADABLE;
    }
    return EXIT_USAGE;
}
