// apply at the edges of what it promises: 16-bit samples rounded to 8 bits,
// alpha left out of a JPEG without touching the colours, an image of exactly
// the pixel limit, a write that the file-size limit stops part way, and the
// batch summary's counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "handmade_files.h"
#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::Image;
using image_io::ImageFormat;

namespace {

// The nearest 8-bit value to a 16-bit sample: round(v * 255 / 65535) =
// round(v / 257); v / 257 is never exactly halfway.
uint8_t NearestEightBit(uint16_t v) { return static_cast<uint8_t>((2u * v + 257u) / 514u); }

// Samples on both sides of each rounding boundary (257k + 128.5), where
// rounding and dropping the low byte disagree, plus the ends and the middle.
std::vector<uint16_t> BoundarySamples() {
    std::vector<uint16_t> samples = {0, 1, 127, 128, 129, 32767, 32768, 65406, 65407, 65534, 65535};
    for (uint32_t k : {0u, 1u, 63u, 127u, 128u, 200u, 253u, 254u})
        for (uint32_t low : {128u, 129u}) samples.push_back(static_cast<uint16_t>(257 * k + low));
    while (samples.size() % 3 != 0) samples.push_back(40000);  // whole RGB pixels
    return samples;
}

// PNG and Netpbm, both big-endian: the boundary samples' two bytes differ,
// so reading them in the other order shows.
TEST_F(ToolTest, SixteenBitSamplesRoundToTheNearestEightBitValue) {
    const std::vector<uint16_t> samples = BoundarySamples();
    std::string bigEndian;
    for (uint16_t v : samples)
        bigEndian += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    std::vector<uint8_t> expected;
    for (uint16_t v : samples) expected.push_back(NearestEightBit(v));

    const uint32_t count = static_cast<uint32_t>(samples.size());
    const std::string grey = std::to_string(count) + " 1 65535\n",
                      rgb = std::to_string(count / 3) + " 1 65535\n";
    struct Case {
        const char* name;
        std::string file;
        PixelLayout layout;
    };
    const Case cases[] = {
        {"deep.png", Png(count, 1, 16, 0, std::string(1, '\0') + bigEndian), PixelLayout::Grey},
        {"deep.png", Png(count / 3, 1, 16, 2, std::string(1, '\0') + bigEndian), PixelLayout::Rgb},
        {"deep.pgm", "P5 " + grey + bigEndian, PixelLayout::Grey},
        {"deep.ppm", "P6 " + rgb + bigEndian, PixelLayout::Rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.layout == PixelLayout::Grey ? " grey" : " RGB"));
        WriteFileBytes(Path(c.name), c.file);
        // Brightness 0, contrast 0: the identity, so the output holds the reduced samples.
        const ToolResult result = RunTool({"apply", Path(c.name), "-o", Path("out.png")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Image written = LoadImage(Path("out.png"));
        EXPECT_EQ(LayoutOf(written), c.layout);
        EXPECT_EQ(Pixels(written), expected);
    }
}

// The JPEG holds exactly what the same encoder makes of the processed colour
// channels alone: alpha is dropped, not flattened onto a background or
// multiplied into the colours.
TEST_F(ToolTest, AlphaIntoJpegKeepsTheProcessedColours) {
    Image input = MakeImage(24, 16, PixelLayout::Rgba, 9);
    for (size_t i = 0; i < input.alpha.size(); ++i)  // fully transparent, half and opaque
        input.alpha[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i % 3 == 1 ? 128 : 255);
    SaveImage(input, ImageFormat::Png, Path("in.png"));
    const ToolResult result = RunTool(
        {"apply", "-b", "9", "-c", "35", "-q", "95", Path("in.png"), "-o", Path("out.jpg")});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    Image colours = Expected(input, 9, 35);
    colours.alpha.clear();
    SaveImage(colours, ImageFormat::Jpeg, Path("expected.jpg"));  // quality 95 as well

    const Image written = LoadImage(Path("out.jpg"));
    EXPECT_EQ(LayoutOf(written), PixelLayout::Rgb);
    EXPECT_TRUE(Pixels(written) == Pixels(LoadImage(Path("expected.jpg"))));
}

// An image of exactly --max-pixels is read; one pixel fewer allowed refuses
// it before anything is written, in every input format.
TEST_F(ToolTest, PixelLimitIsInclusive) {
    const Image input = MakeImage(7, 5, PixelLayout::Rgb, 3);
    for (const auto& [format, name] :
         {std::pair{ImageFormat::Png, "in.png"}, std::pair{ImageFormat::Jpeg, "in.jpg"},
          std::pair{ImageFormat::Bmp, "in.bmp"}}) {
        SCOPED_TRACE(name);
        SaveImage(input, format, Path(name));
        const ToolResult atLimit =
            RunTool({"apply", "--max-pixels", "35", Path(name), "-o", Path("out.png")});
        EXPECT_EQ(atLimit.exitCode, 0) << atLimit.err;
        EXPECT_TRUE(FileExists(Path("out.png")));
        std::remove(Path("out.png").c_str());

        const ToolResult over =
            RunTool({"apply", "--max-pixels", "34", Path(name), "-o", Path("out.png")});
        EXPECT_EQ(over.exitCode, 1);
        EXPECT_EQ(
            over.err,
            "error: " + Path(name) + ": " + image_io::FormatName(format) +
                ": image too large: 7 x 5 pixels, the limit is 34 pixels (see --max-pixels)\n");
        EXPECT_FALSE(FileExists(Path("out.png")));
    }
}

// The file-size limit stops the write part way: one error line, exit 1, the
// earlier file under that name untouched, no temporary file left.
TEST_F(ToolTest, WriteStoppedByTheFileSizeLimitLeavesTheOldFile) {
    SaveImage(MakeImage(160, 120, PixelLayout::Rgb, 5), ImageFormat::Png,
              Path("in.png"));  // ~58 KB of noise
    for (const char* name : {"out.png", "out.bmp", "out.jpg"}) {
        SCOPED_TRACE(name);
        WriteFileBytes(Path(name), "the previous result");
        const ToolResult result =
            RunToolWithFileSizeLimit({"apply", "-b", "3", Path("in.png"), "-o", Path(name)}, 16384);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err.rfind("error: " + Path(name) + ": ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFileBytes(Path(name)), "the previous result");
        std::remove(Path(name).c_str());
        EXPECT_EQ(Files(), std::vector<std::string>{"in.png"})
            << "a temporary file was left behind";
    }
}

// The summary counts what was written and what failed, whatever the mix.
TEST_F(ToolTest, BatchSummaryCountsWrittenAndFailed) {
    struct Case {
        const char* name;
        std::vector<bool> good;  // per input: a valid image or a corrupt file
        size_t written, failed;
    };
    const Case cases[] = {
        {"all_good", {true, true, true}, 3, 0},
        {"one_of_four_good", {false, true, false, false}, 1, 3},
        {"none_good", {false, false}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = Path(std::string(c.name) + "_out");
        std::vector<std::string> args = {"apply", "-b", "2", "--out-dir", dir};
        for (size_t i = 0; i < c.good.size(); ++i) {
            const std::string input = Path(std::string(c.name) + "_" + std::to_string(i) + ".png");
            if (c.good[i]) {
                SaveImage(MakeImage(4, 3, PixelLayout::Rgb, static_cast<uint32_t>(i)),
                          ImageFormat::Png, input);
            } else {
                WriteFileBytes(input, "\x89PNG\r\n\x1a\n and no more");
            }
            args.push_back(input);
        }
        const ToolResult result = RunTool(args);
        EXPECT_EQ(result.exitCode, c.failed == 0 ? 0 : 1) << result.err;
        const std::string summary = "filterhost: " + std::to_string(c.written) + " of " +
                                    std::to_string(c.good.size()) + " images written to " + dir +
                                    ", " + std::to_string(c.failed) + " failed\n";
        EXPECT_NE(result.err.find(summary), std::string::npos) << result.err;
        size_t wrote = 0;
        for (size_t at = result.out.find("wrote "); at != std::string::npos;
             at = result.out.find("wrote ", at + 1))
            ++wrote;
        EXPECT_EQ(wrote, c.written) << result.out;
        size_t errors = 0;
        for (size_t at = result.err.find("error: "); at != std::string::npos;
             at = result.err.find("error: ", at + 1))
            ++errors;
        EXPECT_EQ(errors, c.failed) << result.err;
    }
}

}  // namespace
