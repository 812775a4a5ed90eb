/*
 * Moves metadata between libpng's info struct and the Metadata struct, in both directions. On
 * reading, text chunks are sorted by keyword into XMP, comments, hex-coded raw profiles and
 * general text entries, and the colour and resolution chunks are converted to the fields kept
 * here. On writing, the same fields are turned back into chunks, with IPTC going out as a raw
 * profile that the reading side can decode. IptcProfileText has to run before SetPngMetadata,
 * which takes its result as an argument.
 */
#include "png_metadata.h"

#include <cmath>
#include <cstring>
#include <string>

#include "iptc.h"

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
    // The name inside the text is skipped, since the caller takes it from the chunk's keyword. For
    // example "\nexif\n 4\n4d4d002a\n" has length 4 and decodes to the bytes 4D 4D 00 2A.
    size_t at = 0;
    while (at < length && (text[at] == '\n' || text[at] == ' ')) ++at;
    while (at < length && text[at] != '\n') ++at;  // the profile's name
    while (at < length && (text[at] == '\n' || text[at] == ' ')) ++at;
    uint64_t bytes = 0;
    bool digits = false;
    // Stops as soon as the number passes maxBytes, so a long run of digits is not accumulated to
    // its end; the check below then rejects it.
    while (at < length && text[at] >= '0' && text[at] <= '9' && bytes <= maxBytes) {
        bytes = bytes * 10 + static_cast<uint64_t>(text[at++] - '0');
        digits = true;
    }
    if (!digits || bytes == 0 || bytes > maxBytes) return {};
    std::string out;
    out.reserve(static_cast<size_t>(bytes));
    // The first digit of a pair, or -1 when none is pending. It survives the whitespace skip, so a
    // line break may fall between the two digits of a byte.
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
    // Too few digits, or an odd one left over, give an empty result; the loop has already stopped
    // before any digits beyond the stated length.
    return out.size() == bytes ? out : std::string();
}

bool IsPlainText(const std::string& text) {
    for (const char c : text) {
        // char may be signed, in which case bytes from 0x80 up would compare as negative without
        // the cast.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0 || u >= 0x80) return false;
    }
    return true;
}

// ImageMagick's and exiftool's raw profiles (hex in a text chunk): EXIF,
// IPTC, XMP and ICC where the PNG has none of its own. `unread` collects
// the names of the others, and of those that do not decode.
void ReadRawProfile(const std::string& name, std::string bytes, Metadata& metadata,
                    std::string& unread) {
    // The first profile of a kind wins: a later one is dropped without being listed in `unread`.
    // Text that did not decode arrives as empty `bytes`, fails the content tests and reaches the
    // last line.
    if (name == "exif" || name == "APP1") {
        // The explicit lengths matter here and below, because the signatures contain NUL bytes
        // that would end a plain C string.
        if (bytes.compare(0, 6, std::string("Exif\0\0", 6)) == 0) bytes.erase(0, 6);
        // A TIFF structure, as the eXIf chunk holds it.
        if (bytes.compare(0, 4, "II*\0", 4) == 0 || bytes.compare(0, 4, "MM\0*", 4) == 0) {
            if (metadata.exif.empty()) metadata.exif = bytes;
            return;
        }
    } else if (name == "iptc" || name == "8bim") {
        if (bytes.compare(0, 4, "8BIM") == 0) {
            if (metadata.iptc.empty()) metadata.iptc = bytes;
            return;
        }
        if (!bytes.empty() && bytes[0] == '\x1c') {  // IPTC records on their own
            if (metadata.iptc.empty()) metadata.iptc = IptcResource(bytes);
            return;
        }
    } else if (name == "xmp" && !bytes.empty()) {
        if (metadata.xmp.empty()) metadata.xmp = bytes;
        // Anything shorter than 128 bytes cannot hold even the ICC header.
        return;
    } else if ((name == "icc" || name == "icm") && bytes.size() >= 128) {
        if (metadata.iccProfile.empty()) metadata.iccProfile = bytes;
        return;
    }
    unread += (unread.empty() ? "" : ", ") + name;
}

