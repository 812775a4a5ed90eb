// WebP writer through libwebp. Lossless unless a quality is asked for or
// the picture came from a JPEG or a lossy WebP (already lossy, where
// lossless would only make a large file); lossy then at that quality, or
// the input's own estimated one. Without metadata the
// encoder writes to the sink as it goes; ICC, EXIF and XMP need the
// extended container, which the muxer assembles in memory.
#include <webp/encode.h>
#include <webp/mux.h>

#include <new>
#include <string>

#include "icc_profile.h"
#include "image_io.h"
#include "orientation.h"

namespace image_io {

namespace {

// libwebp calls this through picture->writer for each piece of output. custom_ptr must hold a
// ByteSink, as WriteWebP sets it when there is no metadata. Returning 0 makes WebPEncode stop with
// VP8_ENC_ERROR_BAD_WRITE, which EncodeErrorText reports as "write failed".
int WriteToSink(const uint8_t* data, size_t size, const WebPPicture* picture) {
    return static_cast<ByteSink*>(picture->custom_ptr)->Write(data, size) ? 1 : 0;
}

const char* EncodeErrorText(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "image too large for WebP (at most 16383 x 16383)";
        case VP8_ENC_ERROR_BAD_WRITE: return "write failed";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "image too large for a WebP file";
        default: return "WebP encoding failed";
    }
}

// Fills the picture's ARGB pixels from the rows and the alpha plane.
bool ImportPixels(const Image& image, WebPPicture& picture) {
    // The importer allocates the picture itself and follows use_argb as WriteWebP set it: ARGB for
    // lossless, conversion to YUV for lossy.
    if (!image.HasAlpha())
        return WebPPictureImportBGR(&picture, image.rows.data(), static_cast<int>(image.stride)) !=
               0;
    // Packing the alpha plane by hand needs the ARGB layout even for lossy output, where
    // WebPEncode converts it later. It must be set before WebPPictureAlloc, which chooses the
    // buffers by it.
    picture.use_argb = 1;
    if (!WebPPictureAlloc(&picture)) return false;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* bgr = image.Row(y);
        const uint8_t* a = image.AlphaRow(y);
        // argb_stride counts pixels, not bytes.
        uint32_t* out = picture.argb + size_t{y} * static_cast<size_t>(picture.argb_stride);
        // Each pixel is one 32-bit word with alpha on top: alpha 255 with B, G, R of 1, 2, 3 gives
        // 0xFF030201.
        for (uint32_t x = 0; x < image.width; ++x, bgr += 3)
            out[x] = uint32_t{a[x]} << 24 | uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0];
    }
    return true;
}

// An empty block counts as success, so the caller can chain all three kinds. The final 1 has the
// mux copy the bytes.
bool AddChunk(WebPMux* mux, const char* fourcc, const std::string& bytes) {
    if (bytes.empty()) return true;
    WebPData data = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    return WebPMuxSetChunk(mux, fourcc, &data, 1) == WEBP_MUX_OK;
}

bool WriteWebP(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics) {
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
        diagnostics.error = "image too large for WebP (at most 16383 x 16383)";
        return false;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        diagnostics.error = "libwebp version mismatch";
        return false;
    }
    // The first usable source wins, and a value below 1 counts as not given. A request for 90
    // beats a lossy WebP estimated at 60; without a request or a JPEG quality, that WebP gives 60,
    // or 75 if its estimate is -1.
    const int quality =
        options.jpegQuality >= 1                                    ? options.jpegQuality
        : image.sourceJpeg.present && image.sourceJpeg.quality >= 1 ? image.sourceJpeg.quality
        : image.sourceWebP.lossy ? (image.sourceWebP.quality >= 1 ? image.sourceWebP.quality : 75)
                                 : -1;
    if (quality < 0) {
        config.lossless = 1;
        config.quality = 75;  // effort, for lossless
        config.exact = 1;     // keep the colour under fully transparent pixels
    } else {
        // Only the upper end needs clamping, since quality is at least 1 here; 120 becomes 100.
        config.quality = static_cast<float>(quality > 100 ? 100 : quality);
        config.alpha_quality = 100;
    }
    Metadata metadata = image.metadata;
    metadata.exif = ExifToWrite(image.metadata);
    // This has to precede the test for chunks: a picture whose only metadata is a grey profile
    // then still goes straight to the sink.
    if (IsGreyProfile(metadata.iccProfile)) {
        metadata.iccProfile.clear();
        diagnostics.notices.push_back("greyscale ICC profile left out: WebP stores colour only");
    }
    const bool chunks =
        !metadata.iccProfile.empty() || !metadata.exif.empty() || !metadata.xmp.empty();

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) {
        diagnostics.error = "libwebp version mismatch";
        return false;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.use_argb = config.lossless;
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    if (chunks) {
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &memory;
    } else {
        picture.writer = WriteToSink;
        picture.custom_ptr = &sink;
    }
    bool ok = ImportPixels(image, picture) && WebPEncode(&config, &picture);
    if (!ok) diagnostics.error = EncodeErrorText(picture.error_code);
    // The pixels are no longer needed, so they are released before the muxer builds its second
    // copy of the file.
    WebPPictureFree(&picture);
    if (ok && chunks) {
        WebPData encoded = {memory.mem, memory.size};
        // With copy_data 0 the mux refers to memory.mem instead of copying it, so the memory
        // writer may be cleared only after WebPMuxDelete.
        WebPMux* mux = WebPMuxCreate(&encoded, 0);
        // Starting out null lets WebPDataClear run even when the chain below stops before
        // assembling.
        WebPData assembled = {nullptr, 0};
        ok = mux != nullptr && AddChunk(mux, "ICCP", metadata.iccProfile) &&
             AddChunk(mux, "EXIF", metadata.exif) && AddChunk(mux, "XMP ", metadata.xmp) &&
             WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
        if (!ok) diagnostics.error = "cannot add metadata to the WebP file";
        if (ok && !sink.Write(assembled.bytes, assembled.size)) {
            diagnostics.error = "write failed";
            ok = false;
        }
        WebPDataClear(&assembled);
        WebPMuxDelete(mux);
    }
    WebPMemoryWriterClear(&memory);
    return ok;
}

}  // namespace

bool EncodeWebP(const Image& image, const EncodeOptions& options, ByteSink& sink,
                Diagnostics& diagnostics) {
    // libwebp reports its failures by return value; the metadata copies and notices can throw, and
    // that ends in the same "out of memory" text.
    try {
        return WriteWebP(image, options, sink, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
