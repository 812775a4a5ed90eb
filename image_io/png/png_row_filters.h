// PNG's five row filters (None, Sub, Up, Average, Paeth) and the choice
// between them that libpng makes by default: per row, the filter whose
// output has the smallest sum of magnitudes (each byte read as signed).
#ifndef IMAGE_IO_PNG_ROW_FILTERS_H
#define IMAGE_IO_PNG_ROW_FILTERS_H

#include <cstddef>
#include <cstdint>

namespace image_io {

enum class PngFilter : uint8_t {
    None = 0,
    Sub = 1,
    Up = 2,
    Average = 3,
    Paeth = 4,
    Adaptive = 255
};

// Writes the filter type byte and the `length` filtered bytes of `row` to
// `out` (length + 1 bytes). `previous` is the row above, null for the first
// row (PNG then reads it as zeros). `bytesPerPixel` is 1 to 4. With Adaptive
// the filter is chosen per row; `scratch` then holds 4 * length bytes.
void FilterPngRow(PngFilter filter, const uint8_t* row, const uint8_t* previous, size_t length,
                  size_t bytesPerPixel, uint8_t* out, uint8_t* scratch);

}  // namespace image_io

#endif
