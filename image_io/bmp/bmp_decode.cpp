// BMP reader: 1-, 4- and 8-bit palette images (uncompressed, RLE8, RLE4),
// 16- and 32-bit images with any channel masks, 24-bit; Windows header
// versions 1 to 5 and the OS/2 headers. Decodes straight into the image's
// blue-green-red rows. Everything is checked against the file's size
// before it is read; the headers are read first, then the rows one at a
// time (24-bit rows straight into place).
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bmp_layout.h"
#include "image_io.h"

namespace image_io {

namespace {

using namespace bmp;

// Formats a byte count for the error messages about file size.
std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

// One channel's bits inside a 16- or 32-bit pixel.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint64_t max = 0;  // largest value after the shift; 0: channel absent

    // Derives shift and max from a mask. 0x7C00 gives shift 10 and max 31. A zero mask is accepted
    // as an absent channel, and it has to return before the shift loop, which would find no set
    // bit to stop at.
    static bool Make(uint32_t mask, Channel& channel) {
        channel = Channel();
        channel.mask = mask;
        if (mask == 0) return true;
        while (((mask >> channel.shift) & 1u) == 0) ++channel.shift;
        channel.max = mask >> channel.shift;
        // A value of the form 2^n - 1 shares no bit with its successor: 31 & 32 is 0, so one run
        // of five bits passes. Mask 0x0500 shifts down to 5, and 5 & 6 is 4, so a mask with a gap
        // is refused.
        return (channel.max & (channel.max + 1)) == 0;  // contiguous bits
    }
    // The channel's value scaled to 0..255, rounded to nearest.
    uint8_t Get(uint32_t pixel) const {
        // An absent channel reads as 0; the early return also keeps the division below from
        // dividing by zero.
        if (max == 0) return 0;
        // 64 bits wide because a mask may cover all 32 bits, and v * 255 would then overflow a
        // 32-bit product. Adding max / 2 rounds to nearest: a 5-bit value of 16 gives (4080 + 15)
        // / 31 = 132.
        const uint64_t v = (pixel & mask) >> shift;
        return max == 255 ? static_cast<uint8_t>(v)
                          : static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

// What ReadInfo learns from the headers, in one form for all header versions. Fields that a short
// header lacks keep their defaults, so a 16-byte header means uncompressed, a full palette and no
// resolution.
struct BmpInfo {
    uint32_t headerSize = 0;
    bool core = false;  // OS/2 1.x header: 16-bit sizes, 3-byte palette entries
    bool os2 = false;   // OS/2 2.x header: compression 3 and 4 mean something else
    // Signed and 64 bits wide: a negative height marks a top-down file, and it can be negated
    // without overflow.
    int64_t width = 0;
    int64_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = kRgb;
    uint32_t coloursUsed = 0;
    int32_t xPerMetre = 0, yPerMetre = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    // Set only when the masks came from the file. The default masks of uncompressed 16- and 32-bit
    // images leave it false, which lets ReadBmp look for alpha in the fourth byte.
    bool hasMasks = false;
    uint64_t headersEnd = 0;  // where the palette (if any) starts
};

// Names the compressions that are recognised but refused; null means ReadInfo's own switch
// decides. The os2 flag matters because the same codes stand for different methods there.
const char* CompressionName(uint32_t compression, bool os2) {
    switch (compression) {
        case kJpeg: return os2 ? "OS/2 RLE24" : "embedded JPEG";
        case kPng: return "embedded PNG";
        case kBitfields: return os2 ? "OS/2 Huffman 1D" : nullptr;
        case 11:
        case 12:
        case 13: return "CMYK";
        default: return nullptr;
    }
}

// Parses and checks the headers, returning an empty string on success or else the error text.
// `size` counts the bytes at `data`, which is the head buffer and not the whole file. Width,
// height and pixel offset are left for ReadBmp to check.
std::string ReadInfo(const uint8_t* data, size_t size, BmpInfo& info) {
    if (size < kFileHeaderSize + 4) return "file is truncated (BMP header)";
    info.headerSize = Read32(data + kFileHeaderSize);
    const uint32_t h = info.headerSize;
    info.core = h == kCoreHeaderSize;
    // Both are read with the field layout of the Windows headers; the 16-byte one simply ends
    // after the bit count.
    info.os2 = h == kOs2V2HeaderSize || h == 16;
    if (!info.core && !info.os2 && h != kInfoHeaderSize && h != kV2HeaderSize &&
        h != kV3HeaderSize && h != kV4HeaderSize && h != kV5HeaderSize)
        return "unsupported BMP header size " + std::to_string(h);
    // Only the sizes listed above get this far, so the sum cannot wrap, and the fixed offsets read
    // below lie inside the header.
    if (size < kFileHeaderSize + h) return "file is truncated (BMP header)";
    const uint8_t* header = data + kFileHeaderSize;
    info.headersEnd = kFileHeaderSize + h;
    uint16_t planes = 0;
    if (info.core) {
        info.width = Read16(header + 4);
        info.height = Read16(header + 6);
        planes = Read16(header + 8);
        info.bitCount = Read16(header + 10);
    } else {
        // The cast keeps the sign: ReadBmp refuses a negative width and takes a negative height as
        // top-down.
        info.width = static_cast<int32_t>(Read32(header + kWidth));
        info.height = static_cast<int32_t>(Read32(header + kHeight));
        planes = Read16(header + kPlanes);
        info.bitCount = Read16(header + kBitCount);
        // Compression occupies bytes 16 to 19, so a 16-byte header does not have it and stays with
        // kRgb.
        if (h >= 20) info.compression = Read32(header + kCompression);
        if (h >= kColoursUsed + 4) {
            info.xPerMetre = static_cast<int32_t>(Read32(header + kXPelsPerMeter));
            info.yPerMetre = static_cast<int32_t>(Read32(header + kYPelsPerMeter));
            info.coloursUsed = Read32(header + kColoursUsed);
        }
    }
    if (planes != 1) return "invalid BMP: plane count is not 1";
    const uint16_t bits = info.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "unsupported BMP: " + std::to_string(bits) + " bits per pixel";
    // Has to come before the switch: OS/2 code 3 would otherwise be taken for kBitfields and its
    // data read as channel masks.
    if (const char* name = CompressionName(info.compression, info.os2))
        return std::string("unsupported BMP compression: ") + name;

    switch (info.compression) {
        case kRgb:
            if (bits == 16) {
                // The top bit of each 16-bit pixel belongs to no channel and is ignored.
                info.masks[0] = 0x7C00u, info.masks[1] = 0x03E0u, info.masks[2] = 0x001Fu;  // 5-5-5
            } else if (bits == 32) {
                info.masks[0] = 0x00FF0000u, info.masks[1] = 0x0000FF00u,
                info.masks[2] = 0x000000FFu;
            }
            return {};
        case kRle8:
            if (bits != 8)
                return "invalid BMP: RLE8 with " + std::to_string(bits) + " bits per pixel";
            return {};
        case kRle4:
            if (bits != 4)
                return "invalid BMP: RLE4 with " + std::to_string(bits) + " bits per pixel";
            return {};
        case kBitfields:
        case kAlphaBitfields: {
            if (bits != 16 && bits != 32)
                return "invalid BMP: channel masks with " + std::to_string(bits) +
                       " bits per pixel";
            // The masks sit right after a 40-byte header, or inside a longer one.
            const bool alphaMask = info.compression == kAlphaBitfields || h >= kV3HeaderSize;
            // Three masks are red, green and blue; the fourth is alpha. With three, masks[3] stays
            // 0 and the image gets no alpha channel from the masks.
            const uint64_t count = alphaMask ? 4 : 3;
            if (kFileHeaderSize + kRedMask + 4 * count > size)
                return "file is truncated (channel masks)";
            for (uint64_t i = 0; i < count; ++i) info.masks[i] = Read32(header + kRedMask + 4 * i);
            // Masks after a 40-byte header are not counted in its size, so the end moves by 12 or
            // 16 bytes: 14 + 40 + 12 = 66 with three masks. In longer headers they are already
            // counted.
            if (h == kInfoHeaderSize) info.headersEnd += 4 * count;
            info.hasMasks = true;
            for (uint32_t mask : info.masks)
                if (bits == 16 && mask > 0xFFFFu)
                    return "invalid BMP: channel mask wider than 16 bits";
            return {};
        }
        default: return "unsupported BMP compression " + std::to_string(info.compression);
    }
}

// Up to 256 palette colours as B, G, R, black past the file's entries.
struct Palette {
    // All 256 entries exist whatever the file supplies, so an 8-bit index cannot run outside the
    // array.
    uint8_t bgr[256][3] = {};
    uint32_t count = 0;
    // Stays true as long as each entry read has equal blue, green and red. The black used past the
    // end is grey too.
    bool grey = true;
};

// Reads as many entries as the header asks for and the file has room for, starting at headersEnd.
// ReadBmp has already checked that the pixel offset is not before that point.
std::string ReadPalette(ByteSource& source, uint64_t pixelOffset, const BmpInfo& info,
                        Palette& palette) {
    const uint32_t full = 1u << info.bitCount;
    // Zero means a full palette, and a count above what the bit depth can address is cut to it:
    // 300 colours in an 8-bit file become 256. This also keeps the read within `entries`.
    uint32_t wanted = info.coloursUsed == 0 || info.coloursUsed > full ? full : info.coloursUsed;
    const uint64_t entry = info.core ? 3 : 4;
    const uint64_t end = pixelOffset < source.size() ? pixelOffset : source.size();
    // The palette must end where the pixels start. With headersEnd 54 and pixels at 118 there is
    // room for 64 / 4 = 16 entries, even if the header claims 256.
    const uint64_t available = end > info.headersEnd ? (end - info.headersEnd) / entry : 0;
    if (available == 0)
        return "invalid BMP: no colour palette for a " + std::to_string(info.bitCount) +
               "-bit image";
    if (wanted > available) wanted = static_cast<uint32_t>(available);
    palette.count = wanted;
    uint8_t entries[256 * 4];
    if (!source.ReadAt(info.headersEnd, entries, static_cast<size_t>(wanted * entry)))
        return "cannot read: " + source.error();
    const uint8_t* in = entries;
    for (uint32_t i = 0; i < wanted; ++i, in += entry) {
        // The first three bytes are already in the image's order; the fourth byte of a 4-byte
        // entry is skipped.
        std::memcpy(palette.bgr[i], in, 3);
        if (in[0] != in[1] || in[1] != in[2]) palette.grey = false;
    }
    return {};
}

// Writes decoded pixels into the image: palette indices, channel-mask
// pixels or bytes as stored. `row` counts in file order; the file's
// direction decides which image row that is.
class PixelWriter {
public:
    PixelWriter(Image& image, const Palette& palette, bool topDown)
        : image_(image), palette_(palette), topDown_(topDown) {}

    // `fileRow` must be below the image height, or the subtraction wraps. In a bottom-up image of
    // 10 rows, file row 0 is image row 9.
    uint8_t* Row(uint64_t fileRow) {
        return image_.Row(static_cast<uint32_t>(topDown_ ? fileRow : image_.height - 1 - fileRow));
    }
    // An index at or past the palette's count is only remembered, not refused: the entry there is
    // black, and ReadBmp adds one notice after all rows are done.
    void Index(uint8_t* out, uint32_t index) {
        if (index >= palette_.count) badIndex_ = true;
        std::memcpy(out, palette_.bgr[index], 3);
    }
    bool BadIndex() const { return badIndex_; }

private:
    Image& image_;
    const Palette& palette_;
    bool topDown_;
    bool badIndex_ = false;
};

// Expands one uncompressed row of 1-, 4- or 8-bit indices. Pixels are packed from the high bits
// down: the 4-bit byte 0x3A holds 3 and then 10, and 1-bit pixel 10 is bit 5 of byte 1.
void ReadPaletteRow(const uint8_t* in, uint32_t width, uint16_t bits, uint8_t* out,
                    PixelWriter& writer) {
    for (uint32_t x = 0; x < width; ++x, out += 3) {
        uint32_t index;
        if (bits == 8) {
            index = in[x];
        } else if (bits == 4) {
            index = (in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu;
        } else {
            index = (in[x / 8] >> (7 - x % 8)) & 1u;
        }
        writer.Index(out, index);
    }
}

// Run-length encoded palette pixels. Pixels the runs never reach keep
// palette entry 0. Data may end early with an end-of-bitmap code, but not
// by running out.
std::string ReadRle(const uint8_t* data, uint64_t size, const BmpInfo& info, const Image& image,
                    PixelWriter& writer) {
    const uint64_t width = image.width, height = image.height;
    const bool rle4 = info.compression == kRle4;
    // Fills the image before decoding, because moves, early line ends and an early end of bitmap
    // skip pixels without writing them. ReadPalette guarantees at least one entry, so index 0 does
    // not count as a bad index.
    for (uint64_t y = 0; y < height; ++y) {
        uint8_t* out = writer.Row(y);
        for (uint64_t x = 0; x < width; ++x) writer.Index(out + 3 * x, 0);
    }
    uint64_t x = 0, y = 0, at = 0;
    // Pixels past the right edge are dropped, but x still advances; a run does not wrap into the
    // next row, which only an end-of-line code or a move reaches.
    auto put = [&](uint32_t index) {
        if (x < width && y < height) writer.Index(writer.Row(y) + 3 * x, index);
        ++x;
    };
    // Each round consumes at least two bytes, so the loop ends on any input. Once y reaches the
    // height, decoding is complete even without an end-of-bitmap code.
    while (y < height) {
        if (at + 2 > size)
            return "file is truncated (run-length data stops at row " + std::to_string(y + 1) +
                   " of " + std::to_string(height) + ")";
        const uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // RLE4 alternates the two halves of the value, high one first: count 5 with value 0x3A
            // gives 3, 10, 3, 10, 3. Stopping at the width saves work, since the rest would be
            // dropped.
            for (uint32_t i = 0; i < count && x < width; ++i)
                put(rle4 ? (i % 2 == 0 ? value >> 4 : value & 0x0Fu) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            if (at + 2 > size) return "file is truncated (run-length move)";
            // The move may leave the image: with x past the width later pixels are dropped, and
            // with y past the height the loop ends.
            x += data[at];
            y += data[at + 1];
            at += 2;
        } else {  // `value` pixels stored as they are, padded to 16 bits
            // Five RLE4 pixels take (5 + 1) / 2 = 3 bytes, and the step below skips 4 because of
            // the padding. Only the pixel bytes are checked here; if the padding byte is missing,
            // the check at the top of the loop catches it.
            const uint64_t bytes = rle4 ? (value + 1u) / 2 : value;
            if (at + bytes > size) return "file is truncated (run-length literal)";
            for (uint32_t i = 0; i < value; ++i) {
                const uint8_t byte = data[at + (rle4 ? i / 2 : i)];
                put(rle4 ? (i % 2 == 0 ? byte >> 4 : byte & 0x0Fu) : byte);
            }
            at += bytes + (bytes & 1);
        }
    }
    return {};
}

// 16- and 32-bit pixels through their channel masks; the fourth channel
// goes to `alpha` when there is one.
void ReadMaskedRow(const uint8_t* in, uint32_t width, uint16_t bits, const Channel (&channels)[4],
                   uint8_t* out, uint8_t* alpha) {
    // The common layout is stored as blue, green, red, which is the image's own order, so its
    // colour bytes can be copied without shifting and scaling.
    const bool standard = bits == 32 && channels[0].mask == 0x00FF0000u &&
                          channels[1].mask == 0x0000FF00u && channels[2].mask == 0x000000FFu;
    for (uint32_t x = 0; x < width; ++x, out += 3) {
        if (standard) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            if (alpha) alpha[x] = channels[3].Get(Read32(in));
            in += 4;
            continue;
        }
        const uint32_t pixel = bits == 16 ? Read16(in) : Read32(in);
        in += bits / 8;
        // Channels are ordered red, green, blue, alpha, while the output is blue first, hence the
        // reversed indices.
        out[0] = channels[2].Get(pixel);
        out[1] = channels[1].Get(pixel);
        out[2] = channels[0].Get(pixel);
        if (alpha) alpha[x] = channels[3].Get(pixel);
    }
}

// The V5 header's embedded profile, when it lies inside the file.
bool ReadProfile(ByteSource& source, const uint8_t* head, const BmpInfo& info,
                 const ImageLimits& limits, Image& image, Diagnostics& diagnostics) {
    if (info.headerSize != kV5HeaderSize) return true;
    const uint8_t* header = head + kFileHeaderSize;
    if (Read32(header + kColorSpace) != kColorSpaceEmbedded) return true;
    // The stored offset counts from the info header, so the file header's size is added, in 64
    // bits because a 32-bit sum could wrap to a small offset.
    const uint64_t offset = kFileHeaderSize + uint64_t{Read32(header + kProfileOffset)};
    const uint64_t length = Read32(header + kProfileSize);
    const uint64_t size = source.size();
    if (length == 0) return true;
    // The order of the tests matters: size - offset is only meaningful once offset is known not to
    // exceed size.
    if (offset > size || length > size - offset || length > limits.maxMetadataBytes) {
        diagnostics.notices.push_back("embedded ICC profile lies outside the file, left out");
        return true;
    }
    std::string& profile = image.metadata.iccProfile;
    profile.resize(static_cast<size_t>(length));
    return source.ReadAt(offset, &profile[0], profile.size());
}

// The run-length data: the file's own bytes when they are in memory,
// else read once (it is compressed, so smaller than the image).
const uint8_t* RleData(ByteSource& source, uint64_t pixelOffset, std::vector<uint8_t>& buffer) {
    if (const uint8_t* whole = source.Contiguous()) return whole + pixelOffset;
    buffer.resize(static_cast<size_t>(source.size() - pixelOffset));
    if (!source.ReadAt(pixelOffset, buffer.data(), buffer.size())) return nullptr;
    return buffer.data();
}

// True for an empty vector as well.
bool AllEqual(const std::vector<uint8_t>& bytes, uint8_t value) {
    for (uint8_t b : bytes)
        if (b != value) return false;
    return true;
}

// The file header, the largest info header and the masks that may follow a 40-byte one.
constexpr size_t kHeadBytes = kFileHeaderSize + kV5HeaderSize + 16;

// Checks headers, size and offsets before allocating the image, then decodes the rows and fills in
// the metadata. On failure the reason is in diagnostics.error, and the image may already hold some
// decoded rows.
bool ReadBmp(ByteSource& source, const ImageLimits& limits, Image& image,
             Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    uint8_t head[kHeadBytes];
    // A small file may be shorter than the buffer. Only headSize bytes are filled, and ReadInfo
    // gets that number as its limit.
    const size_t headSize =
        source.size() < kHeadBytes ? static_cast<size_t>(source.size()) : kHeadBytes;
    if (!source.ReadAt(0, head, headSize)) {
        error = "cannot read: " + source.error();
        return false;
    }
    if (headSize < 2 || head[0] != 'B' || head[1] != 'M') {
        error = "not a BMP file (no \"BM\" signature)";
        return false;
    }
    BmpInfo info;
    error = ReadInfo(head, headSize, info);
    if (!error.empty()) return false;

    // INT32_MIN is refused because its magnitude does not fit a signed 32-bit height.
    if (info.width < 0 || info.height == INT32_MIN) {
        error =
            "invalid BMP size " + std::to_string(info.width) + " x " + std::to_string(info.height);
        return false;
    }
    const bool topDown = info.height < 0;
    const uint64_t width = static_cast<uint64_t>(info.width);
    const uint64_t height = static_cast<uint64_t>(topDown ? -info.height : info.height);
    error = CheckDimensions(width, height, limits);
    if (!error.empty()) return false;

    const uint64_t size = source.size();
    const uint64_t pixelOffset = Read32(head + 10);
    // Later code subtracts this offset from the file size without checking again, in the
    // truncation test and for the run-length data.
    if (pixelOffset >= size) {
        error = "pixel data offset " + std::to_string(pixelOffset) +
                " is past the end of the file (" + Bytes(size) + ")";
        return false;
    }
    // An offset equal to headersEnd is allowed here; it suits images without a palette, while
    // ReadPalette refuses it for the others.
    if (pixelOffset < info.headersEnd) {
        error = "pixel data offset " + std::to_string(pixelOffset) + " lies inside the headers";
        return false;
    }
    // Run-length data has no fixed size per row, so the length check below does not apply and
    // ReadRle watches for the end itself.
    const bool rle = info.compression == kRle8 || info.compression == kRle4;
    const uint64_t stride = RowStride(width, info.bitCount);
    // The bytes that hold pixels, without the padding included in `stride`. A 24-bit row 5 pixels
    // wide has 15 bytes and a stride of 16, so three rows need 2 * 16 + 15 = 47 bytes.
    const uint64_t rowBytes = (width * info.bitCount + 7) / 8;
    if (!rle) {
        // The last row's padding is not needed, and some writers leave it out.
        const uint64_t needed = (height - 1) * stride + rowBytes;
        if (needed > size - pixelOffset) {
            error = "file is truncated: the pixels need " + Bytes(needed) + " from offset " +
                    std::to_string(pixelOffset) + ", the file has " + Bytes(size);
            return false;
        }
    }
    Palette palette;
    if (info.bitCount <= 8) {
        error = ReadPalette(source, pixelOffset, info, palette);
        if (!error.empty()) return false;
    }
    Channel channels[4];
    // Palette and 24-bit images have four zero masks, which pass as absent channels.
    for (int i = 0; i < 4; ++i) {
        if (!Channel::Make(info.masks[i], channels[i])) {
            error = "invalid BMP: channel mask " + std::to_string(info.masks[i]) +
                    " is not one run of bits";
            return false;
        }
    }
    // A 32-bit file without masks may still carry alpha in its fourth byte:
    // read it, and keep it if it says something.
    const bool unmaskedAlpha = info.bitCount == 32 && !info.hasMasks;
    // The result can be ignored: this constant mask is one run of eight bits.
    if (unmaskedAlpha) Channel::Make(0xFF000000u, channels[3]);
    const bool alpha = channels[3].max != 0;

    if (!image.Allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        error = "out of memory";
        return false;
    }
    // One byte per pixel with no row padding, so a row starts at imageRow * width.
    if (alpha) image.alpha.resize(static_cast<size_t>(width * height));
    PixelWriter writer(image, palette, topDown);
    if (rle) {
        std::vector<uint8_t> buffer;
        const uint8_t* data = RleData(source, pixelOffset, buffer);
        if (data == nullptr) {
            error = "cannot read: " + source.error();
            return false;
        }
        error = ReadRle(data, size - pixelOffset, info, image, writer);
        if (!error.empty()) return false;
    } else {
        // One row buffer serves the whole image; it stays empty for 24-bit files, which do not use
        // it.
        std::vector<uint8_t> row(info.bitCount == 24 ? 0 : static_cast<size_t>(rowBytes));
        for (uint64_t fileRow = 0; fileRow < height; ++fileRow) {
            const uint64_t at = pixelOffset + fileRow * stride;
            uint8_t* out = writer.Row(fileRow);
            // A 24-bit BMP row is already the filter's row: read into place.
            uint8_t* into = info.bitCount == 24 ? out : row.data();
            // Reads rowBytes and not the stride, so the last row succeeds without its padding.
            if (!source.ReadAt(at, into, static_cast<size_t>(rowBytes))) {
                error = "cannot read: " + source.error();
                return false;
            }
            if (info.bitCount <= 8) {
                ReadPaletteRow(row.data(), image.width, info.bitCount, out, writer);
            } else if (info.bitCount != 24) {
                // The same row flip as in PixelWriter::Row, repeated because alpha lives in a
                // separate array.
                const uint64_t imageRow = topDown ? fileRow : height - 1 - fileRow;
                ReadMaskedRow(row.data(), image.width, info.bitCount, channels, out,
                              alpha ? image.alpha.data() + imageRow * width : nullptr);
            }
        }
    }
    if (info.bitCount <= 8) {
        image.grey = palette.grey;
        // Indices past the palette read as black: one colour more.
        image.indexedColours = palette.count + (writer.BadIndex() ? 1 : 0);
        if (writer.BadIndex())
            diagnostics.notices.push_back("pixels refer to colours beyond the palette's " +
                                          std::to_string(palette.count) + ", read as black");
    }
    // Runs after all rows, since one pixel can decide it. All 0 is taken as an unused byte and all
    // 255 is fully opaque, so the channel is dropped in both cases. An alpha channel declared by
    // masks is kept whatever it holds.
    if (unmaskedAlpha) {
        if (AllEqual(image.alpha, 0) || AllEqual(image.alpha, 255))
            image.alpha = std::vector<uint8_t>();
        else
            diagnostics.notices.push_back(
                "the fourth byte of the 32-bit pixels holds alpha, kept as alpha");
    }
    // Both must be positive, or the image keeps its default resolution. 2835 pixels per metre
    // become 28.35 per centimetre, about 72 dpi.
    if (info.xPerMetre > 0 && info.yPerMetre > 0) {
        image.metadata.resolution.x = info.xPerMetre / 100.0;
        image.metadata.resolution.y = info.yPerMetre / 100.0;
        image.metadata.resolution.unit = Resolution::Unit::PerCentimetre;
    }
    if (!ReadProfile(source, head, info, limits, image, diagnostics)) {
        error = "cannot read: " + source.error();
        return false;
    }
    return true;
}

}  // namespace

// Wraps the memory block in a source and runs the same decoder. A null pointer counts as an empty
// file, which fails whatever size was passed.
bool DecodeBmp(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    if (data == nullptr) size = 0;
    MemorySource source(data, size);
    return DecodeBmp(source, limits, image, diagnostics);
}

bool DecodeBmp(ByteSource& source, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    // Clears whatever the caller's image held, so no alpha, profile or resolution from an earlier
    // use remains when this file has none.
    image = Image();
    try {
        return ReadBmp(source, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        // The vectors and strings report a failed allocation by throwing; turning that into an
        // ordinary error lets callers test just the return value.
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
