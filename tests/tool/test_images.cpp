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

using filterhost::Image;
using filterhost::PixelLayout;

Image MakeImage(uint32_t width, uint32_t height, PixelLayout layout, uint32_t seed) {
    Image image;
    image.width = width;
    image.height = height;
    image.layout = layout;
    image.pixels.resize(image.RowBytes() * height);
    std::mt19937 random(seed);
    for (uint8_t& byte : image.pixels) byte = static_cast<uint8_t>(random() >> 24);
    return image;
}

void SaveImage(const Image& image, filterhost::ImageFormat format, const std::string& path) {
    filterhost::Diagnostics diagnostics;
    ASSERT_TRUE(filterhost::SaveImageFile(path, format, 95, image, diagnostics)) << diagnostics.error;
}

Image LoadImage(const std::string& path) {
    Image image;
    filterhost::Diagnostics diagnostics;
    EXPECT_TRUE(filterhost::LoadImageFile(path, filterhost::ImageLimits(), image, diagnostics))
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

    const size_t channels = static_cast<size_t>(filterhost::ChannelCount(image.layout));
    const bool grey = filterhost::IsGrey(image.layout);
    const size_t stride = static_cast<size_t>(image_filter_layout::Stride(image.width));
    std::vector<uint8_t> bgr(stride * image.height);
    for (size_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(y * image.width + x) * channels];
            uint8_t* q = &bgr[y * stride + 3 * x];
            q[0] = grey ? p[0] : p[2];
            q[1] = grey ? p[0] : p[1];
            q[2] = p[0];
        }
    std::vector<uint8_t> out(bgr.size());
    EXPECT_EQ(filter->Process(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), bgr.data(),
                              out.data(), 0),
              1);
    Image result = image;
    for (size_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.width; ++x) {
            uint8_t* p = &result.pixels[(y * image.width + x) * channels];
            const uint8_t* q = &out[y * stride + 3 * x];
            if (grey) {
                EXPECT_TRUE(q[0] == q[1] && q[1] == q[2]) << "a grey pixel came out coloured";
                p[0] = q[0];
            } else {
                p[0] = q[2];
                p[1] = q[1];
                p[2] = q[0];
            }
        }
    return result;
}

static void PutBig32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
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
