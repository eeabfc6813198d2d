// images.cpp -- ravlo modules, info and convert: images opened, read and written through the library and its modules.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "ravlo32.h"
#include "ravlo32_families.h"
#include "standard_input.h"
#include "tool_platform.h"

namespace ravlo::tool {

namespace {

constexpr int32_t CONTROL_GET_PALETTE = 1;
constexpr int32_t CONTROL_SET_PALETTE = 2;
constexpr int32_t MODE_READ = 0;
constexpr int32_t MODE_CREATE = 1;
constexpr int32_t PALETTE_MAX = 256;

const char *className(int32_t imageClass) {
    static const char *const NAMES[] = {"bilevel", "grey", "palette", "RGB", "RGBA"};
    return imageClass >= 0 && imageClass <= 4 ? NAMES[imageClass] : "reserved";
}

const char *familyName(const char *module) {
    const Ravlo32Family *family = ravlo32FamilyByModule(module);
    return family != nullptr ? family->name : "?";
}

void setModuleString(const std::string &text) {
    RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(text.c_str()));
}

// Where the library would look for a module, for messages and `modules`.
std::string placesLooked(const std::string &module) {
    std::string text;
    for (const SearchPlace &place : moduleSearchPlaces(module)) {
        text += "\n    " + (place.path.empty() ? place.description : place.path + " (" + place.description + ")");
    }
    return text;
}

// The first listed place that holds the module file, or where the system
// loader finds it; empty when none does.
std::string whereFound(const std::string &module) {
    for (const SearchPlace &place : moduleSearchPlaces(module)) {
        std::error_code error;
        if (!place.path.empty() && std::filesystem::is_regular_file(place.path, error)) return place.path;
    }
    return loaderFinds(module);
}

std::string openFailure(const char *module, int32_t result) {
    if (result == RESULT_NO_MODULE) {
        return std::string("module ") + module + " cannot be loaded; looked for " + module + " in:" + placesLooked(module);
    }
    if (result == RESULT_NO_SLOT) return "no free image slot";
    if (result == RESULT_NO_FILE) return "no such file";
    return std::string("module ") + module + " refused it (RavloOpen answered " + std::to_string(result) + ")";
}

// An image opened for reading through the module identification names.
struct Source {
    std::string name;
    std::vector<unsigned char> bytes; // standard input
    MemoryBlock block{};
    IoProcs record{};
    ImageDescriptor image{};
    bool open = false;

    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source() {
        if (open) RavloClose(&image);
    }

    int32_t lineBytes() const { return static_cast<int32_t>((static_cast<int64_t>(image.width) * image.bitDepth + 7) / 8); }
};

// Identifies and opens name ("-": standard input, from memory); false with why.
bool openSource(const std::string &name, Source &source, std::string &why) {
    source.name = name;
    const bool inMemory = name == "-";
    const char *module = nullptr;
    if (inMemory) {
        if (!readStandardInput(source.bytes)) {
            why = "cannot read standard input";
            return false;
        }
        if (source.bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
            why = "larger than a memory stream can hold";
            return false;
        }
        source.block = {0, 0, static_cast<int32_t>(source.bytes.size()), source.bytes.empty() ? nullptr : source.bytes.data()};
        source.record = {nullptr, nullptr, nullptr, nullptr, nullptr, &source.block};
        IoProcs probe = source.record;
        module = RavloIdentify(&probe, 0);
    } else {
        std::error_code error;
        if (!std::filesystem::is_regular_file(name, error)) {
            why = std::filesystem::exists(name, error) ? "not a regular file" : "no such file";
            return false;
        }
        module = RavloIdentify(name.c_str(), 1);
    }
    if (module == nullptr) {
        why = "not recognised";
        return false;
    }
    source.image.moduleName = module;
    const int32_t opened = inMemory ? RavloOpen(&source.image, &source.record, MODE_READ | OPEN_WITH_PROCS)
                                    : RavloOpen(&source.image, name.c_str(), MODE_READ);
    if (opened != RESULT_OK) {
        why = openFailure(module, opened);
        return false;
    }
    source.open = true;
    const ImageDescriptor &d = source.image;
    if (d.width <= 0 || d.height <= 0 || d.width > MAX_DIMENSION || d.height > MAX_DIMENSION || d.bitDepth < 1 ||
        d.bitDepth > 32) {
        why = "the module describes an image it cannot deliver (" + std::to_string(d.width) + " x " +
              std::to_string(d.height) + ", depth " + std::to_string(d.bitDepth) + ")";
        return false;
    }
    return true;
}

int32_t paletteOf(ImageDescriptor &image, std::vector<uint8_t> &rgb) {
    rgb.assign(PALETTE_MAX * 3, 0);
    const int32_t entries = RavloControl(&image, CONTROL_GET_PALETTE, PALETTE_MAX, reinterpret_cast<intptr_t>(rgb.data()), nullptr);
    if (entries < 0) return entries;
    rgb.resize(static_cast<std::size_t>(std::min(entries, PALETTE_MAX)) * 3);
    return entries;
}

// ---- layouts -----------------------------------------------------------------

struct Layout {
    int32_t imageClass;
    int32_t depth;
    bool operator==(const Layout &) const = default;
};

uint32_t packedAt(const uint8_t *line, int32_t x, int32_t depth) {
    const int64_t bit = static_cast<int64_t>(x) * depth;
    const uint8_t byte = line[bit / 8];
    const int shift = 8 - depth - static_cast<int>(bit % 8);
    return (byte >> shift) & ((1u << depth) - 1);
}

void packAt(uint8_t *line, int32_t x, int32_t depth, uint32_t value) {
    const int64_t bit = static_cast<int64_t>(x) * depth;
    const int shift = 8 - depth - static_cast<int>(bit % 8);
    line[bit / 8] = static_cast<uint8_t>(line[bit / 8] | ((value & ((1u << depth) - 1)) << shift));
}

// One source line as pixel values (bit, grey, index) and as RGBA.
struct Pixels {
    std::vector<uint32_t> value;
    std::vector<uint32_t> rgba; // R in the low byte
};

uint32_t rgbaOf(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return r | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) << 24);
}

