/*
 * Builds a colour table with one index a pixel and packs those indices into a file's rows.
 * IndexedColours decides whether an image qualifies and leaves the collecting to DistinctColours;
 * BitsPerIndex then gives a width that PackIndices can use, one row a call. Whenever either
 * collecting function returns false the palette is empty, so no partial table is left behind.
 */
#include "palette.h"

#include <new>
#include <unordered_map>

namespace image_io {

unsigned Palette::BitsPerIndex() const {
    const size_t size = Size();
    return size <= 2 ? 1 : size <= 4 ? 2 : size <= 16 ? 4 : 8;
}

bool DistinctColours(const Image& image, size_t maxColours, bool withAlpha,
                     const std::vector<bool>* skip, Palette& palette) {
    palette = Palette();
    // Indices are single bytes, so 256 colours, numbered 0 to 255, are the most they can tell
    // apart.
    if (maxColours == 0 || maxColours > 256) return false;
    try {
        std::unordered_map<uint32_t, uint8_t> index;
        index.reserve(maxColours * 2);
        palette.indices.resize(size_t{image.width} * image.height);
        const bool alpha = withAlpha && image.HasAlpha();
        uint8_t* out = palette.indices.data();
        for (uint32_t y = 0; y < image.height; ++y) {
            const uint8_t* bgr = image.Row(y);
            const uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
            for (uint32_t x = 0; x < image.width; ++x, bgr += 3, ++out) {
                // `skip` needs an entry for each pixel, in row order. Index 0 is also the first
                // real colour's, so the indices alone don't show which pixels were skipped.
                if (skip != nullptr && (*skip)[size_t{y} * image.width + x]) {
                    *out = 0;
                    continue;
                }
                const uint8_t opacity = a != nullptr ? a[x] : 255;
                // Alpha is part of the key, so one colour at two opacities takes two entries. R 1,
                // G 2, B 3, opaque, gives 0x010203FF.
                const uint32_t key = uint32_t{bgr[2]} << 24 | uint32_t{bgr[1]} << 16 |
                                     uint32_t{bgr[0]} << 8 | opacity;
                auto found = index.find(key);
                if (found == index.end()) {
                    // Tested before inserting: exactly `maxColours` colours pass, and the next new
                    // one ends the scan.
                    if (index.size() == maxColours) {
                        palette = Palette();
                        return false;
                    }
                    // The map's size before the insertion is the new index, which matches the
                    // entry's place in `rgba` only while both grow together.
                    found = index.emplace(key, static_cast<uint8_t>(index.size())).first;
                    palette.rgba.insert(palette.rgba.end(), {bgr[2], bgr[1], bgr[0], opacity});
                }
                *out = found->second;
            }
        }
    } catch (const std::bad_alloc&) {
        palette = Palette();
        return false;
    }
    return true;
}

bool IndexedColours(const Image& image, size_t maxColours, Palette& palette) {
    palette = Palette();
    // indexedColours serves only as a flag; the colours are counted afresh from the pixels.
    if (image.indexedColours == 0 || !DistinctColours(image, maxColours, true, nullptr, palette))
        return false;
    // A palette of greys reads back as a grey image: a colour one that
    // happens to use only greys stays full colour, so that it reads back as
    // colour too.
    if (!image.grey) {
        bool allGrey = true;
        for (size_t i = 0; i < palette.Size() && allGrey; ++i)
            allGrey = palette.rgba[4 * i] == palette.rgba[4 * i + 1] &&
                      palette.rgba[4 * i + 1] == palette.rgba[4 * i + 2];
        if (allGrey) {
            palette = Palette();
            return false;
        }
    }
    return true;
}

// `width` must be the one the indices were built with, and `bits` 1, 2, 4 or 8 and no less than
// BitsPerIndex(): values aren't masked, so a larger index would spill into its neighbour's bits.
void PackIndices(const Palette& palette, uint32_t width, uint32_t y, unsigned bits, uint8_t* out) {
    const uint8_t* in = palette.indices.data() + size_t{y} * width;
    if (bits == 8) {
        for (uint32_t x = 0; x < width; ++x) out[x] = in[x];
        return;
    }
    const unsigned perByte = 8 / bits;
    for (uint32_t x = 0; x < width; x += perByte) {
        unsigned byte = 0;
        for (unsigned i = 0; i < perByte; ++i) {
            const unsigned value = x + i < width ? in[x + i] : 0;
            // At 2 bits, a row of indices 1, 2, 3 gives 64 + 32 + 12 = 108, the missing fourth
            // pixel adding 0.
            byte |= value << (8 - bits * (i + 1));
        }
        *out++ = static_cast<uint8_t>(byte);
    }
}

}  // namespace image_io
