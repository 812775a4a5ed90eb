/*
 * Decodes whole PNG, JPEG, BMP and QOI files held in memory into tightly packed 8-bit pixels, top
 * row first, for comparison with what the tool's readers produce. Each format takes its own route:
 * libpng's simplified API, libjpeg, a hand-written model of plain BMP layouts, or the
 * single-header QOI codec. A route returns the pixels, or nullopt with the reason in `why`, which
 * means something only in that case. SecondDecode picks the route by format, and HasSecondDecoder
 * answers whether there is one without decoding. The routes share no state, so they can be called
 * in any order.
 */
#include "second_decoders.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstdlib>
#include <vector>

// The format's own reference codec, a single header.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

using Image = DecodedPixels;

// ---- PNG: libpng's simplified API --------------------------------------

// Nearest 8-bit value of a 16-bit sample, round(v / 257).
static uint8_t NearestEightBit(uint16_t v) { return static_cast<uint8_t>((2u * v + 257u) / 514u); }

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
    // The early return must free the reader itself, since png_image_finish_read, which otherwise
    // does so, is not reached.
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
    // Keeps only these three flags of the file's own format, so a palette image comes out as full
    // samples, not as indices. The buffer size below depends on this value, so it has to be set
    // first.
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
        // Two bytes make one sample, hence half the buffer size. Sample 32767 gives 65791 / 514 =
        // 127, and 32768 gives 65793 / 514 = 128.
        for (size_t i = 0; i < buffer.size() / 2; ++i)
            image.pixels.push_back(NearestEightBit(samples[i]));
    } else {
        image.pixels = buffer;
    }
    return image;
}

// ---- JPEG: libjpeg with its defaults ------------------------------------

namespace {

// The manager must stay the first member: JumpOnError receives a pointer to it and casts that back
// to the whole struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

}  // namespace

// libjpeg requires that error_exit never return, and its default ends the process. Jumping back
// turns a fatal error into a refusal; warnings do not come this way, so a damaged file may still
// give pixels.
static void JumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

