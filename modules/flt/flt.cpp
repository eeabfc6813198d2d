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
    int64_t offset = 0;

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        const int64_t bytes = info.lineBytes();
        return stream.readExactAt(offset + bytes * line, buffer, static_cast<size_t>(bytes)) ? 0 : ZOR_E_READ;
    }
};

class FlatWriter : public zor::Writer {
protected:
    int32_t encodeLine(int32_t, const uint8_t *buffer) override {
        return stream.write(buffer, static_cast<size_t>(info.lineBytes())) ? 0 : ZOR_E_WRITE;
    }
};

int32_t openFlat(const zor::OpenRequest &request, std::unique_ptr<zor::Image> &image) {
    const ImageDescriptor &d = *request.descriptor;
    if (request.access == ZOR_ACCESS_CREATE) {
        // The caller's descriptor is the geometry; the file stores nothing else.
        auto writer = zor::make<FlatWriter>();
        if (!writer) return ZOR_E_MEMORY;
        writer->info.width = d.width;
        writer->info.height = d.height;
        writer->info.imageClass = d.imageClass;
        writer->info.bitDepth = d.bitDepth;
        int32_t opened = writer->stream.openCreate(request.subject, request.withProcs);
        if (opened < 0) return opened;
        image = std::move(writer);
        return 0;
    }
    // RavloOpen hands moduleString over first; RavloOpenFlatFile instead puts
    // its parameter in moduleName for the length of this call.
    Geometry geometry;
    const char *text = request.hadModuleString ? request.moduleString.c_str() : d.moduleName;
    if (!parseGeometry(text, geometry)) return ZOR_E_ARGUMENT;

    auto reader = zor::make<FlatReader>();
    if (!reader) return ZOR_E_MEMORY;
    int32_t opened = reader->stream.openRead(request.subject, request.withProcs);
    if (opened < 0) return opened;
    reader->info.width = static_cast<int32_t>(geometry.width);
    reader->info.height = static_cast<int32_t>(geometry.height);
    reader->info.imageClass = static_cast<int32_t>(geometry.imageClass);
    reader->info.bitDepth = static_cast<int32_t>(geometry.bitDepth);
    reader->offset = geometry.offset;
    // The subject must be exactly the described pixels behind the offset:
    // identification's fallback then takes only files the user described.
    const int64_t size = reader->stream.size();
    if (size < 0) return ZOR_E_READ;
    if (geometry.offset + geometry.height * reader->info.lineBytes() != size) return ZOR_E_FORMAT;
    image = std::move(reader);
    return 0;
}

} // namespace

ZOR_MODULE(openFlat)
