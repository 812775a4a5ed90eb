#include "filter_pixels.h"

#include <limits>

namespace filterhost {

bool ApplyFilter(ImageFilter& filter, image_io::Image& image, std::string& error) {
    constexpr uint32_t kMaxSide = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (image.width > kMaxSide || image.height > kMaxSide) {
        error = "image too large for the filter";
        return false;
    }
    if (image.rows.size() < image.stride * image.height ||
        image.stride != image_io::FilterStride(image.width)) {
        error = "image rows do not match its size";
        return false;
    }
    // In place: the contract promises the same result as separate buffers,
    // and it saves a second copy of the image.
    uint8_t* rows = image.rows.data();
    if (filter.Process(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), rows,
                       rows, 0) == 0) {
        error = "the filter rejected the image (Process returned 0; out of memory?)";
        return false;
    }
    return true;
}

}  // namespace filterhost
