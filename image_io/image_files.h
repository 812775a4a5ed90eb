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

// The format an output's name asks for by its extension (any case), as
// formats.def lists them: .png; .jpg, .jpeg, .jpe, .jfif; .bmp, .dib; ...
std::optional<ImageFormat> FormatForExtension(const std::string& path);
// For messages: ".png, .jpg/.jpeg/.jpe/.jfif, .bmp/.dib, ..."
const char* SupportedExtensions();
// A format by the name a user gives it (any case): png, jpeg/jpg, bmp,
// tiff/tif, webp, ppm/pgm/pnm/pam, ...
std::optional<ImageFormat> FormatForName(const std::string& name);
// The usual extension of a file in `format`, without the dot ("png", "jpg", ...).
const char* ExtensionFor(ImageFormat format);

bool LoadImageFile(const std::string& path, const ImageLimits& limits, Image& image,
                   Diagnostics& diagnostics);

// Encodes in `format` and writes the file atomically.
bool SaveImageFile(const std::string& path, ImageFormat format, const EncodeOptions& options,
                   const Image& image, Diagnostics& diagnostics);

}  // namespace image_io

#endif
