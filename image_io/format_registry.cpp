// The format table, and what is done with it: recognising files by their
// first bytes (not by their names), naming formats, and sending each image
// to its format's reader or writer.
#include "format_registry.h"

#include <cstdio>
#include <cstring>

#include "image_io.h"

namespace image_io {

namespace {

const FormatEntry kFormats[] = {
#define IMAGE_FORMAT(Enum, folder, name, listed, names, extensions, capabilities) \
    {ImageFormat::Enum, #folder, name, listed, names, extensions, capabilities, k##Enum##Codec},
#include "formats.def"
#undef IMAGE_FORMAT
};

bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

const FormatEntry* FormatsBegin() { return kFormats; }
const FormatEntry* FormatsEnd() { return kFormats + sizeof kFormats / sizeof kFormats[0]; }

const FormatEntry& FormatFor(ImageFormat format) {
    for (const FormatEntry& entry : kFormats)
        if (entry.format == format) return entry;
    return kFormats[0];  // unreachable: every value comes from the same table
}

bool ListHas(const char* list, const std::string& word) {
    if (word.empty()) return false;
    for (const char* at = list; (at = std::strstr(at, word.c_str())) != nullptr; ++at) {
        const bool starts = at == list || at[-1] == ' ';
        const char after = at[word.size()];
        if (starts && (after == ' ' || after == '\0')) return true;
    }
    return false;
}

std::string ListedFormats() {
    std::string list;
    const size_t count = sizeof kFormats / sizeof kFormats[0];
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) list += i + 1 == count ? " and " : ", ";
        list += kFormats[i].listed;
    }
    return list;
}

std::optional<ImageFormat> DetectFormat(const uint8_t* data, size_t size) {
    for (const FormatEntry& entry : kFormats)
        if (entry.codec.matches(data, size)) return entry.format;
    return std::nullopt;
}

std::string DescribeSignature(const uint8_t* data, size_t size) {
    if (size == 0) return "an empty file";
    struct Known {
        const char* magic;
        size_t length;
        const char* name;
    };
    // Formats without a reader, so that the error says what the file is.
    static const Known kKnown[] = {
        {"GIF8", 4, "a GIF image"},
        {"\0\0\1\0", 4, "a Windows icon"},
        {"\0\0\2\0", 4, "a Windows cursor"},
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
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        bytes += hex;
    }
    return bytes;
}

const char* FormatName(ImageFormat format) { return FormatFor(format).name; }

bool DecodeImage(const uint8_t* data, size_t size, ImageFormat format, const ImageLimits& limits,
                 Image& image, Diagnostics& diagnostics) {
    return FormatFor(format).codec.decode(data, size, limits, image, diagnostics);
}

bool DecodeImage(ByteSource& source, ImageFormat format, const ImageLimits& limits, Image& image,
                 Diagnostics& diagnostics) {
    const FormatCodec& codec = FormatFor(format).codec;
    if (codec.decodeSource == nullptr) {
        diagnostics.error = std::string("no codec for ") + FormatName(format);
        return false;
    }
    return codec.decodeSource(source, limits, image, diagnostics);
}

bool StreamsFromSource(ImageFormat format) {
    return FormatFor(format).codec.decodeSource != nullptr;
}

bool EncodeImage(const Image& image, ImageFormat format, const EncodeOptions& options,
                 ByteSink& sink, Diagnostics& diagnostics) {
    return FormatFor(format).codec.encode(image, options, sink, diagnostics);
}

}  // namespace image_io
