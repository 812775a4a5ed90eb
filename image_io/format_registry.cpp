// The format table, and what is done with it: recognising files by their
// first bytes (not by their names), naming formats, and sending each image
// to its format's reader or writer.
#include "format_registry.h"

#include <cstdio>
#include <cstring>

#include "image_io.h"
#include "orientation.h"

namespace image_io {

namespace {

// One row per format, made by including formats.def with the macro defined as a row initialiser;
// each row refers to its codec, k<Enum>Codec. Row order matters: DetectFormat takes the first row
// that matches, ListedFormats names the rows in turn, and FormatFor falls back on the first.
const FormatEntry kFormats[] = {
#define IMAGE_FORMAT(Enum, folder, name, listed, names, extensions, capabilities) \
    {ImageFormat::Enum, #folder, name, listed, names, extensions, capabilities, k##Enum##Codec},
#include "formats.def"
#undef IMAGE_FORMAT
};

// The length is passed in because some signatures contain zero bytes, where strlen would stop
// early. The size test comes first so that memcmp never reads past a short file.
bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

// The table is private to this file and its row count is known only here, so others walk it
// through this pair of pointers.
const FormatEntry* FormatsBegin() { return kFormats; }
const FormatEntry* FormatsEnd() { return kFormats + sizeof kFormats / sizeof kFormats[0]; }

// Searches by value instead of indexing by the enum. The reference points into the static table,
// so it stays valid as long as the program runs.
const FormatEntry& FormatFor(ImageFormat format) {
    for (const FormatEntry& entry : kFormats)
        if (entry.format == format) return entry;
    return kFormats[0];  // unreachable: every value comes from the same table
}

// A substring hit counts only when a space or an end of the list bounds it on both sides: in "jpg
// jpeg", "pg" is found inside "jpg" but follows a "j", so the search goes on from the next
// character. Case matters, so pass lower case. An empty word is refused first, since strstr finds
// it even at the terminator and the loop would step past the end.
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
        // The last name is joined with "and", the others with commas: three rows A, B, C give "A,
        // B and C".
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

// Words for an error message about bytes DetectFormat did not recognise. It does not ask the
// codecs itself, so texts such as "not WebP" or "a damaged PNG signature" hold only after that
// detection has failed.
std::string DescribeSignature(const uint8_t* data, size_t size) {
    if (size == 0) return "an empty file";
    struct Known {
        const char* magic;
        size_t length;
        const char* name;
    };
    // Formats without a reader, so that the error says what the file is.
    static const Known kKnown[] = {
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
        {"\x89PNG", 4, "a damaged PNG signature"},
    };
    // The white space after the two letters is required too, so that a text that merely starts
    // with them is not called a PFM image.
    if (size >= 3 && data[0] == 'P' && (data[1] == 'F' || data[1] == 'f') &&
        (data[2] == '\n' || data[2] == ' ' || data[2] == '\r' || data[2] == '\t'))
        return "a PFM image (floating-point Netpbm)";
    for (const Known& known : kKnown)
        if (StartsWith(data, size, known.magic, known.length)) return known.name;
    // A file cut off before 12 bytes falls through to the hex dump: the four bytes "RIFF" alone
    // give "unknown bytes 52 49 46 46".
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) return "a RIFF file (not WebP)";
    if (size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0)
        return "an ISO media file that is not a HEIF or AVIF image";
    std::string bytes = "unknown bytes";
    for (size_t i = 0; i < size && i < 4; ++i) {
        // Room for a space, two hex digits and the terminator; a byte never needs more.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        bytes += hex;
    }
    return bytes;
}

const char* FormatName(ImageFormat format) { return FormatFor(format).name; }

namespace {

// What every reader leaves the same way: an orientation the format's own
// fields did not give comes from the EXIF block.
bool Decoded(bool ok, Image& image) {
    // Zero stands for "not given", so an orientation from the format's own field wins over the
    // EXIF one. After a failed decode the image is left alone.
    if (ok && image.metadata.orientation == 0)
        image.metadata.orientation = ExifOrientation(image.metadata.exif);
    return ok;
}

// The notices for metadata the output's format has no place for; the
// writers name what they leave out of the rest.
void NoteWhatCannotBeHeld(const Metadata& metadata, const FormatEntry& entry,
                          Diagnostics& diagnostics) {
    // The common tail of the notices: with X as the format's name, comments give "comments left
    // out: X cannot hold them".
    const std::string cannot = std::string(": ") + entry.name + " cannot hold ";
    struct Kind {
        bool present;
        unsigned capability;
        const char* what;
    } const kinds[] = {
        {!metadata.iccProfile.empty(), kIccProfile, "ICC profile left out"},
        {!metadata.exif.empty(), kExif, "EXIF left out"},
        {!metadata.xmp.empty(), kXmp, "XMP left out"},
        {!metadata.comments.empty(), kComments, "comments left out"},
        {metadata.resolution.x > 0, kDensity, "resolution left out"},
    };
    for (const Kind& kind : kinds)
        if (kind.present && !entry.Can(kind.capability))
            diagnostics.notices.push_back(kind.what + cannot +
                                          (kind.capability == kComments ? "them" : "it"));
    if (!metadata.iptc.empty() && !entry.Can(kIptc))
        diagnostics.notices.push_back("IPTC left out" + cannot + "it");
    // The notice names the keywords, not the texts: entries Author and Title give "text Author,
    // Title left out".
    if (!metadata.text.empty() && !entry.Can(kTextChunks)) {
        std::string keywords;
        for (const TextEntry& text : metadata.text)
            keywords += (keywords.empty() ? "" : ", ") + text.keyword;
        diagnostics.notices.push_back("text " + keywords + " left out" + cannot + "it");
    }
    // Beside an sRGB chunk, gAMA and cHRM only repeat sRGB for old readers:
    // what every other format assumes anyway.
    const PngColourChunks& colour = metadata.pngColour;
    // A negative intent means no sRGB chunk, as 0 is itself a valid intent.
    if ((colour.gamma != 0 || colour.hasChromaticity) && colour.srgbIntent < 0 &&
        !entry.Can(kPngColour))
        diagnostics.notices.push_back("gamma and chromaticities (gAMA, cHRM) left out" + cannot +
                                      "them");
}

}  // namespace

// The format is taken as given and not checked here against the bytes.
bool DecodeImage(const uint8_t* data, size_t size, ImageFormat format, const ImageLimits& limits,
                 Image& image, Diagnostics& diagnostics) {
    return Decoded(FormatFor(format).codec.decode(data, size, limits, image, diagnostics), image);
}

bool DecodeImage(ByteSource& source, ImageFormat format, const ImageLimits& limits, Image& image,
                 Diagnostics& diagnostics) {
    const FormatCodec& codec = FormatFor(format).codec;
    // Only some formats can read from a source. StreamsFromSource tells beforehand, so that a
    // caller can map the file and use the other overload instead.
    if (codec.decodeSource == nullptr) {
        diagnostics.error = std::string("no codec for ") + FormatName(format);
        return false;
    }
    return Decoded(codec.decodeSource(source, limits, image, diagnostics), image);
}

bool StreamsFromSource(ImageFormat format) {
    return FormatFor(format).codec.decodeSource != nullptr;
}

bool EncodeImage(const Image& image, ImageFormat format, const EncodeOptions& options,
                 ByteSink& sink, Diagnostics& diagnostics) {
    const FormatEntry& entry = FormatFor(format);
    // Done before encoding and on the input's own metadata, so these notices are there even when
    // the encoder then fails.
    NoteWhatCannotBeHeld(image.metadata, entry, diagnostics);
    const int orientation = OrientationOf(image.metadata);
    // Orientation 1 is already upright. In both cases the input goes to the encoder as it is,
    // without the cost of a turned copy.
    if (orientation == 1 || entry.Can(kOrientation))
        return entry.codec.encode(image, options, sink, diagnostics);
    // Shown as the input is shown: the pixels turned as a viewer would.
    Image upright;
    // The input is const, so the turn goes into a second image, and both are held until the
    // encoder returns. The notice follows only once the turn has succeeded.
    if (!ApplyOrientation(image, upright)) {
        diagnostics.error = "out of memory";
        return false;
    }
    diagnostics.notices.push_back(std::string("orientation (") + OrientationText(orientation) +
                                  ") applied to the pixels: " + entry.name + " cannot hold it");
    return entry.codec.encode(upright, options, sink, diagnostics);
}

}  // namespace image_io
