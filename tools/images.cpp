// images.cpp -- ravlo modules, info and convert: images opened, read and written through the library and its modules.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "picture.h"
#include "ravlo32.h"
#include "ravlo32_families.h"
#include "ravlo32_modules.h"
#include "standard_input.h"
#include "tool_platform.h"

#ifndef RAVLO_TOOL_MODULES
#define RAVLO_TOOL_MODULES ""
#endif

namespace ravlo::tool {

namespace {

namespace fs = std::filesystem;

// Palettes are handled as 3-byte entries, so the buffer readPalette hands to a module is 256 * 3 =
// 768 bytes. The same number is the entry limit passed with it, and the two must change together.
constexpr int32_t PALETTE_MAX = 256;
// planPalette passes this as the alpha threshold when a candidate has a transparent index. Alpha
// 127 falls below it and 128 does not. The partial-transparency warning in writePicture quotes the
// same constant.
constexpr int32_t TRANSPARENT_BELOW = 128; // alpha under which a pixel takes a palette's transparent index

// Families the tool opens and writes by extension beyond those identification
// names: their modules are never an answer of RavloIdentify.
const Ravlo32Family EXTRA_FAMILIES[] = {{"PNG", "ZORPNG32.DLL", "PNG", ".png", 0}};

// Asks the library's own table first, then EXTRA_FAMILIES, so a family known to both is taken from
// the library. Null in gives null out, which lets callers pass on a missing module name unchecked.
const Ravlo32Family *familyByModule(const char *module) {
    if (module == nullptr) return nullptr;
    if (const Ravlo32Family *family = ravlo32FamilyByModule(module)) return family;
    for (const Ravlo32Family &family : EXTRA_FAMILIES) {
        // The length counts one past the name, so the terminator takes part in the comparison and
        // a longer name that merely begins with this one is not meant to match.
        if (ravlo32SameText_(family.module, module, ravlo32Length_(family.module) + 1)) return &family;
    }
    return nullptr;
}

// Expects the leading dot, as in ".png", because that is how the table spells extensions. Lower
// case comes from the callers: lowerExtension for file names, runConvert for --to.
const Ravlo32Family *familyByExtension(const std::string &extension) {
    if (const Ravlo32Family *family = ravlo32FamilyByExtension(extension.c_str())) return family;
    for (const Ravlo32Family &family : EXTRA_FAMILIES) {
        // Compares against the whole extensions text, which works while an extra family lists a
        // single extension. A space-separated list such as ".a .b" in EXTRA_FAMILIES would need
        // splitting here first.
        if (ravlo32SameText_(family.extensions, extension.c_str(), extension.size() + 1)) return &family;
    }
    return nullptr;
}

// Gives "?" rather than null for a module in neither table, so the result can go straight into a
// std::string or a JSON value. A module named by the user can be such a one.
const char *familyName(const char *module) {
    const Ravlo32Family *family = familyByModule(module);
    return family != nullptr ? family->name : "?";
}

// The array is indexed by class number, so its order is fixed: 0 bilevel, 1 grey, 2 palette, 3
// RGB, 4 RGBA. Numbers outside 0 to 4 are answered before the array is touched.
const char *className(int32_t imageClass) {
    static const char *const NAMES[] = {"bilevel", "grey", "palette", "RGB", "RGBA"};
    return imageClass >= 0 && imageClass <= 4 ? NAMES[imageClass] : "reserved";
}

// The module files this build makes, so that a missing one is told apart
// from a broken install.
bool builtHere(const std::string &module) {
    // Spaces are put round the list and round the wanted name so that only whole words match: a
    // name that is the tail of a longer one is not found. The wanted name is upper-cased first, so
    // the list has to be in upper case and separated by single spaces.
    const std::string list = std::string(" ") + RAVLO_TOOL_MODULES + " ";
    std::string wanted = module;
    // The cast to unsigned char is required: toupper is undefined for negative values, which a
    // plain char may hold for bytes above 127.
    for (char &c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return list.find(" " + wanted + " ") != std::string::npos;
}

// Keeps the numeric code beside the text, so that a message can still be traced when two codes
// read alike.
std::string words(int32_t code) { return std::string(ravlo32ResultText(code)) + " (" + std::to_string(code) + ")"; }

// Goes to the library without an image descriptor, so it has to be called before the RavloOpen it
// is meant for. The writing code and runConvert set it back to an empty string afterwards, so that
// one open's options do not reach the next.
void setModuleString(const std::string &text) {
    RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(text.c_str()));
}

// Each place starts with its own line break, so the result can be appended directly after a colon.
// A place without a path, one known just by description, is shown by the description alone.
std::string placesLooked(const std::string &module) {
    std::string text;
    for (const SearchPlace &place : moduleSearchPlaces(module)) {
        text += "\n    " + (place.path.empty() ? place.description : place.path + " (" + place.description + ")");
    }
    return text;
}

// Walks the places in search order and returns the first that is a regular file, so an earlier
// place hides a later one. If none holds the file, the answer is whatever loaderFinds gives;
// callers read an empty string as not found.
std::string whereFound(const std::string &module) {
    for (const SearchPlace &place : moduleSearchPlaces(module)) {
        // The error_code form keeps an unreadable directory from throwing: the place then counts
        // as not holding the module and the search goes on.
        std::error_code error;
        if (!place.path.empty() && fs::is_regular_file(place.path, error)) return place.path;
    }
    return loaderFinds(module);
}

// Sorts failures into three kinds: the module could not be loaded, the failure is not the module's
// doing (no slot, no file, invalid call), or the module itself refused. Only the last is worded as
// a refusal, so users are not sent to the wrong cause.
std::string openFailure(const std::string &module, int32_t result) {
    if (result == RESULT_NO_MODULE) {
        const Ravlo32Family *family = familyByModule(module.c_str());
        // All three conditions are needed before saying the build lacks the module. A module that
        // is absent from the build list but present on disk, and still fails to load, gets the
        // message listing the places instead.
        if (!builtHere(module) && family != nullptr && whereFound(module).empty()) {
            return std::string("no module for ") + family->name + " in this build (" + module + " is not built)";
        }
        return "module " + module + " cannot be loaded; looked for " + module + " in:" + placesLooked(module);
    }
    if (result == RESULT_NO_SLOT || result == RESULT_NO_FILE || result == RESULT_INVALID) return words(result);
    return "module " + module + " refused it: " + words(result);
}

// Takes the last extension only, with its dot: "scan.TAR.GZ" gives ".gz". A name without one gives
// an empty string, and so does a name such as ".profile", whose leading dot the filesystem library
// does not count as an extension.
std::string lowerExtension(const std::string &path) {
    std::string extension = fs::path(path).extension().string();
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// An image opened for reading: by the module identification names, the one
// the user names, or the one its extension names when identification names none.
struct Source {
    std::string name;
    // Owns the text that image.moduleName points at, so it must not be reassigned while the image
    // is open.
    std::string module;
    bool byExtension = false;
    std::vector<unsigned char> bytes; // standard input
    // record points at this block and the block points into bytes, so the three have to stay where
    // they are while the image is open. This is why copying is deleted.
    MemoryBlock block{};
    IoProcs record{};
    ImageDescriptor image{};
    // Set once RavloOpen has succeeded. The destructor closes the image on this flag alone, so
    // error paths after the open can simply return.
    bool open = false;
    int32_t images = 1;      // in the file
    int32_t orientation = 1; // code 5's answer, 1 where none

    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source() {
        if (open) RavloClose(&image);
    }
};

// Stores the module name in source before taking its c_str, so the pointer in the descriptor lives
// as long as the source. The descriptor is reset first, leaving nothing from an earlier open. The
// caller sets source.open from the result.
int32_t openWith(Source &source, const std::string &module) {
    source.module = module;
    source.image = ImageDescriptor{};
    source.image.moduleName = source.module.c_str();
    if (source.name == "-") {
        // Identification has already read through this same block and may have moved its position,
        // so the module must be started from the first byte again.
        source.block.position = 0;
        return RavloOpen(&source.image, &source.record, ZOR_ACCESS_READ | OPEN_WITH_PROCS);
    }
    return RavloOpen(&source.image, source.name.c_str(), ZOR_ACCESS_READ);
}

// Accepts just the class and depth pairs the tool can unpack, and sizes from 1 to MAX_DIMENSION.
// Line and pixel buffers are sized from these numbers, so the check has to come before
// readPicture. For example class 2 with depth 4 passes, while class 1 with depth 4 is rejected.
bool plausible(const ImageDescriptor &d) {
    if (d.width <= 0 || d.height <= 0 || d.width > MAX_DIMENSION || d.height > MAX_DIMENSION) return false;
    switch (d.imageClass) {
    case 0: return d.bitDepth == 1;
    case 1: return d.bitDepth == 8;
    case 2: return d.bitDepth == 1 || d.bitDepth == 2 || d.bitDepth == 4 || d.bitDepth == 8;
    case 3: return d.bitDepth == 24;
    case 4: return d.bitDepth == 32;
    default: return false;
    }
}

// Prints raw numbers rather than class names, because it describes layouts that plausible has just
// rejected and whose class may be outside the known ones.
std::string describeLayout(const ImageDescriptor &d) {
    return std::to_string(d.width) + " x " + std::to_string(d.height) + ", class " + std::to_string(d.imageClass) + ", depth " +
           std::to_string(d.bitDepth);
}

// Opens name ("-": standard input, from memory); false with why.
bool openSource(const std::string &name, const std::string &forcedModule, Source &source, std::string &why) {
    source.name = name;
    const bool inMemory = name == "-";
    if (inMemory) {
        if (!readStandardInput(source.bytes)) {
            why = "cannot read standard input";
            return false;
        }
        // MemoryBlock holds its size as int32_t; without this check the cast below would turn a
        // larger size into a wrong one.
        if (source.bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
            why = "larger than a memory stream can hold";
            return false;
        }
        source.block = {0, 0, static_cast<int32_t>(source.bytes.size()), source.bytes.empty() ? nullptr : source.bytes.data()};
        // The record carries no procedures of its own, just the address of source.block. That
        // address stays valid because the caller owns source and it cannot be copied.
        source.record = {nullptr, nullptr, nullptr, nullptr, nullptr, &source.block};
    } else {
        std::error_code error;
        if (!fs::is_regular_file(name, error)) {
            // A directory and a missing path both fail is_regular_file, so a second question is
            // asked to tell the user which of the two it is.
            why = fs::exists(name, error) ? "not a regular file" : "no such file";
            return false;
        }
    }
    // A module named by the user skips identification and the extension fallback altogether, so
    // byExtension stays false for it.
    std::string module = forcedModule;
    if (module.empty()) {
        // Identification gets a copy of the record, so changes it makes to the record's fields do
        // not reach the one used for opening. The copy still shares source.block, whose position
        // openWith resets.
        IoProcs probe = source.record;
        const char *identified = inMemory ? RavloIdentify(&probe, 0) : RavloIdentify(name.c_str(), 1);
        if (identified != nullptr) {
            module = identified;
        } else {
            // As ImageMagick and netpbm do: a file no rule names is read by
            // the module of its extension, and the user is told.
            const Ravlo32Family *family = inMemory ? nullptr : familyByExtension(lowerExtension(name));
            if (family == nullptr) {
                why = "not recognised";
                return false;
            }
            module = family->module;
            source.byExtension = true;
        }
    }
    const int32_t opened = openWith(source, module);
    if (opened != RESULT_OK) {
        why = (source.byExtension ? "not recognised, and by its extension: " : "") + openFailure(module, opened);
        return false;
    }
    // Must be set before the plausibility check: when that check fails, the destructor still has
    // an open image to close.
    source.open = true;
    if (!plausible(source.image)) {
        why = "the module describes an image it cannot deliver (" + describeLayout(source.image) + ")";
        return false;
    }
    const int32_t count = RavloControl(&source.image, ZOR_CONTROL_IMAGE_COUNT, 0, 0, nullptr);
    // A module that cannot count answers zero or a negative code, and both become 1. The loops
    // over images and the page check in runConvert rely on at least one image.
    source.images = count >= 1 ? count : 1;
    const int32_t orientation = RavloControl(&source.image, ZOR_CONTROL_ORIENTATION, 0, 0, nullptr);
    source.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1; // a module that does not know says negative
    return true;
}

// Selects image n of source; its layout in chosen.  False with why.
bool selectImage(Source &source, int32_t n, ImageDescriptor &chosen, std::string &why) {
    // A zeroed descriptor is filled by the module with the layout of image n, counted from 0. The
    // selection itself applies to source.image, so later reads go through that handle with chosen
    // describing the lines.
    chosen = ImageDescriptor{};
    const int32_t selected = RavloControl(&source.image, ZOR_CONTROL_SELECT_IMAGE, n, reinterpret_cast<intptr_t>(&chosen), nullptr);
    if (selected < 0) {
        why = "image " + std::to_string(n) + " cannot be selected: " + words(selected);
        return false;
    }
    // The descriptor was cleared above, so the module name is copied from the open image. It
    // points into source.module and is good for as long as source is.
    chosen.moduleName = source.image.moduleName;
    if (!plausible(chosen)) {
        why = "the module describes image " + std::to_string(n) + " as one it cannot deliver (" + describeLayout(chosen) + ")";
        return false;
    }
    return true;
}

// Returns the module's count or its negative code, while rgb is cut to what the buffer can hold.
// With 16 entries rgb ends as 48 bytes; with a count above 256 it stays at 768, so use rgb.size()
// / 3 and not the result to index it.
int32_t readPalette(ImageDescriptor &image, std::vector<uint8_t> &rgb) {
    rgb.assign(PALETTE_MAX * 3, 0);
    const int32_t entries = RavloControl(&image, ZOR_CONTROL_GET_PALETTE, PALETTE_MAX, reinterpret_cast<intptr_t>(rgb.data()), nullptr);
    if (entries < 0) return entries;
    rgb.resize(static_cast<std::size_t>(std::min(entries, PALETTE_MAX)) * 3);
    return entries;
}

// Reads every line of the open (or selected) image once, as layout says.
bool readPicture(Source &source, const ImageDescriptor &layout, Picture &picture, std::string &why) {
    picture = Picture{};
    picture.width = layout.width;
    picture.height = layout.height;
    picture.layout = {layout.imageClass, layout.bitDepth};
    // Read before the lines, since the indices in picture.pixels mean nothing without it. An image
    // of another class leaves picture.palette empty.
    if (layout.imageClass == 2 && readPalette(source.image, picture.palette) < 0) {
        why = "the module gives no palette";
        return false;
    }
    // Multiplied in 64 bits, since two valid int32_t sides can overflow 32: 50000 x 50000 is
    // 2,500,000,000. The limit is tested before anything is allocated.
    const int64_t pixels = static_cast<int64_t>(layout.width) * layout.height;
    if (pixels > ZOR_PIXEL_LIMIT) {
        why = std::string("the image is larger than the tool converts: ") + ravlo32ResultText(ZOR_E_TOO_LARGE);
        return false;
    }
    // An image within the limit may still be more than the machine can provide, so a failed
    // allocation becomes an ordinary error message instead of ending the program.
    try {
        picture.pixels.resize(static_cast<std::size_t>(pixels));
    } catch (const std::bad_alloc &) {
        why = "no memory for the image's " + std::to_string(pixels) + " pixels";
        return false;
    }
    const int32_t bytes = ZOR_LINE_BYTES(layout.width, layout.bitDepth);
    std::vector<uint8_t> line(static_cast<std::size_t>(bytes));
    for (int32_t y = 0; y < layout.height; ++y) {
        const int32_t got = RavloRead(&source.image, reinterpret_cast<intptr_t>(line.data()), y);
        // Anything but a full line is a failure, including a short positive count, because the
        // rest of the buffer would still hold the previous line. Negative results are reported as
        // codes, short ones as a number of bytes.
        if (got != bytes) {
            why = "line " + std::to_string(y) + " cannot be read: " + (got < 0 ? words(got) : std::to_string(got) + " bytes");
            return false;
        }
        // Each packed line becomes one 32-bit value per pixel, stored at y * width. The index is
        // computed in size_t so that it does not overflow for large images.
        unpackLine(picture.layout, layout.width, line.data(), &picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.width)]);
    }
    return true;
}

// ---- writing -----------------------------------------------------------------

// A family the project's modules write, by the extension the tool knows it by.
const Ravlo32Family *writerFamily(const std::string &extension) {
    // The codes are compared with family->code, not with extensions, so several extensions of one
    // family lead to the same writer. A family that can be read but is missing here gives null,
    // which runConvert reports as having no writer.
    static const char *const WRITERS[] = {"BMP", "FLT", "TIF", "JPG", "GIF", "TGA", "PCX", "RAS", "PNG", "CUT", "PCT", "EPS"};
    const Ravlo32Family *family = familyByExtension(extension);
    if (family == nullptr) return nullptr;
    for (const char *code : WRITERS) {
        if (std::strcmp(family->code, code) == 0) return family;
    }
    return nullptr;
}

// Writers whose palette images keep a transparent index (transparent=N).
bool keepsTransparentIndex(const Ravlo32Family &family) { return std::strcmp(family.code, "GIF") == 0; }

// One layout to offer a writer, and what writing in it loses.
struct Candidate {
    Layout layout;
    bool transparentIndex = false; // a palette whose last entry is transparent
    bool dropsAlpha = false;
};

// The layouts tried, best first: the picture's own, then wider ones that
// hold every pixel, then the ones that lose something (each says what).
std::vector<Candidate> candidates(const Picture &picture, const Ravlo32Family &writer) {
    // Order matters, as writePicture takes the first layout the writer accepts. A lossless layout
    // placed after a lossy one would not be reached when the lossy one is accepted.
    const Layout own = picture.layout;
    switch (own.imageClass) {
    case 0: return {{{0, 1}}, {{2, 1}}, {{1, 8}}, {{2, 8}}, {{3, 24}}, {{4, 32}}};
    case 1: return {{{1, 8}}, {{2, 8}}, {{3, 24}}, {{4, 32}}};
    case 2: {
        // A 2-bit palette image yields palette depths 2, 4 and 8, then RGB and RGBA. An 8-bit one
        // yields just 8 before the colour layouts, since smaller depths could not hold its
        // indices.
        std::vector<Candidate> list{{own}};
        for (int32_t depth : {4, 8}) {
            if (depth > own.depth) list.push_back({{2, depth}});
        }
        list.push_back({{3, 24}});
        list.push_back({{4, 32}});
        return list;
    }
    case 3: return {{{3, 24}}, {{4, 32}}, {{2, 8}}};
    default:
        // When no pixel uses its alpha, an RGBA picture is treated as RGB and dropping the channel
        // is not counted as a loss. RGB is then offered first.
        if (!picture.usesAlpha()) return {{{3, 24}}, {{4, 32}}, {{2, 8}}};
        std::vector<Candidate> list{{{4, 32}}};
        // Put ahead of plain RGB so that a writer with a transparent index keeps at least full
        // transparency instead of losing all of it.
        if (keepsTransparentIndex(writer)) list.push_back({{2, 8}, true});
        list.push_back({{3, 24}, false, true});
        list.push_back({{2, 8}, false, true});
        return list;
    }
}

// The bytes of line y of picture in layout, with palette indices from indexed.
void packLine(const Picture &picture, const Layout &layout, const PaletteImage *indexed, int32_t y, std::vector<uint8_t> &out) {
    const int32_t width = picture.width;
    // Cleared to zero for every line because the sub-byte branch ORs pixels in; bits left from the
    // previous line would show through, and padding bits at the end stay zero.
    out.assign(static_cast<std::size_t>(ZOR_LINE_BYTES(width, layout.depth)), 0);
    const bool same = layout == picture.layout;
    for (int32_t x = 0; x < width; ++x) {
        const std::size_t at = static_cast<std::size_t>(x);
        uint32_t value = picture.at(x, y);
        if (layout.depth < 8) { // bilevel, and palettes of 1, 2 or 4 bits
            if (layout.imageClass == 2 && !same && indexed != nullptr) {
                value = indexed->indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + at];
            }
            // Pixels are packed from the high bit down. At depth 4, x = 1 starts at bit 4, so the
            // shift is 8 - 4 - 4 = 0 and the value fills the low half of byte 0. At depth 1, x = 9
            // lands in byte 1 with shift 6.
            const int64_t bit = static_cast<int64_t>(x) * layout.depth;
            const int shift = 8 - layout.depth - static_cast<int>(bit % 8);
            out[static_cast<std::size_t>(bit / 8)] |= static_cast<uint8_t>((value & ((1u << layout.depth) - 1)) << shift);
            continue;
        }
        switch (layout.imageClass) {
        // A bilevel value of 1 must become 255 to be white in grey; copying it as it is would give
        // nearly black.
        case 1: out[at] = static_cast<uint8_t>(picture.layout.imageClass == 0 ? value * 255 : value); break;
        case 2:
            // Without indexed, the pixel value is itself the index. That holds for bilevel and
            // grey pictures too, because planPalette builds their palettes so that entry n is the
            // colour of value n.
            out[at] = static_cast<uint8_t>(indexed != nullptr ? indexed->indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + at]
                                                              : value);
            break;
        case 3: {
            const uint32_t rgba = picture.rgbaAt(x, y);
            // rgbaAt keeps the first channel in the lowest byte and alpha in the highest, so
            // shifting by 0, 8 and 16 writes 0xFF332211 as 11 22 33.
            for (int c = 0; c < 3; ++c) out[at * 3 + static_cast<std::size_t>(c)] = static_cast<uint8_t>(rgba >> (8 * c));
            break;
        }
        default: {
            const uint32_t rgba = picture.rgbaAt(x, y);
            for (int c = 0; c < 4; ++c) out[at * 4 + static_cast<std::size_t>(c)] = static_cast<uint8_t>(rgba >> (8 * c));
            break;
        }
        }
    }
}

