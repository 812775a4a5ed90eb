// HEIF (HEVC-coded, as phones write it) and AVIF (AV1-coded) files, both
// ISO media files that libheif reads and writes: what the two format
// entries share.
#ifndef IMAGE_IO_HEIF_FILES_H
#define IMAGE_IO_HEIF_FILES_H

#include <libheif/heif.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_sink.h"
#include "encode_options.h"
#include "image.h"
#include "image_limits.h"

namespace image_io {

// The file's brands (major, then compatible) within its first `size`
// bytes name an AVIF (`av1`) or a HEIF image.
bool HasHeifBrand(const uint8_t* data, size_t size, bool av1);

// libheif's message for `error` on one line (its own may hold line breaks).
std::string HeifErrorText(const heif_error& error);

// The primary image of either kind.
bool DecodeHeifFile(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                    Diagnostics& diagnostics);

// One image, coded with HEVC or (`av1`) AV1, lossy at the quality of the
// options, else of a JPEG input, else 90.
bool EncodeHeifFile(const Image& image, const EncodeOptions& options, bool av1, ByteSink& sink,
                    Diagnostics& diagnostics);

}  // namespace image_io

#endif
