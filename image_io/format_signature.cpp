// Recognising files by their first bytes, not by their names.
#include <cstdio>
#include <cstring>

#include "image_io.h"

namespace image_io {

namespace {

bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

std::optional<ImageFormat> DetectFormat(const uint8_t* data, size_t size) {
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
    if (StartsWith(data, size, "\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
    if (StartsWith(data, size, "BM", 2)) return ImageFormat::Bmp;
    return std::nullopt;
}

std::string DescribeSignature(const uint8_t* data, size_t size) {
    if (size == 0) return "an empty file";
    struct Known {
        const char* magic;
        size_t length;
        const char* name;
    };
    static const Known kKnown[] = {
        {"GIF8", 4, "a GIF image"},          {"II*\0", 4, "a TIFF image"},
        {"MM\0*", 4, "a TIFF image"},        {"\0\0\1\0", 4, "a Windows icon"},
        {"%PDF", 4, "a PDF document"},       {"8BPS", 4, "a Photoshop document"},
        {"\xff\x0a", 2, "a JPEG XL image"},  {"\x00\x00\x00\x0cJXL ", 8, "a JPEG XL image"},
        {"\x89PNG", 4, "a damaged PNG signature"},
    };
    for (const Known& known : kKnown)
        if (StartsWith(data, size, known.magic, known.length)) return known.name;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return "a WebP image";
    if (size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0) return "an ISO media file (HEIF/AVIF?)";
    std::string bytes = "unknown bytes";
    for (size_t i = 0; i < size && i < 4; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        bytes += hex;
    }
    return bytes;
}

const char* FormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::WebP: return "WebP";
        case ImageFormat::Pnm: return "PNM";
    }
    return "?";
}

bool DecodeImage(const uint8_t* data, size_t size, ImageFormat format, const ImageLimits& limits,
                 Image& image, Diagnostics& diagnostics) {
    switch (format) {
        case ImageFormat::Png: return DecodePng(data, size, limits, image, diagnostics);
        case ImageFormat::Jpeg: return DecodeJpeg(data, size, limits, image, diagnostics);
        case ImageFormat::Bmp: return DecodeBmp(data, size, limits, image, diagnostics);
        default: break;
    }
    diagnostics.error = std::string("no codec for ") + FormatName(format);
    return false;
}

bool DecodeImage(ByteSource& source, ImageFormat format, const ImageLimits& limits, Image& image,
                 Diagnostics& diagnostics) {
    switch (format) {
        case ImageFormat::Png: return DecodePng(source, limits, image, diagnostics);
        case ImageFormat::Jpeg: return DecodeJpeg(source, limits, image, diagnostics);
        case ImageFormat::Bmp: return DecodeBmp(source, limits, image, diagnostics);
        default: break;
    }
    diagnostics.error = std::string("no codec for ") + FormatName(format);
    return false;
}

bool StreamsFromSource(ImageFormat format) {
    return format == ImageFormat::Png || format == ImageFormat::Jpeg || format == ImageFormat::Bmp;
}

bool EncodeImage(const Image& image, ImageFormat format, const EncodeOptions& options, ByteSink& sink,
                 Diagnostics& diagnostics) {
    switch (format) {
        case ImageFormat::Png: return EncodePng(image, options, sink, diagnostics);
        case ImageFormat::Jpeg: return EncodeJpeg(image, options, sink, diagnostics);
        case ImageFormat::Bmp: return EncodeBmp(image, options, sink, diagnostics);
        default: break;
    }
    diagnostics.error = std::string("no codec for ") + FormatName(format);
    return false;
}

}  // namespace image_io
