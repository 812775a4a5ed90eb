// The image readers and writers, on bytes in memory and a ByteSink (the
// fuzz targets call exactly these functions).
//
// Readers: on bytes in memory (`data` may be null when `size` is 0), or on
// a ByteSource such as a file read as the decoder goes. A reader never reads outside [data, data +
// size), checks the size against the limits before it takes pixel memory, and decodes straight into
// `image`'s rows. On failure it returns false with a one-line error (no file name); `image` is then
// valid but unspecified. Library errors come back through longjmp, and no exception leaves a reader
// or writer (std::bad_alloc is reported as "out of memory"). No global state.
//
// Writers read the image's rows as they are and write to `sink` as they go.
// What the format cannot hold is left out with a notice.
#ifndef IMAGE_IO_IMAGE_IO_H
#define IMAGE_IO_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "byte_sink.h"
#include "byte_source.h"
#include "encode_options.h"
#include "image.h"
#include "image_limits.h"

namespace image_io {

bool DecodePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics);
bool DecodeBmp(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeTiff(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics);
bool DecodeWebP(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics);
// Binary PGM (P5), PPM (P6) and PAM (P7).
bool DecodePnm(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
// The first frame; the others are counted.
bool DecodeGif(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeJxl(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeQoi(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeTga(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeImage(const uint8_t* data, size_t size, ImageFormat format, const ImageLimits& limits,
                 Image& image, Diagnostics& diagnostics);

bool DecodePng(ByteSource& source, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
bool DecodeJpeg(ByteSource& source, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics);
bool DecodeBmp(ByteSource& source, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics);
// False with "no codec for ..." for a format without a reader on a source.
bool DecodeImage(ByteSource& source, ImageFormat format, const ImageLimits& limits, Image& image,
                 Diagnostics& diagnostics);
// Whether DecodeImage on a ByteSource reads `format`; other readers take
// the file's bytes in memory.
bool StreamsFromSource(ImageFormat format);

bool EncodePng(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics);
bool EncodeJpeg(const Image& image, const EncodeOptions& options, ByteSink& sink,
                Diagnostics& diagnostics);
bool EncodeBmp(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics);
bool EncodeTiff(const Image& image, const EncodeOptions& options, ByteSink& sink,
                Diagnostics& diagnostics);
bool EncodeWebP(const Image& image, const EncodeOptions& options, ByteSink& sink,
                Diagnostics& diagnostics);
// PGM for greyscale, PPM for colour, PAM when there is alpha.
bool EncodePnm(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics);
// One frame; a colour map of the image's own colours when at most 256.
bool EncodeGif(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics);
// Lossless unless a quality below 100 is given or the input was a JPEG.
bool EncodeJxl(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics);
// QOI: four channels with alpha, else three.
bool EncodeQoi(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics);
// TGA: run-length encoded, 8-bit grey, 24-bit colour or 32 with alpha, top-down.
bool EncodeTga(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics);
bool EncodeImage(const Image& image, ImageFormat format, const EncodeOptions& options,
                 ByteSink& sink, Diagnostics& diagnostics);

// The format whose signature `data` starts with, or nothing.
std::optional<ImageFormat> DetectFormat(const uint8_t* data, size_t size);

// What an unrecognised file looks like, for the "unsupported" error:
// "a GIF image", "a Windows icon", "an empty file", "unknown bytes 3c 21 44 4f".
std::string DescribeSignature(const uint8_t* data, size_t size);

const char* FormatName(ImageFormat format);  // "PNG", "JPEG", "BMP", "TIFF", "WebP", "PNM"

}  // namespace image_io

#endif
