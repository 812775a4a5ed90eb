// WebP in the format table: a RIFF container of form WEBP.
#include <cstring>

#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsWebP(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

}  // namespace

const FormatCodec kWebPCodec = {IsWebP, DecodeWebP, nullptr, EncodeWebP};

}  // namespace image_io
