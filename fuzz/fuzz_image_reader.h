// One image reader of the host tool, on arbitrary bytes, with a pixel limit
// that keeps every input quick. A decoded image must be well formed and
// within the limit, a rejected one must come with a one-line error, and the
// tool's path through the filter (its rows, Process, back) must give the
// image back unchanged when the filter's values are the identity.
#ifndef FUZZ_IMAGE_READER_H
#define FUZZ_IMAGE_READER_H

#include <cstdint>
#include <string>

#include "brightness_contrast_filter.h"
#include "filter_pixels.h"
#include "fuzz_check.h"
#include "image_io.h"
#include "image_limits.h"

extern "C" ImageFilter* CreateInstance(void);

namespace fuzz {

constexpr uint64_t kMaxPixels = 1u << 16;

inline void CheckReader(filterhost::ImageFormat format, const uint8_t* data, size_t size) {
    const filterhost::ImageLimits limits = filterhost::ImageLimits::ForPixels(kMaxPixels);
    filterhost::Image image;
    filterhost::Diagnostics diagnostics;
    const bool decoded = filterhost::DecodeImage(data, size, format, limits, image, diagnostics);
    if (!decoded) {
        FUZZ_CHECK(!diagnostics.error.empty(), "rejected without an error");
        FUZZ_CHECK(diagnostics.error.find('\n') == std::string::npos, "error of several lines: %s",
                   diagnostics.error.c_str());
        return;
    }
    FUZZ_CHECK(diagnostics.error.empty(), "decoded with an error: %s", diagnostics.error.c_str());
    FUZZ_CHECK(image.width > 0 && image.height > 0, "empty image %ux%u", image.width, image.height);
    FUZZ_CHECK(uint64_t{image.width} * image.height <= kMaxPixels, "%ux%u is beyond the limit",
               image.width, image.height);
    FUZZ_CHECK(image.pixels.size() == image.RowBytes() * image.height, "%zu pixel bytes for %ux%ux%d",
               image.pixels.size(), image.width, image.height, filterhost::ChannelCount(image.layout));

    BasicImageFilter* filter = static_cast<BasicImageFilter*>(CreateInstance());
    FUZZ_CHECK(filter != nullptr, "CreateInstance returned null");
    FUZZ_CHECK(filter->SetSettings("KOVR BRIGHTNESS0 CONTRAST0;") == nullptr, "identity record");
    filterhost::Image filtered = image;
    std::string error;
    FUZZ_CHECK(filterhost::ApplyFilter(*filter, filtered, error), "ApplyFilter: %s", error.c_str());
    FUZZ_CHECK(filtered.pixels == image.pixels, "the identity changed the image");
    delete static_cast<ImageFilter*>(filter);
}

}  // namespace fuzz

#endif