void decode(const ImageDescriptor &image, const std::vector<uint8_t> &palette, const uint8_t *line, Pixels &pixels) {
    const int32_t width = image.width;
    pixels.value.assign(static_cast<std::size_t>(width), 0);
    pixels.rgba.assign(static_cast<std::size_t>(width), 0);
    for (int32_t x = 0; x < width; ++x) {
        uint32_t &value = pixels.value[static_cast<std::size_t>(x)];
        uint32_t &rgba = pixels.rgba[static_cast<std::size_t>(x)];
        switch (image.imageClass) {
        case 0:
            value = packedAt(line, x, 1);
            rgba = value != 0 ? 0xFFFFFFFFu : 0xFF000000u; // 1 is white
            break;
        case 1:
            value = line[x];
            rgba = rgbaOf(line[x], line[x], line[x], 0xFF);
            break;
        case 2: {
            value = packedAt(line, x, image.bitDepth);
            const std::size_t at = static_cast<std::size_t>(value) * 3;
            rgba = at + 2 < palette.size() ? rgbaOf(palette[at], palette[at + 1], palette[at + 2], 0xFF) : 0xFF000000u;
            break;
        }
        case 3:
            rgba = rgbaOf(line[x * 3], line[x * 3 + 1], line[x * 3 + 2], 0xFF);
            break;
        default:
            rgba = rgbaOf(line[x * 4], line[x * 4 + 1], line[x * 4 + 2], line[x * 4 + 3]);
            break;
        }
    }
}

// How a target layout gets its pixels from the source's.
struct Plan {
    Layout target;
    std::vector<uint8_t> palette;          // for a palette target
    std::map<uint32_t, uint32_t> colours;  // RGB(A) source to palette index
    bool byColour = false;                 // palette indices come from colours
};

void encode(const Plan &plan, const ImageDescriptor &source, const Pixels &pixels, std::vector<uint8_t> &out) {
    const int32_t width = source.width;
    const Layout target = plan.target;
    out.assign(static_cast<std::size_t>((static_cast<int64_t>(width) * target.depth + 7) / 8), 0);
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t value = pixels.value[static_cast<std::size_t>(x)];
        const uint32_t rgba = pixels.rgba[static_cast<std::size_t>(x)];
        switch (target.imageClass) {
        case 0: packAt(out.data(), x, 1, value); break;
        case 1: out[static_cast<std::size_t>(x)] = static_cast<uint8_t>(source.imageClass == 0 ? value * 255 : value); break;
        case 2: packAt(out.data(), x, target.depth, plan.byColour ? plan.colours.at(rgba) : value); break;
        case 3:
            for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(x) * 3 + c] = static_cast<uint8_t>(rgba >> (8 * c));
            break;
        default:
            for (int c = 0; c < 4; ++c) out[static_cast<std::size_t>(x) * 4 + c] = static_cast<uint8_t>(rgba >> (8 * c));
            break;
        }
    }
}

