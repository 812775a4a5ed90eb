/*
 * Reads, writes and applies the eight orientation values of TIFF and EXIF. The value can come from
 * the metadata's own field or from a tag inside the EXIF block, and the field has precedence. Code
 * that touches the block goes through FirstDirectory first, because Get and Put index without
 * checks of their own. ApplyOrientation instead moves the pixels and marks the result upright.
 */
#include "orientation.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace image_io {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShort = 3;

// A TIFF structure's integers, in its byte order.
uint32_t Get(const std::string& bytes, bool big, size_t at, unsigned size) {
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const uint32_t byte = static_cast<unsigned char>(bytes[at + i]);
        // Bytes 01 12 give 0x0112 when big-endian and 0x1201 when little-endian.
        value |= big ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
    }
    return value;
}

void Put(std::string& bytes, bool big, size_t at, unsigned size, uint32_t value) {
    for (unsigned i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>(big ? value >> (8 * (size - 1 - i)) : value >> (8 * i));
}

// An Orientation entry: SHORT, one value, in the first half of the field.
void PutOrientationEntry(std::string& bytes, bool big, size_t entry, int orientation) {
    // Orientation 6 in big-endian order comes out as 01 12, 00 03, 00 00 00 01, 00 06, 00 00.
    Put(bytes, big, entry, 2, kOrientationTag);
    Put(bytes, big, entry + 2, 2, kShort);
    Put(bytes, big, entry + 4, 4, 1);
    Put(bytes, big, entry + 8, 2, static_cast<uint32_t>(orientation));
    Put(bytes, big, entry + 10, 2, 0);
}

// Where the first directory is and how many entries it has; false when the
// block is not a TIFF structure with a whole first directory.
bool FirstDirectory(const std::string& exif, bool& big, size_t& at, size_t& count) {
    if (exif.size() < 8) return false;
    if (exif.compare(0, 4, "MM\0*", 4) == 0) {
        big = true;
    } else if (exif.compare(0, 4, "II*\0", 4) == 0) {
        big = false;
    } else {
        return false;
    }
    at = Get(exif, big, 4, 4);
    // at is compared with the size before the subtraction, which could otherwise wrap around. An
    // offset below 8 would point into the header itself.
    if (at < 8 || at > exif.size() || exif.size() - at < 2) return false;
    count = Get(exif, big, at, 2);
    // Each entry takes 12 bytes and the offset of the next directory 4 more; ExifToWrite copies
    // that offset too, so it has to be there.
    return exif.size() - at - 2 >= count * 12 + 4;
}

}  // namespace

// The result is within 1 to 8: ExifOrientation answers 0 for a missing or unusable tag, which
// becomes 1, upright.
int OrientationOf(const Metadata& metadata) {
    if (metadata.orientation >= 1 && metadata.orientation <= 8) return metadata.orientation;
    const int exif = ExifOrientation(metadata.exif);
    return exif != 0 ? exif : 1;
}

