// PNG reader through libpng, on bytes in memory or a file read as it goes. libpng reports errors by
// longjmp; the function that calls setjmp (ReadPng) keeps all its state in
// the context object so that nothing with a destructor lives on its frame.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "image_io.h"
#include "png_metadata.h"

namespace image_io {

namespace {

struct PngReadContext {
    const uint8_t* data = nullptr;  // the whole file when in memory, else null
    size_t size = 0;
    size_t offset = 0;
    SourceCursor* cursor = nullptr;  // when not in memory
    const ImageLimits* limits = nullptr;
    Image* image = nullptr;
    Diagnostics* diagnostics = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> bgra;  // rows with alpha, before the alpha goes to its plane
    bool reduced16 = false;
    uint32_t frames = 0;  // an animated PNG's frame count (acTL), else 0
    bool paletteGrey = false;
    char message[256] = {};
    char profileWarning[256] = {};
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
    PngReadContext* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
    if (length > context->size - context->offset) png_error(png, "file is truncated");
    std::memcpy(out, context->data + context->offset, length);
    context->offset += length;
}

void ReadFromCursor(png_structp png, png_bytep out, size_t length) {
    PngReadContext* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
    if (!context->cursor->Read(out, length)) png_error(png, "file is truncated");
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    PngReadContext* context = static_cast<PngReadContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's warnings concern ancillary chunks it skips; the picture is
// fine. One about the ICC profile is kept for the notice that it was left out.
void OnPngWarning(png_structp png, png_const_charp message) {
    PngReadContext* context = static_cast<PngReadContext*>(png_get_error_ptr(png));
    if (context->profileWarning[0] == '\0' && std::strncmp(message, "iCCP", 4) == 0)
        std::snprintf(context->profileWarning, sizeof context->profileWarning, "%s", message);
}

// Splits rows of B, G, R, A into the image's rows and its alpha plane.
void SplitAlpha(const uint8_t* bgra, uint8_t* bgr, uint8_t* alpha, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, bgra += 4, bgr += 3) {
        bgr[0] = bgra[0];
        bgr[1] = bgra[1];
        bgr[2] = bgra[2];
        alpha[x] = bgra[3];
    }
}

// After each row libpng has read: the rows so far are written (the last
// pass's rows, for an interlaced image, and the furthest reached).
void RowRead(png_structp png, png_uint_32 row, int) {
    auto* c = static_cast<PngReadContext*>(png_get_io_ptr(png));
    if (c->image != nullptr) c->image->rows.Reached(size_t{row} * c->image->stride);
}

bool ReadPng(PngReadContext& c) {
    if (setjmp(png_jmpbuf(c.png))) {
        c.diagnostics->error = c.message;
        return false;
    }
    png_set_read_fn(c.png, &c,
                    c.data != nullptr || c.cursor == nullptr ? ReadFromMemory : ReadFromCursor);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzer's mutations nearly all break a chunk's CRC; checking it would
    // stop them before they reach anything else.
    png_set_crc_action(c.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
    const uint64_t side =
        c.limits->maxPixels < PNG_UINT_31_MAX ? c.limits->maxPixels : PNG_UINT_31_MAX;
    png_set_user_limits(c.png, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side));
    png_set_chunk_malloc_max(c.png, c.limits->maxMetadataBytes);
    png_set_chunk_cache_max(c.png, 1000);
    // An animated PNG's control chunk, so that it can say how many frames
    // it holds; its frame chunks are skipped as unknown.
    static const png_byte kAnimationControl[5] = "acTL";
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_ALWAYS, kAnimationControl, 1);
    png_read_info(c.png, c.info);
    png_unknown_chunkp chunks = nullptr;
    const int chunkCount = png_get_unknown_chunks(c.png, c.info, &chunks);
    for (int i = 0; i < chunkCount; ++i)
        if (std::memcmp(chunks[i].name, "acTL", 4) == 0 && chunks[i].size >= 8)
            c.frames = static_cast<uint32_t>(chunks[i].data[0]) << 24 |
                       static_cast<uint32_t>(chunks[i].data[1]) << 16 |
                       static_cast<uint32_t>(chunks[i].data[2]) << 8 | chunks[i].data[3];

    const png_uint_32 width = png_get_image_width(c.png, c.info);
    const png_uint_32 height = png_get_image_height(c.png, c.info);
    c.diagnostics->error = CheckDimensions(width, height, *c.limits);
    if (!c.diagnostics->error.empty()) return false;

