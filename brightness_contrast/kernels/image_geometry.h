// Row layout of a 24-bit image, computed in 64-bit arithmetic so that no
// width or height can overflow it.
#ifndef BC_IMAGE_GEOMETRY_H
#define BC_IMAGE_GEOMETRY_H

#include <stddef.h>
#include <stdint.h>

#include "image_filter_layout.h"

namespace bc {

struct ImageGeometry {
    uint32_t width;     // pixels per row, > 0
    uint32_t height;    // rows, > 0
    size_t stride;      // bytes per row, padding included
    size_t pixelCount;  // width * height
};

// Row length in bytes: 3 * width rounded up to a multiple of four.
inline uint64_t RowStride(uint32_t width) { return image_filter_layout::Stride(width); }

// Fills `out` for a non-empty image. Returns false when the image cannot be
// addressed: its bytes ((height - 1) * stride + 3 * width) would not fit in
// a ptrdiff_t.
bool MakeImageGeometry(int32_t width, int32_t height, ImageGeometry* out);

}  // namespace bc

#endif
