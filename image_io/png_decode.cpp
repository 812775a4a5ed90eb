// PNG reader on bytes in memory, through libpng. libpng reports errors by
// longjmp; the function that calls setjmp (ReadPng) keeps all its state in
// the context object so that nothing with a destructor lives on its frame.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "image_io.h"

namespace filterhost {

namespace {

struct PngReadContext {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    const ImageLimits* limits = nullptr;
    Image* image = nullptr;
    Diagnostics* diagnostics = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    bool reduced16 = false;
    char message[256] = {};
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
    PngReadContext* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
    if (length > context->size - context->offset) png_error(png, "file is truncated");
    std::memcpy(out, context->data + context->offset, length);
    context->offset += length;
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    PngReadContext* context = static_cast<PngReadContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's warnings concern ancillary chunks it skips; the picture is fine.
void IgnorePngWarning(png_structp, png_const_charp) {}

PixelLayout LayoutForChannels(png_byte channels) {
    switch (channels) {
        case 1: return PixelLayout::Grey;
        case 2: return PixelLayout::GreyAlpha;
        case 4: return PixelLayout::Rgba;
        default: return PixelLayout::Rgb;
    }
}

bool ReadPng(PngReadContext& c) {
    if (setjmp(png_jmpbuf(c.png))) {
        c.diagnostics->error = c.message;
        return false;
    }
    png_set_read_fn(c.png, &c, ReadFromMemory);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzer's mutations nearly all break a chunk's CRC; checking it would
    // stop them before they reach anything else.
    png_set_crc_action(c.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
    const uint64_t side = c.limits->maxPixels < PNG_UINT_31_MAX ? c.limits->maxPixels : PNG_UINT_31_MAX;
    png_set_user_limits(c.png, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side));
    png_set_chunk_malloc_max(c.png, c.limits->maxMetadataBytes);
    png_set_chunk_cache_max(c.png, 1000);
    png_read_info(c.png, c.info);

    const png_uint_32 width = png_get_image_width(c.png, c.info);
    const png_uint_32 height = png_get_image_height(c.png, c.info);
    c.diagnostics->error = CheckDimensions(width, height, *c.limits);
    if (!c.diagnostics->error.empty()) return false;

    const png_byte colorType = png_get_color_type(c.png, c.info);
    const png_byte depth = png_get_bit_depth(c.png, c.info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(c.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(c.png);
    if (png_get_valid(c.png, c.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(c.png);
    if (depth == 16) {
        png_set_scale_16(c.png);
        c.reduced16 = true;
    }
    png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(c.png, c.info, &name, &compression, &profile, &profileLength) && profile != nullptr)
        c.image->iccProfile.assign(reinterpret_cast<const char*>(profile), profileLength);

    c.image->width = width;
    c.image->height = height;
    c.image->layout = LayoutForChannels(png_get_channels(c.png, c.info));
    const size_t rowBytes = c.image->RowBytes();
    if (png_get_rowbytes(c.png, c.info) != rowBytes) {
        c.diagnostics->error = "unexpected PNG row layout";
        return false;
    }
    c.image->pixels.resize(rowBytes * height);
    c.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) c.rows[y] = c.image->pixels.data() + rowBytes * y;
    png_read_image(c.png, c.rows.data());
    png_read_end(c.png, c.info);  // eXIf may follow the image data

    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(c.png, c.info, &exifLength, &exif) && exif != nullptr)
        c.image->exif.assign(reinterpret_cast<const char*>(exif), exifLength);
    return true;
}

// IHDR is always the first chunk. Its size is checked here, before libpng
// sets anything up, so that a zero or absurd size gets the same message in
// every format.
bool CheckHeaderSize(const uint8_t* data, size_t size, const ImageLimits& limits, Diagnostics& diagnostics) {
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return true;  // libpng will say what is wrong
    const auto big32 = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    };
    diagnostics.error = CheckDimensions(big32(data + 16), big32(data + 20), limits);
    return diagnostics.error.empty();
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    image = Image();
    if (data != nullptr && !CheckHeaderSize(data, size, limits, diagnostics)) return false;
    PngReadContext context;
    context.data = data;
    context.size = data == nullptr ? 0 : size;
    context.limits = &limits;
    context.image = &image;
    context.diagnostics = &diagnostics;
    bool ok = false;
    try {
        context.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, IgnorePngWarning);
        if (context.png != nullptr) context.info = png_create_info_struct(context.png);
        if (context.info == nullptr) {
            diagnostics.error = "out of memory";
        } else {
            ok = ReadPng(context);
        }
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        ok = false;
    }
    png_destroy_read_struct(&context.png, context.info != nullptr ? &context.info : nullptr, nullptr);
    if (ok && context.reduced16) diagnostics.notices.push_back("16-bit PNG read as 8 bits per channel");
    return ok;
}

}  // namespace filterhost
