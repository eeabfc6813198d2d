// kit_module.cpp -- ZORKIT32.DLL, a test module on the module kit: grey images stored as "KIT1", width, height (16 bits each, little-endian), then the pixels.
#include "zor_kit.h"

#include <cstring>

namespace {

class KitReader : public zor::Reader {
protected:
    int32_t decodeLine(int32_t line, uint8_t *buffer) override {
        if (!stream.seek(8 + static_cast<int64_t>(line) * info.width)) return ZOR_E_READ;
        return stream.readExact(buffer, static_cast<size_t>(info.width)) ? 0 : ZOR_E_READ;
    }
};

class KitWriter : public zor::Writer {
protected:
    int32_t encodeLine(int32_t, const uint8_t *buffer) override {
        return stream.write(buffer, static_cast<size_t>(info.width)) ? 0 : ZOR_E_WRITE;
    }
};

int32_t openKit(const zor::OpenRequest &request, std::unique_ptr<zor::Image> &image) {
    // moduleString "refuse" fails the open: a test sees which opens got the text.
    if (request.moduleString == "refuse") return ZOR_E_UNSUPPORTED;
    if (request.access == ZOR_ACCESS_CREATE) {
        const ImageDescriptor &d = *request.descriptor;
        if (d.imageClass != ZOR_CLASS_GREY) return ZOR_E_UNSUPPORTED;
        auto writer = zor::make<KitWriter>();
        if (!writer) return ZOR_E_MEMORY;
        writer->info.width = d.width;
        writer->info.height = d.height;
        writer->info.imageClass = d.imageClass;
        writer->info.bitDepth = d.bitDepth;
        int32_t opened = writer->stream.openCreate(request.subject, request.withProcs);
        if (opened < 0) return opened;
        uint8_t header[8] = {'K', 'I', 'T', '1', static_cast<uint8_t>(d.width), static_cast<uint8_t>(d.width >> 8),
                             static_cast<uint8_t>(d.height), static_cast<uint8_t>(d.height >> 8)};
        if (!writer->stream.write(header, sizeof header)) return ZOR_E_WRITE;
        image = std::move(writer);
        return 0;
    }
    auto reader = zor::make<KitReader>();
    if (!reader) return ZOR_E_MEMORY;
    int32_t opened = reader->stream.openRead(request.subject, request.withProcs);
    if (opened < 0) return opened;
    uint8_t header[8];
    if (!reader->stream.readExact(header, sizeof header)) return ZOR_E_READ;
    if (std::memcmp(header, "KIT1", 4) != 0) return ZOR_E_FORMAT;
    reader->info.width = header[4] | header[5] << 8;
    reader->info.height = header[6] | header[7] << 8;
    reader->info.imageClass = ZOR_CLASS_GREY;
    reader->info.bitDepth = 8;
    int32_t geometry = zor::checkGeometry(reader->info.width, reader->info.height);
    if (geometry < 0) return geometry;
    if (reader->stream.size() < 8 + static_cast<int64_t>(reader->info.width) * reader->info.height) return ZOR_E_READ;
    image = std::move(reader);
    return 0;
}

} // namespace

ZOR_MODULE(openKit)
