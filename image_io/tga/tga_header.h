// The 18-byte header of a Truevision TGA file, and what makes a header
// plausible: TGA has no signature, so a file is taken for one only when
// every field holds a value the format defines.
#ifndef IMAGE_IO_TGA_HEADER_H
#define IMAGE_IO_TGA_HEADER_H

#include <cstddef>
#include <cstdint>

namespace image_io {
namespace tga {

constexpr size_t kHeaderSize = 18;
constexpr size_t kFooterSize = 26;  // TGA 2.0: extension offset, directory offset, signature
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // then '.' and a zero byte are part of it
constexpr size_t kExtensionSize = 495;

enum ImageType : uint8_t {
    kColourMapped = 1,
    kTrueColour = 2,
    kGrey = 3,
    kRleColourMapped = 9,
    kRleTrueColour = 10,
    kRleGrey = 11,
};

constexpr uint8_t kRightToLeft = 0x10;  // descriptor bits
constexpr uint8_t kTopToBottom = 0x20;

struct Header {
    uint8_t idLength = 0;
    uint8_t colourMapType = 0;
    uint8_t imageType = 0;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t width = 0, height = 0;
    uint8_t pixelBits = 0;
    uint8_t descriptor = 0;

    bool Rle() const { return imageType >= kRleColourMapped; }
    uint8_t Kind() const { return Rle() ? static_cast<uint8_t>(imageType - 8) : imageType; }
    unsigned AlphaBits() const { return descriptor & 0x0fu; }
};

inline uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline Header ParseHeader(const uint8_t* p) {
    Header h;
    h.idLength = p[0];
    h.colourMapType = p[1];
    h.imageType = p[2];
    h.mapFirst = Little16(p + 3);
    h.mapLength = Little16(p + 5);
    h.mapEntryBits = p[7];
    h.width = Little16(p + 12);
    h.height = Little16(p + 14);
    h.pixelBits = p[16];
    h.descriptor = p[17];
    return h;
}

// Whether every field holds a value the format defines for an image we read.
inline bool Plausible(const Header& h) {
    const uint8_t kind = h.Kind();
    if (h.imageType != kColourMapped && h.imageType != kTrueColour && h.imageType != kGrey &&
        h.imageType != kRleColourMapped && h.imageType != kRleTrueColour && h.imageType != kRleGrey)
        return false;
    if (h.colourMapType > 1 || (kind == kColourMapped) != (h.colourMapType == 1)) return false;
    if (h.colourMapType == 1 &&
        (h.mapLength == 0 || (h.mapEntryBits != 15 && h.mapEntryBits != 16 &&
                              h.mapEntryBits != 24 && h.mapEntryBits != 32)))
        return false;
    if (h.width == 0 || h.height == 0 || (h.descriptor & 0xc0) != 0 || h.AlphaBits() > 8)
        return false;
    switch (kind) {
        case kTrueColour:
            return h.pixelBits == 15 || h.pixelBits == 16 || h.pixelBits == 24 || h.pixelBits == 32;
        case kGrey: return h.pixelBits == 8 || h.pixelBits == 16;
        default: return h.pixelBits == 8 || h.pixelBits == 16;  // colour-mapped indices
    }
}

}  // namespace tga
}  // namespace image_io

#endif
