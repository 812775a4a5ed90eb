// BMP reader: uncompressed 24- and 32-bit files with header versions 3 to 5.
// Everything is checked against the buffer's size before it is read.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "bmp_layout.h"
#include "image_io.h"

namespace image_io {

namespace {

using namespace bmp;

std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

const char* CompressionName(uint32_t compression) {
    switch (compression) {
        case kRle8: return "RLE8";
        case kRle4: return "RLE4";
        case kJpeg: return "embedded JPEG";
        case kPng: return "embedded PNG";
        case kAlphaBitfields: return "alpha bitfields";
        default: return nullptr;
    }
}

struct BmpInfo {
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    bool hasAlpha = false;
};

// Checks the channel masks of a 32-bit BI_BITFIELDS file: only the usual
// byte-aligned B, G, R (and A) layout is read. The masks sit at the same
// place either way: inside a version 2+ header, or right after a 40-byte one.
// Only a version 3+ header has the alpha mask.
std::string CheckMasks(const uint8_t* data, size_t size, BmpInfo& info) {
    const size_t maskCount = info.headerSize >= kV3HeaderSize ? 4 : 3;
    if (kFileHeaderSize + kRedMask + 4 * maskCount > size) return "file is truncated (channel masks)";
    const uint8_t* header = data + kFileHeaderSize;
    const uint32_t red = Read32(header + kRedMask), green = Read32(header + kGreenMask);
    const uint32_t blue = Read32(header + kBlueMask);
    const uint32_t alpha = maskCount == 4 ? Read32(header + kAlphaMask) : 0;
    if (red != 0x00FF0000u || green != 0x0000FF00u || blue != 0x000000FFu || (alpha != 0 && alpha != 0xFF000000u))
        return "unsupported BMP channel masks (only 8-bit B, G, R, A in that order)";
    info.hasAlpha = alpha != 0;
    return {};
}

std::string ReadInfo(const uint8_t* data, size_t size, BmpInfo& info) {
    if (size < kFileHeaderSize + 4) return "file is truncated (BMP header)";
    info.headerSize = Read32(data + kFileHeaderSize);
    if (info.headerSize == 12 || info.headerSize == 64)
        return "unsupported BMP header (OS/2 format, " + Bytes(info.headerSize) + ")";
    if (info.headerSize != kInfoHeaderSize && info.headerSize != kV2HeaderSize && info.headerSize != kV3HeaderSize &&
        info.headerSize != kV4HeaderSize && info.headerSize != kV5HeaderSize)
        return "unsupported BMP header size " + std::to_string(info.headerSize);
    if (size < kFileHeaderSize + info.headerSize) return "file is truncated (BMP header)";
    const uint8_t* header = data + kFileHeaderSize;
    info.width = static_cast<int32_t>(Read32(header + kWidth));
    info.height = static_cast<int32_t>(Read32(header + kHeight));
    info.bitCount = Read16(header + kBitCount);
    info.compression = Read32(header + kCompression);
    if (Read16(header + kPlanes) != 1) return "invalid BMP: plane count is not 1";
    if (const char* name = CompressionName(info.compression))
        return std::string("unsupported BMP compression: ") + name;
    if (info.compression != kRgb && info.compression != kBitfields)
        return "unsupported BMP compression " + std::to_string(info.compression);
    if (info.bitCount != 24 && info.bitCount != 32) {
        if (info.bitCount <= 8)
            return "unsupported BMP: " + std::to_string(info.bitCount) + " bits per pixel (palette image)";
        return "unsupported BMP: " + std::to_string(info.bitCount) + " bits per pixel";
    }
    if (info.compression == kBitfields) {
        if (info.bitCount != 32) return "invalid BMP: bitfields with 24 bits per pixel";
        return CheckMasks(data, size, info);
    }
    return {};
}

// The V5 header's embedded profile, when it lies inside the file.
void ReadProfile(const uint8_t* data, size_t size, const BmpInfo& info, const ImageLimits& limits,
                 Image& image, Diagnostics& diagnostics) {
    if (info.headerSize < kV5HeaderSize) return;
    const uint8_t* header = data + kFileHeaderSize;
    if (Read32(header + kColorSpace) != kColorSpaceEmbedded) return;
    const uint64_t offset = kFileHeaderSize + uint64_t{Read32(header + kProfileOffset)};
    const uint64_t length = Read32(header + kProfileSize);
    if (length == 0) return;
    if (offset > size || length > size - offset || length > limits.maxMetadataBytes) {
        diagnostics.notices.push_back("embedded ICC profile lies outside the file, left out");
        return;
    }
    image.metadata.iccProfile.assign(reinterpret_cast<const char*>(data + offset), static_cast<size_t>(length));
}

bool ReadBmp(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image, Diagnostics& diagnostics) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') {
        diagnostics.error = "not a BMP file (no \"BM\" signature)";
        return false;
    }
    BmpInfo info;
    diagnostics.error = ReadInfo(data, size, info);
    if (!diagnostics.error.empty()) return false;

    if (info.width < 0 || info.height == INT32_MIN) {
        diagnostics.error = "invalid BMP size " + std::to_string(info.width) + " x " + std::to_string(info.height);
        return false;
    }
    const bool topDown = info.height < 0;
    const uint64_t width = static_cast<uint64_t>(info.width);
    const uint64_t height = topDown ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(info.height))
                                    : static_cast<uint64_t>(info.height);
    diagnostics.error = CheckDimensions(width, height, limits);
    if (!diagnostics.error.empty()) return false;

    const uint64_t pixelOffset = Read32(data + 10);
    const uint64_t headersEnd = kFileHeaderSize + info.headerSize +
                                (info.compression == kBitfields && info.headerSize == kInfoHeaderSize ? 12 : 0);
    if (pixelOffset >= size) {
        diagnostics.error = "pixel data offset " + std::to_string(pixelOffset) + " is past the end of the file (" +
                            Bytes(size) + ")";
        return false;
    }
    if (pixelOffset < headersEnd) {
        diagnostics.error = "pixel data offset " + std::to_string(pixelOffset) + " lies inside the headers";
        return false;
    }
    const uint64_t bytesPerPixel = info.bitCount / 8u;
    const uint64_t stride = RowStride(width, info.bitCount);
    // The last row's padding is not needed, and some writers leave it out.
    const uint64_t needed = (height - 1) * stride + width * bytesPerPixel;
    if (needed > size - pixelOffset) {
        diagnostics.error = "file is truncated: the pixels need " + Bytes(needed) + " from offset " +
                            std::to_string(pixelOffset) + ", the file has " + Bytes(size);
        return false;
    }

    if (!image.Allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        diagnostics.error = "out of memory";
        return false;
    }
    if (info.hasAlpha) image.alpha.resize(static_cast<size_t>(width * height));
    const uint8_t* pixels = data + pixelOffset;
    for (uint32_t row = 0; row < image.height; ++row) {
        const uint8_t* in = pixels + (topDown ? row : height - 1 - row) * stride;
        uint8_t* out = image.Row(row);
        if (bytesPerPixel == 3) {
            // A 24-bit BMP row is already the filter's row.
            std::memcpy(out, in, static_cast<size_t>(width) * 3);
            continue;
        }
        uint8_t* alpha = info.hasAlpha ? image.AlphaRow(row) : nullptr;
        for (uint64_t x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            if (alpha != nullptr) alpha[x] = in[3];
        }
    }
    ReadProfile(data, size, info, limits, image, diagnostics);
    return true;
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    image = Image();
    if (data == nullptr) size = 0;
    try {
        return ReadBmp(data, size, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
