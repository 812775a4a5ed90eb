// The table of image formats (formats.def): how each is recognised, named
// and read and written, and what its files can hold. Everything that has to
// know the formats asks here instead of listing them itself.
#ifndef IMAGE_IO_FORMAT_REGISTRY_H
#define IMAGE_IO_FORMAT_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_sink.h"
#include "byte_source.h"
#include "encode_options.h"
#include "image.h"
#include "image_limits.h"

namespace image_io {

// What a format's files can hold; a writer leaves out, with a notice, what
// its format cannot.
enum FormatCapability : unsigned {
    kAlpha = 1u << 0,
    kGreyChannel = 1u << 1,  // greyscale stored as one channel
    kIccProfile = 1u << 2,
    kExif = 1u << 3,
    kXmp = 1u << 4,
    kComments = 1u << 5,
    kDensity = 1u << 6,      // pixel density (DPI)
    kOrientation = 1u << 7,  // the display orientation (in its own field or in EXIF)
    kIptc = 1u << 8,         // Photoshop image resources, IPTC among them
    kTextChunks = 1u << 9,   // text by keyword (Author, Title...)
    kPngColour = 1u << 10,   // gAMA, cHRM, sRGB
    kQuality = 1u << 11,     // the writer takes a quality (EncodeOptions::jpegQuality)
};

// A format's own code, defined in its folder as k<Enum>Codec.
struct FormatCodec {
    // Whether a file starting with these bytes is of the format (`size` may
    // be short of the whole file; the first 32 bytes at most are looked at).
    bool (*matches)(const uint8_t* data, size_t size);
    bool (*decode)(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                   Diagnostics& diagnostics);
    // A reader on a ByteSource (a file read as it decodes), or null: the
    // file is then mapped and given to `decode`.
    bool (*decodeSource)(ByteSource& source, const ImageLimits& limits, Image& image,
                         Diagnostics& diagnostics);
    bool (*encode)(const Image& image, const EncodeOptions& options, ByteSink& sink,
                   Diagnostics& diagnostics);
};

#define IMAGE_FORMAT(Enum, folder, name, listed, names, extensions, capabilities) \
    extern const FormatCodec k##Enum##Codec;
#include "formats.def"
#undef IMAGE_FORMAT

struct FormatEntry {
    ImageFormat format;
    const char* folder;
    const char* name;
    const char* listed;
    const char* names;       // space-separated, lower case
    const char* extensions;  // space-separated, lower case, the usual one first
    unsigned capabilities;
    const FormatCodec& codec;

    bool Can(unsigned capability) const { return (capabilities & capability) == capability; }
};

// Every format, in the order of formats.def.
const FormatEntry* FormatsBegin();
const FormatEntry* FormatsEnd();
struct FormatList {
    const FormatEntry* begin() const { return FormatsBegin(); }
    const FormatEntry* end() const { return FormatsEnd(); }
};
inline FormatList AllFormats() { return {}; }

const FormatEntry& FormatFor(ImageFormat format);

// Whether `word` is one of the space-separated words of `list`.
bool ListHas(const char* list, const std::string& word);

// "PNG, JPEG, BMP, TIFF, WebP and PPM/PGM/PAM": every format's Listed name.
std::string ListedFormats();

}  // namespace image_io

#endif