std::optional<Image> ReferenceJpeg(const std::string& bytes, std::string& why) {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpOnError;
    Image image;
    // Set before the first libjpeg call that can fail. The zeroed `info` lets the destroy call
    // work even if creation itself failed.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        why = "libjpeg refused it";
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Every component count but one is asked for as RGB; a colour space libjpeg cannot convert to
    // that ends in error_exit.
    const bool grey = info.num_components == 1;
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    image.layout = grey ? PixelLayout::Grey : PixelLayout::Rgb;
    image.pixels.resize(image.RowBytes() * image.height);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and picks the
    // next row's place.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &image.pixels[image.RowBytes() * info.output_scanline];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

// ---- BMP: a model of the uncompressed 24- and 32-bit layouts -----------

static uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    // The inner cast keeps a byte such as 0xF0 from being sign-extended over the higher bytes. The
    // caller must have checked that four bytes exist at `at`.
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

// Rows of ((bits * width + 31) / 32) * 4 bytes from the pixel offset, bottom
// row first unless the height is negative; pixels B, G, R (, X or A). A
// 32-bit file has alpha with BI_BITFIELDS and an alpha mask (header version
// 3 and later), or with BI_RGB when its fourth bytes are neither all 0 nor
// all 255. Palette, RLE and 16-bit files are outside the model.
std::optional<Image> ReferenceBmp(const std::string& bytes, std::string& why) {
    // `why` is set ahead of the checks it explains, so each return below carries the latest
    // reason. kOutsideTheModel must be replaced before success, because the cross-check test skips
    // its agreement check when it sees that value.
    why = "not a BMP file";
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return std::nullopt;
    why = kOutsideTheModel;
    const uint32_t offset = Le32(bytes, 10), headerSize = Le32(bytes, 14);
    const int32_t width = static_cast<int32_t>(Le32(bytes, 18)),
                  height = static_cast<int32_t>(Le32(bytes, 22));
    // The bit count is a 16-bit field; the mask drops the low half of the compression field that
    // follows it.
    const uint32_t bits = Le32(bytes, 28) & 0xFFFF, compression = Le32(bytes, 30);
    // Bounding the height also makes negating it below safe, which it would not be for the lowest
    // int32_t.
    if (width <= 0 || height == 0 || width > 4096 || height < -4096 || height > 4096)
        return std::nullopt;
    bool alpha = false;
    if (bits == 32 && compression == 3) {
        if (bytes.size() < 70 || Le32(bytes, 54) != 0x00FF0000u || Le32(bytes, 58) != 0x0000FF00u ||
            Le32(bytes, 62) != 0x000000FFu)
            return std::nullopt;
        // The alpha mask ends at byte 14 + 56 = 70, so with a shorter header those bytes are not a
        // mask.
        alpha = headerSize >= 56 && Le32(bytes, 66) == 0xFF000000u;
    } else if (!((bits == 24 || bits == 32) && compression == 0)) {
        return std::nullopt;
    }
    const size_t rows = static_cast<size_t>(height < 0 ? -height : height),
                 columns = static_cast<size_t>(width);
    // Rows are padded to four bytes: 5 columns at 24 bits give (120 + 31) / 32 * 4 = 16 bytes for
    // 15 of pixels.
    const size_t stride = (bits * columns + 31) / 32 * 4, step = bits / 8;
    why = "pixels past the end of the file";
    if (offset + stride * rows > bytes.size()) return std::nullopt;
    if (bits == 32 && compression == 0) {
        bool allZero = true, allOpaque = true;
        for (size_t y = 0; y < rows; ++y)
            for (size_t x = 0; x < columns; ++x) {
                const uint8_t fourth = static_cast<uint8_t>(bytes[offset + y * stride + x * 4 + 3]);
                allZero = allZero && fourth == 0;
                allOpaque = allOpaque && fourth == 255;
            }
        alpha = !allZero && !allOpaque;
    }
    Image image;
    image.width = static_cast<uint32_t>(columns);
    image.height = static_cast<uint32_t>(rows);
    image.layout = alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    for (size_t y = 0; y < rows; ++y) {
        // With 3 rows stored bottom first, output row 0 comes from stored row 2.
        const size_t stored = height < 0 ? y : rows - 1 - y;
        for (size_t x = 0; x < columns; ++x) {
            const size_t at = offset + stored * stride + x * step;
            for (size_t channel : {size_t{2}, size_t{1}, size_t{0}})
                image.pixels.push_back(static_cast<uint8_t>(bytes[at + channel]));
            // Alpha is only ever set for 32-bit files, so this never reads into the next 24-bit
            // pixel.
            if (alpha) image.pixels.push_back(static_cast<uint8_t>(bytes[at + 3]));
        }
    }
    return image;
}

// ---- QOI: the format's reference decoder -------------------------------

std::optional<Image> ReferenceQoi(const std::string& bytes, std::string& why) {
    qoi_desc desc{};
    // Zero channels asks for as many as the file's header states, which is what desc.channels then
    // holds.
    void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 0);
    if (pixels == nullptr) {
        why = "the QOI reference decoder refuses it";
        return std::nullopt;
    }
    Image image;
    image.width = desc.width;
    image.height = desc.height;
    image.layout = desc.channels == 4 ? PixelLayout::Rgba : PixelLayout::Rgb;
    const uint8_t* begin = static_cast<const uint8_t*>(pixels);
    // Copied out before the free, as the decoder's buffer is malloc'ed and belongs to the caller.
    image.pixels.assign(begin, begin + size_t{desc.width} * desc.height * desc.channels);
    std::free(pixels);
    return image;
}

std::optional<Image> SecondDecode(const std::string& bytes, image_io::ImageFormat format,
                                  std::string& why) {
    switch (format) {
        case image_io::ImageFormat::Png: return ReferencePng(bytes, why);
        case image_io::ImageFormat::Jpeg: return ReferenceJpeg(bytes, why);
        case image_io::ImageFormat::Bmp: return ReferenceBmp(bytes, why);
        case image_io::ImageFormat::Qoi: return ReferenceQoi(bytes, why);
        default: break;  // read through their own libraries: no second decoder
    }
    why = "no second decoder for this format";
    return std::nullopt;
}

// Must name the same formats as the switch in SecondDecode; one listed only here would be promised
// a decoder and then get nullopt.
bool HasSecondDecoder(image_io::ImageFormat format) {
    return format == image_io::ImageFormat::Png || format == image_io::ImageFormat::Jpeg ||
           format == image_io::ImageFormat::Bmp || format == image_io::ImageFormat::Qoi;
}
