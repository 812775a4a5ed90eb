// PNG writer through libpng, to a ByteSink. Same setjmp discipline as the
// reader: WritePng keeps its state in the context.
#include <png.h>

#include <cstdio>
#include <new>

#include "image_io.h"

namespace image_io {

namespace {

struct PngWriteContext {
    const Image* image = nullptr;
    const EncodeOptions* options = nullptr;
    ByteSink* sink = nullptr;
    Diagnostics* diagnostics = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row;  // one row in the file's channels, when not the image's own
    bool profileDropped = false;
    char message[256] = {};
};

void WriteToSink(png_structp png, png_bytep bytes, size_t length) {
    PngWriteContext* context = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    if (!context->sink->Write(bytes, length)) png_error(png, "cannot write");
}

void FlushNothing(png_structp) {}

[[noreturn]] void OnPngWriteError(png_structp png, png_const_charp message) {
    PngWriteContext* context = static_cast<PngWriteContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void IgnorePngWriteWarning(png_structp, png_const_charp) {}

int ColorType(const Image& image) {
    if (image.grey) return image.HasAlpha() ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    return image.HasAlpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
}

// Row y in the file's channels: the image's own row for RGB (libpng swaps
// to R, G, B itself), else built in c.row.
png_bytep FileRow(PngWriteContext& c, uint32_t y) {
    const Image& image = *c.image;
    const uint8_t* bgr = image.Row(y);
    if (!image.grey && !image.HasAlpha()) return const_cast<png_bytep>(bgr);  // libpng only reads it
    const uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    uint8_t* out = c.row.data();
    for (uint32_t x = 0; x < image.width; ++x, bgr += 3) {
        if (image.grey) {
            *out++ = bgr[1];
        } else {
            *out++ = bgr[0];
            *out++ = bgr[1];
            *out++ = bgr[2];
        }
        if (alpha != nullptr) *out++ = alpha[x];
    }
    return c.row.data();
}

bool WritePng(PngWriteContext& c) {
    if (setjmp(png_jmpbuf(c.png))) {
        c.diagnostics->error = c.message;
        return false;
    }
    const Image& image = *c.image;
    png_set_write_fn(c.png, &c, WriteToSink, FlushNothing);
    // A profile libpng finds inconsistent with the image becomes a warning
    // (and is left out) instead of failing the whole file.
    png_set_benign_errors(c.png, 1);
    png_set_compression_level(c.png, c.options->pngLevel);
    png_set_IHDR(c.png, c.info, image.width, image.height, 8, ColorType(image), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const Metadata& metadata = image.metadata;
    if (!metadata.iccProfile.empty()) {
        png_set_iCCP(c.png, c.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(metadata.iccProfile.data()),
                     static_cast<png_uint_32>(metadata.iccProfile.size()));
        c.profileDropped = !png_get_valid(c.png, c.info, PNG_INFO_iCCP);
    }
    if (!metadata.exif.empty()) {
        // libpng keeps its own copy of the block.
        png_set_eXIf_1(c.png, c.info, static_cast<png_uint_32>(metadata.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(metadata.exif.data())));
    }
    png_write_info(c.png, c.info);
    if (!image.grey) png_set_bgr(c.png);
    for (uint32_t y = 0; y < image.height; ++y) png_write_row(c.png, FileRow(c, y));
    png_write_end(c.png, c.info);
    return true;
}

}  // namespace

bool EncodePng(const Image& image, const EncodeOptions& options, ByteSink& sink, Diagnostics& diagnostics) {
    PngWriteContext context;
    context.image = &image;
    context.options = &options;
    context.sink = &sink;
    context.diagnostics = &diagnostics;
    bool ok = false;
    try {
        if (image.grey || image.HasAlpha())
            context.row.resize(size_t{image.width} * ((image.grey ? 1u : 3u) + (image.HasAlpha() ? 1u : 0u)));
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
    return ok;
}

}  // namespace image_io
