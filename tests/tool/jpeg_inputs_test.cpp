// JPEG inputs beyond YCbCr and grey, written here with libjpeg from known
// samples: CMYK (Adobe's inverted inks and plain ones) and YCCK become RGB;
// harmless stream faults give a notice and the picture, lost data an error
// unless --accept-damaged.
//
// The pictures are uniform 8 x 8 blocks at quality 100 without
// subsampling: each block is then one DC coefficient, quantised by 1, and
// decodes to exactly the samples given.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

namespace {

// One 8 x 8 block per entry of `blocks` (each `components` samples), side by side.
std::string UniformBlocksJpeg(const std::vector<std::vector<uint8_t>>& blocks, J_COLOR_SPACE stored,
                              bool adobe) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    const int components = static_cast<int>(blocks[0].size());
    cinfo.image_width = static_cast<JDIMENSION>(8 * blocks.size());
    cinfo.image_height = 8;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 4 ? JCS_CMYK : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    for (int i = 0; i < cinfo.num_components; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row;
    for (const std::vector<uint8_t>& block : blocks)
        for (int x = 0; x < 8; ++x) row.insert(row.end(), block.begin(), block.end());
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

// Each block's colour repeated over its 8 x 8 pixels, as Pixels() gives them.
std::vector<uint8_t> BlockPixels(const std::vector<std::vector<uint8_t>>& colours) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 8; ++y)
        for (const std::vector<uint8_t>& colour : colours)
            for (int x = 0; x < 8; ++x) pixels.insert(pixels.end(), colour.begin(), colour.end());
    return pixels;
}

bool Decode(const std::string& file, const image_io::ImageLimits& limits, image_io::Image& image,
            image_io::Diagnostics& diagnostics) {
    return image_io::DecodeJpeg(reinterpret_cast<const uint8_t*>(file.data()), file.size(), limits,
                                image, diagnostics);
}

std::string AllNotices(const image_io::Diagnostics& diagnostics) {
    std::string all;
    for (const std::string& notice : diagnostics.notices) all += notice + "\n";
    return all;
}

TEST(JpegInks, CmykAndYcckWithoutProfileBecomeSrgbThroughTheDefault) {
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe;
        std::vector<std::vector<uint8_t>> inks;  // C, M, Y, K as stored
        std::vector<std::vector<uint8_t>> rgb;   // what they must give
        const char* notice;
    };
    const Case cases[] = {
        // Adobe: 255 is no ink. White, full cyan, half magenta, half black.
        {"AdobeCmyk",
         JCS_CMYK,
         true,
         {{255, 255, 255, 255}, {0, 255, 255, 255}, {255, 128, 255, 255}, {255, 255, 255, 128}},
         {{255, 255, 255}, {0, 255, 255}, {255, 128, 255}, {128, 128, 128}},
         "CMYK JPEG converted to sRGB through the default CMYK profile"},
        // Plain inks: 0 is no ink.
        {"PlainCmyk",
         JCS_CMYK,
         false,
         {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}},
         {{255, 255, 255}, {0, 255, 255}, {0, 0, 0}},
         "CMYK JPEG converted to sRGB through the default CMYK profile"},
        // YCCK (always Adobe): equal inks keep the colour transform exact.
        {"AdobeYcck",
         JCS_YCCK,
         true,
         {{200, 200, 200, 255}, {255, 255, 255, 100}},
         {{200, 200, 200}, {100, 100, 100}},
         "YCCK JPEG converted to sRGB through the default CMYK profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_io::Image image;
        image_io::Diagnostics diagnostics;
        ASSERT_TRUE(Decode(UniformBlocksJpeg(c.inks, c.stored, c.adobe), image_io::ImageLimits(),
                           image, diagnostics))
            << diagnostics.error;
        EXPECT_EQ(LayoutOf(image), PixelLayout::Rgb);
        // Through the default profile (a table, LittleCMS's interpolation):
        // near the plain-ink model it is made from.
        const std::vector<uint8_t> got = Pixels(image), want = BlockPixels(c.rgb);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 3) << "byte " << i;
        EXPECT_NE(AllNotices(diagnostics).find(c.notice), std::string::npos)
            << AllNotices(diagnostics);
    }
}

// A grey picture of two blocks, 10 and 240: the stream faults below act on it.
std::string GreyJpeg() { return UniformBlocksJpeg({{10}, {240}}, JCS_GRAYSCALE, false); }

TEST(JpegStreamFaults, HarmlessOnesGiveTheWholePictureAndANotice) {
    const std::string jpeg = GreyJpeg();
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");
    struct Case {
        const char* name;
        std::string file;
        const char* notice;
    } const cases[] = {
        {"BytesBeforeEndMarker",
         jpeg.substr(0, jpeg.size() - 2) + std::string("\x00\x11\x22", 3) + "\xff\xd9",
         "extraneous bytes before marker"},
        {"NoEndMarker", jpeg.substr(0, jpeg.size() - 2),
         "no end-of-image marker after the picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_io::Image image;
        image_io::Diagnostics diagnostics;
        ASSERT_TRUE(Decode(c.file, image_io::ImageLimits(), image, diagnostics))
            << diagnostics.error;
        EXPECT_EQ(LayoutOf(image), PixelLayout::Grey);
        EXPECT_TRUE(Pixels(image) == BlockPixels({{10}, {240}}));
        EXPECT_NE(AllNotices(diagnostics).find(c.notice), std::string::npos)
            << AllNotices(diagnostics);
    }
}

// A comment padded with zero bytes, as some cameras write it, reads
// without them; JFIF's default density, 1:1 without a unit, is no
// resolution.
TEST(JpegMetadata, ZeroPaddedCommentAndTheNoDensityDefault) {
    const std::string jpeg = GreyJpeg();
    const std::string text("made by hand\0\0", 14);
    const std::string comment =
        std::string("\xff\xfe") + static_cast<char>(0) + static_cast<char>(text.size() + 2) + text;
    image_io::Image image;
    image_io::Diagnostics diagnostics;
    ASSERT_TRUE(Decode(jpeg.substr(0, 2) + comment + jpeg.substr(2), image_io::ImageLimits(), image,
                       diagnostics))
        << diagnostics.error;
    EXPECT_EQ(image.metadata.comments, std::vector<std::string>{"made by hand"});
    EXPECT_EQ(image.metadata.resolution.x, 0);  // libjpeg's default JFIF header
}

TEST_F(ToolTest, DataCutShortIsAnErrorUnlessDamageIsAccepted) {
    image_io::MemorySink sink;
    image_io::Diagnostics encoded;
    ASSERT_TRUE(image_io::EncodeJpeg(MakeImage(64, 64, PixelLayout::Rgb, 3),
                                     image_io::EncodeOptions(), sink, encoded));
    WriteFileBytes(Path("cut.jpg"), std::string(reinterpret_cast<const char*>(sink.bytes.data()),
                                                sink.bytes.size() / 2));

    const ToolResult refused = RunTool({"apply", Path("cut.jpg"), "-o", Path("out.png")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "error: " + Path("cut.jpg") + ": JPEG: Premature end of JPEG file\n");
    EXPECT_FALSE(FileExists(Path("out.png")));

    const ToolResult accepted =
        RunTool({"apply", "--accept-damaged", Path("cut.jpg"), "-o", Path("out.png")});
    ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_NE(accepted.err.find("notice: " + Path("cut.jpg") +
                                ": damaged data (Premature end of JPEG file)"),
              std::string::npos)
        << accepted.err;
    EXPECT_EQ(LoadImage(Path("out.png")).height, 64u);
}

}  // namespace
