// Small files that declare huge images: refused before any memory is taken
// where the format bounds how far its data can shrink (deflate in PNG and
// TIFF, Huffman-coded JPEG), with both numbers in the message; and the most
// compressible real images the writers make still read, so the bound is
// never stricter than the format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::Image;
using image_io::ImageFormat;

namespace {

std::vector<uint8_t> Encode(const Image& image, ImageFormat format) {
    image_io::MemorySink sink;
    image_io::Diagnostics diagnostics;
    image_io::EncodeOptions options;
    options.pngLevel = 9;
    EXPECT_TRUE(image_io::EncodeImage(image, format, options, sink, diagnostics))
        << diagnostics.error;
    return sink.bytes;
}

void PutBig32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The tiny image's header made to declare `width` x `height`: PNG's IHDR
// (CRC left wrong: the size is read before libpng checks it), JPEG's frame.
std::vector<uint8_t> Declaring(std::vector<uint8_t> bytes, ImageFormat format, uint32_t width,
                               uint32_t height) {
    if (format == ImageFormat::Png) {
        PutBig32(bytes, 16, width);
        PutBig32(bytes, 20, height);
        return bytes;
    }
    for (size_t at = 2; at + 9 < bytes.size();
         at += 2 + (size_t{bytes[at + 2]} << 8 | bytes[at + 3])) {
        if (bytes[at + 1] != 0xC0 && bytes[at + 1] != 0xC2) continue;
        bytes[at + 5] = static_cast<uint8_t>(height >> 8);
        bytes[at + 6] = static_cast<uint8_t>(height);
        bytes[at + 7] = static_cast<uint8_t>(width >> 8);
        bytes[at + 8] = static_cast<uint8_t>(width);
        return bytes;
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

// A little-endian TIFF of one RGB strip compressed as `compression` says,
// `stripBytes` long.
std::vector<uint8_t> DeclaringTiff(uint32_t width, uint32_t height, uint16_t compression,
                                   uint32_t stripBytes) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t bitsAt = 8 + 2 + 10 * 12 + 4, stripAt = bitsAt + 6;
    const Entry entries[] = {{256, 4, 1, width},      {257, 4, 1, height},
                             {258, 3, 3, bitsAt},     {259, 3, 1, compression},
                             {262, 3, 1, 2},          {273, 4, 1, stripAt},
                             {277, 3, 1, 3},          {278, 4, 1, height},
                             {279, 4, 1, stripBytes}, {284, 3, 1, 1}};
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, 10, 0};
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, e.type == 3 && e.count == 1 ? 2 : 4);
        if (e.type == 3 && e.count == 1) put(0, 2);
    }
    put(0, 4);
    put(8, 2), put(8, 2), put(8, 2);
    bytes.resize(bytes.size() + stripBytes, 0);
    return bytes;
}

std::string DecodeError(const std::vector<uint8_t>& bytes, ImageFormat format) {
    Image image;
    image_io::Diagnostics diagnostics;
    image_io::DecodeImage(bytes.data(), bytes.size(), format, image_io::ImageLimits(), image,
                          diagnostics);
    return diagnostics.error;
}

TEST(DeclaredSize, FileTooSmallForWhatItDeclaresIsRefusedWithBothNumbers) {
    const Image tiny = MakeImage(16, 16, PixelLayout::Rgb, 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ImageFormat format;
        std::string error;
    };
    const std::vector<uint8_t> png =
        Declaring(Encode(tiny, ImageFormat::Png), ImageFormat::Png, 20000, 20000);
    const std::vector<uint8_t> jpeg =
        Declaring(Encode(tiny, ImageFormat::Jpeg), ImageFormat::Jpeg, 30000, 17000);
    const std::vector<Case> cases = {
        {"PNG", png, ImageFormat::Png,
         "too small for the image it declares: " + std::to_string(png.size()) +
             " bytes, where a 20000 x 20000 image needs at least 1162810 (deflate compresses at "
             "most 1032:1)"},
        // Four-four-four: three components of 3750 x 2125 blocks, two bits each.
        {"JPEG", jpeg, ImageFormat::Jpeg,
         "too small for the image it declares: " + std::to_string(jpeg.size()) +
             " bytes, where a 30000 x 17000 image needs at least 5976562 (baseline JPEG data "
             "takes at least 2 bits per block)"},
        {"TIFF, deflate", DeclaringTiff(30000, 17000, 8, 100), ImageFormat::Tiff,
         "too small for the image it declares: 240 bytes, where a 30000 x 17000 image needs at "
         "least 1482558 (deflate compresses at most 1032:1)"},
        {"TIFF, uncompressed", DeclaringTiff(3000, 1700, 1, 100), ImageFormat::Tiff,
         "too small for the image it declares: 240 bytes, where a 3000 x 1700 image needs at "
         "least 15300000 (uncompressed samples)"},
        {"TIFF, PackBits", DeclaringTiff(3000, 1700, 32773, 100), ImageFormat::Tiff,
         "too small for the image it declares: 240 bytes, where a 3000 x 1700 image needs at "
         "least 239062 (PackBits compresses at most 64:1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeError(c.bytes, c.format), c.error);
    }
}

// One colour throughout: as compressible as an image gets. Each writer's
// file of it must stay readable, whatever the bound.
// A HEIF grid's canvas is declared in the grid's own data, apart from its
// size property; libheif takes memory for it before any tile. This file (a
// fuzzer's, 918 bytes) has a 5 x 3 image whose grids declare canvases of
// 30307 x 12544 and 18550 x 25393 over 64 x 64 tiles: refused, and within
// the limits the canvas is held to them too.
TEST(DeclaredSize, HeifGridCanvasBeyondItsTilesIsRefused) {
    const std::string bytes =
        ReadFileBytes(std::string(TOOL_TEST_FILES_DIR) + "/heif_grid_canvas_past_its_tiles.heic");
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    EXPECT_EQ(DecodeError(file, ImageFormat::Heif),
              "invalid HEIF data: a grid canvas of 18550 x 25393 that 1 x 1 tiles of at most 64 x "
              "64 cannot cover");
}

TEST(DeclaredSize, MostCompressibleImagesTheWritersMakeStillRead) {
    const std::vector<uint8_t> grey(size_t{3} * 2000 * 1500, 128);
    const Image flat = FromPixels(2000, 1500, PixelLayout::Rgb, grey);
    for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff}) {
        SCOPED_TRACE(image_io::FormatName(format));
        const std::vector<uint8_t> bytes = Encode(flat, format);
        Image image;
        image_io::Diagnostics diagnostics;
        ASSERT_TRUE(image_io::DecodeImage(bytes.data(), bytes.size(), format,
                                          image_io::ImageLimits(), image, diagnostics))
            << diagnostics.error << " (" << bytes.size() << " bytes)";
        EXPECT_EQ(image.width, 2000u);
    }
}

}  // namespace