// The layouts tried for a source, best first: its own, then wider ones that
// hold every pixel, then (for colour) a palette when the image has at most 256
// colours.  The first the writer accepts is written.
std::vector<Layout> candidates(const ImageDescriptor &source) {
    switch (source.imageClass) {
    case 0: return {{0, 1}, {2, 1}, {1, 8}, {2, 8}, {3, 24}, {4, 32}};
    case 1: return {{1, 8}, {2, 8}, {3, 24}, {4, 32}};
    case 2: {
        std::vector<Layout> list{{2, source.bitDepth}};
        for (int32_t depth : {4, 8}) {
            if (depth > source.bitDepth) list.push_back({2, depth});
        }
        list.push_back({3, 24});
        list.push_back({4, 32});
        return list;
    }
    case 3: return {{3, 24}, {4, 32}, {2, 8}};
    default: return {{4, 32}, {3, 24}, {2, 8}};
    }
}

bool sourceLayoutOk(const ImageDescriptor &image) {
    switch (image.imageClass) {
    case 0: return image.bitDepth == 1;
    case 1: return image.bitDepth == 8;
    case 2: return image.bitDepth == 1 || image.bitDepth == 2 || image.bitDepth == 4 || image.bitDepth == 8;
    case 3: return image.bitDepth == 24;
    case 4: return image.bitDepth == 32;
    default: return false;
    }
}

// Fills a plan's palette for target from the source; false when the source has
// more colours than the target's palette holds.
bool planPalette(Plan &plan, Source &source, const std::vector<uint8_t> &sourcePalette, std::string &why) {
    const ImageDescriptor &image = source.image;
    const int32_t entries = 1 << plan.target.depth;
    switch (image.imageClass) {
    case 0: plan.palette = {0, 0, 0, 255, 255, 255}; return true;
    case 1:
        for (int32_t i = 0; i < 256; ++i) plan.palette.insert(plan.palette.end(), 3, static_cast<uint8_t>(i));
        return true;
    case 2: plan.palette = sourcePalette; return true;
    default: break;
    }
    // Colour: an exact palette of the image's own colours, if they fit.
    std::vector<uint8_t> line(static_cast<std::size_t>(source.lineBytes()));
    Pixels pixels;
    plan.byColour = true;
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t got = RavloRead(&source.image, reinterpret_cast<intptr_t>(line.data()), y);
        if (got != source.lineBytes()) {
            why = "line " + std::to_string(y) + " cannot be read (" + std::to_string(got) + ")";
            return false;
        }
        decode(image, sourcePalette, line.data(), pixels);
        for (uint32_t rgba : pixels.rgba) {
            if (plan.colours.count(rgba) != 0) continue;
            if (static_cast<int32_t>(plan.colours.size()) == entries) {
                why = "more than " + std::to_string(entries) + " colours for a palette";
                return false;
            }
            const uint32_t index = static_cast<uint32_t>(plan.colours.size());
            plan.colours[rgba] = index;
            for (int c = 0; c < 3; ++c) plan.palette.push_back(static_cast<uint8_t>(rgba >> (8 * c)));
        }
    }
    return true;
}

std::string lowerExtension(const std::string &path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The families that the project's modules write, by the extension the tool knows them by.
const Ravlo32Family *writerFamily(const std::string &extension) {
    static const char *const WRITERS[] = {"BMP", "FLT", "TIF", "JPG", "GIF", "TGA", "PCX", "RAS"};
    const Ravlo32Family *family = ravlo32FamilyByExtension(extension.c_str());
    if (family == nullptr) return nullptr;
    for (const char *code : WRITERS) {
        if (std::strcmp(family->code, code) == 0) return family;
    }
    return nullptr;
}

} // namespace

// ---- modules -------------------------------------------------------------------

