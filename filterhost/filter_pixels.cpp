#include "filter_pixels.h"

#include <exception>
#include <limits>

namespace filterhost {

const char kRejectedImage[] = "the filter rejected the image (Process returned 0; out of memory?)";

bool FilterableImage(const image_io::Image& image, std::string& error) {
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
    return true;
}

bool ApplyFilter(ImageFilter& filter, image_io::Image& image, std::string& error) {
    if (!FilterableImage(image, error)) return false;
    // In place: the contract promises the same result as separate buffers,
    // and it saves a second copy of the image.
    uint8_t* rows = image.rows.data();
    int32_t result = 0;
    try {
        result = filter.Process(static_cast<int32_t>(image.width),
                                static_cast<int32_t>(image.height), rows, rows, 0);
    } catch (const std::exception& e) {
        // Nothing may cross the contract; a module in C++ can throw all the same.
        error = std::string("the module's Process threw an exception: ") + e.what();
        return false;
    } catch (...) {
        error = "the module's Process threw an exception";
        return false;
    }
    if (result == 0) {
        error = kRejectedImage;
        return false;
    }
    return true;
}

}  // namespace filterhost
