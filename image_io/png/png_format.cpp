// PNG in the format table.
#include <cstring>

#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsPng(const uint8_t* data, size_t size) {
    return size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
}

}  // namespace

const FormatCodec kPngCodec = {IsPng, DecodePng, DecodePng, EncodePng};

}  // namespace image_io