int runModules() {
    int count = 0;
    const Ravlo32Family *families = ravlo32Families(&count);
    for (int i = 0; i < count; ++i) {
        const Ravlo32Family &family = families[i];
        std::printf("%s (%s, %s)\n", family.module, family.name, family.extensions);
        const std::string found = whereFound(family.module);
        if (found.empty()) {
            std::printf("  not found; looked in:%s\n", placesLooked(family.module).c_str());
            continue;
        }
        std::printf("  found: %s\n", found.c_str());
        const ModuleExports exports = inspectModule(found);
        if (!exports.loaded) {
            std::printf("  cannot be loaded: %s\n", exports.error.c_str());
            continue;
        }
        std::string exported, missing;
        for (int e = 0; e < 6; ++e) (exports.entry[e] ? exported : missing) += std::string(" ") + ENTRY_NAMES[e];
        std::printf("  exports:%s%s%s\n", exported.empty() ? " none" : exported.c_str(), missing.empty() ? "" : "; lacks",
                    missing.c_str());
        const bool reads = exports.entry[0] && exports.entry[1] && exports.entry[2];
        // Writing is tried, not assumed: a create open of a small image, closed
        // unfinished, so that the module leaves no file behind.
        bool writes = false;
        if (exports.entry[0] && exports.entry[1] && exports.entry[3]) {
            const std::filesystem::path probe = std::filesystem::temp_directory_path() / "ravlo-modules-write-probe";
            std::string extension = family.extensions;
            extension = extension.substr(0, extension.find(' '));
            const std::string target = probe.string() + extension;
            setModuleString(std::strcmp(family.code, "FLT") == 0 ? "8 8 3 24" : "");
            for (Layout layout : std::vector<Layout>{{3, 24}, {2, 8}, {1, 8}, {0, 1}, {4, 32}}) {
                ImageDescriptor image{};
                image.moduleName = family.module;
                image.width = 8;
                image.height = 8;
                image.imageClass = layout.imageClass;
                image.bitDepth = layout.depth;
                if (RavloOpen(&image, target.c_str(), MODE_CREATE) == RESULT_OK) {
                    RavloClose(&image);
                    writes = true;
                    break;
                }
            }
            setModuleString("");
            std::error_code error;
            std::filesystem::remove(target, error);
        }
        std::printf("  reads: %s, writes: %s\n", reads ? "yes" : "no", writes ? "yes" : "no");
    }
    return 0;
}

// ---- info ----------------------------------------------------------------------

int runInfo(const InfoOptions &options) {
    if (!options.geometry.empty()) setModuleString(options.geometry);
    bool allDone = true;
    for (const std::string &path : options.paths) {
        Source source;
        std::string why;
        if (!openSource(path, source, why) && !source.open) {
            std::fflush(stdout);
            std::fprintf(stderr, "ravlo: %s: %s\n", path.c_str(), why.c_str());
            allDone = false;
            continue;
        }
        ImageDescriptor &d = source.image;
        std::printf("%s: %s (%s), width %d, height %d, class %d (%s), depth %d, attribute1 %d, attribute2 %d", path.c_str(),
                    d.moduleName, familyName(d.moduleName), d.width, d.height, d.imageClass, className(d.imageClass),
                    d.bitDepth, d.attribute1, d.attribute2);
        if (d.imageClass == 2) {
            std::vector<uint8_t> rgb;
            const int32_t entries = paletteOf(d, rgb);
            if (entries >= 0) {
                std::printf(", palette %d", entries);
            } else {
                std::printf(", palette unknown (%d)", entries);
            }
        }
        std::printf("\n");
    }
    return allDone ? 0 : EXIT_UNREADABLE;
}

// ---- convert -------------------------------------------------------------------

