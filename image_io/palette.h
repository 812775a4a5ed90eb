// The colours of an image read from an indexed file (a palette, or grey of
// a few bits), so that a writer can store it indexed again: the filter maps
// each colour to one colour, so the result never has more of them.
#ifndef IMAGE_IO_PALETTE_H
#define IMAGE_IO_PALETTE_H

#include <cstdint>
#include <vector>

#include "image.h"

namespace image_io {

struct Palette {
    std::vector<uint8_t> rgba;     // 4 bytes a colour: R, G, B, A (255 without alpha)
    std::vector<uint8_t> indices;  // one a pixel, rows top-down
    size_t Size() const { return rgba.size() / 4; }
    // The fewest of 1, 2, 4 or 8 bits that hold every index.
    unsigned BitsPerIndex() const;
};

// The image's distinct colours in order of first appearance, when there are
// at most `maxColours` (at most 256; false otherwise, or when out of memory):
// R, G, B and, when `withAlpha`, the pixel's alpha (else 255). Pixels set in
// `skip` (the transparent ones of a format with one transparent colour, say)
// are left out of the palette and get index 0.
bool DistinctColours(const Image& image, size_t maxColours, bool withAlpha,
                     const std::vector<bool>* skip, Palette& palette);

// The image's colours when it was read from an indexed file and has at most
// `maxColours` of them; false otherwise (or when out of memory), and the
// writer then stores full colour.
bool IndexedColours(const Image& image, size_t maxColours, Palette& palette);

// Row y of `palette.indices`, packed at `bits` bits an index, first pixel in
// the high bits (PNG's and BMP's order); the row's last byte is padded with 0.
void PackIndices(const Palette& palette, uint32_t width, uint32_t y, unsigned bits, uint8_t* out);

}  // namespace image_io

#endif