int ExifOrientation(const std::string& exif) {
    bool big = false;
    size_t at = 0, count = 0;
    if (!FirstDirectory(exif, big, at, count)) return 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = at + 2 + 12 * i;
        if (Get(exif, big, entry, 2) != kOrientationTag) continue;
        if (Get(exif, big, entry + 2, 2) != kShort || Get(exif, big, entry + 4, 4) < 1) return 0;
        const uint32_t value = Get(exif, big, entry + 8, 2);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

std::string ExifToWrite(const Metadata& metadata) {
    // Unset: the EXIF block says it already.
    if (metadata.orientation < 1 || metadata.orientation > 8) return metadata.exif;
    const int orientation = metadata.orientation;
    if (metadata.exif.empty()) {
        if (orientation == 1) return {};
        // Big-endian header, one directory with one entry, no next one.
        std::string exif("MM\0*\0\0\0\x08\0\x01", 10);
        // 26 bytes in all; resize fills with zeros, so the offset of the next directory is 0.
        exif.resize(10 + 12 + 4);
        PutOrientationEntry(exif, true, 10, orientation);
        return exif;
    }
    std::string exif = metadata.exif;
    bool big = false;
    size_t at = 0, count = 0;
    if (!FirstDirectory(exif, big, at, count)) return exif;
    size_t insertAt = count;  // the entry the tag goes before, in tag order
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = at + 2 + 12 * i;
        const uint32_t tag = Get(exif, big, entry, 2);
        if (tag == kOrientationTag) {
            PutOrientationEntry(exif, big, entry, orientation);
            return exif;
        }
        // Only the first larger tag sets the place. The loop still goes on, in case the
        // orientation tag comes later, out of order.
        if (tag > kOrientationTag && insertAt == count) insertAt = i;
    }
    if (orientation == 1) return exif;  // no tag: upright already
    // A copy of the first directory with the tag added, at the end, where
    // no offset of the block points; every value stays where it was.
    if (exif.size() % 2 != 0) exif += '\0';
    const size_t copy = exif.size();
    // The new offset must fit in 32 bits and the new count in 16; otherwise the block is returned
    // as it came.
    if (copy > UINT32_MAX - 64 || count >= 0xFFFF) return metadata.exif;
    // With 3 entries and a padded size of 102, the block grows to 102 + 2 + 48 + 4 = 156 bytes. If
    // one entry precedes the tag, the tag goes to 102 + 2 + 12 = 116.
    exif.resize(copy + 2 + 12 * (count + 1) + 4);
    Put(exif, big, copy, 2, static_cast<uint32_t>(count + 1));
    std::memcpy(&exif[copy + 2], &exif[at + 2], 12 * insertAt);
    const size_t added = copy + 2 + 12 * insertAt;
    PutOrientationEntry(exif, big, added, orientation);
    std::memcpy(&exif[added + 12], &exif[at + 2 + 12 * insertAt], 12 * (count - insertAt) + 4);
    // The header now points to the copy; the old directory stays behind, unreferenced by it.
    Put(exif, big, 4, 4, static_cast<uint32_t>(copy));
    return exif;
}

const char* OrientationText(int orientation) {
    switch (orientation) {
        case 2: return "mirrored left-right";
        case 3: return "turned 180 degrees";
        case 4: return "mirrored top-bottom";
        case 5: return "mirrored along the main diagonal";
        case 6: return "turned 90 degrees clockwise";
        case 7: return "mirrored along the other diagonal";
        case 8: return "turned 90 degrees anticlockwise";
        default: return "upright";
    }
}

// image and upright must be different objects, as upright is reset before the pixels are read.
bool ApplyOrientation(const Image& image, Image& upright) {
    const int orientation = OrientationOf(image.metadata);
    const bool swaps = orientation >= 5;
    const uint32_t w = image.width, h = image.height;
    const uint32_t outW = swaps ? h : w, outH = swaps ? w : h;
    upright = Image();
    if (!upright.Allocate(outW, outH)) return false;
    upright.grey = image.grey;
    upright.indexedColours = image.indexedColours;
    upright.metadata = image.metadata;
    // The copied EXIF may still hold the old tag; a field set to 1 overrides it in OrientationOf
    // and makes ExifToWrite rewrite it.
    upright.metadata.orientation = 1;
    upright.sourceJpeg = image.sourceJpeg;
    upright.sourceWebP = image.sourceWebP;
    const bool alpha = image.HasAlpha();
    if (alpha) upright.alpha.resize(size_t{outW} * outH);
    // For each shown pixel (x, y), the stored pixel it comes from.
    for (uint32_t y = 0; y < outH; ++y) {
        uint8_t* out = upright.Row(y);
        uint8_t* outAlpha = alpha ? upright.AlphaRow(y) : nullptr;
        for (uint32_t x = 0; x < outW; ++x) {
            uint32_t sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                // A stored 4 x 3 image becomes 3 x 4 here, and its top left pixel comes from (0,
                // 2), the stored bottom left: a clockwise quarter turn.
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
                default: break;
            }
            std::memcpy(out + size_t{3} * x, image.Row(sy) + size_t{3} * sx, 3);
            if (alpha) outAlpha[x] = image.AlphaRow(sy)[sx];
        }
    }
    return true;
}

}  // namespace image_io
