// apply end to end, per format: what the tool writes equals Process on the
// pixels it read; alpha, greyscale and metadata survive where they can.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "image_files.h"
#include "handmade_files.h"
#include "image_io.h"
#include "second_decoders.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::Image;
using image_io::ImageFormat;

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
    const Image input =
        MakeImage(37, 11, c.layout, 7);  // 111-byte rows: padding in the filter's layout
    const std::string in = Path(std::string("in.") + c.extension),
                      out = Path(std::string("out.") + c.extension);
    SaveImage(input, c.format, in);

    const ToolResult result = RunTool({"apply", "-b", "-12", "-c", "65", in, "-o", out});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "wrote " + out + "\n");

    const Image written = LoadImage(out);
    const Image expected = Expected(LoadImage(in), -12, 65);
    EXPECT_EQ(LayoutOf(written), LayoutOf(expected));
    EXPECT_EQ(written.width, expected.width);
    EXPECT_EQ(written.height, expected.height);
    EXPECT_TRUE(Pixels(written) == Pixels(expected));
    EXPECT_NE(Pixels(written), Pixels(LoadImage(in))) << "the values were not applied";

    // Another decoder reads the same from the written file, so a fault that
    // the tool's writer and reader share cannot hide.
    if (!HasSecondDecoder(c.format)) return;
    std::string why;
    const std::optional<DecodedPixels> second = SecondDecode(ReadFileBytes(out), c.format, why);
    if (!second && why == kOutsideTheModel) return;  // such as a BMP with a grey palette
    ASSERT_TRUE(second.has_value()) << why;
    EXPECT_EQ(second->layout, LayoutOf(expected));
    EXPECT_TRUE(second->pixels == Pixels(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ApplyRoundTrip,
    ::testing::Values(RoundTrip{"PngRgb", ImageFormat::Png, "png", PixelLayout::Rgb},
                      RoundTrip{"PngRgba", ImageFormat::Png, "png", PixelLayout::Rgba},
                      RoundTrip{"PngGrey", ImageFormat::Png, "png", PixelLayout::Grey},
                      RoundTrip{"PngGreyAlpha", ImageFormat::Png, "png", PixelLayout::GreyAlpha},
                      RoundTrip{"Bmp24", ImageFormat::Bmp, "bmp", PixelLayout::Rgb},
                      RoundTrip{"Bmp32Alpha", ImageFormat::Bmp, "bmp", PixelLayout::Rgba},
                      RoundTrip{"Bmp8Grey", ImageFormat::Bmp, "bmp", PixelLayout::Grey},
                      RoundTrip{"TiffRgb", ImageFormat::Tiff, "tif", PixelLayout::Rgb},
                      RoundTrip{"TiffRgba", ImageFormat::Tiff, "tiff", PixelLayout::Rgba},
                      RoundTrip{"TiffGrey", ImageFormat::Tiff, "tif", PixelLayout::Grey},
                      RoundTrip{"TiffGreyAlpha", ImageFormat::Tiff, "tif", PixelLayout::GreyAlpha},
                      RoundTrip{"WebPLosslessRgb", ImageFormat::WebP, "webp", PixelLayout::Rgb},
                      RoundTrip{"WebPLosslessRgba", ImageFormat::WebP, "webp", PixelLayout::Rgba},
                      RoundTrip{"Ppm", ImageFormat::Pnm, "ppm", PixelLayout::Rgb},
                      RoundTrip{"Pgm", ImageFormat::Pnm, "pgm", PixelLayout::Grey},
                      RoundTrip{"PamRgba", ImageFormat::Pnm, "pam", PixelLayout::Rgba},
                      RoundTrip{"PamGreyAlpha", ImageFormat::Pnm, "pam", PixelLayout::GreyAlpha},
                      RoundTrip{"QoiRgb", ImageFormat::Qoi, "qoi", PixelLayout::Rgb},
                      RoundTrip{"QoiRgba", ImageFormat::Qoi, "qoi", PixelLayout::Rgba},
                      RoundTrip{"JxlRgb", ImageFormat::Jxl, "jxl", PixelLayout::Rgb},
                      RoundTrip{"JxlRgba", ImageFormat::Jxl, "jxl", PixelLayout::Rgba},
                      RoundTrip{"JxlGrey", ImageFormat::Jxl, "jxl", PixelLayout::Grey},
                      RoundTrip{"TgaRgb", ImageFormat::Tga, "tga", PixelLayout::Rgb},
                      RoundTrip{"TgaRgba", ImageFormat::Tga, "tga", PixelLayout::Rgba},
                      RoundTrip{"TgaGrey", ImageFormat::Tga, "tga", PixelLayout::Grey}),
    [](const ::testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

// JPEG is lossy on the way out, so check the way in: a JPEG's decoded pixels,
// processed, are exactly what a lossless output holds. Greyscale stays
// one-channel through JPEG as well.
TEST_F(ToolTest, JpegInputIsProcessedExactly) {
    for (PixelLayout layout : {PixelLayout::Rgb, PixelLayout::Grey}) {
        SaveImage(MakeImage(40, 24, layout, 3), ImageFormat::Jpeg, Path("in.jpg"));
        const ToolResult toPng =
            RunTool({"apply", "-b", "5", "-c", "30", Path("in.jpg"), "-o", Path("out.png")});
        ASSERT_EQ(toPng.exitCode, 0) << toPng.err;
        EXPECT_TRUE(Pixels(LoadImage(Path("out.png"))) ==
                    Pixels(Expected(LoadImage(Path("in.jpg")), 5, 30)));

        const ToolResult toJpeg =
            RunTool({"apply", "-q", "100", Path("in.jpg"), "-o", Path("out.jpg")});
        ASSERT_EQ(toJpeg.exitCode, 0) << toJpeg.err;
        EXPECT_EQ(LayoutOf(LoadImage(Path("out.jpg"))), layout);
    }
}

TEST_F(ToolTest, MetadataIsCarriedWhereTheFormatHoldsIt) {
    Image image = MakeImage(16, 8, PixelLayout::Rgb, 1);
    image.metadata.iccProfile = TestIccProfile("RGB ");
    image.metadata.exif = MinimalExif();
    SaveImage(image, ImageFormat::Jpeg, Path("in.jpg"));
    ASSERT_EQ(LoadImage(Path("in.jpg")).metadata.iccProfile, image.metadata.iccProfile)
        << "test setup: profile not stored";

    for (const char* name : {"out.jpg", "out.png", "out.bmp"}) {
        const ToolResult result = RunTool({"apply", "-b", "3", Path("in.jpg"), "-o", Path(name)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Image written = LoadImage(Path(name));
        EXPECT_EQ(written.metadata.iccProfile, image.metadata.iccProfile) << name;
        if (std::string(name) == "out.bmp") {
            EXPECT_EQ(written.metadata.exif, "");
            EXPECT_NE(result.err.find("notice: " + Path(name) + ": EXIF left out"),
                      std::string::npos)
                << result.err;
        } else {
            EXPECT_EQ(written.metadata.exif, image.metadata.exif) << name;
        }
    }
}

// A greyscale profile stays only on greyscale pixels: formats that keep
// grey carry it, WebP (always colour) leaves it out and says so, and on a
// colour image it is never written.
TEST_F(ToolTest, GreyProfileNeverLandsOnColourPixels) {
    struct Case {
        PixelLayout layout;
        const char* output;
        bool kept;
    } const cases[] = {
        {PixelLayout::Grey, "out.bmp", true}, {PixelLayout::Grey, "out.tif", true},
        {PixelLayout::Grey, "out.png", true}, {PixelLayout::Grey, "out.webp", false},
        {PixelLayout::Rgb, "out.bmp", false}, {PixelLayout::Rgb, "out.tif", false},
        {PixelLayout::Rgb, "out.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) +
                     (c.layout == PixelLayout::Grey ? " from grey" : " from colour"));
        Image image = MakeImage(6, 4, c.layout, 8);
        image.metadata.iccProfile = TestIccProfile("GRAY");
        // A JPEG file holds a profile whatever it describes, though no writer
        // here puts a grey one on colour: written as an RGB profile, then
        // its colour space patched in the file.
        Image stored = image;
        stored.metadata.iccProfile = TestIccProfile("RGB ");
        SaveImage(stored, ImageFormat::Jpeg, Path("in.jpg"));
        std::string bytes = ReadFileBytes(Path("in.jpg"));
        const size_t icc = bytes.find("ICC_PROFILE");
        ASSERT_NE(icc, std::string::npos);
        bytes.replace(icc + 14 + 16, 4, "GRAY");  // marker name and sequence bytes, then the header
        WriteFileBytes(Path("in.jpg"), bytes);
        ASSERT_EQ(LoadImage(Path("in.jpg")).metadata.iccProfile, image.metadata.iccProfile)
            << "test setup";
        const ToolResult result =
            RunTool({"apply", "-b", "2", Path("in.jpg"), "-o", Path(c.output)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Image written = LoadImage(Path(c.output));
        EXPECT_EQ(written.metadata.iccProfile.empty(), !c.kept);
        if (c.kept) {
            EXPECT_EQ(LayoutOf(written), PixelLayout::Grey);
        } else {
            EXPECT_NE(result.err.find("greyscale ICC profile left out"), std::string::npos)
                << result.err;
        }
    }
}

// A JPEG input's chroma subsampling carries over to a JPEG output; other
// inputs get full chroma at the default quality.
TEST_F(ToolTest, JpegOutputKeepsTheInputsSubsampling) {
    using image_io::ChromaSubsampling;
    const Image picture = MakeImage(32, 16, PixelLayout::Rgb, 8);
    for (ChromaSubsampling subsampling :
         {ChromaSubsampling::S420, ChromaSubsampling::S422, ChromaSubsampling::S444}) {
        image_io::EncodeOptions options;
        options.subsampling = subsampling;
        image_io::Diagnostics diagnostics;
        ASSERT_TRUE(image_io::SaveImageFile(Path("in.jpg"), ImageFormat::Jpeg, options, picture,
                                            diagnostics));
        ASSERT_EQ(LoadImage(Path("in.jpg")).sourceJpeg.subsampling, subsampling) << "test setup";
        const ToolResult result =
            RunTool({"apply", "-b", "3", Path("in.jpg"), "-o", Path("out.jpg")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(LoadImage(Path("out.jpg")).sourceJpeg.subsampling, subsampling);
    }
    SaveImage(picture, ImageFormat::Png, Path("in.png"));
    ASSERT_EQ(RunTool({"apply", Path("in.png"), "-o", Path("out.jpg")}).exitCode, 0);
    EXPECT_EQ(LoadImage(Path("out.jpg")).sourceJpeg.subsampling, ChromaSubsampling::S444);
}

// XMP that another tool wrote is read, and the segment we write opens as
// the standard has it: APP1, "http://ns.adobe.com/xap/1.0/" and a zero byte,
// then the packet. (Our own files read back whatever signature reader and
// writer share.)
TEST_F(ToolTest, XmpOfAnotherToolIsReadAndWrittenWithTheStandardSignature) {
    const std::string fixture = std::string(TOOL_TEST_FILES_DIR) + "/xmp_by_exiftool.jpg";
    const std::string xmp = LoadImage(fixture).metadata.xmp;
    EXPECT_NE(xmp.find("<rdf:li xml:lang='x-default'>Written by another tool</rdf:li>"),
              std::string::npos)
        << xmp;
    ASSERT_EQ(RunTool({"apply", fixture, "-o", Path("out.jpg")}).exitCode, 0);
    const std::string out = ReadFileBytes(Path("out.jpg"));
    std::string segment;  // the XMP segment's data, found among the markers before the scan
    for (size_t at = 2; at + 4 <= out.size() && out[at] == '\xFF' && out[at + 1] != '\xDA';) {
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(out[at + 2])) << 8 |
                              static_cast<uint8_t>(out[at + 3]);
        if (out[at + 1] == '\xE1' && out.compare(at + 4, 7, "http://") == 0)
            segment = out.substr(at + 4, length - 2);
        at += 2 + length;
    }
    const std::string signature("http://ns.adobe.com/xap/1.0/\0", 29);
    EXPECT_EQ(segment.substr(0, 29), signature);
    EXPECT_EQ(segment.substr(segment.size() < 29 ? segment.size() : 29), xmp);
}

// The first Huffman table's 16 code-length counts, from the first DHT
// segment before the scan.
std::string FirstHuffmanCounts(const std::string& jpeg) {
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == '\xFF' && jpeg[at + 1] != '\xDA';) {
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(jpeg[at + 2])) << 8 |
                              static_cast<uint8_t>(jpeg[at + 3]);
        if (jpeg[at + 1] == '\xC4') return jpeg.substr(at + 5, 16);
        at += 2 + length;
    }
    return "";
}

// A JPEG gets Huffman tables made for its own pixels, except when libjpeg
// would have to hold more than 64 MiB of coefficients for them (a 4000 x
// 3000 picture at 4:4:4 needs 72 MB): that one keeps the standard tables
// (the DC luminance table's counts below) and is coded as its rows arrive.
TEST_F(ToolTest, HuffmanTablesAreMadeForTheImageUnlessThatHoldsTooMuch) {
    const std::string standard("\0\1\5\1\1\1\1\1\1\0\0\0\0\0\0\0", 16);
    struct Case {
        uint32_t width, height;
        bool own;
    } const cases[] = {{640, 480, true}, {4000, 3000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SaveImage(MakeImage(c.width, c.height, PixelLayout::Rgb, 5), ImageFormat::Pnm,
                  Path("in.ppm"));
        ASSERT_EQ(RunTool({"apply", Path("in.ppm"), "-o", Path("out.jpg")}).exitCode, 0);
        const std::string counts = FirstHuffmanCounts(ReadFileBytes(Path("out.jpg")));
        ASSERT_EQ(counts.size(), 16u);
        EXPECT_EQ(counts != standard, c.own);
    }
}

// XMP, comments and the resolution go where the output holds them; what
// it cannot hold is named in a notice.
TEST_F(ToolTest, XmpCommentsAndResolutionAreCarriedOrNamed) {
    Image image = MakeImage(8, 6, PixelLayout::Rgb, 3);
    image.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    image.metadata.comments = {"taken at dusk"};
    image.metadata.resolution.x = image.metadata.resolution.y = 300;
    image.metadata.resolution.unit = image_io::Resolution::Unit::PerInch;
    SaveImage(image, ImageFormat::Jpeg, Path("in.jpg"));
    const Image in = LoadImage(Path("in.jpg"));
    ASSERT_EQ(in.metadata.xmp, image.metadata.xmp) << "test setup";
    ASSERT_EQ(in.metadata.comments, image.metadata.comments) << "test setup";

    struct Case {
        const char* output;
        bool xmp, comments, resolution;
    } const cases[] = {
        {"out.jpg", true, true, true},   {"out.png", true, true, true},
        {"out.tif", true, true, true},   {"out.webp", true, false, false},
        {"out.bmp", false, false, true}, {"out.ppm", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ToolResult result =
            RunTool({"apply", "-b", "1", Path("in.jpg"), "-o", Path(c.output)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const image_io::Metadata& written = LoadImage(Path(c.output)).metadata;
        EXPECT_EQ(written.xmp, c.xmp ? image.metadata.xmp : "");
        if (!c.xmp) {
            EXPECT_NE(result.err.find("XMP left out"), std::string::npos) << result.err;
        }
        EXPECT_EQ(written.comments,
                  c.comments ? image.metadata.comments : std::vector<std::string>{});
        if (!c.comments) {
            EXPECT_NE(result.err.find("comments left out"), std::string::npos) << result.err;
        }
        const image_io::Resolution& r = written.resolution;
        const double dpi = r.unit == image_io::Resolution::Unit::PerCentimetre ? r.x * 2.54 : r.x;
        if (c.resolution) {
            EXPECT_NEAR(dpi, 300, 0.5);
        } else {
            EXPECT_EQ(r.x, 0);
            EXPECT_NE(result.err.find("resolution left out"), std::string::npos) << result.err;
        }
    }
}

// ImageMagick keeps EXIF in a PNG as hex text ("Raw profile type exif");
// it is read as EXIF, and a JPEG output carries it on.
TEST_F(ToolTest, ImageMagicksRawExifTextIsReadAsExif) {
    const std::string exif = MinimalExif();
    std::string hex;
    for (const char c : std::string("Exif\0\0", 6) + exif) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    const std::string text = std::string("Raw profile type exif") + '\0' + "\nexif\n      " +
                             std::to_string(exif.size() + 6) + "\n" + hex + "\n";
    std::string chunk = std::string(4, '\0') + "tEXt" + text;
    for (size_t i = 0; i < 4; ++i) chunk[i] = static_cast<char>(text.size() >> (24 - 8 * i));
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4),
                            static_cast<uInt>(chunk.size() - 4));
    for (size_t i = 0; i < 4; ++i) chunk += static_cast<char>(crc >> (24 - 8 * i));
    std::string rows;
    for (int y = 0; y < 2; ++y)
        rows += std::string(1, '\0') + std::string(9, static_cast<char>(40 * y + 7));
    std::string png = Png(3, 2, 8, 2, rows);
    png.insert(33, chunk);  // after the signature and IHDR
    WriteFileBytes(Path("in.png"), png);

    ASSERT_EQ(LoadImage(Path("in.png")).metadata.exif, exif);
    const ToolResult result = RunTool({"apply", Path("in.png"), "-o", Path("out.jpg")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(LoadImage(Path("out.jpg")).metadata.exif, exif);
}

// Without --quality a JPEG input's own quality, read from its tables, is
// the output's: a q80 photo does not come out at q90 and much larger.
// --quality and --subsampling override what the input had.
TEST_F(ToolTest, JpegOutputKeepsTheInputsQualityUnlessTold) {
    image_io::EncodeOptions options;
    options.jpegQuality = 80;
    options.subsampling = image_io::ChromaSubsampling::S420;
    image_io::Diagnostics diagnostics;
    ASSERT_TRUE(image_io::SaveImageFile(Path("in.jpg"), ImageFormat::Jpeg, options,
                                        MakeImage(64, 48, PixelLayout::Rgb, 5), diagnostics));
    ASSERT_EQ(LoadImage(Path("in.jpg")).sourceJpeg.quality, 80)
        << "the estimate of a libjpeg table is exact";

    ASSERT_EQ(RunTool({"apply", "-b", "2", Path("in.jpg"), "-o", Path("same.jpg")}).exitCode, 0);
    const Image same = LoadImage(Path("same.jpg"));
    EXPECT_EQ(same.sourceJpeg.quality, 80);
    EXPECT_EQ(same.sourceJpeg.subsampling, image_io::ChromaSubsampling::S420);

    ASSERT_EQ(RunTool({"apply", "-q", "95", "--subsampling", "444", Path("in.jpg"), "-o",
                       Path("told.jpg")})
                  .exitCode,
              0);
    const Image told = LoadImage(Path("told.jpg"));
    EXPECT_EQ(told.sourceJpeg.quality, 95);
    EXPECT_EQ(told.sourceJpeg.subsampling, image_io::ChromaSubsampling::S444);
}

TEST_F(ToolTest, AlphaIntoJpegIsDroppedWithANotice) {
    SaveImage(MakeImage(8, 8, PixelLayout::Rgba, 2), ImageFormat::Png, Path("in.png"));
    const ToolResult result = RunTool({"apply", Path("in.png"), "-o", Path("out.jpg")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("alpha channel left out"), std::string::npos) << result.err;
    EXPECT_EQ(LayoutOf(LoadImage(Path("out.jpg"))), PixelLayout::Rgb);
}

// PAM holds alpha, PPM and PGM (what the JPEG tools read) do not: alpha
// goes into a .pam, and is left out of a .ppm with a notice.
TEST_F(ToolTest, NetpbmAlphaOnlyIntoPam) {
    SaveImage(MakeImage(5, 3, PixelLayout::Rgba, 2), ImageFormat::Png, Path("in.png"));
    const ToolResult ppm = RunTool({"apply", Path("in.png"), "-o", Path("out.ppm")});
    ASSERT_EQ(ppm.exitCode, 0) << ppm.err;
    EXPECT_NE(ppm.err.find("alpha channel left out: PPM cannot hold it"), std::string::npos)
        << ppm.err;
    EXPECT_EQ(ReadFileBytes(Path("out.ppm")).substr(0, 3), "P6\n");
    const ToolResult pam = RunTool({"apply", Path("in.png"), "-o", Path("out.pam")});
    ASSERT_EQ(pam.exitCode, 0) << pam.err;
    EXPECT_EQ(LayoutOf(LoadImage(Path("out.pam"))), PixelLayout::Rgba);
    EXPECT_TRUE(Pixels(LoadImage(Path("out.pam"))) == Pixels(LoadImage(Path("in.png"))));
}

// A 16-bit PNG (written with libpng's simplified API) whose samples are
// v * 257, so reading them as 8 bits gives back exactly v.
TEST_F(ToolTest, SixteenBitPngIsReadAsEightBitAndSaysSo) {
    const Image eight = MakeImage(5, 3, PixelLayout::Rgb, 5);
    const std::vector<uint8_t> eightPixels = Pixels(eight);
    std::vector<png_uint_16> samples(eightPixels.begin(), eightPixels.end());
    for (png_uint_16& sample : samples) sample = static_cast<png_uint_16>(sample * 257);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = eight.width;
    png.height = eight.height;
    png.format = PNG_FORMAT_LINEAR_RGB;
    const std::string in = Path("deep.png");
    ASSERT_NE(png_image_write_to_file(&png, in.c_str(), 0, samples.data(), 0, nullptr), 0)
        << png.message;

    const ToolResult result = RunTool({"apply", in, "-o", Path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("notice: " + in + ": 16-bit PNG read as 8 bits per channel"),
              std::string::npos)
        << result.err;
    const Image written = LoadImage(Path("out.png"));
    EXPECT_EQ(LayoutOf(written), PixelLayout::Rgb);
    EXPECT_TRUE(Pixels(written) == eightPixels);  // brightness 0, contrast 0: the identity
}

// The level reaches the encoder: 0 stores the rows, 9 packs them tighter.
TEST_F(ToolTest, PngLevelSetsTheCompression) {
    std::vector<uint8_t> gradient(64 * 48);
    for (size_t i = 0; i < gradient.size(); ++i)
        gradient[i] = static_cast<uint8_t>(i % 64 * 3 + i / 64);
    const Image input = FromPixels(64, 48, PixelLayout::Grey, gradient);
    SaveImage(input, ImageFormat::Png, Path("in.png"));
    for (const char* level : {"0", "9"}) {
        const std::string out = Path(std::string("out") + level + ".png");
        const ToolResult result =
            RunTool({"apply", "--png-level", level, Path("in.png"), "-o", out});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(Pixels(LoadImage(out)) == Pixels(input)) << level;
    }
    const size_t rows = size_t{64 + 1} * 48;  // a filter byte per row
    EXPECT_GT(ReadFileBytes(Path("out0.png")).size(), rows);
    EXPECT_LT(ReadFileBytes(Path("out9.png")).size(), rows);
}

TEST_F(ToolTest, OverwritingTheInputIsSafe) {
    const Image input = MakeImage(9, 5, PixelLayout::Rgb, 4);
    SaveImage(input, ImageFormat::Png, Path("photo.png"));
    const ToolResult result =
        RunTool({"apply", "-b", "4", "-c", "10", Path("photo.png"), "-o", Path("photo.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Pixels(LoadImage(Path("photo.png"))) == Pixels(Expected(input, 4, 10)));
    EXPECT_EQ(Files(), std::vector<std::string>{"photo.png"}) << "a temporary file was left behind";
}

}  // namespace

// GIF holds a colour map: an image of few colours (any indexed input) goes
// through exactly, its transparent pixels stay transparent; one of more
// colours than a map holds is reduced, and says so.
TEST_F(ToolTest, GifKeepsAFewColouredImageExactlyAndSaysWhenItReduces) {
    std::vector<uint8_t> pixels;
    const uint8_t colours[5][3] = {
        {200, 30, 10}, {10, 220, 40}, {5, 6, 250}, {90, 91, 92}, {0, 0, 0}};
    for (uint32_t i = 0; i < 37 * 11; ++i) {
        const uint8_t* c = colours[(i * 7 + i / 37) % 5];
        pixels.insert(pixels.end(), {c[0], c[1], c[2], static_cast<uint8_t>(i % 9 == 0 ? 0 : 255)});
    }
    SaveImage(FromPixels(37, 11, PixelLayout::Rgba, pixels), ImageFormat::Gif, Path("in.gif"));
    const ToolResult result =
        RunTool({"apply", "-b", "-12", "-c", "65", Path("in.gif"), "-o", Path("out.gif")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const Image written = LoadImage(Path("out.gif"));
    const Image expected = Expected(LoadImage(Path("in.gif")), -12, 65);
    ASSERT_EQ(LayoutOf(written), PixelLayout::Rgba);
    const std::vector<uint8_t> got = Pixels(written), want = Pixels(expected);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i += 4) {
        ASSERT_EQ(got[i + 3], want[i + 3]) << "pixel " << i / 4;
        if (want[i + 3] != 0) {
            ASSERT_TRUE(std::equal(&got[i], &got[i + 3], &want[i])) << "pixel " << i / 4;
        }
    }

    SaveImage(MakeImage(64, 64, PixelLayout::Rgb, 3), ImageFormat::Png, Path("photo.png"));
    const ToolResult many = RunTool({"apply", Path("photo.png"), "-o", Path("photo.gif")});
    ASSERT_EQ(many.exitCode, 0) << many.err;
    EXPECT_NE(many.err.find("colours reduced to 256: GIF holds at most 256"), std::string::npos)
        << many.err;
}
