// BMP reader: uncompressed 24- and 32-bit files with header versions 3 to 5.
// Everything is checked against the file's size before it is read; the
// headers are read first, then the rows straight into the image's rows.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "bmp_layout.h"
#include "image_io.h"

namespace image_io {

namespace {

using namespace bmp;

// Formats a byte count for the error messages below.
std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

// Null covers the two accepted methods, kRgb and kBitfields, as well as values not listed here, so
// ReadInfo has to test the number again after asking for a name.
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

// Header fields as ReadInfo takes them. Width and height keep their sign, because a negative
// height marks a top-down file. Only CheckMasks sets hasAlpha, so it stays false for kRgb files,
// whatever their bit depth.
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
    // After a 40-byte header this asks for 14 + 40 + 12 = 66 bytes, which ReadInfo has not
    // checked, as its own test stops at the end of the header. With four masks it is 14 + 40 + 16
    // = 70, the end of a 56-byte header.
    if (kFileHeaderSize + kRedMask + 4 * maskCount > size) return "file is truncated (channel masks)";
    const uint8_t* header = data + kFileHeaderSize;
    const uint32_t red = Read32(header + kRedMask), green = Read32(header + kGreenMask);
    const uint32_t blue = Read32(header + kBlueMask);
    const uint32_t alpha = maskCount == 4 ? Read32(header + kAlphaMask) : 0;
    if (red != 0x00FF0000u || green != 0x0000FF00u || blue != 0x000000FFu || (alpha != 0 && alpha != 0xFF000000u))
        return "unsupported BMP channel masks (only 8-bit B, G, R, A in that order)";
    // An alpha mask of zero is accepted and means that the fourth byte of each pixel is only
    // filler.
    info.hasAlpha = alpha != 0;
    return {};
}

// Fills info and returns an empty string when the reader can handle the header, else the message
// to show. The size passed in counts the bytes held in data, not the whole file; kHeadBytes leaves
// room for the largest header plus masks, so that cap does not make a complete header look
// truncated.
std::string ReadInfo(const uint8_t* data, size_t size, BmpInfo& info) {
    // The extra 4 bytes are the header's own length field, which decides how much more has to be
    // there.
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
    // Compression is judged before bit depth, so an 8-bit RLE file is reported as RLE8 and not as
    // a palette image.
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
bool ReadProfile(ByteSource& source, const uint8_t* data, const BmpInfo& info, const ImageLimits& limits,
                 Image& image, Diagnostics& diagnostics) {
    // False is kept for a failed read. A missing, empty or unusable profile returns true, and the
    // image is kept without it.
    if (info.headerSize < kV5HeaderSize) return true;
    const uint8_t* header = data + kFileHeaderSize;
    if (Read32(header + kColorSpace) != kColorSpaceEmbedded) return true;
    const uint64_t size = source.size();
    // The stored offset counts from the info header, hence the added 14 bytes. In 64 bits the sum
    // cannot wrap.
    const uint64_t offset = kFileHeaderSize + uint64_t{Read32(header + kProfileOffset)};
    const uint64_t length = Read32(header + kProfileSize);
    if (length == 0) return true;
    // Testing offset first keeps size - offset from wrapping, and the limit is applied before the
    // string grows to the length the file claims.
    if (offset > size || length > size - offset || length > limits.maxMetadataBytes) {
        diagnostics.notices.push_back("embedded ICC profile lies outside the file, left out");
        return true;
    }
    std::string& profile = image.metadata.iccProfile;
    profile.resize(static_cast<size_t>(length));
    return source.ReadAt(offset, &profile[0], profile.size());
}

// Rows of 32-bit pixels through a buffer of a few rows at a time.
bool ReadRows32(ByteSource& source, uint64_t pixelOffset, uint64_t stride, bool topDown, bool hasAlpha,
                Image& image) {
    // The buffer holds one row. 32-bit rows need no padding, so rowBytes equals the file's stride.
    const size_t rowBytes = size_t{image.width} * 4;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        // Bottom-up files store the last row first: with 3 rows, y = 0 comes from file row 2.
        const uint64_t fileRow = topDown ? y : image.height - 1 - y;
        if (!source.ReadAt(pixelOffset + fileRow * stride, row.data(), rowBytes)) return false;
        const uint8_t* in = row.data();
        uint8_t* out = image.Row(y);
        uint8_t* alpha = hasAlpha ? image.AlphaRow(y) : nullptr;
        for (uint32_t x = 0; x < image.width; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            // Alpha goes to a plane of its own, one byte per pixel, which ReadBmp must have sized
            // before this runs.
            if (alpha != nullptr) alpha[x] = in[3];
        }
    }
    return true;
}

// A 24-bit BMP row is already the filter's row: each is read into place.
// Top-down files in one read (the row lengths agree).
bool ReadRows24(ByteSource& source, uint64_t pixelOffset, uint64_t stride, bool topDown, Image& image) {
    const size_t rowBytes = size_t{image.width} * 3;
    // The length leaves out the last row's padding, just as the size check in ReadBmp does, so a
    // file that ends right after its last pixel still loads.
    if (topDown) return source.ReadAt(pixelOffset, image.rows.data(), (image.height - 1) * image.stride + rowBytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        if (!source.ReadAt(pixelOffset + (image.height - 1 - y) * stride, image.Row(y), rowBytes)) return false;
    }
    return true;
}

// The file header, the info header and the masks that may follow it.
constexpr size_t kHeadBytes = kFileHeaderSize + kV5HeaderSize + 16;

// Each check relies on the ones before it: signature, header fields, dimensions, then the range of
// the pixels. Memory for the image is taken only after all of them. On failure the reason is in
// diagnostics.error and the image may be partly filled.
bool ReadBmp(ByteSource& source, const ImageLimits& limits, Image& image, Diagnostics& diagnostics) {
    uint8_t head[kHeadBytes];
    // A file shorter than the buffer is taken whole, and ReadInfo then decides whether that is
    // enough.
    const size_t size = source.size() < kHeadBytes ? static_cast<size_t>(source.size()) : kHeadBytes;
    if (!source.ReadAt(0, head, size)) {
        diagnostics.error = "cannot read: " + source.error();
        return false;
    }
    const uint8_t* data = head;
    if (size < 2 || data[0] != 'B' || data[1] != 'M') {
        diagnostics.error = "not a BMP file (no \"BM\" signature)";
        return false;
    }
    BmpInfo info;
    diagnostics.error = ReadInfo(data, size, info);
    if (!diagnostics.error.empty()) return false;

    // A negative height is legal, a negative width is not. INT32_MIN is refused too, as it has no
    // positive counterpart in 32 bits.
    if (info.width < 0 || info.height == INT32_MIN) {
        diagnostics.error = "invalid BMP size " + std::to_string(info.width) + " x " + std::to_string(info.height);
        return false;
    }
    const bool topDown = info.height < 0;
    const uint64_t width = static_cast<uint64_t>(info.width);
    // Widening with the sign and subtracting from zero gives the magnitude: -2 becomes 2^64 - 2,
    // and 0 minus that wraps round to 2.
    const uint64_t height = topDown ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(info.height))
                                    : static_cast<uint64_t>(info.height);
    diagnostics.error = CheckDimensions(width, height, limits);
    if (!diagnostics.error.empty()) return false;

