// Image files on disk: the format of an input comes from its first bytes,
// the format of an output from its extension.
#ifndef IMAGE_IO_IMAGE_FILES_H
#define IMAGE_IO_IMAGE_FILES_H

#include <optional>
#include <string>

#include "encode_options.h"
#include "image.h"
#include "image_limits.h"

namespace image_io {

// .png; .jpg, .jpeg, .jpe, .jfif; .bmp, .dib; .tif, .tiff; .webp; .ppm, .pgm, .pnm,
// .pam (any case).
std::optional<ImageFormat> FormatForExtension(const std::string& path);
const char* SupportedExtensions();
// A format by the name a user gives it: png, jpeg/jpg, bmp, tiff/tif, webp,
// ppm/pgm/pam/pnm (any case).
std::optional<ImageFormat> FormatForName(const std::string& name);
// The usual extension of a file in `format`, without the dot ("png", "jpg", ...).
const char* ExtensionFor(ImageFormat format);  // for messages: ".png, .jpg/.jpeg, .bmp, ..."

bool LoadImageFile(const std::string& path, const ImageLimits& limits, Image& image,
                   Diagnostics& diagnostics);

// Encodes in `format` and writes the file atomically.
bool SaveImageFile(const std::string& path, ImageFormat format, const EncodeOptions& options,
                   const Image& image, Diagnostics& diagnostics);

}  // namespace image_io

#endif
