// BMP in the format table.
#include <cstring>

#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsBmp(const uint8_t* data, size_t size) {
    return size >= 2 && std::memcmp(data, "BM", 2) == 0;
}

}  // namespace

const FormatCodec kBmpCodec = {IsBmp, DecodeBmp, DecodeBmp, EncodeBmp};

}  // namespace image_io
