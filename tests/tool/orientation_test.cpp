// Orientation 1-8, in a TIFF's own tag and in a JPEG's EXIF, to every
// output format: the output shows what the input shows, whether the format
// keeps the orientation or the pixels are turned for it. "Shows" is worked
// out here from two plain operations (a quarter turn clockwise, a mirror),
// not with the tool's own code.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "format_registry.h"
#include "image_files.h"
#include "image_io.h"
#include "orientation.h"
#include "test_images.h"
#include "tool_runner.h"

namespace {

using image_io::Image;
using image_io::ImageFormat;

// Pixels as R, G, B with their size: what a viewer shows.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

Picture PictureOf(const Image& image) {
    Picture p{image.width, image.height, {}};
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* bgr = image.Row(y) + 3 * x;
            p.rgb.insert(p.rgb.end(), {bgr[2], bgr[1], bgr[0]});
        }
    return p;
}

Picture TurnClockwise(const Picture& in) {
    Picture out{in.height, in.width, std::vector<uint8_t>(in.rgb.size())};
    // The left column, read bottom up, becomes the top row.
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            std::copy_n(in.At(y, in.height - 1 - x), 3, &out.rgb[(size_t{y} * out.width + x) * 3]);
    return out;
}

Picture Mirror(const Picture& in) {
    Picture out = in;
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            std::copy_n(in.At(in.width - 1 - x, y), 3, &out.rgb[(size_t{y} * in.width + x) * 3]);
    return out;
}

// What a viewer shows of rows stored with `orientation` (EXIF's numbering).
Picture Shown(const Picture& stored, int orientation) {
    Picture p = stored;
    const int turns[9] = {0, 0, 0, 2, 2, 1, 1, 3, 3};
    const bool mirrored[9] = {false, false, true, false, true, true, false, true, false};
    for (int i = 0; i < turns[orientation]; ++i) p = TurnClockwise(p);
    return mirrored[orientation] ? Mirror(p) : p;
}

// The rows to store so that `orientation` shows `shown`.
Picture Stored(const Picture& shown, int orientation) {
    const int inverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
    return Shown(shown, inverse[orientation]);
}

void WriteTiff(const Picture& stored, int orientation, const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, stored.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, stored.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<uint8_t> row(size_t{stored.width} * 3);
    for (uint32_t y = 0; y < stored.height; ++y) {
        std::copy_n(stored.At(0, y), row.size(), row.data());
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    }
    TIFFClose(tif);
}

// An EXIF block written byte by byte: little-endian, IFD0 holding an
// Artist entry (inline "ab") and then Orientation, as cameras order them.
std::string ExifWithOrientation(int orientation) {
    std::string exif("II*\0\x08\0\0\0", 8);
    exif += std::string("\x02\0", 2);
    exif += std::string("\x12\x01\x03\0\x01\0\0\0", 8) + static_cast<char>(orientation) +
            std::string(3, '\0');
    exif += std::string(
        "\x3b\x01\x02\0\x03\0\0\0"
        "ab\0\0",
        12);
    exif += std::string(4, '\0');
    return exif;
}