int runConvert(const ConvertOptions &options) {
    const std::string extension = lowerExtension(options.out);
    const Ravlo32Family *family = writerFamily(extension);
    if (family == nullptr) {
        std::fprintf(stderr, "ravlo: %s: no writer for the extension \"%s\"; written are .bmp .tif .jpg .gif .tga .pcx .ras .raw\n",
                     options.out.c_str(), extension.c_str());
        return EXIT_USAGE;
    }
    if (!options.geometry.empty()) setModuleString(options.geometry);
    Source source;
    std::string why;
    if (!openSource(options.in, source, why)) {
        std::fprintf(stderr, "ravlo: %s: %s\n", options.in.c_str(), why.c_str());
        return EXIT_UNREADABLE;
    }
    ImageDescriptor &image = source.image;
    if (!sourceLayoutOk(image)) {
        std::fprintf(stderr, "ravlo: %s: class %d with depth %d is not a layout the tool converts\n", options.in.c_str(),
                     image.imageClass, image.bitDepth);
        return EXIT_UNREADABLE;
    }
    std::vector<uint8_t> sourcePalette;
    if (image.imageClass == 2 && paletteOf(image, sourcePalette) < 0) {
        std::fprintf(stderr, "ravlo: %s: the module gives no palette\n", options.in.c_str());
        return EXIT_UNREADABLE;
    }

    // The writer: the first layout, best first, that its module accepts.
    ImageDescriptor written{};
    Plan plan;
    bool opened = false;
    int32_t lastRefusal = 0;
    std::string skipped;
    std::vector<Layout> layouts = candidates(image);
    if (std::strcmp(family->code, "FLT") == 0 && image.imageClass == 2) {
        // Raw pixels keep no palette: indices alone would lose the colours.
        layouts.erase(layouts.begin(), std::find(layouts.begin(), layouts.end(), Layout{3, 24}));
    }
    for (Layout layout : layouts) {
        Plan tried;
        tried.target = layout;
        if (layout.imageClass == 2) {
            std::string tooMany;
            if (!planPalette(tried, source, sourcePalette, tooMany)) {
                skipped = tooMany;
                continue;
            }
        }
        written = ImageDescriptor{};
        written.moduleName = family->module;
        written.width = image.width;
        written.height = image.height;
        written.imageClass = layout.imageClass;
        written.bitDepth = layout.depth;
        const bool flat = std::strcmp(family->code, "FLT") == 0;
        const std::string geometry = std::to_string(image.width) + " " + std::to_string(image.height) + " " +
                                     std::to_string(layout.imageClass) + " " + std::to_string(layout.depth);
        setModuleString(flat ? geometry : options.moduleString);
        lastRefusal = RavloOpen(&written, options.out.c_str(), MODE_CREATE);
        if (lastRefusal == RESULT_OK) {
            plan = std::move(tried);
            opened = true;
            if (flat) std::printf("%s\n", geometry.c_str());
            break;
        }
        if (lastRefusal == RESULT_NO_MODULE) break;
    }
    if (!opened) {
        std::fprintf(stderr, "ravlo: %s: %s%s%s\n", options.out.c_str(),
                     lastRefusal == 0 ? "no layout to write" : openFailure(family->module, lastRefusal).c_str(),
                     skipped.empty() ? "" : "; a palette was not tried: ", skipped.c_str());
        return EXIT_UNREADABLE;
    }

    // From here on, any failure closes the writer unfinished, which removes
    // its partial file: OUT is then as it was.
    auto fail = [&](const std::string &message) {
        RavloClose(&written);
        std::fprintf(stderr, "ravlo: %s\n", message.c_str());
        return EXIT_UNREADABLE;
    };
    if (plan.target.imageClass == 2) {
        std::vector<uint8_t> palette = plan.palette;
        const int32_t entries = std::min(static_cast<int32_t>(palette.size() / 3), int32_t{1} << plan.target.depth);
        const int32_t set = RavloControl(&written, CONTROL_SET_PALETTE, entries, reinterpret_cast<intptr_t>(palette.data()), nullptr);
        if (set < 0) return fail(options.out + ": the writer refused the palette (" + std::to_string(set) + ")");
    }
    std::vector<uint8_t> line(static_cast<std::size_t>(source.lineBytes()));
    std::vector<uint8_t> out;
    Pixels pixels;
    const bool same = plan.target == Layout{image.imageClass, image.bitDepth};
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t got = RavloRead(&image, reinterpret_cast<intptr_t>(line.data()), y);
        if (got != source.lineBytes()) {
            return fail(options.in + ": line " + std::to_string(y) + " cannot be read (" + std::to_string(got) + ")");
        }
        if (same) {
            out = line;
        } else {
            decode(image, sourcePalette, line.data(), pixels);
            encode(plan, image, pixels, out);
        }
        const int32_t put = RavloWrite(&written, reinterpret_cast<intptr_t>(out.data()), y);
        if (put < 0) return fail(options.out + ": line " + std::to_string(y) + " cannot be written (" + std::to_string(put) + ")");
    }
    const int32_t closed = RavloClose(&written);
    if (closed < 0) {
        std::fprintf(stderr, "ravlo: %s: the writer could not complete the file (%d)\n", options.out.c_str(), closed);
        return EXIT_UNREADABLE;
    }
    return 0;
}

} // namespace ravlo::tool