// The palette a palette layout is written with, and the indices when they
// are not the picture's own: greys for grey, black and white for bilevel,
// the source's palette, or the colours (exact, or quantised) of a colour image.
bool planPalette(const Picture &picture, const Candidate &candidate, std::vector<uint8_t> &palette, PaletteImage &indexed,
                 bool &useIndexed, std::string &why) {
    useIndexed = false;
    switch (picture.layout.imageClass) {
    // Entry 0 is black and entry 1 white, matching the bilevel values, so no index remapping is
    // needed.
    case 0: palette = {0, 0, 0, 255, 255, 255}; return true;
    case 1:
        palette.clear();
        // Adds each grey three times, giving 256 entries in which index equals grey level: entry
        // 100 is 100, 100, 100.
        for (int32_t i = 0; i < 256; ++i) palette.insert(palette.end(), 3, static_cast<uint8_t>(i));
        return true;
    case 2: palette = picture.palette; return true;
    default: break;
    }
    // A colour picture has no palette, so one is made with room for 1 << depth entries, 256 at
    // depth 8. On failure why says what went wrong, and writePicture moves on to the next
    // candidate.
    const int32_t entries = 1 << candidate.layout.depth;
    if (!paletteOf(picture, entries, candidate.transparentIndex ? TRANSPARENT_BELOW : 0, indexed, why)) return false;
    palette = indexed.palette;
    useIndexed = true;
    return true;
}

