// Images for the tool's tests, and what the filter should make of them,
// computed here by calling Process directly on the same pixels.
#ifndef TESTS_FILTERHOST_TEST_IMAGES_H
#define TESTS_FILTERHOST_TEST_IMAGES_H

#include <cstdint>
#include <string>

#include "image.h"

// Pseudo-random pixels in `layout`.
filterhost::Image MakeImage(uint32_t width, uint32_t height, filterhost::PixelLayout layout, uint32_t seed);

// Writes `image` in `format` (through the tool's own encoders).
void SaveImage(const filterhost::Image& image, filterhost::ImageFormat format, const std::string& path);
filterhost::Image LoadImage(const std::string& path);

// `image` with the brightness-contrast module's Process applied to its
// colour channels, built independently of the tool's own conversion:
// colour into B, G, R rows with padding, Process, back; alpha copied over.
filterhost::Image Expected(const filterhost::Image& image, int32_t brightness, int32_t contrast);

// An ICC profile with a valid header and no tags ("RGB " or "GRAY").
std::string TestIccProfile(const char colourSpace[5]);
// A big-endian TIFF header with an empty directory: the smallest EXIF block.
std::string MinimalExif();

#endif
