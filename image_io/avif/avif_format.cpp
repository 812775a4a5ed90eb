// AVIF (AV1-coded HEIF) in the format table: libheif reads and writes it
// with the HEIF folder's code.
#include "format_registry.h"
#include "heif/heif_files.h"
#include "image_io.h"

namespace image_io {

namespace {

bool IsAvif(const uint8_t* data, size_t size) { return HasHeifBrand(data, size, true); }

bool EncodeAvif(const Image& image, const EncodeOptions& options, ByteSink& sink,
                Diagnostics& diagnostics) {
    return EncodeHeifFile(image, options, true, sink, diagnostics);
}

}  // namespace

const FormatCodec kAvifCodec = {IsAvif, DecodeHeifFile, nullptr, EncodeAvif};

}  // namespace image_io
