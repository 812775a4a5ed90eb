// Runs a filter over an image: the image's colour goes into the filter's
// 24-bit blue-green-red rows, alpha stays aside untouched, and the result
// comes back in the image's own layout. Greyscale goes in as B = G = R; the
// filter moves all three channels alike, so it comes back grey.
#ifndef FILTERHOST_FILTER_PIXELS_H
#define FILTERHOST_FILTER_PIXELS_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "image_filter.h"

namespace filterhost {

// The image's colour channels in the filter's row layout (rows of
// ((24 * width + 31) >> 3) & ~3 bytes, in the image's row order).
std::vector<uint8_t> ToFilterRows(const Image& image);
// Writes the colour channels back from the filter's rows; alpha is left as it is.
void FromFilterRows(const std::vector<uint8_t>& rows, Image& image);

// Processes `image` in place through the filter's Process slot. On failure
// returns false with `error` set (the module rejected the image, or memory
// ran out).
bool ApplyFilter(ImageFilter& filter, Image& image, std::string& error);

}  // namespace filterhost

#endif
