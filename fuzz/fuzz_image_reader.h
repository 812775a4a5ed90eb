// One image reader of the host tool, on arbitrary bytes, with a pixel limit
// that keeps every input quick. A decoded image must be well formed and
// within the limit, a rejected one must come with a one-line error, the
// tool's path through the filter (Process in place on the image's rows) must
// give the image back unchanged when the filter's values are the identity,
// and the PNG writer, in small bands, must write what reads back the same.
#ifndef FUZZ_IMAGE_READER_H
#define FUZZ_IMAGE_READER_H

#include <cstdint>
#include <cstring>
#include <string>

#include "brightness_contrast_filter.h"
#include "filter_pixels.h"
#include "fuzz_check.h"
#include "image_io.h"
#include "image_limits.h"
#include "png/png_encode.h"

extern "C" ImageFilter* CreateInstance(void);

namespace fuzz {

constexpr uint64_t kMaxPixels = 1u << 16;

inline void CheckReader(image_io::ImageFormat format, const uint8_t* data, size_t size) {
    const image_io::ImageLimits limits = image_io::ImageLimits::ForPixels(kMaxPixels);
    image_io::Image image;
    image_io::Diagnostics diagnostics;
    const bool decoded = image_io::DecodeImage(data, size, format, limits, image, diagnostics);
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
    FUZZ_CHECK(image.stride == image_io::FilterStride(image.width) &&
                   image.rows.size() == image.stride * image.height,
               "%zu row bytes for %ux%u", image.rows.size(), image.width, image.height);
    FUZZ_CHECK(image.alpha.empty() || image.alpha.size() == size_t{image.width} * image.height,
               "%zu alpha bytes for %ux%u", image.alpha.size(), image.width, image.height);

    BasicImageFilter* filter = static_cast<BasicImageFilter*>(CreateInstance());
    FUZZ_CHECK(filter != nullptr, "CreateInstance returned null");
    FUZZ_CHECK(filter->SetSettings("KOVR BRIGHTNESS0 CONTRAST0;") == nullptr, "identity record");
    image_io::Image filtered = image;
    std::string error;
    FUZZ_CHECK(filterhost::ApplyFilter(*filter, filtered, error), "ApplyFilter: %s", error.c_str());
    // Pixel bytes only: the rows' padding is unspecified.
    for (uint32_t y = 0; y < image.height; ++y)
        FUZZ_CHECK(std::memcmp(filtered.Row(y), image.Row(y), size_t{image.width} * 3) == 0,
                   "the identity changed row %u", y);
    delete static_cast<ImageFilter*>(filter);

    image_io::EncodeOptions options;
    options.threads = 1;
    image_io::MemorySink png;
    image_io::Diagnostics written;
    FUZZ_CHECK(image_io::EncodePngWithBands(image, options, image_io::PngFilter::Adaptive, 4096,
                                            png, written),
               "EncodePng: %s", written.error.c_str());
    image_io::Image back;
    image_io::Diagnostics read;
    FUZZ_CHECK(image_io::DecodePng(png.bytes.data(), png.bytes.size(), limits, back, read),
               "PNG read back: %s", read.error.c_str());
    FUZZ_CHECK(back.width == image.width && back.height == image.height &&
                   back.grey == image.grey && back.alpha == image.alpha,
               "PNG read back as another image");
    for (uint32_t y = 0; y < image.height; ++y)
        FUZZ_CHECK(std::memcmp(back.Row(y), image.Row(y), size_t{image.width} * 3) == 0,
                   "PNG read back with row %u changed", y);
}

}  // namespace fuzz

#endif