// path and shown differ when the result goes to standard output: path is then the scratch file,
// and shown is "-", so messages do not name a temporary file.
struct WriteOptions {
    std::string path;         // written
    std::string shown;        // as messages name it
    std::string moduleString; // the user's, for the writer
    bool strict = false;
    std::vector<std::string> notes; // losses known before writing (pages)
};

// Standard output is flushed first, so that when both streams reach one terminal the warning
// appears after the output that came before it.
void warn(const std::string &text) {
    std::fflush(stdout);
    std::fprintf(stderr, "ravlo: warning: %s\n", text.c_str());
}

// Writes picture into path through family's module; 0 or the exit status.
int writePicture(const Picture &picture, const Ravlo32Family &family, const WriteOptions &options, bool geometryToError) {
    // The flat writer is singled out because its module string carries the geometry and not the
    // user's options, and because it keeps no palette.
    const bool flat = std::strcmp(family.code, "FLT") == 0;
    std::vector<Candidate> layouts = candidates(picture, family);
    if (flat && picture.layout.imageClass == 2) {
        // Raw pixels keep no palette: indices alone would lose the colours.
        layouts.erase(std::remove_if(layouts.begin(), layouts.end(), [](const Candidate &c) { return c.layout.imageClass == 2; }),
                      layouts.end());
    }
    ImageDescriptor written{};
    Candidate chosen;
    std::vector<uint8_t> palette;
    PaletteImage indexed;
    bool useIndexed = false;
    bool opened = false;
    int32_t lastRefusal = 0;
    int32_t telling = 0;
    std::string skipped;
    for (const Candidate &candidate : layouts) {
        std::vector<uint8_t> triedPalette;
        PaletteImage triedIndexed;
        bool triedUseIndexed = false;
        // The palette is prepared before the open because a transparent index has to go into the
        // module string, which the writer is given ahead of RavloOpen. The tried copies are moved
        // out only once a layout is accepted.
        if (candidate.layout.imageClass == 2) {
            std::string why;
            if (!planPalette(picture, candidate, triedPalette, triedIndexed, triedUseIndexed, why)) {
                skipped = why;
                continue;
            }
        }
        // Filled afresh for each attempt, so that fields a refused open may have changed do not
        // carry over into the next one.
        written = ImageDescriptor{};
        written.moduleName = family.module;
        written.width = picture.width;
        written.height = picture.height;
        written.imageClass = candidate.layout.imageClass;
        written.bitDepth = candidate.layout.depth;
        const std::string geometry = std::to_string(picture.width) + " " + std::to_string(picture.height) + " " +
                                     std::to_string(candidate.layout.imageClass) + " " + std::to_string(candidate.layout.depth);
        // For a flat file the string is width, height, class and depth, for example "640 480 3
        // 24", and the same text is printed after a successful open so that the file can be read
        // again with it.
        std::string text = flat ? geometry : options.moduleString;
        if (triedIndexed.transparentIndex >= 0) text += (text.empty() ? "" : " ") + std::string("transparent=") + std::to_string(triedIndexed.transparentIndex);
        setModuleString(text);
        lastRefusal = RavloOpen(&written, options.path.c_str(), ZOR_ACCESS_CREATE);
        if (lastRefusal == RESULT_OK) {
            chosen = candidate;
            palette = std::move(triedPalette);
            indexed = std::move(triedIndexed);
            useIndexed = triedUseIndexed;
            opened = true;
            // When the picture itself goes to standard output the geometry goes to standard error,
            // as otherwise it would be mixed into the image data.
            if (flat) std::fprintf(geometryToError ? stderr : stdout, "%s\n", geometry.c_str());
            break;
        }
        // A module that cannot be loaded fails the same way for each layout, so trying the rest is
        // pointless and the code must stay in lastRefusal for the message.
        if (lastRefusal == RESULT_NO_MODULE) break;
        // A refusal other than "this layout is not written" (an option's
        // bad value, say) tells the user more than the last layout's.
        if (lastRefusal != -ZOR_E_UNSUPPORTED && telling == 0) telling = lastRefusal;
    }
    // The first telling refusal wins over the last one. If the layouts end in "unsupported" but an
    // earlier attempt reported a bad value, the user is shown the bad value.
    if (telling != 0 && !opened) lastRefusal = telling;
    setModuleString("");
    if (!opened) {
        std::fprintf(stderr, "ravlo: %s: %s%s%s\n", options.shown.c_str(),
                     lastRefusal == 0 ? "no layout to write" : openFailure(family.module, lastRefusal).c_str(),
                     skipped.empty() ? "" : "; a palette was not tried: ", skipped.c_str());
        return EXIT_UNREADABLE;
    }

    // What this writer cannot keep, said before a byte is written.
    std::vector<std::string> losses = options.notes;
    if (chosen.dropsAlpha) losses.push_back(std::string(family.module) + " keeps no alpha: transparent pixels written opaque");
    // Fully clear and fully opaque pixels survive a transparent index unchanged, so the warning is
    // given only when some alpha lies strictly between 0 and 255.
    if (chosen.transparentIndex && std::any_of(picture.pixels.begin(), picture.pixels.end(), [](uint32_t p) {
            const uint32_t a = p >> 24;
            return a != 0 && a != 0xFF;
        })) {
        losses.push_back("partial transparency reduced to a transparent index (alpha below " + std::to_string(TRANSPARENT_BELOW) + " is transparent)");
    }
    // An exact palette loses nothing and is not mentioned. From 65536 colours on the count is
    // given as "more than 65535" and not as a number.
    if (useIndexed && indexed.quantised) {
        losses.push_back((indexed.colours >= (1 << 16) ? std::string("more than 65535") : std::to_string(indexed.colours)) + " colours quantised to a palette of " + std::to_string(palette.size() / 3) +
                         " by " + quantiserName());
    }
    for (const std::string &loss : losses) warn(options.shown + ": " + loss);
    auto fail = [&](const std::string &message) {
        RavloClose(&written); // unfinished: the module removes its partial file
        std::fprintf(stderr, "ravlo: %s\n", message.c_str());
        return EXIT_UNREADABLE;
    };
    // Tested after the open because the losses depend on which layout the writer accepted. The
    // file is already open by then, so it leaves through fail, which closes it unfinished.
    if (options.strict && !losses.empty()) return fail(options.shown + ": not written (--strict): the writer cannot keep everything");

    if (chosen.layout.imageClass == 2) {
        // Limits the entries to what the depth can index: a 256-entry palette written at depth 4
        // sends 16. A 16-entry palette at depth 8 still sends 16.
        const int32_t entries = std::min(static_cast<int32_t>(palette.size() / 3), int32_t{1} << chosen.layout.depth);
        // Sent before the first line, so that the writer has the colours by the time it receives
        // indices.
        const int32_t set = RavloControl(&written, ZOR_CONTROL_SET_PALETTE, entries, reinterpret_cast<intptr_t>(palette.data()), nullptr);
        if (set < 0) return fail(options.shown + ": the writer refused the palette: " + words(set));
    }
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < picture.height; ++y) {
        // The indexed image is passed only when planPalette made one; its member is otherwise
        // empty, and packLine would read past its end.
        packLine(picture, chosen.layout, useIndexed ? &indexed : nullptr, y, out);
        const int32_t put = RavloWrite(&written, reinterpret_cast<intptr_t>(out.data()), y);
        if (put < 0) return fail(options.shown + ": line " + std::to_string(y) + " cannot be written: " + words(put));
    }
    // The result has to be checked, since a writer may finish its file during the close. A failure
    // here means that the lines were accepted but the file is not complete.
    const int32_t closed = RavloClose(&written);
    if (closed < 0) {
        std::fprintf(stderr, "ravlo: %s: the writer could not complete the file: %s\n", options.shown.c_str(), words(closed).c_str());
        return EXIT_UNREADABLE;
    }
    return 0;
}

