// Images for the tool's tests, and what the filter should make of them,
// computed here by calling Process directly on the same pixels.
#ifndef TESTS_FILTERHOST_TEST_IMAGES_H
#define TESTS_FILTERHOST_TEST_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

// What a test image holds per pixel, in the byte order of Pixels().
enum class PixelLayout {
    Grey = 1,       // Y
    GreyAlpha = 2,  // Y A
    Rgb = 3,        // R G B
    Rgba = 4,       // R G B A (straight, not premultiplied)
};

inline int ChannelCount(PixelLayout layout) { return static_cast<int>(layout); }

// An image from interleaved pixels in `layout` (rows top-down, no padding).
image_io::Image FromPixels(uint32_t width, uint32_t height, PixelLayout layout,
                           const std::vector<uint8_t>& pixels);
// Pseudo-random pixels in `layout`.
image_io::Image MakeImage(uint32_t width, uint32_t height, PixelLayout layout, uint32_t seed);
// The image's layout and its pixels interleaved in that layout: what a
// comparison needs, without the rows' unspecified padding.
PixelLayout LayoutOf(const image_io::Image& image);
std::vector<uint8_t> Pixels(const image_io::Image& image);

// Writes `image` in `format` (through the tool's own encoders).
void SaveImage(const image_io::Image& image, image_io::ImageFormat format, const std::string& path);
image_io::Image LoadImage(const std::string& path);

// `image` with the brightness-contrast module's Process applied to a copy
// of its rows in a separate destination; alpha copied over.
image_io::Image Expected(const image_io::Image& image, int32_t brightness, int32_t contrast);

// An ICC profile with a valid header and no tags ("RGB " or "GRAY").
std::string TestIccProfile(const char colourSpace[5]);
// A big-endian TIFF header with an empty directory: the smallest EXIF block.
std::string MinimalExif();

#endif
