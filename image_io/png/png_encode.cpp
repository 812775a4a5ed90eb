// PNG writer, to a ByteSink. libpng writes the signature and the chunks
// before the pixels (IHDR, iCCP, eXIf), with the same setjmp discipline as
// the reader: WriteHeaders keeps its state in the context. The pixel data is
// filtered and deflated in bands on several threads, and its IDAT chunks
// and IEND are written here.
#include "png_encode.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <new>

#include "icc_profile.h"
#include "image_io.h"
#include "png_metadata.h"
#include "orientation.h"
#include "palette.h"
#include "png_deflate_bands.h"

namespace image_io {

namespace {

struct PngWriteContext {
    const Image* image = nullptr;
    const EncodeOptions* options = nullptr;
    ByteSink* sink = nullptr;
    Diagnostics* diagnostics = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool profileDropped = false;
    std::string exif;                  // ExifToWrite's block, the orientation in it
    std::string iptcProfile;           // IptcProfileText
    const Palette* palette = nullptr;  // when written indexed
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

size_t FileChannels(const Image& image) {
    return (image.grey ? 1u : 3u) + (image.HasAlpha() ? 1u : 0u);
}

// Row y as the file holds it: R, G, B or Y, then alpha.
void FileRow(const Image& image, uint32_t y, uint8_t* out) {
    const uint8_t* bgr = image.Row(y);
    const uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    if (image.grey) {
        for (uint32_t x = 0; x < image.width; ++x, bgr += 3) {
            *out++ = bgr[1];
            if (alpha != nullptr) *out++ = alpha[x];
        }
        return;
    }
    for (uint32_t x = 0; x < image.width; ++x, bgr += 3) {
        *out++ = bgr[2];
        *out++ = bgr[1];
        *out++ = bgr[0];
        if (alpha != nullptr) *out++ = alpha[x];
    }
}

void PutBig32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// One chunk: length, type, data, CRC of type and data.
bool WriteChunk(ByteSink& sink, const char type[4], const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutBig32(head, static_cast<uint32_t>(size));
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(type[i]);
    uLong crc = crc32_z(0, head + 4, 4);
    if (size > 0) crc = crc32_z(crc, data, size);
    uint8_t tail[4];
    PutBig32(tail, static_cast<uint32_t>(crc));
    return sink.Write(head, sizeof head) && (size == 0 || sink.Write(data, size)) &&
           sink.Write(tail, sizeof tail);
}

// The pixels as IDAT chunks (one per band; a chunk holds less than 2^31
// bytes), then IEND.
bool WritePixels(const Image& image, const Palette* palette, const EncodeOptions& options,
                 PngFilter filter, size_t bandBytes, ByteSink& sink, Diagnostics& diagnostics) {
    DeflateBandsOptions bands;
    bands.level = options.pngLevel < 0 ? 6 : options.pngLevel > 9 ? 9 : options.pngLevel;
    bands.threads = options.threads == 0 ? AvailableThreads() : options.threads;
    bands.filter = filter;
    bands.bandBytes = bandBytes;
    // Indexed rows: packed indices, unfiltered (as libpng writes them too:
    // the filters predict sample values, which indices are not).
    const unsigned bits = palette != nullptr ? palette->BitsPerIndex() : 8;
    const size_t channels = palette != nullptr ? 1 : FileChannels(image);
    const size_t rowBytes =
        palette != nullptr ? (size_t{image.width} * bits + 7) / 8 : size_t{image.width} * channels;
    if (palette != nullptr && filter == PngFilter::Adaptive) bands.filter = PngFilter::None;
    const auto fileRow = [&image, palette, bits](uint32_t y, uint8_t* out) {
        if (palette != nullptr) {
            PackIndices(*palette, image.width, y, bits, out);
        } else {
            FileRow(image, y, out);
        }
    };
    const auto emit = [&sink](const uint8_t* data, size_t size) {
        constexpr size_t kMaxChunk = size_t{1} << 30;
        do {
            const size_t piece = size < kMaxChunk ? size : kMaxChunk;
            if (!WriteChunk(sink, "IDAT", data, piece)) return false;
            data += piece;
            size -= piece;
        } while (size > 0);
        return true;
    };
    std::string error;
    if (!DeflateRowBands(image.height, rowBytes, channels, fileRow, bands, emit, error) ||
        !WriteChunk(sink, "IEND", nullptr, 0)) {
        diagnostics.error = error.empty() ? "cannot write" : error;
        return false;
    }
    return true;
}

bool WriteHeaders(PngWriteContext& c) {
    if (setjmp(png_jmpbuf(c.png))) {
        c.diagnostics->error = c.message;
        return false;
    }
    const Image& image = *c.image;
    png_set_write_fn(c.png, &c, WriteToSink, FlushNothing);
    // A profile libpng finds inconsistent with the image becomes a warning
    // (and is left out) instead of failing the whole file.
    png_set_benign_errors(c.png, 1);
    if (c.palette != nullptr) {
        const Palette& palette = *c.palette;
        png_set_IHDR(c.png, c.info, image.width, image.height,
                     static_cast<int>(palette.BitsPerIndex()), PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color entries[256];
        png_byte opacity[256];
        int lastTranslucent = -1;
        for (size_t i = 0; i < palette.Size(); ++i) {
            entries[i] = {palette.rgba[4 * i], palette.rgba[4 * i + 1], palette.rgba[4 * i + 2]};
            opacity[i] = palette.rgba[4 * i + 3];
            if (opacity[i] != 255) lastTranslucent = static_cast<int>(i);
        }
        png_set_PLTE(c.png, c.info, entries, static_cast<int>(palette.Size()));
        // tRNS up to the last entry that is not opaque; the rest read as
        // opaque. An image with an alpha channel keeps one, opaque or not.
        if (lastTranslucent >= 0 || image.HasAlpha())
            png_set_tRNS(c.png, c.info, opacity, lastTranslucent + 1 > 0 ? lastTranslucent + 1 : 1,
                         nullptr);
    } else {
        png_set_IHDR(c.png, c.info, image.width, image.height, 8, ColorType(image),
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    const Metadata& metadata = image.metadata;
    if (!metadata.iccProfile.empty()) {
        png_set_iCCP(c.png, c.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(metadata.iccProfile.data()),
                     static_cast<png_uint_32>(metadata.iccProfile.size()));
        c.profileDropped = !png_get_valid(c.png, c.info, PNG_INFO_iCCP);
    }
    if (!c.exif.empty()) {
        // libpng keeps its own copy of the block.
        png_set_eXIf_1(c.png, c.info, static_cast<png_uint_32>(c.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(c.exif.data())));
    }
    SetPngMetadata(c.png, c.info, metadata, c.iptcProfile);
    png_write_info(c.png, c.info);
    return true;
}

}  // namespace

bool EncodePng(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics) {
    return EncodePngWithBands(image, options, PngFilter::Adaptive, DeflateBandsOptions().bandBytes,
                              sink, diagnostics);
}

bool EncodePngWithBands(const Image& image, const EncodeOptions& options, PngFilter filter,
                        size_t bandBytes, ByteSink& sink, Diagnostics& diagnostics) {
    PngWriteContext context;
    context.image = &image;
    context.options = &options;
    context.sink = &sink;
    context.diagnostics = &diagnostics;
    bool ok = false;
    // An image read indexed that still fits a palette is written indexed
    // (not with a grey profile, which PNG allows only on grey pixels).
    Palette palette;
    if (!IsGreyProfile(image.metadata.iccProfile) && IndexedColours(image, 256, palette))
        context.palette = &palette;
    try {
        context.exif = ExifToWrite(image.metadata);
        context.iptcProfile = IptcProfileText(image.metadata);
        context.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnPngWriteError,
                                              IgnorePngWriteWarning);
        if (context.png != nullptr) context.info = png_create_info_struct(context.png);
        if (context.info == nullptr) {
            diagnostics.error = "out of memory";
        } else {
            ok = WriteHeaders(context);
        }
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        ok = false;
    }
    png_destroy_write_struct(&context.png, context.info != nullptr ? &context.info : nullptr);
    if (ok) {
        try {
            ok = WritePixels(image, context.palette, options, filter, bandBytes, sink, diagnostics);
        } catch (const std::bad_alloc&) {
            diagnostics.error = "out of memory";
            ok = false;
        }
    }
    if (ok && context.profileDropped)
        diagnostics.notices.push_back(
            "ICC profile left out: libpng rejects it (damaged, or not for this PNG's colour type)");
    return ok;
}

}  // namespace image_io
