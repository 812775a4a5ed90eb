#include "image_files.h"

#include <cctype>
#include <cstdint>
#include <new>
#include <vector>

#include "file_io.h"
#include "image_io.h"

namespace image_io {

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
    if (extension == "tif" || extension == "tiff") return ImageFormat::Tiff;
    if (extension == "webp") return ImageFormat::WebP;
    if (extension == "ppm" || extension == "pgm" || extension == "pnm" || extension == "pam")
        return ImageFormat::Pnm;
    return std::nullopt;
}

std::optional<ImageFormat> FormatForName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "jpg") lower = "jpeg";
    if (lower == "tif") lower = "tiff";
    if (lower == "pgm" || lower == "pam" || lower == "pnm") lower = "ppm";
    if (lower == "png" || lower == "jpeg" || lower == "bmp" || lower == "tiff" || lower == "webp" ||
        lower == "ppm")
        return FormatForExtension("x." + lower);
    return std::nullopt;
}

const char* ExtensionFor(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "png";
        case ImageFormat::Jpeg: return "jpg";
        case ImageFormat::Bmp: return "bmp";
        case ImageFormat::Tiff: return "tif";
        case ImageFormat::WebP: return "webp";
        case ImageFormat::Pnm: return "ppm";
    }
    return "";
}

const char* SupportedExtensions() {
    return ".png, .jpg/.jpeg, .bmp, .tif/.tiff, .webp, .ppm/.pgm/.pam";
}

namespace {

bool LoadImageFileOrThrow(const std::string& path, const ImageLimits& limits, Image& image,
                          Diagnostics& diagnostics) {
    // No supported file is much larger than 8 bytes per pixel (16-bit RGBA
    // stored uncompressed) plus its metadata.
    const uint64_t perPixel =
        limits.maxPixels > (UINT64_MAX >> 4) ? UINT64_MAX >> 1 : limits.maxPixels * 8;
    const uint64_t maxFileBytes =
        perPixel + 4 * uint64_t{limits.maxMetadataBytes} + (uint64_t{1} << 20);
    // Read as the decoder goes: no copy of the file beside the image.
    FileSource file;
    if (!file.Open(path, maxFileBytes, diagnostics.error)) return false;
    uint8_t signature[32];
    const size_t signatureSize =
        file.size() < sizeof signature ? static_cast<size_t>(file.size()) : sizeof signature;
    if (!file.ReadAt(0, signature, signatureSize)) {
        diagnostics.error = "cannot read: " + file.error();
        return false;
    }
    const std::optional<ImageFormat> format = DetectFormat(signature, signatureSize);
    if (!format) {
        diagnostics.error = "unsupported image format: found " +
                            DescribeSignature(signature, signatureSize) +
                            " (PNG, JPEG, BMP, TIFF, WebP and PPM/PGM/PAM are supported)";
        return false;
    }
    bool decoded = false;
    if (StreamsFromSource(*format)) {
        decoded = DecodeImage(file, *format, limits, image, diagnostics);
    } else {
        // A reader on bytes in memory: the file mapped, not copied.
        MappedFile mapped;
        if (!mapped.Open(path, maxFileBytes, diagnostics.error)) return false;
        decoded = DecodeImage(mapped.data(), mapped.size(), *format, limits, image, diagnostics);
    }
    if (!decoded) {
        diagnostics.error = std::string(FormatName(*format)) + ": " + diagnostics.error;
        return false;
    }
    return true;
}

// The encoder writes into the temporary file as it goes; a failed encode
// leaves the target as it was.
bool SaveImageFileOrThrow(const std::string& path, ImageFormat format, const EncodeOptions& options,
                          const Image& image, Diagnostics& diagnostics) {
    AtomicFile file;
    if (!file.Create(path, diagnostics.error)) return false;
    if (!EncodeImage(image, format, options, file.sink(), diagnostics)) {
        // The file's own error (disk full...) says more than the encoder's "cannot write".
        if (!file.WriteError().empty()) diagnostics.error = file.WriteError();
        return false;  // the temporary file goes with `file`
    }
    return file.Commit(diagnostics.error);
}

}  // namespace

// Out of memory anywhere on the way (the file's bytes, a message) is an
// error like any other; "out of memory" fits std::string's inline buffer.
bool LoadImageFile(const std::string& path, const ImageLimits& limits, Image& image,
                   Diagnostics& diagnostics) {
    try {
        return LoadImageFileOrThrow(path, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

bool SaveImageFile(const std::string& path, ImageFormat format, const EncodeOptions& options,
                   const Image& image, Diagnostics& diagnostics) {
    try {
        return SaveImageFileOrThrow(path, format, options, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
