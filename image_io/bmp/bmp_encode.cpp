// BMP writer: bottom-up, 24-bit for opaque images, 1-, 4- or 8-bit with a
// palette for opaque ones read indexed that still fit one, 8-bit with a grey
// palette for other opaque greyscale ones, 32-bit with an alpha mask (V4 header)
// when the image has alpha, and a V5 header when an ICC profile is to be
// embedded. Written to the sink row by row: an opaque colour image's rows
// go out as they are.
#include <cstring>
#include <limits>
#include <new>

#include "bmp_layout.h"
#include "icc_profile.h"
#include "image_io.h"
#include "palette.h"

namespace image_io {

namespace {

using namespace bmp;

constexpr size_t kMaxHeaderBytes = kFileHeaderSize + kV5HeaderSize;

// Pixels per metre for the image's resolution; 72 dpi when it has none.
uint32_t PerMetre(const Resolution& resolution, double value) {
    double perMetre = 2835;
    if (value > 0 && resolution.unit == Resolution::Unit::PerInch) perMetre = value / 0.0254;
    if (value > 0 && resolution.unit == Resolution::Unit::PerCentimetre) perMetre = value * 100;
    return perMetre >= 1 && perMetre < 1e9 ? static_cast<uint32_t>(perMetre + 0.5) : 2835;
}

void WriteHeaders(const Image& image, uint32_t headerSize, uint16_t bitCount, uint32_t colours,
                  uint64_t pixelBytes, uint64_t fileSize, uint8_t* out) {
    const uint32_t paletteBytes = colours * 4;
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, static_cast<uint32_t>(fileSize));
    Put32(out + 10, static_cast<uint32_t>(kFileHeaderSize + headerSize + paletteBytes));
    uint8_t* header = out + kFileHeaderSize;
    Put32(header, headerSize);
    Put32(header + kWidth, image.width);
    Put32(header + kHeight, image.height);  // positive: bottom-up
    Put16(header + kPlanes, 1);
    Put16(header + kBitCount, bitCount);
    Put32(header + kCompression, bitCount == 32 ? kBitfields : kRgb);
    Put32(header + kImageSize, static_cast<uint32_t>(pixelBytes));
    const Resolution& resolution = image.metadata.resolution;
    Put32(header + kXPelsPerMeter, PerMetre(resolution, resolution.x));
    Put32(header + kYPelsPerMeter, PerMetre(resolution, resolution.y));
    if (colours > 0) Put32(header + kColoursUsed, colours);
    if (headerSize < kV4HeaderSize) return;
    if (bitCount == 32) {
        Put32(header + kRedMask, 0x00FF0000u);
        Put32(header + kGreenMask, 0x0000FF00u);
        Put32(header + kBlueMask, 0x000000FFu);
        Put32(header + kAlphaMask, 0xFF000000u);
    }
    if (headerSize == kV5HeaderSize) {
        Put32(header + kColorSpace, kColorSpaceEmbedded);
        Put32(header + 108, 4);  // LCS_GM_IMAGES: perceptual intent
        // The profile follows the pixels; its offset counts from the info header.
        Put32(header + kProfileOffset,
              static_cast<uint32_t>(headerSize + paletteBytes + pixelBytes));
        Put32(header + kProfileSize, static_cast<uint32_t>(image.metadata.iccProfile.size()));
    } else {
        Put32(header + kColorSpace, kColorSpaceSrgb);
    }
}

// The palette (B, G, R, 0 each) and the rows as packed indices, padded to four.
bool WriteIndexedPixels(const Image& image, const Palette& palette, unsigned bits, ByteSink& sink) {
    std::vector<uint8_t> entries(palette.Size() * 4, 0);
    for (size_t i = 0; i < palette.Size(); ++i) {
        entries[4 * i] = palette.rgba[4 * i + 2];
        entries[4 * i + 1] = palette.rgba[4 * i + 1];
        entries[4 * i + 2] = palette.rgba[4 * i];
    }
    if (!sink.Write(entries.data(), entries.size())) return false;
    std::vector<uint8_t> row(
        static_cast<size_t>(RowStride(image.width, static_cast<uint16_t>(bits))), 0);
    for (uint32_t i = 0; i < image.height; ++i) {
        PackIndices(palette, image.width, image.height - 1 - i, bits, row.data());
        if (!sink.Write(row.data(), row.size())) return false;
    }
    return true;
}

// Grey rows as indices into a palette of the 256 greys.
Palette GreyPalette(const Image& image) {
    Palette palette;
    palette.rgba.resize(256 * 4);
    for (uint32_t i = 0; i < 256; ++i) {
        palette.rgba[4 * i] = palette.rgba[4 * i + 1] = palette.rgba[4 * i + 2] =
            static_cast<uint8_t>(i);
        palette.rgba[4 * i + 3] = 255;
    }
    palette.indices.resize(size_t{image.width} * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.Row(y);
        for (uint32_t x = 0; x < image.width; ++x)
            palette.indices[size_t{y} * image.width + x] = in[3 * size_t{x} + 1];
    }
    return palette;
}

bool WritePixels(const Image& image, bool alpha, ByteSink& sink) {
    static const uint8_t kPadding[4] = {};
    const size_t colourBytes = size_t{image.width} * 3;
    std::vector<uint8_t> row;
    if (alpha) row.resize(size_t{image.width} * 4);
    for (uint32_t i = 0; i < image.height; ++i) {
        const uint32_t y = image.height - 1 - i;
        const uint8_t* in = image.Row(y);
        if (!alpha) {
            // The row's own padding bytes are unspecified; the file's are zero.
            if (!sink.Write(in, colourBytes) || !sink.Write(kPadding, image.stride - colourBytes))
                return false;
            continue;
        }
        const uint8_t* a = image.AlphaRow(y);
        uint8_t* out = row.data();
        for (uint32_t x = 0; x < image.width; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = a[x];
        }
        if (!sink.Write(row.data(), row.size())) return false;
    }
    return true;
}

bool WriteBmp(const Image& image, ByteSink& sink, Diagnostics& diagnostics) {
    const bool alpha = image.HasAlpha();
    // A palette holds no alpha; BMP indices are 1, 4 or 8 bits.
    Palette palette;
    const bool indexed = !alpha && IndexedColours(image, 256, palette);
    const bool greyPalette = !indexed && image.grey && !alpha;
    if (greyPalette) palette = GreyPalette(image);
    const bool paletted = indexed || greyPalette;
    const unsigned bits = !paletted ? 0 : palette.BitsPerIndex() == 2 ? 4 : palette.BitsPerIndex();
    const uint16_t bitCount = static_cast<uint16_t>(alpha ? 32 : paletted ? bits : 24);
    const uint32_t colours = paletted ? static_cast<uint32_t>(palette.Size()) : 0;
    // A grey profile on colour pixels (24- or 32-bit, or a palette of colours)
    // would be misread.
    const bool greyPixels = paletted && image.grey;
    const bool greyProfileOnColour = !greyPixels && IsGreyProfile(image.metadata.iccProfile);
    const std::string noProfile;
    const std::string& profile = greyProfileOnColour ? noProfile : image.metadata.iccProfile;
    const bool embedProfile = !profile.empty();
    const uint32_t headerSize = embedProfile ? kV5HeaderSize
                                : alpha      ? kV4HeaderSize
                                             : kInfoHeaderSize;
    const uint64_t stride = RowStride(image.width, bitCount);
    const uint64_t pixelBytes = stride * image.height;
    const uint64_t fileSize =
        kFileHeaderSize + headerSize + uint64_t{colours} * 4 + pixelBytes + profile.size();
    if (fileSize > std::numeric_limits<uint32_t>::max()) {
        diagnostics.error = "image too large for a BMP file (4 GB)";
        return false;
    }
    uint8_t headers[kMaxHeaderBytes] = {};
    WriteHeaders(image, headerSize, bitCount, colours, pixelBytes, fileSize, headers);
    if (!sink.Write(headers, kFileHeaderSize + headerSize) ||
        !(paletted ? WriteIndexedPixels(image, palette, bits, sink)
                   : WritePixels(image, alpha, sink)) ||
        (embedProfile && !sink.Write(profile.data(), profile.size()))) {
        diagnostics.error = "cannot write";
        return false;
    }
    if (image.grey && alpha)
        diagnostics.notices.push_back("greyscale with alpha written as 32-bit colour BMP");
    if (greyProfileOnColour)
        diagnostics.notices.push_back("greyscale ICC profile left out: the BMP is in colour");
    return true;
}

}  // namespace

bool EncodeBmp(const Image& image, const EncodeOptions&, ByteSink& sink, Diagnostics& diagnostics) {
    try {
        return WriteBmp(image, sink, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
