#include "image_files.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "file_io.h"
#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<ImageFormat> FormatForExtension(const std::string& path) {
    const std::string name = BaseName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string extension = Lower(name.substr(dot + 1));
    for (const FormatEntry& entry : AllFormats())
        if (ListHas(entry.extensions, extension)) return entry.format;
    return std::nullopt;
}

std::optional<ImageFormat> FormatForName(const std::string& name) {
    const std::string lower = Lower(name);
    for (const FormatEntry& entry : AllFormats())
        if (ListHas(entry.names, lower)) return entry.format;
    return std::nullopt;
}

const char* ExtensionFor(ImageFormat format) {
    // The first word of the format's extensions.
    static const std::vector<std::string> usual = [] {
        std::vector<std::string> words;
        for (const FormatEntry& entry : AllFormats())
            words.emplace_back(entry.extensions, std::strcspn(entry.extensions, " "));
        return words;
    }();
    return usual[static_cast<size_t>(&FormatFor(format) - FormatsBegin())].c_str();
}

const char* SupportedExtensions() {
    static const std::string list = [] {
        std::string text;
        for (const FormatEntry& entry : AllFormats()) {
            if (!text.empty()) text += ", ";
            std::string extensions = std::string(".") + entry.extensions;
            for (size_t space; (space = extensions.find(' ')) != std::string::npos;)
                extensions.replace(space, 1, "/.");
            text += extensions;
        }
        return text;
    }();
    return list.c_str();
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
                            DescribeSignature(signature, signatureSize) + " (" + ListedFormats() +
                            " are supported)";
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
