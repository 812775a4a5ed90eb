// JPEG XL in the format table: a bare codestream (FF 0A) or the container
// (its signature box).
#include <cstring>

#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsJxl(const uint8_t* data, size_t size) {
    static const uint8_t kContainer[12] = {0,   0,   0,    0x0c, 'J',  'X',
                                           'L', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    return (size >= 2 && data[0] == 0xff && data[1] == 0x0a) ||
           (size >= 12 && std::memcmp(data, kContainer, 12) == 0);
}

}  // namespace

const FormatCodec kJxlCodec = {IsJxl, DecodeJxl, nullptr, EncodeJxl};

}  // namespace image_io
