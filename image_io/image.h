// An image as the tool holds it between reading and writing: exactly the
// rows the filter's Process takes (blue, green, red, each row padded to four
// bytes), alpha in a plane of its own beside them, and the metadata that
// came with the file.
#ifndef IMAGE_IO_IMAGE_H
#define IMAGE_IO_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "encode_options.h"
#include "pixel_rows.h"

namespace image_io {

// One value a format, from formats.def.
enum class ImageFormat {
#define IMAGE_FORMAT(Enum, folder, name, listed, names, extensions, capabilities) Enum,
#include "formats.def"
#undef IMAGE_FORMAT
};

// Pixel density; unit None = aspect ratio only, x == 0 = unknown.
struct Resolution {
    double x = 0, y = 0;
    enum class Unit { None, PerInch, PerCentimetre } unit = Unit::None;
};

// A keyword and its text, as PNG's text chunks hold them ("Author",
// "Title", "Description", lower-case "comment"...). "Comment" is in
// `comments` instead, where every format's comments go.
struct TextEntry {
    std::string keyword;
    std::string text;
};

// PNG's colour chunks, kept for a PNG output: gAMA, cHRM, sRGB.
struct PngColourChunks {
    uint32_t gamma = 0;        // gAMA: the file gamma times 100000; 0 when none
    uint32_t chromaticity[8];  // cHRM: white x, y, red x, y, green, blue, times 100000
    bool hasChromaticity = false;
    int srgbIntent = -1;  // sRGB: the rendering intent 0-3; -1 when none
    bool Any() const { return gamma != 0 || hasChromaticity || srgbIntent >= 0; }
};

struct Metadata {
    std::string iccProfile;  // raw ICC bytes, empty when none
    std::string exif;        // TIFF-structured EXIF ("II"/"MM" first), empty when none
    std::string xmp;         // XMP packet (UTF-8 XML), empty when none
    std::string iptc;        // Photoshop image resources ("8BIM" blocks, IPTC among them)
    std::vector<std::string> comments;
    std::vector<TextEntry> text;
    Resolution resolution;
    PngColourChunks pngColour;
    // How the stored rows are turned for display, numbered as EXIF and TIFF
    // number it: 1 upright, 2 mirrored left-right, 3 turned 180 degrees, 4
    // mirrored top-bottom, 5 mirrored along the main diagonal, 6 turned 90
    // degrees clockwise, 7 mirrored along the other diagonal, 8 turned 90
    // degrees anticlockwise. 0: what the EXIF block says, else upright. The
    // writers keep it where their format can hold it (and EXIF then says the
    // same); elsewhere the pixels are turned before writing.
    int orientation = 0;
};

// What a JPEG input says about how it was encoded, so that a JPEG output
// can be encoded alike.
struct SourceJpegInfo {
    bool present = false;                                     // the image was read from a JPEG file
    ChromaSubsampling subsampling = ChromaSubsampling::Auto;  // S444/S422/S420, Auto when other
    int quality = -1;                                         // -1: unknown (not estimated yet)
    // The luma component's sampling factors when the chroma components are
    // 1x1 (4:4:0 is 1x2, 4:1:1 is 4x1, ...); 0 when not so.
    int lumaH = 0, lumaV = 0;
    bool progressive = false;
};

// What a WebP input was: a lossy one is written lossy again, near its own quality.
struct SourceWebPInfo {
    bool lossy = false;
    int quality = -1;  // estimated from the quantiser; -1 when unknown
};

// The filter's row length for `width` pixels: 3 * width rounded up to 4.
inline size_t FilterStride(uint32_t width) {
    return static_cast<size_t>(((24 * uint64_t{width} + 31) >> 3) & ~uint64_t{3});
}

struct Image {
    uint32_t width = 0, height = 0;
    size_t stride = 0;           // FilterStride(width)
    PixelRows rows;              // height * stride bytes: B, G, R per pixel, rows top-down;
                                 // padding bytes unspecified
    bool grey = false;           // read from a greyscale file: B == G == R everywhere, and
                                 // writers store one channel where the format can
    std::vector<uint8_t> alpha;  // empty, or width * height straight alpha bytes, top-down
    // Read from an indexed file (a palette, or grey of fewer than 8 bits) of
    // at most this many colours; 0 when not. Writers that can store an index
    // a pixel do so when the image still has that few colours.
    unsigned indexedColours = 0;
    Metadata metadata;
    SourceJpegInfo sourceJpeg;
    SourceWebPInfo sourceWebP;

    // Sets width, height, stride and takes the rows (not zero-filled);
    // false when out of memory or when the rows' size overflows.
    bool Allocate(uint32_t width, uint32_t height);
    uint8_t* Row(uint32_t y) { return rows.data() + y * stride; }
    const uint8_t* Row(uint32_t y) const { return rows.data() + y * stride; }
    uint8_t* AlphaRow(uint32_t y) { return alpha.data() + size_t{y} * width; }
    const uint8_t* AlphaRow(uint32_t y) const { return alpha.data() + size_t{y} * width; }
    bool HasAlpha() const { return !alpha.empty(); }
};

// What a reader or writer has to say about one file: at most one error, and
// any number of notices (something was changed or dropped, the file is fine).
struct Diagnostics {
    std::string error;
    std::vector<std::string> notices;
};

}  // namespace image_io

#endif
