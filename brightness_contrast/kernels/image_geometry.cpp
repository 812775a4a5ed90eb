/*
 * Turns a signed width and height into a row layout, writing the result only after both checks
 * pass, so a false return leaves the caller's struct untouched.
 */
#include "image_geometry.h"

namespace bc {

bool MakeImageGeometry(int32_t width, int32_t height, ImageGeometry* out) {
    if (width <= 0 || height <= 0) return false;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    const uint64_t stride = RowStride(static_cast<uint32_t>(width));
    // w, h < 2^31 and stride < 2^33, so neither product overflows 64 bits.
    const uint64_t bytes = (h - 1) * stride + 3 * w;
    // The last row counts without its padding: width 1 and height 2 give stride 4 and 7 bytes.
    if (bytes > static_cast<uint64_t>(PTRDIFF_MAX)) return false;
    out->width = static_cast<uint32_t>(w);
    out->height = static_cast<uint32_t>(h);
    out->stride = static_cast<size_t>(stride);
    out->pixelCount = static_cast<size_t>(w * h);  // <= bytes / 3
    return true;
}

}  // namespace bc
