// Recognising files by their first bytes, not by their names.
#include <cstdio>
#include <cstring>

#include "image_io.h"

namespace image_io {

namespace {

// Tells image formats apart by comparing leading bytes, then hands the work to the codec of the
// format found. DetectFormat turns the bytes into an ImageFormat or nothing, and DescribeSignature
// puts bytes it refused into words for a message. The DecodeImage and EncodeImage switches pass
// their arguments on to one codec and return its result unchanged, so the codec fills in the
// diagnostics. StreamsFromSource repeats the formats that the ByteSource overload of DecodeImage
// handles, so those two have to change together.
bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

std::optional<ImageFormat> DetectFormat(const uint8_t* data, size_t size) {
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
    if (StartsWith(data, size, "\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
    if (StartsWith(data, size, "BM", 2)) return ImageFormat::Bmp;
    // The length is passed along because these strings contain a zero byte: strlen would give 2
    // for the second one, and a file starting with MM would then pass as TIFF. II and MM are the
    // two byte orders; 42 (*) marks classic TIFF and 43 (+) BigTIFF.
    if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
        StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4))
        return ImageFormat::Tiff;
    // Bytes 4 to 7 hold the RIFF chunk size, which varies from file to file, so the tags on either
    // side of it are compared separately. The size test has to come first, since the second memcmp
    // reads up to byte 11.
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return ImageFormat::WebP;
    // P5, P6, P7 followed by white space; the plain-text and bitmap kinds
    // (P1 to P4) come here too, so that the reader names them.
    if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' &&
        (data[2] == ' ' || data[2] == '\t' || data[2] == '\n' || data[2] == '\r'))
        return ImageFormat::Pnm;
    return std::nullopt;
}

// The wording presumes that DetectFormat has already refused the bytes: an intact PNG passed here
// would be called damaged, and a WebP file would be called not WebP.
std::string DescribeSignature(const uint8_t* data, size_t size) {
    if (size == 0) return "an empty file";
    struct Known {
        const char* magic;
        size_t length;
        const char* name;
    };
    static const Known kKnown[] = {
        {"GIF8", 4, "a GIF image"},
        {"\0\0\1\0", 4, "a Windows icon"},
        {"\0\0\2\0", 4, "a Windows cursor"},
        {"qoif", 4, "a QOI image"},
        {"\x76\x2f\x31\x01", 4, "an OpenEXR image"},
        {"#?RADIANCE", 10, "a Radiance HDR image"},
        {"\x00\x00\x00\x0cjP  ", 8, "a JPEG 2000 image"},
        {"\xff\x4f\xff\x51", 4, "a JPEG 2000 codestream"},
        {"DDS ", 4, "a DirectDraw surface"},
        {"<?xml", 5, "an XML file (SVG?)"},
        {"<svg", 4, "an SVG image"},
        {"%PDF", 4, "a PDF document"},
        {"8BPS", 4, "a Photoshop document"},
        {"\xff\x0a", 2, "a JPEG XL image"},
        {"\x00\x00\x00\x0cJXL ", 8, "a JPEG XL image"},
        {"\x89PNG", 4, "a damaged PNG signature"},
    };
    for (const Known& known : kKnown)
        if (StartsWith(data, size, known.magic, known.length)) return known.name;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) return "a RIFF file (not WebP)";
    if (size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0)
        return "an ISO media file (HEIF/AVIF?)";
    std::string bytes = "unknown bytes";
    for (size_t i = 0; i < size && i < 4; ++i) {
        // Room for a space, two hex digits and the closing zero, which is exactly 4 bytes. At most
        // four bytes are shown, so a file starting 01 02 03 04 05 gives "unknown bytes 01 02 03
        // 04", and a two-byte file gives two values.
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
        case ImageFormat::Tiff: return DecodeTiff(data, size, limits, image, diagnostics);
        case ImageFormat::WebP: return DecodeWebP(data, size, limits, image, diagnostics);
        case ImageFormat::Pnm: return DecodePnm(data, size, limits, image, diagnostics);
        default: break;
    }
    diagnostics.error = std::string("no codec for ") + FormatName(format);
    return false;
}

// Takes fewer formats than the buffer overload: TIFF, WebP and PNM end in "no codec for ..." here
// although they decode from memory. Ask StreamsFromSource before choosing this one.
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

bool EncodeImage(const Image& image, ImageFormat format, const EncodeOptions& options,
                 ByteSink& sink, Diagnostics& diagnostics) {
    switch (format) {
        case ImageFormat::Png: return EncodePng(image, options, sink, diagnostics);
        case ImageFormat::Jpeg: return EncodeJpeg(image, options, sink, diagnostics);
        case ImageFormat::Bmp: return EncodeBmp(image, options, sink, diagnostics);
        case ImageFormat::Tiff: return EncodeTiff(image, options, sink, diagnostics);
        case ImageFormat::WebP: return EncodeWebP(image, options, sink, diagnostics);
        case ImageFormat::Pnm: return EncodePnm(image, options, sink, diagnostics);
        default: break;
    }
    diagnostics.error = std::string("no codec for ") + FormatName(format);
    return false;
}

}  // namespace image_io
