#include "test_images.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filter_module.h"
#include "image_files.h"
#include "image_filter_layout.h"
#include "image_io.h"
#include "settings_record.h"
#include "settings_records.h"

using image_io::Image;

Image FromPixels(uint32_t width, uint32_t height, PixelLayout layout,
                 const std::vector<uint8_t>& pixels) {
    Image image;
    EXPECT_TRUE(image.Allocate(width, height));
    const size_t channels = static_cast<size_t>(ChannelCount(layout));
    const bool grey = layout == PixelLayout::Grey || layout == PixelLayout::GreyAlpha;
    const bool alpha = layout == PixelLayout::GreyAlpha || layout == PixelLayout::Rgba;
    image.grey = grey;
    if (alpha) image.alpha.resize(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &pixels[(size_t{y} * width + x) * channels];
            uint8_t* q = image.Row(y) + 3 * size_t{x};
            q[0] = grey ? p[0] : p[2];
            q[1] = grey ? p[0] : p[1];
            q[2] = p[0];
            if (alpha) image.AlphaRow(y)[x] = p[channels - 1];
        }
    return image;
}

Image MakeImage(uint32_t width, uint32_t height, PixelLayout layout, uint32_t seed) {
    std::vector<uint8_t> pixels(size_t{width} * height * static_cast<size_t>(ChannelCount(layout)));
    std::mt19937 random(seed);
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random() >> 24);
    return FromPixels(width, height, layout, pixels);
}

PixelLayout LayoutOf(const Image& image) {
    if (image.grey) return image.HasAlpha() ? PixelLayout::GreyAlpha : PixelLayout::Grey;
    return image.HasAlpha() ? PixelLayout::Rgba : PixelLayout::Rgb;
}

std::vector<uint8_t> Pixels(const Image& image) {
    const PixelLayout layout = LayoutOf(image);
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t{image.width} * image.height * static_cast<size_t>(ChannelCount(layout)));
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* q = image.Row(y) + 3 * size_t{x};
            if (image.grey) {
                EXPECT_TRUE(q[0] == q[1] && q[1] == q[2])
                    << "a grey pixel is coloured at " << x << "," << y;
                pixels.push_back(q[0]);
            } else {
                pixels.insert(pixels.end(), {q[2], q[1], q[0]});
            }
            if (image.HasAlpha()) pixels.push_back(image.AlphaRow(y)[x]);
        }
    return pixels;
}

void SaveImage(const Image& image, image_io::ImageFormat format, const std::string& path) {
    image_io::Diagnostics diagnostics;
    image_io::EncodeOptions options;
    // JPEG near lossless; WebP lossless (a quality would make it lossy).
    if (format != image_io::ImageFormat::WebP) options.jpegQuality = 95;
    ASSERT_TRUE(image_io::SaveImageFile(path, format, options, image, diagnostics))
        << diagnostics.error;
}

Image LoadImage(const std::string& path) {
    Image image;
    image_io::Diagnostics diagnostics;
    EXPECT_TRUE(image_io::LoadImageFile(path, image_io::ImageLimits(), image, diagnostics))
        << path << ": " << diagnostics.error;
    return image;
}

Image Expected(const Image& image, int32_t brightness, int32_t contrast) {
    std::string error;
    std::optional<host::FilterModule> module = host::FilterModule::Load(BC_MODULE_PATH, error);
    if (!module) {
        ADD_FAILURE() << error;
        return image;
    }
    host::FilterInstance filter = module->CreateInstance(error);
    const std::string record = BrightnessContrastRecord(brightness, contrast, filter->GetId());
    filter->SetSettings(record.c_str());

    // Source and destination apart, unlike the tool, which works in place.
    Image result = image;
    std::vector<uint8_t> source(image.rows.data(), image.rows.data() + image.rows.size());
    EXPECT_EQ(filter->Process(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
                              source.data(), result.rows.data(), 0),
              1);
    return result;
}

static void PutBig32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

std::string TestIccProfile(const char colourSpace[5]) {
    // A profile of header fields and pseudo-random body bytes: libpng's
    // reader refuses a profile whose compressed form is very short.
    std::string profile(300, '\0');
    std::mt19937 random(99);
    for (size_t i = 132; i < profile.size(); ++i) profile[i] = static_cast<char>(random() >> 24);
    PutBig32(profile, 0, 300);         // size
    PutBig32(profile, 8, 0x02100000);  // version 2.1
    profile.replace(12, 4, "mntr");
    profile.replace(16, 4, colourSpace);
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    PutBig32(profile, 68, 0x0000F6D6);  // D50 illuminant
    PutBig32(profile, 72, 0x00010000);
    PutBig32(profile, 76, 0x0000D32D);
    return profile;  // tag count (bytes 128-131) 0
}

std::string MinimalExif() { return std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14); }
