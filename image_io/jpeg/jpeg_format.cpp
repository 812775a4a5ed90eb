// JPEG in the format table.
#include <cstring>

#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsJpeg(const uint8_t* data, size_t size) {
    return size >= 3 && std::memcmp(data, "\xff\xd8\xff", 3) == 0;
}

}  // namespace

const FormatCodec kJpegCodec = {IsJpeg, DecodeJpeg, DecodeJpeg, EncodeJpeg};

}  // namespace image_io
