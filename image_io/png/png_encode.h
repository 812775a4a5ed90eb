// The PNG writer with its band parameters given: EncodePng uses adaptive
// filtering and 256 KiB bands; tests force one filter and tiny bands to put
// band boundaries everywhere.
#ifndef IMAGE_IO_PNG_ENCODE_H
#define IMAGE_IO_PNG_ENCODE_H

#include <cstddef>

#include "byte_sink.h"
#include "encode_options.h"
#include "image.h"
#include "png_row_filters.h"

namespace image_io {

bool EncodePngWithBands(const Image& image, const EncodeOptions& options, PngFilter filter,
                        size_t bandBytes, ByteSink& sink, Diagnostics& diagnostics);

}  // namespace image_io

#endif
