// Bad input files, all through one table: each gives one error line naming
// the file, exit status 1, and no output file (temporary or otherwise).
#include <gtest/gtest.h>

#include <functional>

#include "format_registry.h"
#include "handmade_files.h"
#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

namespace {

// Feeds damaged, unsupported or oversized image files to the tool and pins the exact message each
// one gives. Table rows carry a function that builds the bytes; the parameterized test writes them
// to the scratch directory, runs apply and compares exit status, both output streams and the files
// left behind. The helpers make sound images that rows then cut or alter, so one defect at a time
// is tested. A separate BMP test calls the decoder and encoder directly on the same pixel bytes,
// to check row order, padding and when a fourth byte counts as alpha.
struct Malformed {
    const char* name;
    const char* file;  // the input's name
    // A function rather than a string, so the bytes are built when the row's test runs; building
    // the table itself does not run the encoders.
    std::function<std::string()> contents;
    std::string error;  // what the line says after "error: FILE: "
    // Appended after the output option; the pixel limit row uses it to lower the limit below its
    // 20 x 20 image.
    std::vector<std::string> extraArgs = {};
};

// Two stored rows of two 3-byte pixels: 6 bytes of colour plus 2 zero bytes to reach a multiple of
// four, so 8 per row. The explicit length of 16 is needed because the literal holds zero bytes,
// which would otherwise end the string early.
std::string Bgr2x2() {
    return std::string("\x01\x02\x03\x04\x05\x06\0\0\x07\x08\x09\x0a\x0b\x0c\0\0", 16);
}

// Each row is a filter byte of 0 followed by 60 bytes, which is 20 pixels of 3 samples. The grey
// level rises by 10 a row and ends at 190, so it stays within a byte.
std::string ValidPng() {
    std::string rows;
    for (int y = 0; y < 20; ++y)
        rows += std::string(1, '\0') + std::string(60, static_cast<char>(y * 10));
    return Png(20, 20, 8, 2, rows);
}

std::string ValidJpeg() {
    image_io::MemorySink sink;
    image_io::Diagnostics diagnostics;
    image_io::EncodeJpeg(MakeImage(64, 64, PixelLayout::Rgb, 3), image_io::EncodeOptions(), sink,
                         diagnostics);
    return std::string(sink.bytes.begin(), sink.bytes.end());
}

// Takes the bytes by value, so the change is made to a copy. The offset must lie within the
// string, and the length stays the same: the row with pixel offset 5000 still reports a 70-byte
// file.
std::string WithField(std::string bytes, size_t at, uint32_t value) {
    Put32(bytes, at, value);
    return bytes;
}

// The image size is part of the expected messages: 40 x 30 pixels of 3 bytes are the 3600 bytes
// that the truncated PPM row says are needed. Changing it means recomputing that row.
std::string Encoded(image_io::ImageFormat format) {
    image_io::MemorySink sink;
    image_io::Diagnostics diagnostics;
    image_io::EncodeImage(MakeImage(40, 30, PixelLayout::Rgb, 3), format, image_io::EncodeOptions(),
                          sink, diagnostics);
    return std::string(sink.bytes.begin(), sink.bytes.end());
}

// Rounds down. For the PPM, a 13-byte header and 3600 bytes of pixels make 3613; half is 1806,
// which leaves the 1793 bytes after the header that the error names.
std::string HalfOf(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

// The numbers in the messages follow from the bytes built beside them. A 2 x 3 BMP of 24 bits
// needs 8 + 8 + 6 = 22 bytes, since the last row's padding is not demanded, but only 16 follow
// offset 54. The BMP with height -40000 is reported as 40000, because the sign gives only the row
// order.
const Malformed kCases[] = {
    {"EmptyFile", "in.png", [] { return std::string(); },
     "unsupported image format: found an empty file (" + image_io::ListedFormats() +
         " are supported)"},
    {"WrongMagic", "in.png", [] { return std::string("hello, world"); },
     "unsupported image format: found unknown bytes 68 65 6c 6c (" + image_io::ListedFormats() +
         " are supported)"},
    {"OtherFormat", "in.bmp", [] { return std::string("\x76\x2f\x31\x01\x02\0\0\0", 8); },
     "unsupported image format: found an OpenEXR image (" + image_io::ListedFormats() +
         " are supported)"},
    // PFM starts as Netpbm does.
    {"Pfm", "in.pfm", [] { return std::string("PF\n1 1\n-1.0\n") + std::string(12, '\0'); },
     "unsupported image format: found a PFM image (floating-point Netpbm) (" +
         image_io::ListedFormats() + " are supported)"},
    {"PngSignatureOnly", "in.png", [] { return ValidPng().substr(0, 8); },
     "PNG: file is truncated"},
    {"PngTruncated", "in.png",
     [] {
         const std::string png = ValidPng();
         // Where the row above stops after the 8 signature bytes, this one cuts into the body;
         // both have to end in the same message.
         return png.substr(0, png.size() / 2);
     },
     "PNG: file is truncated"},
    {"PngZeroWidth", "in.png", [] { return Png(0, 4, 8, 2, std::string(4, '\0')); },
     "PNG: image has no pixels (0 x 4)"},
    {"PngHugeDimensions", "in.png", [] { return Png(100000, 100000, 8, 2, std::string(1, '\0')); },
     "PNG: image too large: 100000 x 100000 pixels, the limit is 536870912 pixels (see "
     "--max-pixels)"},
    {"PngOverPixelLimit",
     "in.png",
     ValidPng,
     "PNG: image too large: 20 x 20 pixels, the limit is 399 pixels (see --max-pixels)",
     {"--max-pixels", "399"}},
    {"JpegTruncated", "in.jpg",
     [] {
         const std::string jpeg = ValidJpeg();
         // The wording is libjpeg's own, where running out of data is by default only a warning;
         // the tool has to refuse the file all the same.
         return jpeg.substr(0, jpeg.size() / 2);
     },
     "JPEG: Premature end of JPEG file"},
    {"JpegNoFrame", "in.jpg", [] { return std::string("\xff\xd8\xff\xd9", 4); },
     "JPEG: JPEG datastream contains no image"},
    {"BmpHeaderTruncated", "in.bmp", [] { return Bmp(2, 2, 24, 0, Bgr2x2()).substr(0, 20); },
     "BMP: file is truncated (BMP header)"},
    {"BmpZeroWidth", "in.bmp", [] { return Bmp(0, 2, 24, 0, Bgr2x2()); },
     "BMP: image has no pixels (0 x 2)"},
    {"BmpHugeDimensions", "in.bmp", [] { return Bmp(40000, -40000, 24, 0, Bgr2x2()); },
     "BMP: image too large: 40000 x 40000 pixels, the limit is 536870912 pixels (see "
     "--max-pixels)"},
    {"BmpPixelOffsetPastEnd", "in.bmp",
     [] { return WithField(Bmp(2, 2, 24, 0, Bgr2x2()), kBmpPixelOffsetField, 5000); },
     "BMP: pixel data offset 5000 is past the end of the file (70 bytes)"},
    {"BmpPixelsTruncated", "in.bmp", [] { return Bmp(2, 3, 24, 0, Bgr2x2()); },
     "BMP: file is truncated: the pixels need 22 bytes from offset 54, the file has 70 bytes"},
    {"BmpRleWithWrongDepth", "in.bmp", [] { return Bmp(2, 2, 24, 1, Bgr2x2()); },
     "BMP: invalid BMP: RLE8 with 24 bits per pixel"},
    {"BmpPaletteMissing", "in.bmp", [] { return Bmp(2, 2, 8, 0, Bgr2x2()); },
     "BMP: invalid BMP: no colour palette for a 8-bit image"},
    {"PpmTruncated", "in.ppm", [] { return HalfOf(Encoded(image_io::ImageFormat::Pnm)); },
     "PNM: file is truncated: the pixels need 3600 bytes, 1793 follow the header"},
    {"PpmPlainTooShort", "in.ppm", [] { return std::string("P3\n2 1\n255\n1 2 3\n"); },
     "PNM: too small for the image it declares: 17 bytes, where a 2 x 1 image needs at least 21 "
     "(plain samples take a digit each)"},
    // Files far too small for what they declare, in the formats whose coding
    // bounds how far data can shrink: refused before memory is taken.
    {"QoiDeclaresHuge", "in.qoi",
     [] {
         // The least size is worked out from the declared dimensions: 400000000 pixels in runs of
         // 62 take 6451613 bytes, and the 14-byte header and 8-byte end marker bring that to
         // 6451635.
         return std::string("qoif\0\0\x4e\x20\0\0\x4e\x20\x03\0\xfe\x01\x02\x03", 18) +
                std::string(7, '\0') + "\x01";
     },
     "QOI: too small for the image it declares: 26 bytes, where a 20000 x 20000 image needs at "
     "least 6451635 (a QOI byte runs at most 62 pixels)"},
    {"TgaRleDeclaresHuge", "in.tga",
     [] {
         // 400000000 pixels in runs of 128 take 3125000 packets of 4 bytes, a count and one 24-bit
         // colour; with the 18-byte header that is 12500018.
         return std::string("\0\0\x0a\0\0\0\0\0\0\0\0\0\x20\x4e\x20\x4e\x18\x20\xff\x01\x02\x03",
                            22);
     },
     "TGA: too small for the image it declares: 22 bytes, where a 20000 x 20000 image needs at "
     "least 12500018 (a TGA run holds at most 128 pixels)"},
    {"PgmPlainNotANumber", "in.pgm", [] { return std::string("P2\n2 1\n255\n1 x\n"); },
     "PNM: invalid plain-text sample (not a number)"},
    {"PbmPlainEndsEarly", "in.pbm", [] { return std::string("P1\n2 2\n1 0 1   \n"); },
     "PNM: file is truncated (the plain-text samples end early)"},
    {"PamDepthFive", "in.pam",
     [] { return std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345"); },
     "PNM: unsupported PAM depth 5 (1 to 4 channels are read)"},
    {"PgmZeroMaxval", "in.pgm", [] { return std::string("P5 1 1 0\n\0", 10); },
     "PNM: invalid maximum sample value 0 (1 to 65535)"},
    {"TiffTruncated", "in.tif", [] { return HalfOf(Encoded(image_io::ImageFormat::Tiff)); },
     "TIFF: Can not read TIFF directory count"},
    {"TiffHeaderOnly", "in.tif", [] { return std::string("II*\0\x08\0\0\0", 8); },
     "TIFF: Can not read TIFF directory count"},
    {"WebPTruncated", "in.webp", [] { return HalfOf(Encoded(image_io::ImageFormat::WebP)); },
     "WebP: file is truncated (WebP data ends early)"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

class MalformedInput : public ToolTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedInput, GivesOneErrorLineAndNoOutput) {
    const Malformed& c = GetParam();
    const std::string input = Path(c.file);
    WriteFileBytes(input, c.contents());
    std::vector<std::string> args = {"apply", input, "-o", Path("out.png")};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "error: " + input + ": " + c.error + "\n");
    EXPECT_EQ(result.out, "");
    // The output path is in the same scratch directory as the input, so a partial result or a
    // leftover temporary file would show up as a second name here.
    EXPECT_EQ(Files(), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Malformed>& param) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name once, so the table's names must keep to that.
                             return std::string(param.param.name);
                         });

// The same bytes as the table's BMP, well formed: the reader puts the rows
// the right way up in both orders, and the writer stores the filter's own
// row layout (bottom-up, rows padded to four bytes).
TEST(BmpLayout, ReadsBothRowOrdersAndWritesThePluginsLayout) {
    // A positive height means rows are stored bottom-up, a negative one top-down; the pixel bytes
    // are the same both times.
    for (int32_t height : {2, -2}) {
        const std::string file = Bmp(2, height, 24, 0, Bgr2x2());
        image_io::Image image;
        image_io::Diagnostics diagnostics;
        ASSERT_TRUE(image_io::DecodeBmp(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                        image_io::ImageLimits(), image, diagnostics))
            << diagnostics.error;
        // Stored pixels are blue first and decoded ones red first, so 1, 2, 3 becomes 3, 2, 1; the
        // two padding bytes of each row are gone.
        const std::vector<uint8_t> storedFirst = {3, 2, 1, 6, 5, 4},
                                   storedSecond = {9, 8, 7, 12, 11, 10};
        const std::vector<uint8_t>& top = height < 0 ? storedFirst : storedSecond;
        const std::vector<uint8_t>& bottom = height < 0 ? storedSecond : storedFirst;
        const std::vector<uint8_t> pixels = Pixels(image);
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 6), top) << height;
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 6, pixels.end()), bottom) << height;
        // Only the bottom-up file can come back byte for byte: the writer stores the bottom row
        // first, so the top-down image would be written with its two rows exchanged.
        if (height > 0) {
            image_io::MemorySink written;
            ASSERT_TRUE(
                image_io::EncodeBmp(image, image_io::EncodeOptions(), written, diagnostics));
            EXPECT_EQ(std::string(written.bytes.begin() + 54, written.bytes.end()), Bgr2x2());
        }
    }
    // 32 bits without bitfields: the fourth byte is alpha only when it varies
    // (all 0 or all 255 is what writers leave in an unused byte).
    struct FourthBytes {
        char first, second;
        bool alpha;
    };
    // One row of two 4-byte pixels is 8 bytes long, so no padding is involved.
    for (const FourthBytes c :
         {FourthBytes{'\x00', '\x00', false}, FourthBytes{'\xff', '\xff', false},
          FourthBytes{'\xff', '\x80', true}}) {
        const std::string file =
            Bmp(2, 1, 32, 0, std::string("\x01\x02\x03", 3) + c.first + "\x04\x05\x06" + c.second);
        image_io::Image image;
        image_io::Diagnostics diagnostics;
        ASSERT_TRUE(image_io::DecodeBmp(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                        image_io::ImageLimits(), image, diagnostics))
            << diagnostics.error;
        if (c.alpha) {
            EXPECT_EQ(LayoutOf(image), PixelLayout::Rgba);
            EXPECT_EQ(Pixels(image), (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 128}));
            // Taking the byte as alpha is an interpretation, so the reader has to report it.
            EXPECT_EQ(diagnostics.notices.size(), 1u);
        } else {
            EXPECT_EQ(LayoutOf(image), PixelLayout::Rgb);
            EXPECT_EQ(Pixels(image), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
        }
    }
}

}  // namespace
