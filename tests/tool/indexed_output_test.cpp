// An image read from an indexed file keeps few colours through the filter
// (each colour maps to one colour), so it is written indexed again: PNG at
// the fewest bits that hold its indices, BMP at 1, 4 or 8; grey stays grey.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

namespace {

void WritePng(const std::string& path, uint32_t width, uint32_t height, int depth, int colourType,
              const std::vector<png_color>& palette, const std::vector<uint8_t>& packedRows) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    const size_t rowBytes = packedRows.size() / height;
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, packedRows.data() + y * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

struct Header {
    int depth, colourType;
};

Header PngHeader(const std::string& bytes) {
    return {static_cast<unsigned char>(bytes[24]), static_cast<unsigned char>(bytes[25])};
}

uint16_t BmpBitCount(const std::string& bytes) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[28]) |
                                 static_cast<unsigned char>(bytes[29]) << 8);
}

TEST_F(ToolTest, IndexedInputsAreWrittenIndexed) {
    // 8 x 2, three colours at two bits an index.
    const std::vector<png_color> colours = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
    WritePng(Path("in.png"), 8, 2, 2, PNG_COLOR_TYPE_PALETTE, colours,
             {0x18, 0x24, 0x24, 0x18});  // indices 0 1 2 0 0 2 1 0, then swapped
    const image_io::Image input = LoadImage(Path("in.png"));
    ASSERT_EQ(input.indexedColours, 3u);
    for (const char* output : {"out.png", "out.bmp"}) {
        SCOPED_TRACE(output);
        const ToolResult result =
            RunTool({"apply", "-b", "20", Path("in.png"), "-o", Path(output)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string bytes = ReadFileBytes(Path(output));
        if (std::string(output) == "out.png") {
            EXPECT_EQ(PngHeader(bytes).colourType, PNG_COLOR_TYPE_PALETTE);
            EXPECT_EQ(PngHeader(bytes).depth, 2);
        } else {
            EXPECT_EQ(BmpBitCount(bytes), 4);  // BMP has no 2-bit kind in common use
        }
        EXPECT_EQ(Pixels(LoadImage(Path(output))), Pixels(Expected(input, 20, 0)));
    }
}

TEST_F(ToolTest, LowBitGreyStaysGreyAndIndexed) {
    // 1-bit grey, 8 x 1: alternating black and white.
    WritePng(Path("in.png"), 8, 1, 1, PNG_COLOR_TYPE_GRAY, {}, {0x55});
    const ToolResult result =
        RunTool({"apply", "-c", "-40", Path("in.png"), "-o", Path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(PngHeader(ReadFileBytes(Path("out.png"))).depth, 1);
    const image_io::Image written = LoadImage(Path("out.png"));
    EXPECT_TRUE(written.grey) << "a palette of greys reads as grey";
    EXPECT_EQ(Pixels(written), Pixels(Expected(LoadImage(Path("in.png")), 0, -40)));
    // Onward to JPEG it is a grey JPEG.
    ASSERT_EQ(RunTool({"apply", Path("out.png"), "-o", Path("out.jpg")}).exitCode, 0);
    EXPECT_TRUE(LoadImage(Path("out.jpg")).grey);
}

}  // namespace
