// BMP writer: bottom-up, 24-bit for opaque images, 8-bit with a grey
// palette for opaque greyscale ones, 32-bit with an alpha mask (V4 header)
// when the image has alpha, and a V5 header when an ICC profile is to be
// embedded. Written to the sink row by row: an opaque colour image's rows
// go out as they are.
#include <cstring>
#include <limits>
#include <new>

#include "bmp_layout.h"
#include "icc_profile.h"
#include "image_io.h"

namespace image_io {

namespace {

using namespace bmp;

constexpr size_t kMaxHeaderBytes = kFileHeaderSize + kV5HeaderSize;

constexpr uint32_t kGreyPaletteBytes = 256 * 4;

// Pixels per metre for the image's resolution; 72 dpi when it has none.
uint32_t PerMetre(const Resolution& resolution, double value) {
    double perMetre = 2835;
    if (value > 0 && resolution.unit == Resolution::Unit::PerInch) perMetre = value / 0.0254;
    if (value > 0 && resolution.unit == Resolution::Unit::PerCentimetre) perMetre = value * 100;
    return perMetre >= 1 && perMetre < 1e9 ? static_cast<uint32_t>(perMetre + 0.5) : 2835;
}

void WriteHeaders(const Image& image, uint32_t headerSize, uint16_t bitCount, uint64_t pixelBytes,
                  uint64_t fileSize, uint8_t* out) {
    const uint32_t paletteBytes = bitCount == 8 ? kGreyPaletteBytes : 0;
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
    if (bitCount == 8) Put32(header + kColoursUsed, 256);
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

// Grey rows as palette indices, one byte per pixel, padded to four.
bool WriteGreyPixels(const Image& image, ByteSink& sink) {
    uint8_t palette[kGreyPaletteBytes];
    for (uint32_t i = 0; i < 256; ++i) {
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
        palette[4 * i + 3] = 0;
    }
    if (!sink.Write(palette, sizeof palette)) return false;
    std::vector<uint8_t> row(static_cast<size_t>(RowStride(image.width, 8)), 0);
    for (uint32_t i = 0; i < image.height; ++i) {
        const uint8_t* in = image.Row(image.height - 1 - i);
        for (uint32_t x = 0; x < image.width; ++x) row[x] = in[3 * size_t{x} + 1];
        if (!sink.Write(row.data(), row.size())) return false;
    }
    return true;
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
    const bool greyPalette = image.grey && !alpha;
    const uint16_t bitCount = alpha ? 32 : greyPalette ? 8 : 24;
    // A grey profile on 24- or 32-bit colour pixels would be misread.
    const bool greyProfileOnColour = !greyPalette && IsGreyProfile(image.metadata.iccProfile);
    const std::string noProfile;
    const std::string& profile = greyProfileOnColour ? noProfile : image.metadata.iccProfile;
    const bool embedProfile = !profile.empty();
    const uint32_t headerSize = embedProfile ? kV5HeaderSize
                                : alpha      ? kV4HeaderSize
                                             : kInfoHeaderSize;
    const uint64_t stride = RowStride(image.width, bitCount);
    const uint64_t pixelBytes = stride * image.height;
    const uint64_t fileSize = kFileHeaderSize + headerSize + (greyPalette ? kGreyPaletteBytes : 0) +
                              pixelBytes + profile.size();
    if (fileSize > std::numeric_limits<uint32_t>::max()) {
        diagnostics.error = "image too large for a BMP file (4 GB)";
        return false;
    }
    uint8_t headers[kMaxHeaderBytes] = {};
    WriteHeaders(image, headerSize, bitCount, pixelBytes, fileSize, headers);
    if (!sink.Write(headers, kFileHeaderSize + headerSize) ||
        !(greyPalette ? WriteGreyPixels(image, sink) : WritePixels(image, alpha, sink)) ||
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
