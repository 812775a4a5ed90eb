// JPEG XL writer through libjxl: lossless (modular) by default, lossy at
// cjxl's distance for the quality when one is asked for or the input was a
// JPEG (at the JPEG's own quality);
// 8-bit grey, colour and alpha; the orientation in the codestream; the ICC
// profile (else sRGB); EXIF and XMP as boxes of a container. Threads as the options allow, for
// large images.
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>

#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"
#include "orientation.h"

namespace image_io {

namespace {

struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
struct RunnerDeleter {
    void operator()(void* runner) const { JxlResizableParallelRunnerDestroy(runner); }
};

// The butteraugli distance cjxl takes for a quality of 1 to 100.
float DistanceFor(int quality) {
    if (quality >= 100) return 0.0f;
    // A straight line down to 30: quality 90 gives 0.1 + 10 * 0.09 = 1.0, and 30 gives 6.4.
    if (quality >= 30) return static_cast<float>(0.1 + (100 - quality) * 0.09);
    // Below 30 the distance grows exponentially: quality 20 gives 6.4 + 2.5^2 / 6.25 = 7.4.
    return static_cast<float>(6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

// The samples libjxl takes: R G B (A) or Y (A), rows without padding.
std::vector<uint8_t> Interleaved(const Image& image, size_t channels, bool grey) {
    std::vector<uint8_t> samples;
    samples.reserve(size_t{image.width} * image.height * channels);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.Row(y);
        const uint8_t* a = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
        for (uint32_t x = 0; x < image.width; ++x, in += 3) {
            if (grey) {
                // Grey pixels are stored as three equal bytes, so the first one is enough.
                samples.push_back(in[0]);
            } else {
                // Rows are stored blue first, while libjxl wants red first.
                samples.insert(samples.end(), {in[2], in[1], in[0]});
            }
            if (a) samples.push_back(a[x]);
        }
    }
    return samples;
}

bool WriteJxl(const Image& image, const EncodeOptions& options, ByteSink& sink,
              Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    std::unique_ptr<JxlEncoder, EncoderDeleter> owner(JxlEncoderCreate(nullptr));
    std::unique_ptr<void, RunnerDeleter> runner(JxlResizableParallelRunnerCreate(nullptr));
    JxlEncoder* encoder = owner.get();
    if (encoder == nullptr || runner == nullptr) throw std::bad_alloc();
    uint32_t threads = JxlResizableParallelRunnerSuggestThreads(image.width, image.height);
    // options.threads is only a cap: 0 means none, and a cap above libjxl's suggestion does not
    // raise it.
    if (options.threads != 0 && threads > options.threads) threads = options.threads;
    JxlResizableParallelRunnerSetThreads(runner.get(), threads);

    const bool alpha = image.HasAlpha(), grey = image.grey;
    // A lossy input (a JPEG) stays lossy near its own quality: a lossless
    // copy of its artefacts would only be larger.
    int quality = options.jpegQuality;
    // An asked-for quality wins, then a JPEG source, then a lossy WebP source; a value still
    // negative after both tests means lossless. Where the source's quality is unknown (0 or less),
    // 90 or 75 stands in.
    if (quality < 0 && image.sourceJpeg.present)
        quality = image.sourceJpeg.quality > 0 ? image.sourceJpeg.quality : 90;
    if (quality < 0 && image.sourceWebP.lossy)
        quality = image.sourceWebP.quality > 0 ? image.sourceWebP.quality : 75;
    // 100 counts as lossless too, so a JPEG source of quality 100 is stored without loss when no
    // other quality is asked for.
    const bool lossless = quality < 0 || quality >= 100;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = image.width;
    info.ysize = image.height;
    info.bits_per_sample = 8;
    info.num_color_channels = grey ? 1 : 3;
    info.alpha_bits = alpha ? 8 : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossless needs the samples kept in their original profile; lossy lets libjxl convert them to
    // its own XYB space.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    info.orientation = static_cast<JxlOrientation>(OrientationOf(image.metadata));
    const Metadata& metadata = image.metadata;
    const std::string exif = ExifToWrite(metadata);
    const bool boxes = !exif.empty() || !metadata.xmp.empty();
    // Boxes must be enabled before the first one is added, or JxlEncoderAddBox fails; without any,
    // the output can stay a bare codestream.
    bool ok = JxlEncoderSetParallelRunner(encoder, JxlResizableParallelRunner, runner.get()) ==
                  JXL_ENC_SUCCESS &&
              (!boxes || JxlEncoderUseBoxes(encoder) == JXL_ENC_SUCCESS) &&
              JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS;
    // libjxl takes the colour description only after the basic info, and needs it before the
    // frame.
    if (ok && !metadata.iccProfile.empty()) {
        ok = JxlEncoderSetICCProfile(encoder,
                                     reinterpret_cast<const uint8_t*>(metadata.iccProfile.data()),
                                     metadata.iccProfile.size()) == JXL_ENC_SUCCESS;
        if (!ok) error = "JPEG XL: libjxl refused the ICC profile";
    } else if (ok) {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, grey ? JXL_TRUE : JXL_FALSE);
        ok = JxlEncoderSetColorEncoding(encoder, &srgb) == JXL_ENC_SUCCESS;
    }
    // From here a null settings pointer stands for any earlier failure, and ok being false skips
    // each later step.
    JxlEncoderFrameSettings* settings =
        ok ? JxlEncoderFrameSettingsCreate(encoder, nullptr) : nullptr;
    ok = settings != nullptr &&
         (lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                   : JxlEncoderSetFrameDistance(settings, DistanceFor(quality))) == JXL_ENC_SUCCESS;
    if (ok && !exif.empty()) {
        // These four zero bytes are the offset field an Exif box begins with; ReadJxl reads it as
        // 0 and takes the EXIF from byte 4 on.
        std::string box(4, '\0');  // the TIFF header follows at once
        box += exif;
        ok = JxlEncoderAddBox(encoder, "Exif", reinterpret_cast<const uint8_t*>(box.data()),
                              box.size(), JXL_FALSE) == JXL_ENC_SUCCESS;
    }
    if (ok && !metadata.xmp.empty())
        ok =
            JxlEncoderAddBox(encoder, "xml ", reinterpret_cast<const uint8_t*>(metadata.xmp.data()),
                             metadata.xmp.size(), JXL_FALSE) == JXL_ENC_SUCCESS;
    if (ok && boxes) JxlEncoderCloseBoxes(encoder);
    if (ok) {
        const size_t channels = (grey ? 1u : 3u) + (alpha ? 1u : 0u);
        const std::vector<uint8_t> samples = Interleaved(image, channels, grey);
        const JxlPixelFormat format = {static_cast<uint32_t>(channels), JXL_TYPE_UINT8,
                                       JXL_NATIVE_ENDIAN, 0};
        // libjxl copies the samples, so the vector may go out of scope before any output is
        // produced.
        ok = JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) ==
             JXL_ENC_SUCCESS;
    }
    if (!ok) {
        if (error.empty()) error = "JPEG XL: libjxl refused the image";
        return false;
    }
    // Without this libjxl would expect more frames and not finish the stream.
    JxlEncoderCloseInput(encoder);
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        uint8_t* next = chunk.data();
        size_t room = chunk.size();
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
        if (status == JXL_ENC_ERROR) {
            error = "JPEG XL encoding failed";
            return false;
        }
        // room is what libjxl left unused: 65536 - 60000 gives 5536 bytes to write. The last piece
        // arrives together with JXL_ENC_SUCCESS, so it is written before the test that ends the
        // loop.
        if (!sink.Write(chunk.data(), chunk.size() - room)) return false;
        if (status == JXL_ENC_SUCCESS) break;
    }
    return true;
}

}  // namespace

// WriteJxl returns false without a message only when the sink refuses bytes, which becomes "write
// failed" here. On failure the sink may already hold part of the file.
bool EncodeJxl(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics) {
    try {
        if (WriteJxl(image, options, sink, diagnostics)) return true;
        if (diagnostics.error.empty()) diagnostics.error = "write failed";
        return false;
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
