// TIFF in the format table: classic and BigTIFF, either byte order.
#include <cstring>

#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsTiff(const uint8_t* data, size_t size) {
    if (size < 4) return false;
    for (const char* magic : {"II*\0", "MM\0*", "II+\0", "MM\0+"})
        if (std::memcmp(data, magic, 4) == 0) return true;
    return false;
}

}  // namespace

const FormatCodec kTiffCodec = {IsTiff, DecodeTiff, nullptr, EncodeTiff};

}  // namespace image_io