    // Every colour type comes out as B, G, R (and A): the filter's own
    // layout, written by libpng straight into the image's rows.
    const png_byte colorType = png_get_color_type(c.png, c.info);
    const png_byte depth = png_get_bit_depth(c.png, c.info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(c.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(c.png);
    if (png_get_valid(c.png, c.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(c.png);
    if (depth == 16) {
        png_set_scale_16(c.png);
        c.reduced16 = true;
    }
    bool grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // A palette of greys is a grey picture, as in BMP and TIFF.
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(c.png, c.info, &entries, &count) && count > 0) {
            c.image->indexedColours = static_cast<unsigned>(count);
            bool allGrey = true;
            for (int i = 0; i < count; ++i)
                allGrey = allGrey && entries[i].red == entries[i].green &&
                          entries[i].green == entries[i].blue;
            c.paletteGrey = allGrey;
        }
    } else if (grey && depth < 8) {
        c.image->indexedColours = 1u << depth;
    }
    if (grey) png_set_gray_to_rgb(c.png);
    grey = grey || c.paletteGrey;
    png_set_bgr(c.png);
    const int passes = png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    png_set_read_status_fn(c.png, RowRead);

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(c.png, c.info, &name, &compression, &profile, &profileLength) &&
        profile != nullptr)
        c.image->metadata.iccProfile.assign(reinterpret_cast<const char*>(profile), profileLength);

    const png_byte channels = png_get_channels(c.png, c.info);
    if ((channels != 3 && channels != 4) ||
        png_get_rowbytes(c.png, c.info) != size_t{channels} * width) {
        c.diagnostics->error = "unexpected PNG row layout";
        return false;
    }
    Image& image = *c.image;
    if (!image.Allocate(width, height)) {
        c.diagnostics->error = "out of memory";
        return false;
    }
    image.grey = grey;
    if (channels == 3) {
        c.rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) c.rows[y] = image.Row(y);
        png_read_image(c.png, c.rows.data());
    } else {
        image.alpha.resize(size_t{width} * height);
        if (passes == 1) {
            // One row at a time through a row of four channels.
            c.bgra.resize(size_t{width} * 4);
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(c.png, c.bgra.data(), nullptr);
                SplitAlpha(c.bgra.data(), image.Row(y), image.AlphaRow(y), width);
            }
        } else {
            // Interlaced passes fill every row several times: the whole
            // image in four channels, split once complete.
            c.bgra.resize(size_t{width} * 4 * height);
            c.rows.resize(height);
            for (png_uint_32 y = 0; y < height; ++y)
                c.rows[y] = c.bgra.data() + size_t{width} * 4 * y;
            png_read_image(c.png, c.rows.data());
            for (png_uint_32 y = 0; y < height; ++y)
                SplitAlpha(c.rows[y], image.Row(y), image.AlphaRow(y), width);
        }
    }
    png_read_end(c.png, c.info);  // eXIf may follow the image data

    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(c.png, c.info, &exifLength, &exif) && exif != nullptr)
        image.metadata.exif.assign(reinterpret_cast<const char*>(exif), exifLength);
    ReadPngMetadata(c.png, c.info, *c.limits, image.metadata, *c.diagnostics);
    return true;
}

// IHDR is always the first chunk. Its size is checked here, before libpng
// sets anything up, so that a zero or absurd size gets the same message in
// every format; and so is whether the file is large enough for the rows'
// deflate data (each row one filter byte more than its samples).
bool CheckHeaderSize(ByteSource& source, const ImageLimits& limits, Diagnostics& diagnostics) {
    uint8_t data[26];
    if (!source.ReadAt(0, data, sizeof data) || std::memcmp(data + 12, "IHDR", 4) != 0)
        return true;  // libpng will say what is wrong
    const auto big32 = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    };
    const uint32_t width = big32(data + 16), height = big32(data + 20);
    diagnostics.error = CheckDimensions(width, height, limits);
    if (!diagnostics.error.empty()) return false;
    const uint8_t depth = data[24], colourType = data[25];
    const uint64_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const uint64_t rowBytes = (uint64_t{width} * channels * depth + 7) / 8;
    diagnostics.error = CheckFileHolds(source.size(), LeastDeflateBytes((rowBytes + 1) * height),
                                       width, height, "deflate compresses at most 1032:1");
    return diagnostics.error.empty();
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    MemorySource source(data, size);
    return DecodePng(source, limits, image, diagnostics);
}

bool DecodePng(ByteSource& source, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    image = Image();
    if (!CheckHeaderSize(source, limits, diagnostics)) return false;
    SourceCursor cursor(source);
    PngReadContext context;
    context.data = source.Contiguous();
    if (context.data != nullptr) {
        context.size = static_cast<size_t>(source.size());
    } else {
        if (!cursor.Allocate()) {
            diagnostics.error = "out of memory";
            return false;
        }
        context.cursor = &cursor;
    }
    context.limits = &limits;
    context.image = &image;
    context.diagnostics = &diagnostics;
    bool ok = false;
    try {
        context.png =
            png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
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
    png_destroy_read_struct(&context.png, context.info != nullptr ? &context.info : nullptr,
                            nullptr);
    if (!ok && !source.error().empty()) diagnostics.error = "cannot read: " + source.error();
    if (ok && context.reduced16)
        diagnostics.notices.push_back("16-bit PNG read as 8 bits per channel");
    if (ok && context.profileWarning[0] != '\0' && image.metadata.iccProfile.empty())
        diagnostics.notices.push_back(std::string("ICC profile left out: libpng rejects it (") +
                                      context.profileWarning + ")");
    if (ok && context.frames > 1)
        diagnostics.notices.push_back("the PNG file holds " + std::to_string(context.frames) +
                                      " frames (APNG); only its default image is read");
    return ok;
}

}  // namespace image_io
