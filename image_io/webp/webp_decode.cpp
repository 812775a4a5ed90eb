// WebP reader through libwebp: lossy, lossless, with or without alpha. An
// image without alpha is decoded straight into the image's rows (libwebp
// writes B, G, R with our stride); with alpha it goes through one buffer of
// B, G, R, A that is then split. ICC, EXIF and XMP chunks come through the
// demuxer. Animations are refused: the filter takes one picture.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"

namespace image_io {

namespace {

const char* StatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid WebP parameters";
        case VP8_STATUS_BITSTREAM_ERROR: return "invalid WebP data";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
        case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
        case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "file is truncated (WebP data ends early)";
        default: return "invalid WebP data";
    }
}

// Copies the container's metadata chunks; a missing demuxer (a plain VP8
// or VP8L file) simply has none.
void ReadChunks(const uint8_t* data, size_t size, const ImageLimits& limits, Metadata& metadata) {
    WebPData webp = {data, size};
    WebPDemuxer* demux = WebPDemux(&webp);
    if (demux == nullptr) return;
    struct Chunk {
        const char* fourcc;
        std::string* into;
    } const chunks[] = {
        {"ICCP", &metadata.iccProfile}, {"EXIF", &metadata.exif}, {"XMP ", &metadata.xmp}};
    for (const Chunk& chunk : chunks) {
        WebPChunkIterator it;
        if (WebPDemuxGetChunk(demux, chunk.fourcc, 1, &it)) {
            if (it.chunk.size > 0 && it.chunk.size <= limits.maxMetadataBytes)
                chunk.into->assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
            WebPDemuxReleaseChunkIterator(&it);
        }
    }
    WebPDemuxDelete(demux);
    // Some writers keep the JPEG APP1 prefix in front of the TIFF structure.
    if (metadata.exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0) metadata.exif.erase(0, 6);
}

uint32_t FrameCount(const uint8_t* data, size_t size) {
    WebPData webp = {data, size};
    WebPDemuxer* demux = WebPDemux(&webp);
    if (demux == nullptr) return 0;
    const uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    WebPDemuxDelete(demux);
    return frames;
}

bool ReadWebP(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
              Diagnostics& diagnostics) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        diagnostics.error = "libwebp version mismatch";
        return false;
    }
    const VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status != VP8_STATUS_OK) {
        diagnostics.error = StatusText(status);
        return false;
    }
    if (config.input.has_animation) {
        const uint32_t frames = FrameCount(data, size);
        diagnostics.error =
            "animated WebP" +
            (frames > 0 ? " (" + std::to_string(frames) + " frames)" : std::string()) +
            " is not supported: extract one frame first";
        return false;
    }
    const uint32_t width = static_cast<uint32_t>(config.input.width);
    const uint32_t height = static_cast<uint32_t>(config.input.height);
    diagnostics.error = CheckDimensions(width, height, limits);
    if (!diagnostics.error.empty()) return false;
    if (!image.Allocate(width, height)) {
        diagnostics.error = "out of memory";
        return false;
    }
    const bool alpha = config.input.has_alpha != 0;
    // WebP sizes stop at 16383, so strides fit libwebp's int.
    std::vector<uint8_t> bgra;
    WebPRGBABuffer& out = config.output.u.RGBA;
    config.output.is_external_memory = 1;
    if (alpha) {
        bgra.resize(size_t{width} * 4 * height);
        config.output.colorspace = MODE_BGRA;
        out.rgba = bgra.data();
        out.stride = static_cast<int>(size_t{width} * 4);
        out.size = bgra.size();
    } else {
        config.output.colorspace = MODE_BGR;
        out.rgba = image.rows.data();
        out.stride = static_cast<int>(image.stride);
        out.size = image.rows.size();
    }
    const VP8StatusCode decoded = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) {
        diagnostics.error = StatusText(decoded);
        return false;
    }
    if (alpha) {
        image.alpha.resize(size_t{width} * height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* in = bgra.data() + size_t{y} * width * 4;
            uint8_t* rgb = image.Row(y);
            uint8_t* a = image.AlphaRow(y);
            for (uint32_t x = 0; x < width; ++x, in += 4, rgb += 3) {
                rgb[0] = in[0];
                rgb[1] = in[1];
                rgb[2] = in[2];
                a[x] = in[3];
            }
        }
    }
    ReadChunks(data, size, limits, image.metadata);
    return true;
}

}  // namespace

bool DecodeWebP(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics) {
    image = Image();
    if (data == nullptr) size = 0;
    try {
        return ReadWebP(data, size, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
