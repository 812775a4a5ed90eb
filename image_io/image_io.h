// filterhost_images: the tool's image readers and writers, usable on their
// own on bytes in memory (the fuzz targets call exactly these functions).
//
// Readers
//   bool DecodePng (const uint8_t* data, size_t size, const ImageLimits&, Image&, Diagnostics&);
//   bool DecodeJpeg(...same...);
//   bool DecodeBmp (...same...);
//   bool DecodeImage(data, size, format, limits, image, diagnostics);
//
//   - `data` may be null when `size` is 0. The reader never reads outside
//     [data, data + size) and never writes outside `image`.
//   - Width x height is checked against `limits` (CheckDimensions) before
//     any pixel memory is taken; libpng's user limits and libjpeg's memory
//     limit are set from `limits` as well.
//   - On success returns true and fills `image` (8 bits per channel, rows top
//     down, no padding), `diagnostics.notices` says what was converted (a
//     16-bit PNG read as 8-bit, an unreadable profile dropped...).
//   - On failure returns false with `diagnostics.error` set to one line
//     (no file name, no trailing newline); `image` is left in an unspecified
//     but valid state. A bad file never ends the process: libpng and libjpeg
//     errors come back here through longjmp, and no exception leaves these
//     functions (std::bad_alloc is reported as "out of memory").
//   - Thread-safe: no global state.
//
// Writers
//   bool EncodePng (const Image&, std::vector<uint8_t>& out, Diagnostics&);
//   bool EncodeJpeg(const Image&, int quality, std::vector<uint8_t>& out, Diagnostics&);
//   bool EncodeBmp (const Image&, std::vector<uint8_t>& out, Diagnostics&);
//   bool EncodeImage(image, format, jpegQuality, out, diagnostics);
//
//   - They replace `out` with the complete file. What the format cannot hold
//     is dropped with a notice: alpha in JPEG, EXIF in BMP.
//
// Formats
//   - PNG: every colour type and depth; palette and tRNS become RGB(A) or
//     grey + alpha, 16-bit samples are reduced to 8 bits. iCCP and eXIf are kept.
//   - JPEG: greyscale, YCbCr and RGB (not CMYK). The ICC profile (APP2) and
//     EXIF (APP1) are kept. Any libjpeg warning (a truncated or corrupt
//     stream) is an error: a half-grey picture is not a result.
//   - BMP: uncompressed 24-bit, 32-bit (BI_RGB: fourth byte unused;
//     BI_BITFIELDS with the standard masks, with or without alpha), header
//     versions 3 to 5, bottom-up and top-down. A V5 embedded ICC profile is kept.
#ifndef FILTERHOST_IMAGE_IO_H
#define FILTERHOST_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "image_limits.h"

namespace filterhost {

bool DecodePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics);
bool DecodeBmp(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeImage(const uint8_t* data, size_t size, ImageFormat format, const ImageLimits& limits,
                 Image& image, Diagnostics& diagnostics);

bool EncodePng(const Image& image, std::vector<uint8_t>& out, Diagnostics& diagnostics);
bool EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>& out, Diagnostics& diagnostics);
bool EncodeBmp(const Image& image, std::vector<uint8_t>& out, Diagnostics& diagnostics);
bool EncodeImage(const Image& image, ImageFormat format, int jpegQuality, std::vector<uint8_t>& out,
                 Diagnostics& diagnostics);

// The format whose signature `data` starts with, or nothing.
std::optional<ImageFormat> DetectFormat(const uint8_t* data, size_t size);

// What an unrecognised file looks like, for the "unsupported" error:
// "a GIF image", "a TIFF image", "an empty file", "unknown bytes 3c 21 44 4f".
std::string DescribeSignature(const uint8_t* data, size_t size);

const char* FormatName(ImageFormat format);  // "PNG", "JPEG", "BMP"

}  // namespace filterhost

#endif
