#include "image_files.h"

#include <cctype>
#include <cstdint>
#include <new>
#include <vector>

#include "file_io.h"
#include "image_io.h"

namespace filterhost {

std::optional<ImageFormat> FormatForExtension(const std::string& path) {
    const std::string name = BaseName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") return ImageFormat::Png;
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif")
        return ImageFormat::Jpeg;
    if (extension == "bmp" || extension == "dib") return ImageFormat::Bmp;
    return std::nullopt;
}

const char* SupportedExtensions() { return ".png, .jpg/.jpeg, .bmp"; }

namespace {

bool LoadImageFileOrThrow(const std::string& path, const ImageLimits& limits, Image& image,
                          Diagnostics& diagnostics) {
    // No supported file is much larger than 8 bytes per pixel (16-bit RGBA
    // stored uncompressed) plus its metadata.
    const uint64_t perPixel = limits.maxPixels > (UINT64_MAX >> 4) ? UINT64_MAX >> 1 : limits.maxPixels * 8;
    const uint64_t maxFileBytes = perPixel + 4 * uint64_t{limits.maxMetadataBytes} + (uint64_t{1} << 20);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, maxFileBytes, bytes, diagnostics.error)) return false;
    const std::optional<ImageFormat> format = DetectFormat(bytes.data(), bytes.size());
    if (!format) {
        diagnostics.error = "unsupported image format: found " + DescribeSignature(bytes.data(), bytes.size()) +
                            " (PNG, JPEG and BMP are supported)";
        return false;
    }
    if (!DecodeImage(bytes.data(), bytes.size(), *format, limits, image, diagnostics)) {
        diagnostics.error = std::string(FormatName(*format)) + ": " + diagnostics.error;
        return false;
    }
    return true;
}

bool SaveImageFileOrThrow(const std::string& path, ImageFormat format, int jpegQuality, const Image& image,
                          Diagnostics& diagnostics) {
    std::vector<uint8_t> bytes;
    if (!EncodeImage(image, format, jpegQuality, bytes, diagnostics)) return false;
    return WriteFileAtomically(path, bytes.data(), bytes.size(), diagnostics.error);
}

}  // namespace

// Out of memory anywhere on the way (the file's bytes, a message) is an
// error like any other; "out of memory" fits std::string's inline buffer.
bool LoadImageFile(const std::string& path, const ImageLimits& limits, Image& image, Diagnostics& diagnostics) {
    try {
        return LoadImageFileOrThrow(path, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

bool SaveImageFile(const std::string& path, ImageFormat format, int jpegQuality, const Image& image,
                   Diagnostics& diagnostics) {
    try {
        return SaveImageFileOrThrow(path, format, jpegQuality, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace filterhost
