// PNG writer into memory, through libpng. Same setjmp discipline as the reader.
#include <png.h>

#include <cstdio>
#include <new>

#include "image_io.h"

namespace filterhost {

namespace {

struct PngWriteContext {
    const Image* image = nullptr;
    std::vector<uint8_t>* out = nullptr;
    Diagnostics* diagnostics = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    bool profileDropped = false;
    char message[256] = {};
};

void AppendToMemory(png_structp png, png_bytep bytes, size_t length) {
    PngWriteContext* context = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        context->out->insert(context->out->end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        failed = true;  // png_error longjmps, so leave the handler first
    }
    if (failed) png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

[[noreturn]] void OnPngWriteError(png_structp png, png_const_charp message) {
    PngWriteContext* context = static_cast<PngWriteContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void IgnorePngWriteWarning(png_structp, png_const_charp) {}

int ColorType(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey: return PNG_COLOR_TYPE_GRAY;
        case PixelLayout::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case PixelLayout::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
        case PixelLayout::Rgb: break;
    }
    return PNG_COLOR_TYPE_RGB;
}

bool WritePng(PngWriteContext& c) {
    if (setjmp(png_jmpbuf(c.png))) {
        c.diagnostics->error = c.message;
        return false;
    }
    const Image& image = *c.image;
    png_set_write_fn(c.png, &c, AppendToMemory, FlushNothing);
    // A profile libpng finds inconsistent with the image becomes a warning
    // (and is left out) instead of failing the whole file.
    png_set_benign_errors(c.png, 1);
    png_set_IHDR(c.png, c.info, image.width, image.height, 8, ColorType(image.layout), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.iccProfile.empty()) {
        png_set_iCCP(c.png, c.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(image.iccProfile.data()),
                     static_cast<png_uint_32>(image.iccProfile.size()));
        c.profileDropped = !png_get_valid(c.png, c.info, PNG_INFO_iCCP);
    }
    if (!image.exif.empty()) {
        // libpng keeps its own copy of the block.
        png_set_eXIf_1(c.png, c.info, static_cast<png_uint_32>(image.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(image.exif.data())));
    }
    png_write_info(c.png, c.info);
    png_write_image(c.png, c.rows.data());
    png_write_end(c.png, c.info);
    return true;
}

}  // namespace

bool EncodePng(const Image& image, std::vector<uint8_t>& out, Diagnostics& diagnostics) {
    PngWriteContext context;
    context.image = &image;
    context.out = &out;
    context.diagnostics = &diagnostics;
    out.clear();
    bool ok = false;
    try {
        context.rows.resize(image.height);
        const size_t rowBytes = image.RowBytes();
        // libpng takes row pointers to non-const bytes but only reads them.
        uint8_t* pixels = const_cast<uint8_t*>(image.pixels.data());
        for (uint32_t y = 0; y < image.height; ++y) context.rows[y] = pixels + rowBytes * y;
        context.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnPngWriteError,
                                              IgnorePngWriteWarning);
        if (context.png != nullptr) context.info = png_create_info_struct(context.png);
        if (context.info == nullptr) {
            diagnostics.error = "out of memory";
        } else {
            ok = WritePng(context);
        }
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        ok = false;
    }
    png_destroy_write_struct(&context.png, context.info != nullptr ? &context.info : nullptr);
    if (ok && context.profileDropped)
        diagnostics.notices.push_back("ICC profile does not fit this PNG's colour type, left out");
    if (!ok) out.clear();
    return ok;
}

}  // namespace filterhost