// A raw profile as ImageMagick and exiftool write one: a line with the
// name, one with the length, then hex digits in lines of 72.
std::string RawProfile(const char* name, const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = std::string("\n") + name + "\n" + std::to_string(bytes.size()) + "\n";
    // Two digits per byte, a newline after every 36 bytes, and the closing newline.
    text.reserve(text.size() + bytes.size() * 2 + bytes.size() / 36 + 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
        if (i % 36 == 35) text += '\n';
    }
    return text + "\n";
}

// tEXt when the text is plain ASCII, else uncompressed iTXt (UTF-8). A
// keyword PNG does not allow (empty, longer than 79 bytes) is refused by
// libpng with a warning, and that entry is left out.
void SetText(png_structp png, png_infop info, const std::string& keyword,
             const std::string& value) {
    // Zeroing leaves the iTXt language and translated keyword null, which libpng writes as empty.
    // png_set_text copies the strings, so the const_casts below do not lead to writes and the
    // caller keeps ownership.
    png_text text{};
    const bool plain = IsPlainText(value);
    text.compression = plain ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>(keyword.c_str());
    text.text = const_cast<png_charp>(value.c_str());
    if (plain) {
        text.text_length = value.size();
    } else {
        text.itxt_length = value.size();
    }
    png_set_text(png, info, &text, 1);
}

}  // namespace

void ReadPngMetadata(png_structp png, png_infop info, const ImageLimits& limits, Metadata& metadata,
                     Diagnostics& diagnostics) {
    std::string unread;
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        if (t.key == nullptr || t.text == nullptr) continue;
        // libpng reports the length of iTXt entries in a separate field; tEXt and zTXt have lower
        // compression values and use text_length.
        const size_t length =
            t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
        // For a raw profile this limit applies to the hex text, which is over twice as long as the
        // decoded bytes.
        if (length == 0 || length > limits.maxMetadataBytes) continue;
        const std::string key = t.key;
        // Once XMP is present, from an earlier chunk or a raw profile, a further packet fails this
        // test and is kept as an ordinary text entry.
        if (key == kXmpKey && metadata.xmp.empty()) {
            metadata.xmp.assign(t.text, length);
        } else if (key == "Comment") {
            metadata.comments.emplace_back(t.text, length);
        } else if (key.compare(0, 17, "Raw profile type ") == 0) {
            // 17 is the length of the prefix, so "Raw profile type iptc" passes on "iptc".
            ReadRawProfile(key.substr(17),
                           DecodeRawProfile(t.text, length, limits.maxMetadataBytes), metadata,
                           unread);
        } else {
            metadata.text.push_back({key, std::string(t.text, length)});
        }
    }
    PngColourChunks& colour = metadata.pngColour;
    // Kept as the integer PNG stores, the gamma times 100000 (45455 for 1/2.2), so writing it back
    // loses nothing. SetPngMetadata takes 0 to mean no gamma.
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) && gamma > 0)
        colour.gamma = static_cast<uint32_t>(gamma);
    // White point, red, green and blue, each as x then y, also times 100000. SetPngMetadata relies
    // on the same order.
    png_fixed_point c[8] = {};
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        colour.hasChromaticity = true;
        for (int i = 0; i < 8; ++i)
            colour.chromaticity[i] = c[i] > 0 ? static_cast<uint32_t>(c[i]) : 0;
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) colour.srgbIntent = intent;
    if (!unread.empty()) diagnostics.notices.push_back("raw profile " + unread + " left out");
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) && x > 0 && y > 0) {
        // Per metre on file; per centimetre here, the closest common unit.
        const bool metric = unit == PNG_RESOLUTION_METER;
        // 2835 pixels per metre become 28.35 per centimetre. Without a metric unit the values give
        // only a ratio and are kept unscaled.
        metadata.resolution.x = metric ? x / 100.0 : x;
        metadata.resolution.y = metric ? y / 100.0 : y;
        metadata.resolution.unit =
            metric ? Resolution::Unit::PerCentimetre : Resolution::Unit::None;
    }
}

