// How an output is encoded when the input says how it was: JPEG sampling
// and progressive mode, lossy WebP; inputs that hold several pictures; and
// what the tool says when the output's name, --format and the options do
// not agree.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <string>
#include <vector>

#include "handmade_files.h"
#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"
#include "webp/webp_quality.h"

namespace {

using image_io::Image;
using image_io::ImageFormat;

// Makes inputs directly with libjpeg, libwebp and libtiff, so that their sampling, quality or
// number of pictures is known, runs the tool on them and inspects what comes out. JPEG results are
// judged from the header, WebP ones by their bitstream features and an estimated quality, the rest
// by pixels and by text on standard error. The quality estimate is tested by itself against known
// settings, because the conversion test relies on it. The helpers return whole files as strings,
// having copied the bytes before the library's buffer is released.
struct JpegLayout {
    int h = 0, v = 0;
    bool progressive = false;
};

// A JPEG straight from libjpeg with the luma sampling factors given.
std::string LibjpegFile(const Image& image, int h, int v, bool progressive) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error handler has to be in place before jpeg_create_compress, which can already report
    // errors.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer itself and sets the pointer and size when compression finishes;
    // the caller frees it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 3;
    // Rows are stored blue first, and this libjpeg-turbo colour space takes them without a swap.
    cinfo.in_color_space = JCS_EXT_BGR;
    // Needs the input colour space set first, and fills in comp_info, so the sampling factors must
    // be changed after it. Chroma stays at 1x1, which makes the luma factors the whole ratio: 2x1
    // is 4:2:2 and 2x2 is 4:2:0.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = v;
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is not const, but the compressor only reads the row. Each call advances
        // next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(image.Row(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the last bytes; buffer and size are not final before this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

JpegLayout LayoutOfJpeg(const std::string& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The header alone gives the sampling factors and the mode, so no pixels are decoded.
    jpeg_read_header(&cinfo, TRUE);
    // Copied out before the destroy call, which frees comp_info.
    const JpegLayout layout{cinfo.comp_info[0].h_samp_factor, cinfo.comp_info[0].v_samp_factor,
                            cinfo.progressive_mode != 0};
    jpeg_destroy_decompress(&cinfo);
    return layout;
}

TEST_F(ToolTest, JpegKeepsItsSamplingAndProgressiveMode) {
    const Image image = MakeImage(40, 24, PixelLayout::Rgb, 4);
    // 4:4:4, 4:2:2, 4:2:0, 4:4:0, 4:1:1 and 4:1:0 (4x2), baseline and progressive.
    const int factors[][2] = {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {4, 1}, {4, 2}};
    for (const auto& [h, v] : factors) {
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(v) +
                         (progressive ? " progressive" : ""));
            WriteFileBytes(Path("in.jpg"), LibjpegFile(image, h, v, progressive));
            ASSERT_EQ(RunTool({"apply", "-b", "5", Path("in.jpg"), "-o", Path("out.jpg")}).exitCode,
                      0);
            const JpegLayout out = LayoutOfJpeg(ReadFileBytes(Path("out.jpg")));
            EXPECT_EQ(out.h, h);
            EXPECT_EQ(out.v, v);
            EXPECT_EQ(out.progressive, progressive);
        }
    }
    // Asked for: progressive from a baseline input, 4:2:0 over the input's own.
    WriteFileBytes(Path("in.jpg"), LibjpegFile(image, 1, 1, false));
    // The input is baseline 1x1, so an output that merely kept the input's layout would fail all
    // three checks below.
    ASSERT_EQ(RunTool({"apply", "--progressive", "--subsampling", "420", Path("in.jpg"), "-o",
                       Path("out.jpg")})
                  .exitCode,
              0);
    const JpegLayout asked = LayoutOfJpeg(ReadFileBytes(Path("out.jpg")));
    EXPECT_TRUE(asked.progressive);
    EXPECT_EQ(asked.h, 2);
    EXPECT_EQ(asked.v, 2);
}

