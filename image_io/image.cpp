/*
 * Gives an image its row buffer and keeps width, height and stride in step with it.
 */
#include "image.h"

#include <limits>

namespace image_io {

bool Image::Allocate(uint32_t newWidth, uint32_t newHeight) {
    const size_t newStride = FilterStride(newWidth);
    // Returns before any field is touched, so the old image stays whole.
    if (newHeight != 0 && newStride > std::numeric_limits<size_t>::max() / newHeight) return false;
    if (!rows.Allocate(newStride * newHeight)) {
        width = height = 0;
        stride = 0;
        return false;
    }
    width = newWidth;
    height = newHeight;
    stride = newStride;
    return true;
}

}  // namespace image_io