// OUT-N.ext for page n of --all-pages, as ImageMagick names them.
std::string pagePath(const std::string &out, int32_t n) {
    // Page numbers start at 0, and the directory and extension are kept: "out/scan.tif" with page
    // 2 gives "out/scan-2.tif".
    const fs::path path(out);
    fs::path named = path.parent_path() / (path.stem().string() + "-" + std::to_string(n) + path.extension().string());
    return named.string();
}

} // namespace

// ---- modules -------------------------------------------------------------------

int runModules() {
    int count = 0;
    const Ravlo32Family *families = ravlo32Families(&count);
    std::vector<const Ravlo32Family *> listed;
    for (int i = 0; i < count; ++i) listed.push_back(&families[i]);
    // The extra families are added after the library's, so that the listing also covers modules
    // identification does not answer with.
    for (const Ravlo32Family &family : EXTRA_FAMILIES) listed.push_back(&family);
    std::vector<std::string> absent;
    for (const Ravlo32Family *entry : listed) {
        const Ravlo32Family &family = *entry;
        std::printf("%s (%s, %s)\n", family.module, family.name, family.extensions);
        const std::string found = whereFound(family.module);
        if (found.empty()) {
            if (!builtHere(family.module)) {
                std::printf("  no module in this build\n");
                absent.push_back(family.name);
            } else {
                std::printf("  built, but not found; looked in:%s\n", placesLooked(family.module).c_str());
            }
            continue;
        }
        std::printf("  found: %s\n", found.c_str());
        // Inspects the very path that was found, so that the exports reported belong to the file
        // shown on the line above.
        const ModuleExports exports = inspectModule(found);
        if (!exports.loaded) {
            std::printf("  cannot be loaded: %s\n", exports.error.c_str());
            continue;
        }
        std::string exported, missing;
        // The conditional picks which of the two strings to append to, so each entry name lands in
        // exactly one of them, with a leading space that the format string relies on.
        for (int e = 0; e < 6; ++e) (exports.entry[e] ? exported : missing) += std::string(" ") + ENTRY_NAMES[e];
        std::printf("  exports:%s%s%s\n", exported.empty() ? " none" : exported.c_str(), missing.empty() ? "" : "; lacks",
                    missing.c_str());
        // The indices follow the order of ENTRY_NAMES. Reading is judged from exports 0, 1 and 2
        // being present; writing needs 0, 1 and 3 and is then tried as well.
        const bool reads = exports.entry[0] && exports.entry[1] && exports.entry[2];
        // Writing is tried, not assumed: a create open of a small image, closed
        // unfinished, so that the module leaves no file behind.
        bool writes = false;
        if (exports.entry[0] && exports.entry[1] && exports.entry[3]) {
            const fs::path probe = fs::temp_directory_path() / "ravlo-modules-write-probe";
            std::string extension = family.extensions;
            // Extensions are separated by spaces, so the text up to the first space is the first
            // one. With a single extension find gives npos and substr keeps the whole text.
            extension = extension.substr(0, extension.find(' '));
            const std::string target = probe.string() + extension;
            // The flat module takes its geometry from the module string. This one describes 8 x 8
            // RGB at depth 24, the first layout in the loop below.
            setModuleString(std::strcmp(family.code, "FLT") == 0 ? "8 8 3 24" : "");
            // One accepted layout is enough to answer yes, so the loop stops there. The several
            // classes are needed because a writer may take just greys, palettes or bilevel images.
            for (Layout layout : std::vector<Layout>{{3, 24}, {2, 8}, {1, 8}, {0, 1}, {4, 32}}) {
                ImageDescriptor image{};
                image.moduleName = family.module;
                image.width = 8;
                image.height = 8;
                image.imageClass = layout.imageClass;
                image.bitDepth = layout.depth;
                if (RavloOpen(&image, target.c_str(), ZOR_ACCESS_CREATE) == RESULT_OK) {
                    RavloClose(&image);
                    writes = true;
                    break;
                }
            }
            setModuleString("");
            std::error_code error;
            // Removed whatever the outcome, in case a module left something behind. The error_code
            // form means a file that is not there is no problem.
            fs::remove(target, error);
        }
        std::printf("  reads: %s, writes: %s\n", reads ? "yes" : "no", writes ? "yes" : "no");
    }
    if (!absent.empty()) {
        std::string names;
        for (const std::string &name : absent) names += (names.empty() ? "" : ", ") + name;
        std::printf("No module in this build for: %s\n", names.c_str());
    }
    return 0;
}

