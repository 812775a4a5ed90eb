// The parts of the Windows bitmap file layout this tool reads and writes.
// All fields are little-endian.
#ifndef IMAGE_IO_BMP_LAYOUT_H
#define IMAGE_IO_BMP_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace image_io {
namespace bmp {

constexpr size_t kFileHeaderSize = 14;  // "BM", file size, 2 reserved words, pixel offset
constexpr uint32_t kCoreHeaderSize =
    12;  // OS/2 1.x BITMAPCOREHEADER: 16-bit sizes, 3-byte palette entries
constexpr uint32_t kOs2V2HeaderSize =
    64;  // OS/2 2.x: the 40-byte layout plus fields no reader needs
constexpr uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr uint32_t kV2HeaderSize = 52;    // + red, green, blue masks
constexpr uint32_t kV3HeaderSize = 56;    // + alpha mask
constexpr uint32_t kV4HeaderSize = 108;   // + colour space, endpoints, gamma
constexpr uint32_t kV5HeaderSize = 124;   // + intent, embedded profile

// Offsets inside the info header.
constexpr size_t kWidth = 4, kHeight = 8, kPlanes = 12, kBitCount = 14, kCompression = 16;
constexpr size_t kImageSize = 20, kXPelsPerMeter = 24, kYPelsPerMeter = 28, kColoursUsed = 32;
constexpr size_t kRedMask = 40, kGreenMask = 44, kBlueMask = 48, kAlphaMask = 52;
constexpr size_t kColorSpace = 56, kProfileOffset = 112, kProfileSize = 116;

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5,
                   kAlphaBitfields = 6;
constexpr uint32_t kColorSpaceSrgb = 0x73524742;      // 'sRGB'
constexpr uint32_t kColorSpaceEmbedded = 0x4D424544;  // 'MBED'

inline uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline void Put32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void Put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Row length in bytes: bitsPerPixel * width bits rounded up to whole 32-bit
// words. For 24 bits this is the filter's own stride.
inline uint64_t RowStride(uint64_t width, uint32_t bitsPerPixel) {
    return (bitsPerPixel * width + 31) / 32 * 4;
}

}  // namespace bmp
}  // namespace image_io

#endif
