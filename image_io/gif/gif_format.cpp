// GIF in the format table.
#include <cstring>

#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsGif(const uint8_t* data, size_t size) {
    return size >= 6 &&
           (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

}  // namespace

const FormatCodec kGifCodec = {IsGif, DecodeGif, nullptr, EncodeGif};

}  // namespace image_io
