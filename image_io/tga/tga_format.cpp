// TGA in the format table. TGA has no signature: a file is taken for one
// when its header is plausible, which is why TGA is tried last.
#include "format_registry.h"
#include "image_io.h"
#include "tga_header.h"

namespace image_io {

namespace {

bool IsTga(const uint8_t* data, size_t size) {
    return size >= tga::kHeaderSize && tga::Plausible(tga::ParseHeader(data));
}

}  // namespace

const FormatCodec kTgaCodec = {IsTga, DecodeTga, nullptr, EncodeTga};

}  // namespace image_io
