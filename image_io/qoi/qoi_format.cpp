// QOI in the format table.
#include <cstring>

#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsQoi(const uint8_t* data, size_t size) {
    return size >= 4 && std::memcmp(data, "qoif", 4) == 0;
}

}  // namespace

const FormatCodec kQoiCodec = {IsQoi, DecodeQoi, nullptr, EncodeQoi};

}  // namespace image_io