// Red across, green down: smooth enough for the lossy writers, and every
// wrong turn or mirror reverses a ramp.
Picture Ramps(uint32_t width, uint32_t height) {
    Picture p{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            p.rgb.insert(p.rgb.end(), {static_cast<uint8_t>(x * 255 / (width - 1)),
                                       static_cast<uint8_t>(y * 255 / (height - 1)), 128});
    return p;
}

class Orientation : public ToolTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Orientation, EveryOutputShowsWhatTheInputShows) {
    const bool tiff = std::string(GetParam()) == "tif";
    const Picture shown = Ramps(24, 16);  // not square
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const Picture stored = Stored(shown, orientation);
        const std::string input = Path(std::string("in.") + GetParam());
        if (tiff) {
            WriteTiff(stored, orientation, input);
        } else {
            Image image = FromPixels(stored.width, stored.height, PixelLayout::Rgb, stored.rgb);
            image.metadata.exif = ExifWithOrientation(orientation);
            image.metadata.orientation = orientation;
            SaveImage(image, ImageFormat::Jpeg, input);
        }
        const Image read = LoadImage(input);
        ASSERT_EQ(read.metadata.orientation, orientation);
        // The JPEG input's own decoded pixels, shown: what every output must show.
        const Picture expected = Shown(PictureOf(read), orientation);
        if (tiff) {
            ASSERT_EQ(expected.rgb, shown.rgb);
        }
        for (const image_io::FormatEntry& format : image_io::AllFormats()) {
            const std::string extension = image_io::ExtensionFor(format.format);
            SCOPED_TRACE(extension);
            const std::string output = Path("out." + extension);
            const ToolResult result = RunTool({"apply", input, "-o", output});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const Image written = LoadImage(output);
            const Picture seen =
                Shown(PictureOf(written), image_io::OrientationOf(written.metadata));
            ASSERT_EQ(seen.width, expected.width);
            ASSERT_EQ(seen.height, expected.height);
            // libheif turns a HEIF's or AVIF's pixels as it reads them, so
            // what such a file keeps shows here only as the picture.
            const bool readUpright =
                format.format == ImageFormat::Heif || format.format == ImageFormat::Avif;
            const bool kept = written.metadata.orientation == orientation ||
                              (readUpright && format.Can(image_io::kOrientation));
            const bool turned = result.err.find(std::string("orientation (") +
                                                image_io::OrientationText(orientation) +
                                                ") applied to the pixels") != std::string::npos;
            EXPECT_TRUE(orientation == 1 || kept != turned) << result.err;
            // Near, not equal: the lossy writers (and a palette's) are among
            // them, and the lossless ones are checked to the bit elsewhere.
            long total = 0;
            for (size_t i = 0; i < seen.rgb.size(); ++i)
                total += std::abs(int{seen.rgb[i]} - int{expected.rgb[i]});
            // A wrong turn or mirror costs about 80.
            EXPECT_LT(total / static_cast<long>(seen.rgb.size()), 8);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Orientation, ::testing::Values("tif", "jpg"));

// Turned pixels come out upright and say so in their EXIF; stripped
// metadata keeps the orientation alone.
TEST_F(ToolTest, AutoOrientAndStripKeepWhatIsShown) {
    const Picture shown = PictureOf(MakeImage(6, 3, PixelLayout::Rgb, 5));
    const Picture stored = Stored(shown, 6);
    Image image = FromPixels(stored.width, stored.height, PixelLayout::Rgb, stored.rgb);
    image.metadata.exif = ExifWithOrientation(6);
    image.metadata.comments = {"a comment"};
    SaveImage(image, ImageFormat::Png, Path("in.png"));

    ASSERT_EQ(RunTool({"apply", "--auto-orient", Path("in.png"), "-o", Path("up.png")}).exitCode,
              0);
    const Image upright = LoadImage(Path("up.png"));
    EXPECT_EQ(image_io::ExifOrientation(upright.metadata.exif), 1);
    EXPECT_EQ(PictureOf(upright).rgb, shown.rgb);
    EXPECT_NE(upright.metadata.exif.find("ab"), std::string::npos) << "the rest of EXIF kept";

    ASSERT_EQ(RunTool({"apply", "--strip", Path("in.png"), "-o", Path("bare.png")}).exitCode, 0);
    const Image bare = LoadImage(Path("bare.png"));
    EXPECT_EQ(bare.metadata.orientation, 6);
    EXPECT_EQ(bare.metadata.exif.find("ab"), std::string::npos) << bare.metadata.exif.size();
    EXPECT_TRUE(bare.metadata.comments.empty());
    EXPECT_EQ(Shown(PictureOf(bare), 6).rgb, shown.rgb);
}

}  // namespace