// Empty when there is no IPTC, which makes SetPngMetadata write no chunk. The text is built ahead
// and held by the encoder's context, because a libpng error inside SetPngMetadata can longjmp past
// the destructor of a string created there.
std::string IptcProfileText(const Metadata& metadata) {
    return metadata.iptc.empty() ? std::string() : RawProfile("IPTC profile", metadata.iptc);
}

void SetPngMetadata(png_structp png, png_infop info, const Metadata& metadata,
                    const std::string& iptcProfile) {
    if (!metadata.xmp.empty()) {
        png_text xmp{};
        xmp.compression =
            PNG_ITXT_COMPRESSION_NONE;  // XMP readers scan for the packet uncompressed
        xmp.key = const_cast<png_charp>(kXmpKey);
        xmp.text = const_cast<png_charp>(metadata.xmp.c_str());
        xmp.itxt_length = metadata.xmp.size();
        png_set_text(png, info, &xmp, 1);
    }
    if (!iptcProfile.empty()) {
        // No PNG chunk is IPTC's own; this is where the tools that write it look.
        png_text iptc{};
        // Compressed because hex spends eight bits on every four of data.
        iptc.compression = PNG_TEXT_COMPRESSION_zTXt;
        iptc.key = const_cast<png_charp>("Raw profile type iptc");
        iptc.text = const_cast<png_charp>(iptcProfile.c_str());
        iptc.text_length = iptcProfile.size();
        png_set_text(png, info, &iptc, 1);
    }
    for (const std::string& comment : metadata.comments) SetText(png, info, "Comment", comment);
    for (const TextEntry& text : metadata.text) SetText(png, info, text.keyword, text.text);
    const PngColourChunks& colour = metadata.pngColour;
    // PNG defines the rendering intents 0 to 3; any other value means no sRGB chunk.
    if (colour.srgbIntent >= 0 && colour.srgbIntent <= 3)
        png_set_sRGB(png, info, colour.srgbIntent);
    if (colour.gamma != 0 && colour.gamma <= PNG_UINT_31_MAX)
        png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(colour.gamma));
    if (colour.hasChromaticity) {
        const uint32_t* c = colour.chromaticity;
        // The mask clears the top bit, so the cast to the signed png_fixed_point cannot turn
        // negative.
        png_set_cHRM_fixed(png, info, static_cast<png_fixed_point>(c[0] & PNG_UINT_31_MAX),
                           static_cast<png_fixed_point>(c[1] & PNG_UINT_31_MAX),
                           static_cast<png_fixed_point>(c[2] & PNG_UINT_31_MAX),
                           static_cast<png_fixed_point>(c[3] & PNG_UINT_31_MAX),
                           static_cast<png_fixed_point>(c[4] & PNG_UINT_31_MAX),
                           static_cast<png_fixed_point>(c[5] & PNG_UINT_31_MAX),
                           static_cast<png_fixed_point>(c[6] & PNG_UINT_31_MAX),
                           static_cast<png_fixed_point>(c[7] & PNG_UINT_31_MAX));
    }
    const Resolution& resolution = metadata.resolution;
    if (resolution.x > 0 && resolution.y > 0) {
        // Factor to pixels per metre: 300 per inch is 300 / 0.0254, about 11811.02, and is written
        // as 11811. Rounding also brings 28.35 per centimetre back to exactly 2835.
        const double scale = resolution.unit == Resolution::Unit::PerInch         ? 1 / 0.0254
                             : resolution.unit == Resolution::Unit::PerCentimetre ? 100
                                                                                  : 1;
        const double x = std::round(resolution.x * scale), y = std::round(resolution.y * scale);
        // Checked while still double, since converting an out-of-range value to an integer is
        // undefined. A density that rounds to 0 gets no chunk.
        if (x >= 1 && y >= 1 && x <= PNG_UINT_31_MAX && y <= PNG_UINT_31_MAX)
            png_set_pHYs(png, info, static_cast<png_uint_32>(x), static_cast<png_uint_32>(y),
                         resolution.unit == Resolution::Unit::None ? PNG_RESOLUTION_UNKNOWN
                                                                   : PNG_RESOLUTION_METER);
    }
}

}  // namespace image_io
