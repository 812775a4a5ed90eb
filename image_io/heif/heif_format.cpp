// HEIF (HEVC-coded) in the format table.
#include "format_registry.h"
#include "heif_files.h"
#include "image_io.h"

namespace image_io {

namespace {

// Passing false selects the HEVC brands, so a file that also lists an AV1 brand is refused here.
bool IsHeif(const uint8_t* data, size_t size) { return HasHeifBrand(data, size, false); }

bool EncodeHeif(const Image& image, const EncodeOptions& options, ByteSink& sink,
                Diagnostics& diagnostics) {
    return EncodeHeifFile(image, options, false, sink, diagnostics);
}

}  // namespace

// DecodeHeifFile needs no wrapper, as it takes no av1 flag.
const FormatCodec kHeifCodec = {IsHeif, DecodeHeifFile, nullptr, EncodeHeif};

}  // namespace image_io
