// Image files decoded a second way, independently of the tool's readers:
// PNG by libpng's simplified API, JPEG by libjpeg with its default
// settings, QOI by the format's reference decoder (qoi.h), BMP (which no
// library here reads) by a small model written from
// the format's layout. Tests compare the tool's readers and writers with them.
#ifndef TESTS_FILTERHOST_SECOND_DECODERS_H
#define TESTS_FILTERHOST_SECOND_DECODERS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "test_images.h"

// What a second decoder read: interleaved pixels in `layout`, rows
// top-down without padding.
struct DecodedPixels {
    uint32_t width = 0, height = 0;
    PixelLayout layout = PixelLayout::Rgb;
    std::vector<uint8_t> pixels;
    size_t RowBytes() const { return size_t{width} * static_cast<size_t>(ChannelCount(layout)); }
};

std::optional<DecodedPixels> ReferencePng(const std::string& bytes, std::string& why);
std::optional<DecodedPixels> ReferenceJpeg(const std::string& bytes, std::string& why);
std::optional<DecodedPixels> ReferenceBmp(const std::string& bytes, std::string& why);
std::optional<DecodedPixels> ReferenceQoi(const std::string& bytes, std::string& why);

// The `why` of a file the BMP model does not cover (palette, RLE, 16-bit).
constexpr const char* kOutsideTheModel = "outside the model";

// The one of the three for `format`. Nothing, with `why` saying so, when the
// file is one that decoder cannot read or would convert (a stated gamma,
// 16-bit samples with alpha, a BMP outside the model).
std::optional<DecodedPixels> SecondDecode(const std::string& bytes, image_io::ImageFormat format,
                                          std::string& why);
// PNG, JPEG, BMP and QOI have one; the formats read through their own libraries do not.
bool HasSecondDecoder(image_io::ImageFormat format);

#endif