// ---- info ----------------------------------------------------------------------

namespace {

// runInfo uses this for the image as opened and for each entry of "each", so both have the same
// keys. The ordered type keeps them in the order written here.
nlohmann::ordered_json layoutJson(const ImageDescriptor &d) {
    return {{"width", d.width},
            {"height", d.height},
            {"class", d.imageClass},
            {"class_name", className(d.imageClass)},
            {"depth", d.bitDepth},
            {"compressed", d.attribute2 == ZOR_ATTRIBUTE2_COMPRESSED}};
}

std::string layoutText(const ImageDescriptor &d) {
    std::string text = "width " + std::to_string(d.width) + ", height " + std::to_string(d.height) + ", class " +
                       std::to_string(d.imageClass) + " (" + className(d.imageClass) + "), depth " + std::to_string(d.bitDepth);
    if (d.attribute2 == ZOR_ATTRIBUTE2_COMPRESSED) text += ", compressed";
    return text;
}

} // namespace

int runInfo(const InfoOptions &options) {
    // Set once ahead of the loop and not per path, since the one geometry is meant for all the
    // paths given.
    if (!options.geometry.empty()) setModuleString(options.geometry);
    bool allDone = true;
    auto dump = [](const nlohmann::ordered_json &line) {
        // The replace handler matters because paths may hold bytes that are not valid UTF-8; the
        // default handler would throw on them. Indent -1 keeps each object on one line, so the
        // output can be read line by line.
        std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    };
    for (const std::string &path : options.paths) {
        // Declared inside the loop so that its destructor closes the image before the next path is
        // opened, on the error path too.
        Source source;
        std::string why;
        if (!openSource(path, options.module, source, why)) {
            // With JSON the failure is reported on both streams, so a reader of standard output
            // still gets one object for each path. The loop goes on, and the exit status tells of
            // the failure at the end.
            if (options.json) dump({{"path", path}, {"error", why}});
            std::fflush(stdout);
            std::fprintf(stderr, "ravlo: %s: %s\n", path.c_str(), why.c_str());
            allDone = false;
            continue;
        }
        ImageDescriptor &d = source.image;
        // Negative means no palette or an unreadable one. The JSON gives null for both, while the
        // text adds a note just for the unreadable one.
        int32_t paletteEntries = -1;
        std::string paletteNote;
        if (d.imageClass == 2) {
            std::vector<uint8_t> rgb;
            paletteEntries = readPalette(d, rgb);
            paletteNote = paletteEntries >= 0 ? ", palette " + std::to_string(paletteEntries) : ", palette unknown: " + words(paletteEntries);
        }
        // The attribute counts as well as the number, so a file marked as multiple is treated as
        // such even when the count came back as 1.
        const bool several = source.images > 1 || d.attribute1 == ZOR_ATTRIBUTE1_MULTIPLE;
        // The other images, with --all; read after the first's description.
        std::vector<ImageDescriptor> each;
        std::vector<std::string> eachFailure;
        if (options.all && several) {
            for (int32_t n = 0; n < source.images; ++n) {
                ImageDescriptor chosen;
                std::string failure;
                if (!selectImage(source, n, chosen, failure)) {
                    // An empty descriptor keeps each and eachFailure the same length, so that
                    // index n means image n in both. A failed image does not stop the ones after
                    // it.
                    each.push_back(ImageDescriptor{});
                    eachFailure.push_back(failure);
                    allDone = false;
                } else {
                    each.push_back(chosen);
                    eachFailure.emplace_back();
                }
            }
        }
        const std::string family = std::string(familyName(source.module.c_str())) + (source.byExtension ? ", by extension" : "");
        if (options.json) {
            nlohmann::ordered_json line{{"path", path}, {"module", source.module}, {"family", familyName(source.module.c_str())},
                                        {"by_extension", source.byExtension}};
            const nlohmann::ordered_json fields = layoutJson(d);
            // Copies the layout keys into the top-level object instead of nesting them, so they
            // follow "by_extension" in the order layoutJson gave them.
            for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
            line["palette"] = paletteEntries >= 0 ? nlohmann::ordered_json(paletteEntries) : nlohmann::ordered_json();
            line["images"] = source.images;
            line["orientation"] = source.orientation;
            if (options.all && several) {
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (std::size_t n = 0; n < each.size(); ++n) {
                    list.push_back(eachFailure[n].empty() ? layoutJson(each[n]) : nlohmann::ordered_json{{"error", eachFailure[n]}});
                }
                line["each"] = list;
            }
            dump(line);
        } else {
            std::string text = path + ": " + source.module + " (" + family + "), " + layoutText(d) + paletteNote;
            if (several) text += ", " + std::to_string(source.images) + " images";
            if (source.orientation != 1) {
                text += ", orientation " + std::to_string(source.orientation) + " (" + orientationText(source.orientation) + ")";
            }
            std::printf("%s\n", text.c_str());
            for (std::size_t n = 0; n < each.size(); ++n) {
                std::printf("  image %zu: %s\n", n, eachFailure[n].empty() ? layoutText(each[n]).c_str() : eachFailure[n].c_str());
            }
        }
        if (source.byExtension) {
            std::fflush(stdout);
            std::fprintf(stderr, "ravlo: %s: not identified; read with %s, the module of its extension\n", path.c_str(), source.module.c_str());
        }
    }
    return allDone ? 0 : EXIT_UNREADABLE;
}

