// The QOI format's few constants, shared by its reader and writer: a 14-byte
// header ("qoif", width and height big-endian, channels, colour space), a
// stream of one- to five-byte operations on a running pixel and a 64-entry
// table of recent colours, and an 8-byte end marker.
#ifndef IMAGE_IO_QOI_LAYOUT_H
#define IMAGE_IO_QOI_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace image_io {
namespace qoi {

constexpr size_t kHeaderSize = 14;
constexpr uint8_t kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};

constexpr uint8_t kOpIndex = 0x00;  // 00iiiiii: table entry i
constexpr uint8_t kOpDiff = 0x40;   // 01rrggbb: each channel -2..1 from the last pixel
constexpr uint8_t kOpLuma = 0x80;  // 10gggggg rrrrbbbb: green -32..31, red and blue -8..7 beyond it
constexpr uint8_t kOpRun = 0xc0;   // 11nnnnnn: the last pixel n + 1 times (1 to 62)
constexpr uint8_t kOpRgb = 0xfe;
constexpr uint8_t kOpRgba = 0xff;
constexpr uint8_t kTwoBitMask = 0xc0;
constexpr uint32_t kLongestRun = 62;

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Pixel& o) const { return !(*this == o); }
};

inline unsigned TableSlot(const Pixel& p) {
    return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u;
}

}  // namespace qoi
}  // namespace image_io

#endif
