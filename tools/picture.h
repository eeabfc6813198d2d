// picture.h -- an image held whole in the tool's memory: its pixels, turned by its orientation, and brought to a writer's layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravlo::tool {

// A class and depth of the modules' convention (ravlo32_modules.h).
struct Layout {
    int32_t imageClass = 0;
    int32_t depth = 0;
    bool operator==(const Layout &) const = default;
};

// One image: a value a pixel for bilevel (0, 1 = white), grey (0..255) and
// palette (the index), R | G << 8 | B << 16 | A << 24 for RGB and RGBA.
// Read once from the module, so that every later step sees the same pixels
// whatever the module would give a second time.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    Layout layout;
    std::vector<uint8_t> palette; // R, G, B triples (palette class)
    std::vector<uint32_t> pixels; // width * height, row 0 first

    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
    uint32_t rgbaAt(int32_t x, int32_t y) const; // the pixel as R | G << 8 | B << 16 | A << 24
    bool usesAlpha() const;                       // some pixel is not opaque
};

inline uint32_t rgbaOf(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return r | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) << 24);
}

// Unpacks one line of the convention's layout into values (see Picture).
void unpackLine(const Layout &layout, int32_t width, const uint8_t *line, uint32_t *values);

// Turns picture so that it shows as orientation (1..8, the TIFF/Exif
// meaning) says the stored rows are to be shown; 1 and unknown values leave
// it as it is.
void applyOrientation(Picture &picture, int32_t orientation);

// A few words for an orientation: "rotate 90 clockwise", ...
const char *orientationText(int32_t orientation);

// Indices into a palette of at most `entries` colours for a colour picture:
// its own colours when they fit, else a quantised palette (no dithering).
// When transparentBelow is above 0, pixels whose alpha is below it take one
// more index, after the colours, and entries counts it.  False with why
// when no palette can be had (no quantiser in this build, memory).
struct PaletteImage {
    std::vector<uint8_t> palette; // R, G, B triples
    std::vector<uint8_t> indices; // width * height
    int32_t transparentIndex = -1;
    int32_t colours = 0;          // distinct colours (of the opaque pixels with a transparent index), counted up to 65536
    bool quantised = false;
};
bool paletteOf(const Picture &picture, int32_t entries, int32_t transparentBelow, PaletteImage &out, std::string &why);

// The quantiser the tool uses, for messages and --version: its name, or empty.
const char *quantiserName();

} // namespace ravlo::tool