    const uint64_t fileSize = source.size();
    const uint64_t pixelOffset = Read32(data + 10);
    // Masks behind a 40-byte header are not counted in its size, so 12 is added: the pixels may
    // then start at 14 + 40 + 12 = 66 at the earliest.
    const uint64_t headersEnd = kFileHeaderSize + info.headerSize +
                                (info.compression == kBitfields && info.headerSize == kInfoHeaderSize ? 12 : 0);
    // This has to come before the subtraction fileSize - pixelOffset below, which would wrap for a
    // larger offset.
    if (pixelOffset >= fileSize) {
        diagnostics.error = "pixel data offset " + std::to_string(pixelOffset) + " is past the end of the file (" +
                            Bytes(fileSize) + ")";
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
    // For 5 x 3 pixels at 24 bits the stride is 16 and needed is 2 * 16 + 15 = 47, not 48.
    // Refusing here, ahead of Allocate, keeps a short file with large dimensions from claiming
    // memory for them.
    if (needed > fileSize - pixelOffset) {
        diagnostics.error = "file is truncated: the pixels need " + Bytes(needed) + " from offset " +
                            std::to_string(pixelOffset) + ", the file has " + Bytes(fileSize);
        return false;
    }

    if (!image.Allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        diagnostics.error = "out of memory";
        return false;
    }
    // Has to precede ReadRows32, which writes through AlphaRow. If the resize throws, DecodeBmp
    // catches it.
    if (info.hasAlpha) image.alpha.resize(static_cast<size_t>(width * height));
    const bool read = bytesPerPixel == 3 ? ReadRows24(source, pixelOffset, stride, topDown, image)
                                         : ReadRows32(source, pixelOffset, stride, topDown, info.hasAlpha, image);
    if (!read || !ReadProfile(source, data, info, limits, image, diagnostics)) {
        diagnostics.error = "cannot read: " + source.error();
        return false;
    }
    return true;
}

}  // namespace

// Lends the caller's block to a MemorySource without copying it, so both overloads share one
// reader.
bool DecodeBmp(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    MemorySource source(data, size);
    return DecodeBmp(source, limits, image, diagnostics);
}

bool DecodeBmp(ByteSource& source, const ImageLimits& limits, Image& image, Diagnostics& diagnostics) {
    // ReadBmp sets alpha and profile only when the file has them, so values from an earlier image
    // would survive without this reset.
    image = Image();
    try {
        return ReadBmp(source, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
