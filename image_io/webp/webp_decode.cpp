// WebP reader through libwebp: lossy, lossless, with or without alpha. An
// image without alpha is decoded straight into the image's rows (libwebp
// writes B, G, R with our stride); with alpha it goes through one buffer of
// B, G, R, A that is then split. ICC, EXIF and XMP chunks come through the
// demuxer. Of an animation the first frame is read, with a notice: the
// filter takes one picture.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"
#include "webp_quality.h"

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

// An animation's first frame as shown (the canvas after it), as the first
// page of a TIFF or the default image of an APNG is read.
bool ReadFirstFrame(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                    Diagnostics& diagnostics) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        diagnostics.error = "libwebp version mismatch";
        return false;
    }
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const WebPData webp = {data, size};
    // The demuxer checks the canvas size before the decoder takes memory for it.
    WebPDemuxer* demux = WebPDemux(&webp);
    if (demux == nullptr) {
        diagnostics.error = "invalid WebP data";
        return false;
    }
    const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    const uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    // The first frame's kind stands for the animation's.
    bool lossy = false;
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux, 1, &frame)) {
        WebPBitstreamFeatures features;
        lossy = WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) ==
                    VP8_STATUS_OK &&
                features.format != 2;
        WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demux);
    diagnostics.error = CheckDimensions(width, height, limits);
    if (!diagnostics.error.empty()) return false;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&webp, &options);
    if (decoder == nullptr) {
        diagnostics.error = "invalid animated WebP data";
        return false;
    }
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    const bool decoded = WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) != 0;
    bool ok = decoded && image.Allocate(width, height);
    if (!decoded)
        diagnostics.error = "invalid WebP data in the first frame";
    else if (!ok)
        diagnostics.error = "out of memory";
    if (ok) {
        image.alpha.resize(size_t{width} * height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* in = canvas + size_t{y} * width * 4;
            uint8_t* rgb = image.Row(y);
            uint8_t* a = image.AlphaRow(y);
            for (uint32_t x = 0; x < width; ++x, in += 4, rgb += 3) {
                std::memcpy(rgb, in, 3);
                a[x] = in[3];
            }
        }
    }
    WebPAnimDecoderDelete(decoder);
    if (!ok) return false;
    ReadChunks(data, size, limits, image.metadata);
    image.sourceWebP.lossy = lossy;
    diagnostics.notices.push_back("the WebP file holds " + std::to_string(frames) +
                                  " frames; only the first is read");
    return true;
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
    if (config.input.has_animation) return ReadFirstFrame(data, size, limits, image, diagnostics);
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
    // format: 1 lossy, 2 lossless, 0 mixed (a lossy picture in an extended file)
    image.sourceWebP.lossy = config.input.format != 2;
    if (image.sourceWebP.lossy) image.sourceWebP.quality = EstimateWebPQuality(data, size);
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
