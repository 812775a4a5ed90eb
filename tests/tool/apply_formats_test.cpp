// apply end to end, per format: what the tool writes equals Process on the
// pixels it read; alpha, greyscale and metadata survive where they can.
#include <gtest/gtest.h>
#include <png.h>

#include <optional>
#include <string>
#include <vector>

#include "image_io.h"
#include "second_decoders.h"
#include "test_images.h"
#include "tool_runner.h"

using filterhost::Image;
using filterhost::ImageFormat;
using filterhost::PixelLayout;

namespace {

struct RoundTrip {
    const char* name;
    ImageFormat format;
    const char* extension;
    PixelLayout layout;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class ApplyRoundTrip : public ToolTest, public ::testing::WithParamInterface<RoundTrip> {};

// Lossless formats: decode(output) == Process(decode(input)), alpha byte for byte.
TEST_P(ApplyRoundTrip, OutputEqualsProcessOnTheSamePixels) {
    const RoundTrip& c = GetParam();
    const Image input = MakeImage(37, 11, c.layout, 7);  // 111-byte rows: padding in the filter's layout
    const std::string in = Path(std::string("in.") + c.extension), out = Path(std::string("out.") + c.extension);
    SaveImage(input, c.format, in);

    const ToolResult result = RunTool({"apply", "-b", "-12", "-c", "65", in, "-o", out});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "wrote " + out + "\n");

    const Image written = LoadImage(out);
    const Image expected = Expected(LoadImage(in), -12, 65);
    EXPECT_EQ(written.layout, expected.layout);
    EXPECT_EQ(written.width, expected.width);
    EXPECT_EQ(written.height, expected.height);
    EXPECT_TRUE(written.pixels == expected.pixels);
    EXPECT_NE(written.pixels, LoadImage(in).pixels) << "the values were not applied";

    // Another decoder reads the same from the written file, so a fault that
    // the tool's writer and reader share cannot hide.
    std::string why;
    const std::optional<Image> second = SecondDecode(ReadFileBytes(out), c.format, why);
    ASSERT_TRUE(second.has_value()) << why;
    EXPECT_EQ(second->layout, expected.layout);
    EXPECT_TRUE(second->pixels == expected.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ApplyRoundTrip,
    ::testing::Values(RoundTrip{"PngRgb", ImageFormat::Png, "png", PixelLayout::Rgb},
                      RoundTrip{"PngRgba", ImageFormat::Png, "png", PixelLayout::Rgba},
                      RoundTrip{"PngGrey", ImageFormat::Png, "png", PixelLayout::Grey},
                      RoundTrip{"PngGreyAlpha", ImageFormat::Png, "png", PixelLayout::GreyAlpha},
                      RoundTrip{"Bmp24", ImageFormat::Bmp, "bmp", PixelLayout::Rgb},
                      RoundTrip{"Bmp32Alpha", ImageFormat::Bmp, "bmp", PixelLayout::Rgba}),
    [](const ::testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

// JPEG is lossy on the way out, so check the way in: a JPEG's decoded pixels,
// processed, are exactly what a lossless output holds. Greyscale stays
// one-channel through JPEG as well.
TEST_F(ToolTest, JpegInputIsProcessedExactly) {
    for (PixelLayout layout : {PixelLayout::Rgb, PixelLayout::Grey}) {
        SaveImage(MakeImage(40, 24, layout, 3), ImageFormat::Jpeg, Path("in.jpg"));
        const ToolResult toPng = RunTool({"apply", "-b", "5", "-c", "30", Path("in.jpg"), "-o", Path("out.png")});
        ASSERT_EQ(toPng.exitCode, 0) << toPng.err;
        EXPECT_TRUE(LoadImage(Path("out.png")).pixels == Expected(LoadImage(Path("in.jpg")), 5, 30).pixels);

        const ToolResult toJpeg = RunTool({"apply", "-q", "100", Path("in.jpg"), "-o", Path("out.jpg")});
        ASSERT_EQ(toJpeg.exitCode, 0) << toJpeg.err;
        EXPECT_EQ(LoadImage(Path("out.jpg")).layout, layout);
    }
}

TEST_F(ToolTest, MetadataIsCarriedWhereTheFormatHoldsIt) {
    Image image = MakeImage(16, 8, PixelLayout::Rgb, 1);
    image.iccProfile = TestIccProfile("RGB ");
    image.exif = MinimalExif();
    SaveImage(image, ImageFormat::Jpeg, Path("in.jpg"));
    ASSERT_EQ(LoadImage(Path("in.jpg")).iccProfile, image.iccProfile) << "test setup: profile not stored";

    for (const char* name : {"out.jpg", "out.png", "out.bmp"}) {
        const ToolResult result = RunTool({"apply", "-b", "3", Path("in.jpg"), "-o", Path(name)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Image written = LoadImage(Path(name));
        EXPECT_EQ(written.iccProfile, image.iccProfile) << name;
        if (std::string(name) == "out.bmp") {
            EXPECT_EQ(written.exif, "");
            EXPECT_NE(result.err.find("notice: " + Path(name) + ": EXIF left out"), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(written.exif, image.exif) << name;
        }
    }
}

TEST_F(ToolTest, AlphaIntoJpegIsDroppedWithANotice) {
    SaveImage(MakeImage(8, 8, PixelLayout::Rgba, 2), ImageFormat::Png, Path("in.png"));
    const ToolResult result = RunTool({"apply", Path("in.png"), "-o", Path("out.jpg")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("alpha channel left out"), std::string::npos) << result.err;
    EXPECT_EQ(LoadImage(Path("out.jpg")).layout, PixelLayout::Rgb);
}

// A 16-bit PNG (written with libpng's simplified API) whose samples are
// v * 257, so reading them as 8 bits gives back exactly v.
TEST_F(ToolTest, SixteenBitPngIsReadAsEightBitAndSaysSo) {
    const Image eight = MakeImage(5, 3, PixelLayout::Rgb, 5);
    std::vector<png_uint_16> samples(eight.pixels.begin(), eight.pixels.end());
    for (png_uint_16& sample : samples) sample = static_cast<png_uint_16>(sample * 257);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = eight.width;
    png.height = eight.height;
    png.format = PNG_FORMAT_LINEAR_RGB;
    const std::string in = Path("deep.png");
    ASSERT_NE(png_image_write_to_file(&png, in.c_str(), 0, samples.data(), 0, nullptr), 0) << png.message;

    const ToolResult result = RunTool({"apply", in, "-o", Path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("notice: " + in + ": 16-bit PNG read as 8 bits per channel"), std::string::npos)
        << result.err;
    const Image written = LoadImage(Path("out.png"));
    EXPECT_EQ(written.layout, PixelLayout::Rgb);
    EXPECT_TRUE(written.pixels == eight.pixels);  // brightness 0, contrast 0: the identity
}

TEST_F(ToolTest, OverwritingTheInputIsSafe) {
    const Image input = MakeImage(9, 5, PixelLayout::Rgb, 4);
    SaveImage(input, ImageFormat::Png, Path("photo.png"));
    const ToolResult result = RunTool({"apply", "-b", "4", "-c", "10", Path("photo.png"), "-o", Path("photo.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(LoadImage(Path("photo.png")).pixels == Expected(input, 4, 10).pixels);
    EXPECT_EQ(Files(), std::vector<std::string>{"photo.png"}) << "a temporary file was left behind";
}

}  // namespace
