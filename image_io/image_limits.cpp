/*
 * Derives a reader's bounds from a pixel count and checks declared sizes against them and the
 * file's length, handing back an empty string to accept or the error text to refuse.
 */
#include "image_limits.h"

#include <cstdint>
#include <limits>

namespace image_io {

ImageLimits ImageLimits::ForPixels(uint64_t pixels) {
    ImageLimits limits;
    limits.maxPixels = pixels;
    // Dividing first keeps the product from wrapping; a count too big for size_t saturates. One
    // million pixels give 8,000,000 bytes, which the floor below raises to 67,108,864.
    const uint64_t decoder = pixels > std::numeric_limits<size_t>::max() / 8
                                 ? std::numeric_limits<size_t>::max()
                                 : pixels * 8;
    // libjpeg needs a few megabytes of tables and buffers whatever the size.
    limits.maxDecoderMemory =
        static_cast<size_t>(decoder < (uint64_t{64} << 20) ? uint64_t{64} << 20 : decoder);
    return limits;
}

// Dividing the limit by height avoids overflow in width * height: with limit 100 and height 30,
// width 3 passes and 4 is refused.
std::string CheckDimensions(uint64_t width, uint64_t height, const ImageLimits& limits) {
    // Must come first, since the limit test divides by height.
    if (width == 0 || height == 0)
        return "image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) +
               ")";
    // The filter takes signed 32-bit sizes.
    if (width > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        height > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        width > limits.maxPixels / height)
        return "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, the limit is " + std::to_string(limits.maxPixels) +
               " pixels (see --max-pixels)";
    return {};
}

std::string CheckFileHolds(uint64_t fileBytes, uint64_t leastBytes, uint64_t width, uint64_t height,
                           const char* why) {
    // An exact fit passes.
    if (fileBytes >= leastBytes) return "";
    return "too small for the image it declares: " + std::to_string(fileBytes) +
           " bytes, where a " + std::to_string(width) + " x " + std::to_string(height) +
           " image needs at least " + std::to_string(leastBytes) + " (" + why + ")";
}

}  // namespace image_io
