// BMP writer: bottom-up, 24-bit for opaque images, 32-bit with an alpha
// mask (V4 header) when the image has alpha, and a V5 header when an ICC
// profile is to be embedded.
#include <cstring>
#include <limits>
#include <new>

#include "bmp_layout.h"
#include "image_io.h"

namespace filterhost {

namespace {

using namespace bmp;

// Expects out to be zero-filled, as EncodeBmp leaves it: the reserved words, the colour count and
// the other fields not set here rely on that. The casts to 32 bits lose nothing because EncodeBmp
// has already refused larger files.
void WriteHeaders(const Image& image, uint32_t headerSize, uint16_t bitCount, uint64_t pixelBytes,
                  uint64_t fileSize, uint8_t* out) {
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, static_cast<uint32_t>(fileSize));
    Put32(out + 10, static_cast<uint32_t>(kFileHeaderSize + headerSize));
    uint8_t* header = out + kFileHeaderSize;
    Put32(header, headerSize);
    Put32(header + kWidth, image.width);
    Put32(header + kHeight, image.height);  // positive: bottom-up
    Put16(header + kPlanes, 1);
    Put16(header + kBitCount, bitCount);
    Put32(header + kCompression, bitCount == 32 ? kBitfields : kRgb);
    Put32(header + kImageSize, static_cast<uint32_t>(pixelBytes));
    Put32(header + 24, 2835);  // 72 dpi, in pixels per metre
    Put32(header + 28, 2835);
    // A 40-byte header ends before the masks; writing on would land in the pixel area.
    if (headerSize < kV4HeaderSize) return;
    // A 24-bit file with a profile also has a V5 header, but its masks stay zero because kRgb does
    // not use them.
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
        Put32(header + kProfileOffset, static_cast<uint32_t>(headerSize + pixelBytes));
        Put32(header + kProfileSize, static_cast<uint32_t>(image.iccProfile.size()));
    } else {
        Put32(header + kColorSpace, kColorSpaceSrgb);
    }
}

}  // namespace

// Settles all sizes first, then fills one buffer: headers, pixels, profile.
bool EncodeBmp(const Image& image, std::vector<uint8_t>& out, Diagnostics& diagnostics) {
    out.clear();
    const bool alpha = HasAlpha(image.layout);
    const uint16_t bitCount = alpha ? 32 : 24;
    const bool embedProfile = !image.iccProfile.empty();
    // A profile decides first, since only the V5 header can point to one; alpha alone needs V4 for
    // its mask.
    const uint32_t headerSize = embedProfile ? kV5HeaderSize : alpha ? kV4HeaderSize : kInfoHeaderSize;
    const uint64_t stride = RowStride(image.width, bitCount);
    const uint64_t pixelBytes = stride * image.height;
    const uint64_t fileSize = kFileHeaderSize + headerSize + pixelBytes + image.iccProfile.size();
    // The format stores the file size in 32 bits. Every other size and offset written is smaller,
    // so this one test covers them all.
    if (fileSize > std::numeric_limits<uint32_t>::max()) {
        diagnostics.error = "image too large for a BMP file (4 GB)";
        return false;
    }
    try {
        // The zeros also serve as row padding, which the pixel loop skips.
        out.assign(static_cast<size_t>(fileSize), 0);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
    WriteHeaders(image, headerSize, bitCount, pixelBytes, fileSize, out.data());

    const size_t channels = static_cast<size_t>(ChannelCount(image.layout));
    const bool grey = IsGrey(image.layout);
    const size_t bytesPerPixel = bitCount / 8u;
    uint8_t* pixels = out.data() + kFileHeaderSize + headerSize;
    for (uint32_t row = 0; row < image.height; ++row) {
        const uint8_t* in = image.pixels.data() + static_cast<size_t>(row) * image.RowBytes();
        // Flips the image: with 3 rows, row 0 goes to 2 * stride, the last place in the file.
        uint8_t* dst = pixels + (image.height - 1 - row) * stride;
        for (uint32_t x = 0; x < image.width; ++x, in += channels, dst += bytesPerPixel) {
            // Red comes first in the image and blue first in the file, so channels 0 and 2 swap. A
            // grey value is repeated three times, and alpha is taken from the last channel.
            dst[0] = grey ? in[0] : in[2];
            dst[1] = grey ? in[0] : in[1];
            dst[2] = in[0];
            if (alpha) dst[3] = in[channels - 1];
        }
    }
    // Lands where kProfileOffset points. For 2 x 2 pixels at 24 bits that is 124 + 16 = 140 from
    // the info header, or byte 154 of the file.
    if (embedProfile)
        std::memcpy(pixels + pixelBytes, image.iccProfile.data(), image.iccProfile.size());

    if (grey) diagnostics.notices.push_back("greyscale written as 24/32-bit BMP (BMP has no grey type here)");
    if (!image.exif.empty()) diagnostics.notices.push_back("EXIF left out: BMP cannot hold it");
    return true;
}

}  // namespace filterhost
