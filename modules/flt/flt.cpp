// flt.cpp -- ZORFLT32.DLL: raw headerless pixels in the convention's layouts, of the geometry "WIDTH HEIGHT CLASS DEPTH [OFFSET]" that the caller gives.
#include "zor_kit.h"

#include <cstring>

namespace {

struct Geometry {
    int64_t width = 0, height = 0, imageClass = 0, bitDepth = 0, offset = 0;
};

// Largest OFFSET taken: far beyond any stream, small enough that the size
// sum below cannot overflow.
constexpr int64_t LARGEST_OFFSET = int64_t{1} << 48;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Parses the whole text: four or five decimal numbers separated by blanks,
// nothing else; every number within its field's range.  A number that would
// overflow is refused, not wrapped.
bool parseGeometry(const char *text, Geometry &out) {
    if (text == nullptr) return false;
    int64_t values[5];
    const int64_t limits[5] = {MAX_DIMENSION, MAX_DIMENSION, 9, 32, LARGEST_OFFSET};
    int count = 0;
    size_t i = 0;
    // Bounded: the library's moduleString holds at most 259 characters.
    const size_t end = MODULE_STRING_SIZE - 1;
    while (true) {
        while (i < end && isSpace(text[i])) i++;
        if (i >= end || text[i] == '\0') break;
        if (count == 5 || text[i] < '0' || text[i] > '9') return false;
        int64_t value = 0;
        while (i < end && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            if (value > limits[count]) return false;
            i++;
        }
        if (i < end && text[i] != '\0' && !isSpace(text[i])) return false;
        values[count++] = value;
    }
    if (i >= end && text[i] != '\0') return false; // longer than any moduleString
    if (count < 4) return false;
    out.width = values[0];
    out.height = values[1];
    out.imageClass = values[2];
    out.bitDepth = values[3];
    out.offset = count == 5 ? values[4] : 0;
    return zor::checkGeometry(out.width, out.height) == 0 &&
           zor::isLayout(static_cast<int32_t>(out.imageClass), static_cast<int32_t>(out.bitDepth));
}

class FlatReader : public zor::Reader {
public:
    // RavloOpen hands moduleString over first; RavloOpenFlatFile instead puts
    // its parameter in moduleName for the length of this call.
    int32_t takeRequest(const zor::OpenRequest &request) {
        const char *text = request.hadModuleString ? request.moduleString.c_str() : request.descriptor->moduleName;
        if (!parseGeometry(text, geometry_)) return ZOR_E_ARGUMENT;
        info.width = static_cast<int32_t>(geometry_.width);
        info.height = static_cast<int32_t>(geometry_.height);
        info.imageClass = static_cast<int32_t>(geometry_.imageClass);
        info.bitDepth = static_cast<int32_t>(geometry_.bitDepth);
        return 0;
    }

    // The subject must be exactly the described pixels behind the offset:
    // identification's fallback then takes only files the user described.
    int32_t parse() {
        const int64_t size = stream.size();
        if (size < 0) return ZOR_E_READ;
        return geometry_.offset + geometry_.height * info.lineBytes() == size ? 0 : ZOR_E_FORMAT;
    }

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        const int64_t bytes = info.lineBytes();
        return stream.readExactAt(geometry_.offset + bytes * line, buffer, static_cast<size_t>(bytes)) ? 0 : ZOR_E_READ;
    }

private:
    Geometry geometry_;
};

// The caller's descriptor is the geometry; the file stores nothing else.
class FlatWriter : public zor::Writer {
protected:
    int32_t encodeLine(int32_t, const uint8_t *buffer) override {
        return stream.write(buffer, static_cast<size_t>(info.lineBytes())) ? 0 : ZOR_E_WRITE;
    }
};

} // namespace

// Every layout, and only pixels: a palette is not stored.
ZOR_MODULE_OF(FlatReader, FlatWriter,
              {.layouts = {{ZOR_CLASS_BILEVEL, 1}, {ZOR_CLASS_GREY, 8}, {ZOR_CLASS_PALETTE, 1}, {ZOR_CLASS_PALETTE, 4},
                           {ZOR_CLASS_PALETTE, 8}, {ZOR_CLASS_RGB, 24}, {ZOR_CLASS_RGBA, 32}},
               .palettePadded = true})