std::string LossyWebP(const Image& image, float quality) {
    uint8_t* output = nullptr;
    // Returns 0 on failure, otherwise the size of a buffer that libwebp allocates and WebPFree
    // must release.
    const size_t size = WebPEncodeBGR(image.rows.data(), static_cast<int>(image.width),
                                      static_cast<int>(image.height),
                                      static_cast<int>(image.stride), quality, &output);
    std::string bytes(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return bytes;
}

TEST(WebPQuality, EstimateIsNearWhatTheEncoderWasGiven) {
    const Image image = MakeImage(64, 48, PixelLayout::Rgb, 8);
    for (const float quality : {10.0f, 30.0f, 50.0f, 75.0f, 90.0f, 100.0f}) {
        const std::string bytes = LossyWebP(image, quality);
        const int estimate = image_io::EstimateWebPQuality(
            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // The bound is inclusive: for 75, estimates from 67 to 83 pass.
        EXPECT_NEAR(estimate, quality, 8) << quality;
    }
    // Input with nothing to estimate from gives -1, which is outside the quality range of 0 to
    // 100.
    EXPECT_EQ(image_io::EstimateWebPQuality(nullptr, 0), -1);
}

TEST_F(ToolTest, LossyWebPGivesLossyWebPNearItsOwnQuality) {
    const Image image = MakeImage(64, 48, PixelLayout::Rgb, 9);
    const std::string input = LossyWebP(image, 60);
    WriteFileBytes(Path("in.webp"), input);
    // No --quality is given, so a result near 60 has to come from the input.
    ASSERT_EQ(RunTool({"apply", "-b", "3", Path("in.webp"), "-o", Path("out.webp")}).exitCode, 0);
    const std::string output = ReadFileBytes(Path("out.webp"));
    WebPBitstreamFeatures features;
    ASSERT_EQ(
        WebPGetFeatures(reinterpret_cast<const uint8_t*>(output.data()), output.size(), &features),
        VP8_STATUS_OK);
    // libwebp's numbering: 1 is lossy, 2 lossless, 0 undefined or mixed.
    EXPECT_EQ(features.format, 1) << "lossy";
    EXPECT_NEAR(image_io::EstimateWebPQuality(reinterpret_cast<const uint8_t*>(output.data()),
                                              output.size()),
                60, 8);
    // An output that grew by half or more fails: for an input of 1000 bytes the largest accepted
    // is 1499.
    EXPECT_LT(output.size(), input.size() * 3 / 2);
}

// Two frames through libwebp's animation encoder.
std::string AnimatedWebP() {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(4, 4, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless keeps the frame colours exact, so the test below can compare a pixel for equality.
    config.lossless = 1;
    for (int frame = 0; frame < 2; ++frame) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = picture.height = 4;
        // Must be set before WebPPictureAlloc, which otherwise allocates YUV planes and leaves
        // argb null.
        picture.use_argb = 1;
        WebPPictureAlloc(&picture);
        // The frames differ in colour because the animation encoder may merge identical ones, and
        // the file would then hold fewer than two.
        for (int i = 0; i < 16; ++i) picture.argb[i] = frame == 0 ? 0xFF102030u : 0xFF405060u;
        WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
        WebPPictureFree(&picture);
    }
    // A null picture marks the end. Frames start at 0 and 100 ms, so the end at 200 gives the
    // second one 100 ms as well.
    WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

// Three pages from libtiff, each 4x4 grey of its own level.
std::string ThreePageTiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    for (int page = 0; page < 3; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // Only the first column carries the page's level: 10, 11, then 12.
        uint8_t row[4] = {static_cast<uint8_t>(10 + page), 0, 0, 0};
        for (uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(tif, row, y, 0);
        // Ends the page and starts an empty one, which is why every tag is set again at each turn.
        TIFFWriteDirectory(tif);
    }
    // Closing comes before reading back, so that the file is complete on disk.
    TIFFClose(tif);
    return ReadFileBytes(path);
}

// Every input with several pictures gives its first (or default) one, and
// says how many it held.
TEST_F(ToolTest, SeveralPicturesGiveTheFirstWithANotice) {
    std::string apngHeader = std::string("\0\0\0\x05\0\0\0\0", 8);  // 5 frames, endless
    // The explicit lengths keep the zero bytes, at which a plain literal would be cut off. The
    // three data bytes are one PNG row: filter type 0, then samples 0x11 and 0x22.
    const std::string apng =
        WithChunkAfterHeader(Png(2, 1, 8, 0, std::string("\0\x11\x22", 3)), "acTL", apngHeader);
    struct Case {
        const char* file;
        std::string bytes;
        const char* notice;
    } const cases[] = {
        {"in.png", apng, "the PNG file holds 5 frames (APNG); only its default image is read"},
        {"in.webp", AnimatedWebP(), "the WebP file holds 2 frames; only the first is read"},
        {"in.tif", ThreePageTiff(Path("pages.tif")),
         "the TIFF file holds 3 pages; only the first is read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFileBytes(Path(c.file), c.bytes);
        const ToolResult result = RunTool({"apply", Path(c.file), "-o", Path("out.png")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find(c.notice), std::string::npos) << result.err;
        const Image first = LoadImage(Path("out.png"));
        // The first value tells which picture was read: 0x11 from the PNG's default image, 10 from
        // page one (page two would give 11), 0x10 from the red of the first WebP frame (the second
        // would give 0x40).
        EXPECT_EQ(Pixels(first)[0], std::string(c.file) == "in.png"   ? 0x11
                                    : std::string(c.file) == "in.tif" ? 10
                                                                      : 0x10);
    }
}

TEST_F(ToolTest, NameFormatAndOptionsThatDisagreeAreRefusedOrNamed) {
    SaveImage(MakeImage(4, 3, PixelLayout::Rgb, 1), ImageFormat::Png, Path("in.png"));
    const ToolResult refused =
        RunTool({"apply", Path("in.png"), "-o", Path("x.png"), "--format", "jpeg"});
    // A contradiction in the command line exits with 2 and writes nothing, whereas the cases below
    // only draw a notice and still succeed.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("x.png: the name says PNG but --format says JPEG"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(FileExists(Path("x.png")));

    // The first case passes no option at all: the file name alone disagrees with the colour input.
    // The others each pass one option that the output format has no use for.
    struct Case {
        std::vector<std::string> options;
        const char* output;
        const char* notice;
    } const cases[] = {
        {{}, "x.pgm", "a colour image is written as PPM (P6), though the name says PGM"},
        {{"--quality", "80"}, "x.png", "--quality does not apply to PNG output, ignored"},
        {{"--subsampling", "420"}, "x.webp", "--subsampling does not apply to WebP output"},
        {{"--progressive"}, "x.tif", "--progressive does not apply to TIFF output"},
        {{"--png-level", "9"}, "x.jpg", "--png-level does not apply to JPEG output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"apply", Path("in.png"), "-o", Path(c.output)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolResult result = RunTool(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Searched for, not compared whole, since some of the expected texts are only the start of
        // the message.
        EXPECT_NE(result.err.find(c.notice), std::string::npos) << result.err;
    }
    // What applies says nothing.
    const ToolResult quiet =
        RunTool({"apply", Path("in.png"), "-o", Path("y.jpg"), "--quality", "80", "--progressive"});
    // Both options have a meaning for JPEG, so standard error must stay entirely empty; a tool
    // that gave a notice for every option would fail here.
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
