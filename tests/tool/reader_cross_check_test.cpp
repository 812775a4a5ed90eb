// The tool's readers against a second decoding of the same files: every seed
// and regression input of the reader fuzz targets, decoded again by libpng's
// simplified API, by libjpeg with its default settings, and for BMP (which no
// library here reads) by a small model written from the format's layout.
// The fuzz replay only shows that a reader survives its inputs and that the
// identity gives them back; this shows that it read the right pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image_io.h"
#include "image_limits.h"
#include "tool_runner.h"

using filterhost::Image;
using filterhost::ImageFormat;
using filterhost::PixelLayout;

namespace {

// ---- PNG: libpng's simplified API --------------------------------------

// Nearest 8-bit value of a 16-bit sample, round(v / 257).
uint8_t NearestEightBit(uint16_t v) { return static_cast<uint8_t>((2u * v + 257u) / 514u); }

std::optional<Image> ReferencePng(const std::string& bytes, std::string& why) {
    // The simplified API converts by gamma when a file states one; the seeds state none.
    if (bytes.find("gAMA") != std::string::npos || bytes.find("cHRM") != std::string::npos) {
        why = "states a gamma";
        return std::nullopt;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        why = png.message;
        return std::nullopt;
    }
    const bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool deep = (png.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    if (deep && alpha) {  // 16-bit output with alpha comes premultiplied
        png_image_free(&png);
        why = "16-bit with alpha";
        return std::nullopt;
    }
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.layout = colour ? (alpha ? PixelLayout::Rgba : PixelLayout::Rgb)
                          : (alpha ? PixelLayout::GreyAlpha : PixelLayout::Grey);
    png.format = (colour ? PNG_FORMAT_FLAG_COLOR : 0u) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0u) |
                 (deep ? PNG_FORMAT_FLAG_LINEAR : 0u);
    std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, buffer.data(), 0, nullptr) == 0) {
        why = png.message;
        return std::nullopt;
    }
    if (deep) {
        // Linear 16-bit samples, as stored when the file states no gamma.
        const png_uint_16* samples = reinterpret_cast<const png_uint_16*>(buffer.data());
        for (size_t i = 0; i < buffer.size() / 2; ++i) image.pixels.push_back(NearestEightBit(samples[i]));
    } else {
        image.pixels = buffer;
    }
    return image;
}

// ---- JPEG: libjpeg with its defaults ------------------------------------

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JumpOnError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

std::optional<Image> ReferenceJpeg(const std::string& bytes, std::string& why) {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpOnError;
    Image image;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        why = "libjpeg refused it";
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const bool grey = info.num_components == 1;
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    image.layout = grey ? PixelLayout::Grey : PixelLayout::Rgb;
    image.pixels.resize(image.RowBytes() * image.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &image.pixels[image.RowBytes() * info.output_scanline];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

// ---- BMP: a model of the uncompressed 24- and 32-bit layouts -----------

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

// Rows of ((bits * width + 31) / 32) * 4 bytes from the pixel offset, bottom
// row first unless the height is negative; pixels B, G, R (, X or A). A
// 32-bit file has alpha only with BI_BITFIELDS and an alpha mask (header
// version 3 and later).
std::optional<Image> ReferenceBmp(const std::string& bytes, std::string& why) {
    why = "outside the model";
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return std::nullopt;
    const uint32_t offset = Le32(bytes, 10), headerSize = Le32(bytes, 14);
    const int32_t width = static_cast<int32_t>(Le32(bytes, 18)), height = static_cast<int32_t>(Le32(bytes, 22));
    const uint32_t bits = Le32(bytes, 28) & 0xFFFF, compression = Le32(bytes, 30);
    if (width <= 0 || height == 0 || width > 4096 || height < -4096 || height > 4096) return std::nullopt;
    bool alpha = false;
    if (bits == 32 && compression == 3) {
        if (bytes.size() < 70 || Le32(bytes, 54) != 0x00FF0000u || Le32(bytes, 58) != 0x0000FF00u ||
            Le32(bytes, 62) != 0x000000FFu)
            return std::nullopt;
        alpha = headerSize >= 56 && Le32(bytes, 66) == 0xFF000000u;
    } else if (!((bits == 24 || bits == 32) && compression == 0)) {
        return std::nullopt;
    }
    const size_t rows = static_cast<size_t>(height < 0 ? -height : height), columns = static_cast<size_t>(width);
    const size_t stride = (bits * columns + 31) / 32 * 4, step = bits / 8;
    if (offset + stride * rows > bytes.size()) return std::nullopt;
    Image image;
    image.width = static_cast<uint32_t>(columns);
    image.height = static_cast<uint32_t>(rows);
    image.layout = alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    for (size_t y = 0; y < rows; ++y) {
        const size_t stored = height < 0 ? y : rows - 1 - y;
        for (size_t x = 0; x < columns; ++x) {
            const size_t at = offset + stored * stride + x * step;
            for (size_t channel : {size_t{2}, size_t{1}, size_t{0}}) image.pixels.push_back(static_cast<uint8_t>(bytes[at + channel]));
            if (alpha) image.pixels.push_back(static_cast<uint8_t>(bytes[at + 3]));
        }
    }
    return image;
}

// ---- the comparison ----------------------------------------------------

struct Reader {
    const char* name;  // the fuzz target's, and its corpus folder's
    ImageFormat format;
    std::optional<Image> (*reference)(const std::string&, std::string&);
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(directory)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
    return files;
}

class ReaderCrossCheck : public ::testing::TestWithParam<Reader> {};

// Seeds: both decodings read the file, or both refuse it; what both read
// agrees. Regression inputs: where both read them they agree (the tool's readers refuse more, such as any libjpeg
// warning, so a refusal alone is no finding).
TEST_P(ReaderCrossCheck, ReadsThePixelsASecondDecoderReads) {
    const Reader& r = GetParam();
    const std::filesystem::path fuzz = FUZZ_INPUT_DIR;
    size_t compared = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const bool seed = std::string(kind) == "corpus";
        for (const std::filesystem::path& path : FilesIn(fuzz / kind / r.name)) {
            SCOPED_TRACE(path.string());
            const std::string bytes = ReadFileBytes(path.string());
            std::string why;
            const std::optional<Image> expected = r.reference(bytes, why);
            Image image;
            filterhost::Diagnostics diagnostics;
            const bool decoded =
                filterhost::DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r.format,
                                        filterhost::ImageLimits::ForPixels(1u << 16), image, diagnostics);
            if (seed) {  // a seed both refuse is there for the refusal
                EXPECT_EQ(decoded, expected.has_value()) << "ours: " << (decoded ? "read" : diagnostics.error)
                                                         << "; second decoder: " << (expected ? "read" : why);
            }
            if (!expected || !decoded) continue;
            EXPECT_EQ(image.layout, expected->layout);
            EXPECT_EQ(image.width, expected->width);
            EXPECT_EQ(image.height, expected->height);
            EXPECT_TRUE(image.pixels == expected->pixels);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderCrossCheck,
                         ::testing::Values(Reader{"png", ImageFormat::Png, ReferencePng},
                                           Reader{"jpeg", ImageFormat::Jpeg, ReferenceJpeg},
                                           Reader{"bmp", ImageFormat::Bmp, ReferenceBmp}),
                         [](const ::testing::TestParamInfo<Reader>& param) { return std::string(param.param.name); });

}  // namespace
