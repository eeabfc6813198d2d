// picture.cpp -- whole images in memory: unpacking lines, orientation, and palettes (exact, or quantised by giflib's median cut).
#include "picture.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#if RAVLO_TOOL_QUANTISER
#include <gif_lib.h>
#endif

namespace ravlo::tool {

namespace {

// Distinct colours counted for a warning at most: a photo's millions would
// cost memory for a figure only.
constexpr std::size_t COUNTED_COLOURS = 1 << 16;

// Values are packed from the high bits down, so the shift brings the wanted one to the bottom of
// its byte. At depth 2, x = 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, mask 3. A value must
// lie within one byte, as at depths 1, 2, 4 and 8.
uint32_t packedAt(const uint8_t *line, int32_t x, int32_t depth) {
    const int64_t bit = static_cast<int64_t>(x) * depth;
    const int shift = 8 - depth - static_cast<int>(bit % 8);
    return (line[bit / 8] >> shift) & ((1u << depth) - 1);
}

} // namespace

uint32_t Picture::rgbaAt(int32_t x, int32_t y) const {
    const uint32_t value = at(x, y);
    switch (layout.imageClass) {
    case 0: return value != 0 ? 0xFFFFFFFFu : 0xFF000000u; // 1 is white
    case 1: return rgbaOf(static_cast<uint8_t>(value), static_cast<uint8_t>(value), static_cast<uint8_t>(value), 0xFF);
    case 2: {
        // The test is on the triple's last byte: with 6 palette bytes, value 1 reads bytes 3 to 5,
        // while value 2 would need byte 8 and gives black.
        const std::size_t index = static_cast<std::size_t>(value) * 3;
        // An index past a short palette shows black, as peers draw it.
        return index + 2 < palette.size() ? rgbaOf(palette[index], palette[index + 1], palette[index + 2], 0xFF) : 0xFF000000u;
    }
    case 3: return value | 0xFF000000u;
    default: return value;
    }
}

// Decided by content, not by layout: a class 4 picture whose alphas are all 255 answers false, as
// does one without pixels.
bool Picture::usesAlpha() const {
    if (layout.imageClass != 4) return false;
    return std::any_of(pixels.begin(), pixels.end(), [](uint32_t rgba) { return (rgba >> 24) != 0xFF; });
}

// The caller provides room for width values and a line long enough for them. Depth matters to
// class 2 alone; class 0 reads single bits and class 1 whole bytes whatever it says.
void unpackLine(const Layout &layout, int32_t width, const uint8_t *line, uint32_t *values) {
    for (int32_t x = 0; x < width; ++x) {
        const std::size_t at = static_cast<std::size_t>(x);
        switch (layout.imageClass) {
        case 0: values[at] = packedAt(line, x, 1); break;
        case 1: values[at] = line[at]; break;
        case 2: values[at] = packedAt(line, x, layout.depth); break;
        case 3: values[at] = rgbaOf(line[at * 3], line[at * 3 + 1], line[at * 3 + 2], 0xFF); break;
        default: values[at] = rgbaOf(line[at * 4], line[at * 4 + 1], line[at * 4 + 2], line[at * 4 + 3]); break;
        }
    }
}

// Works backwards, asking for each shown pixel which stored one belongs there, so no place is left
// unfilled. With orientation 6, a picture 3 wide and 2 high becomes 2 wide and 3 high, and its (0,
// 0) comes from column 0, row 1, the stored bottom left.
void applyOrientation(Picture &picture, int32_t orientation) {
    if (orientation < 2 || orientation > 8) return;
    const int32_t w = picture.width, h = picture.height;
    const bool swapped = orientation >= 5;
    const int32_t shownWidth = swapped ? h : w, shownHeight = swapped ? w : h;
    std::vector<uint32_t> shown(picture.pixels.size());
    for (int32_t y = 0; y < shownHeight; ++y) {
        for (int32_t x = 0; x < shownWidth; ++x) {
            // The stored column and row shown at (x, y).
            int32_t c = x, r = y;
            switch (orientation) {
            case 2: c = w - 1 - x; break;                    // mirrored left to right
            case 3: c = w - 1 - x; r = h - 1 - y; break;     // turned 180
            case 4: r = h - 1 - y; break;                    // mirrored top to bottom
            case 5: c = y; r = x; break;                     // transposed
            case 6: c = y; r = h - 1 - x; break;             // to be turned 90 clockwise
            case 7: c = w - 1 - y; r = h - 1 - x; break;     // transversed
            default: c = w - 1 - y; r = x; break;            // 8: to be turned 90 anticlockwise
            }
            shown[static_cast<std::size_t>(y) * static_cast<std::size_t>(shownWidth) + static_cast<std::size_t>(x)] = picture.at(c, r);
        }
    }
    // Replaced only after the loop, because at() finds stored pixels by the old width.
    picture.pixels = std::move(shown);
    picture.width = shownWidth;
    picture.height = shownHeight;
}

const char *orientationText(int32_t orientation) {
    switch (orientation) {
    case 1: return "as stored";
    case 2: return "mirror left to right";
    case 3: return "rotate 180";
    case 4: return "mirror top to bottom";
    case 5: return "transpose";
    case 6: return "rotate 90 clockwise";
    case 7: return "transverse";
    case 8: return "rotate 90 anticlockwise";
    default: return "unknown";
    }
}

// Follows the same build switch as paletteOf, so an empty name means that a picture with too many
// colours fails there.
const char *quantiserName() {
#if RAVLO_TOOL_QUANTISER
    return "giflib's GifQuantizeBuffer (median cut, no dithering; MIT licence)";
#else
    return "";
#endif
}

// Collects the picture's own colours first and quantises only if they overflow. Indices are bytes,
// so entries may be at most 256, the transparent one included. After a false return, out may be
// partly filled.
bool paletteOf(const Picture &picture, int32_t entries, int32_t transparentBelow, PaletteImage &out, std::string &why) {
    out = PaletteImage{};
    const std::size_t count = picture.pixels.size();
    out.indices.assign(count, 0);
    const bool keyed = transparentBelow > 0;
    const int32_t colourEntries = keyed ? entries - 1 : entries;
    // Without a key each pixel counts as opaque, and its alpha is then dropped.
    auto opaque = [&](uint32_t rgba) { return !keyed || static_cast<int32_t>(rgba >> 24) >= transparentBelow; };

    // The picture's own colours, while they fit.
    std::unordered_map<uint32_t, uint32_t> index;
    std::vector<uint32_t> rgba(count);
    bool fits = true;
    for (std::size_t i = 0; i < count; ++i) {
        // An empty picture never gets here, so a width of 0 is not divided by.
        rgba[i] = picture.rgbaAt(static_cast<int32_t>(i % static_cast<std::size_t>(picture.width)),
                                 static_cast<int32_t>(i / static_cast<std::size_t>(picture.width)));
        if (!opaque(rgba[i])) continue;
        // Alpha is masked off, so pixels that differ only in alpha share one entry.
        const uint32_t colour = rgba[i] & 0xFFFFFFu;
        if (index.count(colour) != 0) continue;
        if (static_cast<int32_t>(index.size()) < colourEntries) {
            // The map's size before the insertion is the new colour's index, which keeps it in
            // step with the palette's triples.
            const uint32_t next = static_cast<uint32_t>(index.size());
            index.emplace(colour, next);
            for (int c = 0; c < 3; ++c) out.palette.push_back(static_cast<uint8_t>(colour >> (8 * c)));
        } else if (index.size() < COUNTED_COLOURS) {
            fits = false;
            index.emplace(colour, 0); // counted for the warning, never used
        } else {
            fits = false;
        }
    }
    // Keep counting past the palette, for the warning's figure.
    if (!fits) {
        out.colours = static_cast<int32_t>(index.size());
    } else {
        out.colours = static_cast<int32_t>(index.size());
        // Each opaque colour was entered in the first pass, so find() cannot miss here.
        for (std::size_t i = 0; i < count; ++i) {
            if (opaque(rgba[i])) out.indices[i] = static_cast<uint8_t>(index.find(rgba[i] & 0xFFFFFFu)->second);
        }
    }
    if (!fits) {
#if RAVLO_TOOL_QUANTISER
        // Only the opaque pixels are quantised; the transparent ones keep their own index.
        std::vector<GifByteType> red, green, blue;
        for (uint32_t pixel : rgba) {
            if (!opaque(pixel)) continue;
            red.push_back(static_cast<GifByteType>(pixel));
            green.push_back(static_cast<GifByteType>(pixel >> 8));
            blue.push_back(static_cast<GifByteType>(pixel >> 16));
        }
        std::vector<GifByteType> quantised(red.size());
        GifColorType map[256] = {};
        // Passed in as the most colours allowed, and read back as the number made, which may be
        // smaller.
        int size = colourEntries;
        if (GifQuantizeBuffer(static_cast<unsigned>(red.size()), 1, &size, red.data(), green.data(), blue.data(),
                              quantised.data(), map) != GIF_OK ||
            size < 1 || size > colourEntries) {
            why = "the quantiser failed (memory)";
            return false;
        }
        // Drops the first colours found, which filled the palette before it overflowed.
        out.palette.clear();
        for (int i = 0; i < size; ++i) out.palette.insert(out.palette.end(), {map[i].Red, map[i].Green, map[i].Blue});
        // Advances on opaque pixels only, in the order they were gathered: for opaque,
        // transparent, opaque, results 0 and 1 go to pixels 0 and 2.
        std::size_t next = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (opaque(rgba[i])) out.indices[i] = quantised[next++];
        }
        out.quantised = true;
#else
        why = "more than " + std::to_string(colourEntries) + " colours for a palette, and no quantiser in this build";
        return false;
#endif
    }
    if (keyed) {
        // Taken before the black filler is added: three colours make 9 bytes, so the transparent
        // index is 3.
        out.transparentIndex = static_cast<int32_t>(out.palette.size() / 3);
        out.palette.insert(out.palette.end(), {0, 0, 0});
        for (std::size_t i = 0; i < count; ++i) {
            if (!opaque(rgba[i])) out.indices[i] = static_cast<uint8_t>(out.transparentIndex);
        }
    }
    return true;
}

} // namespace ravlo::tool
