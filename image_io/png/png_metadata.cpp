#include "png_metadata.h"

#include <cmath>
#include <cstring>
#include <string>

namespace image_io {

namespace {

constexpr char kXmpKey[] = "XML:com.adobe.xmp";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ImageMagick's raw profile: "\n<name>\n<spaces><length>\n<hex digits,
// broken into lines>". Empty when the text is not one.
std::string DecodeRawProfile(const char* text, size_t length, size_t maxBytes) {
    size_t at = 0;
    while (at < length && (text[at] == '\n' || text[at] == ' ')) ++at;
    while (at < length && text[at] != '\n') ++at;  // the profile's name
    while (at < length && (text[at] == '\n' || text[at] == ' ')) ++at;
    uint64_t bytes = 0;
    bool digits = false;
    while (at < length && text[at] >= '0' && text[at] <= '9' && bytes <= maxBytes) {
        bytes = bytes * 10 + static_cast<uint64_t>(text[at++] - '0');
        digits = true;
    }
    if (!digits || bytes == 0 || bytes > maxBytes) return {};
    std::string out;
    out.reserve(static_cast<size_t>(bytes));
    int high = -1;
    for (; at < length && out.size() < bytes; ++at) {
        const int value = HexValue(text[at]);
        if (value < 0) {
            if (text[at] == '\n' || text[at] == ' ' || text[at] == '\r' || text[at] == '\t')
                continue;
            return {};
        }
        if (high < 0) {
            high = value;
        } else {
            out += static_cast<char>(high << 4 | value);
            high = -1;
        }
    }
    return out.size() == bytes ? out : std::string();
}

bool IsPlainText(const std::string& text) {
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0 || u >= 0x80) return false;
    }
    return true;
}

}  // namespace

void ReadPngMetadata(png_structp png, png_infop info, const ImageLimits& limits,
                     Metadata& metadata) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        if (t.key == nullptr || t.text == nullptr) continue;
        const size_t length =
            t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
        if (length == 0 || length > limits.maxMetadataBytes) continue;
        const std::string key = t.key;
        if (key == kXmpKey && metadata.xmp.empty()) {
            metadata.xmp.assign(t.text, length);
        } else if (key == "Comment" || key == "Description") {
            metadata.comments.emplace_back(t.text, length);
        } else if ((key == "Raw profile type exif" || key == "Raw profile type APP1") &&
                   metadata.exif.empty()) {
            std::string exif = DecodeRawProfile(t.text, length, limits.maxMetadataBytes);
            if (exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0) exif.erase(0, 6);
            // A TIFF structure, as the eXIf chunk holds it.
            if (exif.compare(0, 4, "II*\0", 4) == 0 || exif.compare(0, 4, "MM\0*", 4) == 0)
                metadata.exif = exif;
        }
    }
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) && x > 0 && y > 0) {
        // Per metre on file; per centimetre here, the closest common unit.
        const bool metric = unit == PNG_RESOLUTION_METER;
        metadata.resolution.x = metric ? x / 100.0 : x;
        metadata.resolution.y = metric ? y / 100.0 : y;
        metadata.resolution.unit =
            metric ? Resolution::Unit::PerCentimetre : Resolution::Unit::None;
    }
}

void SetPngMetadata(png_structp png, png_infop info, const Metadata& metadata) {
    if (!metadata.xmp.empty()) {
        png_text xmp{};
        xmp.compression =
            PNG_ITXT_COMPRESSION_NONE;  // XMP readers scan for the packet uncompressed
        xmp.key = const_cast<png_charp>(kXmpKey);
        xmp.text = const_cast<png_charp>(metadata.xmp.c_str());
        xmp.itxt_length = metadata.xmp.size();
        png_set_text(png, info, &xmp, 1);
    }
    for (const std::string& comment : metadata.comments) {
        png_text text{};
        const bool plain = IsPlainText(comment);
        text.compression = plain ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>("Comment");
        text.text = const_cast<png_charp>(comment.c_str());
        if (plain) {
            text.text_length = comment.size();
        } else {
            text.itxt_length = comment.size();
        }
        png_set_text(png, info, &text, 1);
    }
    const Resolution& resolution = metadata.resolution;
    if (resolution.x > 0 && resolution.y > 0) {
        const double scale = resolution.unit == Resolution::Unit::PerInch         ? 1 / 0.0254
                             : resolution.unit == Resolution::Unit::PerCentimetre ? 100
                                                                                  : 1;
        const double x = std::round(resolution.x * scale), y = std::round(resolution.y * scale);
        if (x >= 1 && y >= 1 && x <= PNG_UINT_31_MAX && y <= PNG_UINT_31_MAX)
            png_set_pHYs(png, info, static_cast<png_uint_32>(x), static_cast<png_uint_32>(y),
                         resolution.unit == Resolution::Unit::None ? PNG_RESOLUTION_UNKNOWN
                                                                   : PNG_RESOLUTION_METER);
    }
}

}  // namespace image_io
