// The banded PNG writer: whatever the filter, band size, thread count and
// level, the file decodes (through libpng) to the image's own pixels; the
// bytes do not depend on the thread count; and the size stays within 3 % of
// what libpng's own single-stream writer makes at the same level.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <random>
#include <vector>

#include "image_io.h"
#include "png/png_encode.h"
#include "test_images.h"

using image_io::Image;
using image_io::PngFilter;

namespace {

// Rows that repeat with a little noise: deflate finds matches a few rows
// back, across band boundaries too, so a wrong dictionary or a wrong row
// above shows in the decoded pixels.
Image Patterned(uint32_t width, uint32_t height, PixelLayout layout, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t channels = static_cast<size_t>(ChannelCount(layout));
    std::vector<uint8_t> pixels(size_t{width} * height * channels);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < width * channels; ++i) {
            const uint8_t base = static_cast<uint8_t>((i * 7 + (y % 5) * 40) & 0xFF);
            pixels[y * width * channels + i] =
                random() % 4 == 0 ? static_cast<uint8_t>(random()) : base;
        }
    return FromPixels(width, height, layout, pixels);
}

std::vector<uint8_t> Encode(const Image& image, PngFilter filter, size_t bandBytes,
                            unsigned threads, int level) {
    image_io::EncodeOptions options;
    options.threads = threads;
    options.pngLevel = level;
    image_io::MemorySink sink;
    image_io::Diagnostics diagnostics;
    EXPECT_TRUE(image_io::EncodePngWithBands(image, options, filter, bandBytes, sink, diagnostics))
        << diagnostics.error;
    return sink.bytes;
}

// Decoded by libpng's simplified reader, apart from the tool's own.
std::vector<uint8_t> DecodeWithLibpng(const std::vector<uint8_t>& file, PixelLayout layout) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) {
        ADD_FAILURE() << png.message;
        return {};
    }
    png.format = layout == PixelLayout::Rgb    ? PNG_FORMAT_RGB
                 : layout == PixelLayout::Rgba ? PNG_FORMAT_RGBA
                 : layout == PixelLayout::Grey ? PNG_FORMAT_GRAY
                                               : PNG_FORMAT_GA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << png.message;
        return {};
    }
    return pixels;
}

const char* FilterName(PngFilter filter) {
    switch (filter) {
        case PngFilter::None: return "None";
        case PngFilter::Sub: return "Sub";
        case PngFilter::Up: return "Up";
        case PngFilter::Average: return "Average";
        case PngFilter::Paeth: return "Paeth";
        case PngFilter::Adaptive: return "Adaptive";
    }
    return "?";
}

TEST(PngBands, EveryFilterAndBandSizeDecodesToTheSamePixelsOnAnyThreadCount) {
    struct Size {
        uint32_t width, height;
    };
    // One pixel; one row; one column; odd sizes; a picture of several
    // default bands.
    const Size sizes[] = {{1, 1}, {301, 1}, {1, 257}, {37, 23}, {613, 60}};
    const PixelLayout layouts[] = {PixelLayout::Rgb, PixelLayout::Rgba, PixelLayout::Grey,
                                   PixelLayout::GreyAlpha};
    const PngFilter filters[] = {PngFilter::None,    PngFilter::Sub,   PngFilter::Up,
                                 PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive};
    // A band per row; a few rows per band; a dictionary spanning many small
    // bands; the default.
    const size_t bandSizes[] = {1, 100, 40000, size_t{256} << 10};
    uint32_t seed = 1;
    for (const Size& size : sizes)
        for (PixelLayout layout : layouts) {
            const Image image = Patterned(size.width, size.height, layout, seed++);
            const std::vector<uint8_t> pixels = Pixels(image);
            for (PngFilter filter : filters)
                for (size_t bandBytes : bandSizes) {
                    const std::vector<uint8_t> one = Encode(image, filter, bandBytes, 1, 6);
                    const std::vector<uint8_t> several = Encode(image, filter, bandBytes, 5, 6);
                    const std::string what =
                        std::to_string(size.width) + "x" + std::to_string(size.height) +
                        " channels " + std::to_string(ChannelCount(layout)) + " filter " +
                        FilterName(filter) + " band " + std::to_string(bandBytes);
                    EXPECT_TRUE(one == several) << what << ": the bytes depend on the thread count";
                    EXPECT_TRUE(DecodeWithLibpng(several, layout) == pixels) << what;
                }
        }
}

TEST(PngBands, EveryLevelDecodesToTheSamePixels) {
    const Image image = Patterned(211, 300, PixelLayout::Rgb, 9);
    for (int level = 0; level <= 9; ++level) {
        const std::vector<uint8_t> file = Encode(image, PngFilter::Adaptive, 20000, 3, level);
        EXPECT_TRUE(DecodeWithLibpng(file, PixelLayout::Rgb) == Pixels(image)) << "level " << level;
    }
}

// libpng's own writer at its defaults and the given level, one stream.
size_t LibpngSize(const Image& image, int level) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed";
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.Row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// Smooth shapes and mild noise, like a photograph, over many default bands.
Image PhotoLike(uint32_t width, uint32_t height) {
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<uint8_t> pixels(size_t{width} * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double value = 128 +
                                     60 * std::sin(x * 0.013 * (c + 1)) * std::cos(y * 0.009 + c) +
                                     noise(random);
                pixels[(size_t{y} * width + x) * 3 + static_cast<size_t>(c)] =
                    static_cast<uint8_t>(value < 0     ? 0
                                         : value > 255 ? 255
                                                       : value);
            }
    return FromPixels(width, height, PixelLayout::Rgb, pixels);
}

TEST(PngBands, SizeIsWithinThreePercentOfOneStream) {
    const Image image = PhotoLike(1200, 800);  // 2.9 MB of rows: 11 bands
    for (int level : {1, 6, 9}) {
        const size_t banded =
            Encode(image, PngFilter::Adaptive, size_t{256} << 10, 4, level).size();
        const size_t single = LibpngSize(image, level);
        EXPECT_LE(static_cast<double>(banded), 1.03 * static_cast<double>(single))
            << "level " << level;
    }
}

}  // namespace