// ---- convert -------------------------------------------------------------------

int runConvert(const ConvertOptions &options) {
    const bool toOutput = options.out == "-";
    // --to takes precedence over the output name's extension. Both forms end up the same: "PNG"
    // becomes ".PNG" below and then ".png".
    std::string extension = options.to.empty() ? lowerExtension(options.out) : options.to;
    if (!extension.empty() && extension[0] != '.') extension.insert(extension.begin(), '.');
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (toOutput && options.to.empty()) {
        std::fprintf(stderr, "ravlo: -: standard output has no extension: name the format with --to EXT\n");
        return EXIT_USAGE;
    }
    if (toOutput && options.allPages) {
        std::fprintf(stderr, "ravlo: -: --all-pages writes one file a page, not standard output\n");
        return EXIT_USAGE;
    }
    if (options.allPages && options.page >= 0) {
        std::fprintf(stderr, "ravlo: --page and --all-pages exclude each other\n");
        return EXIT_USAGE;
    }
    // The writer is settled before the input is opened, so a bad output format is a usage error
    // and costs no reading.
    const Ravlo32Family *family = writerFamily(extension);
    if (family == nullptr) {
        std::fprintf(stderr,
                     "ravlo: %s: no writer for the extension \"%s\"; written are .bmp .tif .jpg .gif .tga .pcx .ras .raw .png .cut .pct .eps\n",
                     options.out.c_str(), extension.c_str());
        return EXIT_USAGE;
    }
    if (!options.geometry.empty()) setModuleString(options.geometry);
    Source source;
    std::string why;
    const bool opened = openSource(options.in, options.module, source, why);
    // Cleared on success and failure alike, before any writer is opened, because the geometry was
    // meant for the input's module alone.
    setModuleString("");
    if (!opened) {
        std::fprintf(stderr, "ravlo: %s: %s\n", options.in.c_str(), why.c_str());
        return EXIT_UNREADABLE;
    }
    if (source.byExtension) {
        std::fprintf(stderr, "ravlo: %s: not identified; read with %s, the module of its extension\n", options.in.c_str(),
                     source.module.c_str());
    }
    // Pages count from 0, so a file with 3 images takes 0 to 2. A page that was not given is
    // negative and passes; it becomes image 0 below.
    if (options.page >= source.images) {
        std::fprintf(stderr, "ravlo: %s: no image %d: the file holds %d\n", options.in.c_str(), options.page, source.images);
        return EXIT_UNREADABLE;
    }

    // The images written, and the output each goes to.
    std::vector<int32_t> pages;
    std::vector<std::string> notes;
    if (options.allPages) {
        for (int32_t n = 0; n < source.images; ++n) pages.push_back(n);
    } else {
        pages.push_back(options.page >= 0 ? options.page : 0);
        if (options.page < 0 && source.images > 1) {
            notes.push_back("the file holds " + std::to_string(source.images) + " images; only image 0 is written (--page N, --all-pages)");
        }
    }
    // Standard output gets a file written aside first: a module writes a
    // path, and a failed write must leave nothing half-sent.
    fs::path scratch;
    if (toOutput) {
        std::error_code error;
        // The extension is kept on the scratch name, and an address and a random number go into it
        // so that two runs at once are unlikely to meet on one file.
        scratch = fs::temp_directory_path(error) / ("ravlo-convert-" + std::to_string(reinterpret_cast<std::uintptr_t>(&source)) + "-" +
                                                   std::to_string(std::random_device{}()) + extension);
    }
    int status = 0;
    for (int32_t page : pages) {
        ImageDescriptor layout = source.image;
        std::string failure;
        // With several images, even image 0 is selected explicitly. A single-image file is read
        // with the layout from the open, so its module need not support selection.
        if (source.images > 1 || page != 0) {
            if (!selectImage(source, page, layout, failure)) {
                std::fprintf(stderr, "ravlo: %s: %s\n", options.in.c_str(), failure.c_str());
                return EXIT_UNREADABLE;
            }
        }
        Picture picture;
        if (!readPicture(source, layout, picture, failure)) {
            std::fprintf(stderr, "ravlo: %s: %s\n", options.in.c_str(), failure.c_str());
            return EXIT_UNREADABLE;
        }
        // Done after reading and before writing, as the pixels themselves are turned and width and
        // height may swap. The one orientation read at the open is applied to each page.
        if (!options.keepOrientation) applyOrientation(picture, source.orientation);
        WriteOptions write;
        write.path = toOutput ? scratch.string() : options.allPages ? pagePath(options.out, page) : options.out;
        write.shown = toOutput ? std::string("-") : write.path;
        write.moduleString = options.moduleString;
        write.strict = options.strict;
        write.notes = notes;
        status = writePicture(picture, *family, write, toOutput);
        // The first page that fails ends the run; pages already written stay on disk.
        if (status != 0) break;
    }
    if (toOutput) {
        std::error_code error;
        if (status == 0) {
            // Opened inside this block so that it is closed before the scratch file is removed;
            // some platforms refuse to delete an open file.
            std::ifstream file(scratch, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // Comes before the write, since a stream in text mode may translate line ends and so
            // change image bytes.
            setStandardOutputBinary();
            if (!file.good() && !file.eof()) status = EXIT_UNREADABLE;
            if (status == 0 && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) status = EXIT_UNREADABLE;
            // fwrite may only have filled the buffer, so a full disk or closed pipe can first show
            // up here. The flush is checked for that reason.
            if (std::fflush(stdout) != 0) status = EXIT_UNREADABLE;
            if (status != 0) std::fprintf(stderr, "ravlo: -: standard output cannot be written\n");
        }
        // Runs after success and failure alike. A removal that fails is ignored, so it does not
        // change the status of the conversion.
        fs::remove(scratch, error);
    }
    return status;
}

} // namespace ravlo::tool
