// Runs a filter over an image in place: the image's rows already are the
// filter's 24-bit blue-green-red rows, and alpha stays aside untouched.
// Greyscale is held as B = G = R; the filter moves all three channels
// alike, so it stays grey.
#ifndef FILTERHOST_FILTER_PIXELS_H
#define FILTERHOST_FILTER_PIXELS_H

#include <string>

#include "image.h"
#include "image_filter.h"

namespace filterhost {

// Whether the filter can take `image` (its size and rows); if not, says why.
bool FilterableImage(const image_io::Image& image, std::string& error);
extern const char kRejectedImage[];  // the error when Process returns 0

// Processes `image` in place through the filter's Process slot. On failure
// returns false with `error` set (the module rejected the image, or memory
// ran out).
bool ApplyFilter(ImageFilter& filter, image_io::Image& image, std::string& error);

}  // namespace filterhost

#endif
