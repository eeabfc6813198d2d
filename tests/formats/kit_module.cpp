// kit_module.cpp -- ZORKIT32.DLL, a test module on the module kit: grey images stored as "KIT1", width, height (16 bits each, little-endian), then the pixels.
#include "zor_kit.h"

#include <cstring>

namespace {

// Serves 8-bit grey images behind an 8-byte header, one class for reading and one for writing. On
// the way in, parse checks the header and fills info, and decodeLine works out each line's place
// in the stream from info.width. On the way out, afterOpen writes the header from info and
// encodeLine appends lines, ignoring the line number, so they must arrive in order after the
// header.
class KitReader : public zor::Reader {
public:
    // moduleString "refuse" fails the open: a test sees which opens got the text.
    int32_t takeRequest(const zor::OpenRequest &request) {
        return request.moduleString == "refuse" ? ZOR_E_UNSUPPORTED : 0;
    }

    int32_t parse() {
        uint8_t header[8];
        if (!stream.readExact(header, sizeof header)) return ZOR_E_READ;
        if (std::memcmp(header, "KIT1", 4) != 0) return ZOR_E_FORMAT;
        info.width = static_cast<int32_t>(zor::le16(header + 4));
        info.height = static_cast<int32_t>(zor::le16(header + 6));
        info.imageClass = ZOR_CLASS_GREY;
        info.bitDepth = 8;
        // Has to come before the size check: a width of 0 needs only the 8 header bytes there and
        // would pass.
        int32_t geometry = zor::checkGeometry(info.width, info.height);
        if (geometry < 0) return geometry;
        // Widened to 64 bits before multiplying, since 65535 x 65535 overflows int32_t. A 2 x 2
        // image needs 8 + 4 = 12 bytes; extra bytes at the end are accepted.
        if (stream.size() < 8 + static_cast<int64_t>(info.width) * info.height) return ZOR_E_READ;
        return 0;
    }

protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        if (!stream.seek(8 + static_cast<int64_t>(line) * info.width)) return ZOR_E_READ;
        return stream.readExact(buffer, static_cast<size_t>(info.width)) ? 0 : ZOR_E_READ;
    }
};

class KitWriter : public zor::Writer {
public:
    int32_t takeRequest(const zor::OpenRequest &request) {
        return request.moduleString == "refuse" ? ZOR_E_UNSUPPORTED : 0;
    }

    int32_t afterOpen() {
        uint8_t header[8] = {'K', 'I', 'T', '1'};
        zor::putLe16(header + 4, static_cast<uint32_t>(info.width));
        zor::putLe16(header + 6, static_cast<uint32_t>(info.height));
        return stream.write(header, sizeof header) ? 0 : ZOR_E_WRITE;
    }

protected:
    int32_t encodeLine(int32_t, const uint8_t *buffer) override {
        return stream.write(buffer, static_cast<size_t>(info.width)) ? 0 : ZOR_E_WRITE;
    }
};

} // namespace

ZOR_MODULE_OF(KitReader, KitWriter, {.layouts = {{ZOR_CLASS_GREY, 8}}})
