// HEIF and AVIF writer through libheif: one image, HEVC (x265) or AV1 (aom)
// coded, lossy at the quality asked for, else a JPEG input's own, else 90,
// chroma subsampled as for a JPEG output;
// alpha as an alpha image; the orientation as the file's rotation and
// mirroring; the ICC profile, EXIF and XMP attached.
#include <libheif/heif.h>

#include <memory>
#include <new>
#include <string>

#include "heif_files.h"
#include "image_io.h"
#include "orientation.h"

namespace image_io {

namespace {

// Encodes an image as a single-picture HEIF or AVIF file. WriteHeif sets up the encoder, copies
// the BGR rows and alpha into an interleaved libheif image, encodes it within the context, and
// attaches EXIF and XMP to the handle that the encoding returned. The sink is first touched by
// heif_context_write at the very end, through WriteToSink, so a failure before that leaves it
// without output. The unique_ptr deleters release the libheif objects on whichever path is taken.
struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct OptionsDeleter {
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

// The write callback for heif_context_write, which passes the sink back as userdata. The messages
// are string literals because heif_error holds a bare pointer that has to stay valid after the
// return.
heif_error WriteToSink(heif_context*, const void* data, size_t size, void* userdata) {
    ByteSink& sink = *static_cast<ByteSink*>(userdata);
    if (sink.Write(data, size)) return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                      "write failed"};
}

bool WriteHeif(const Image& image, const EncodeOptions& options, bool av1, ByteSink& sink,
               Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    const char* const name = av1 ? "AVIF" : "HEIF";
    // Records a libheif error under the format's name and returns false, so that a failing step
    // can leave with a single return statement.
    const auto failed = [&](const heif_error& status) {
        error = std::string(name) + ": " + HeifErrorText(status);
        return false;
    };
    // libheif takes sizes as int, and larger values would turn negative in the casts below.
    if (image.width > 0x7fffffffu || image.height > 0x7fffffffu) {
        error = std::string(name) + ": the image is too large";
        return false;
    }
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (context == nullptr) throw std::bad_alloc();
    heif_encoder* coder = nullptr;
    heif_error status = heif_context_get_encoder_for_format(
        context.get(), av1 ? heif_compression_AV1 : heif_compression_HEVC, &coder);
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(coder);
    if (status.code != heif_error_Ok) return failed(status);
    // A value below 1 means that no quality was asked for. The sources are tried in order: the
    // option, the JPEG input's quality, the WebP input's quality, then 90. With the option at 0
    // and a JPEG of quality 85, the result is 85; an option of 70 would win over both inputs.
    int quality = options.jpegQuality;
    if (quality < 1 && image.sourceJpeg.quality > 0) quality = image.sourceJpeg.quality;
    if (quality < 1 && image.sourceWebP.quality > 0) quality = image.sourceWebP.quality;
    if (quality < 1) quality = 90;
    status = heif_encoder_set_lossy_quality(coder, quality);
    if (status.code != heif_error_Ok) return failed(status);
    // Chroma as the JPEG writer chooses it: whole at quality 90 and above,
    // halved both ways below (or as asked for).
    const bool whole = options.subsampling == ChromaSubsampling::S444 ||
                       (options.subsampling == ChromaSubsampling::Auto && quality >= 90);
    const char* const chroma = whole                                            ? "444"
                               : options.subsampling == ChromaSubsampling::S422 ? "422"
                                                                                : "420";
    status = heif_encoder_set_parameter_string(coder, "chroma", chroma);
    if (status.code != heif_error_Ok) return failed(status);

    const bool alpha = image.HasAlpha();
    heif_image* created = nullptr;
    status = heif_image_create(
        static_cast<int>(image.width), static_cast<int>(image.height), heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &created);
    // Owned before the status is checked, like the encoder above and the handle below, so whatever
    // libheif did create is released on failure.
    std::unique_ptr<heif_image, ImageDeleter> pixels(created);
    if (status.code != heif_error_Ok) return failed(status);
    status = heif_image_add_plane(created, heif_channel_interleaved, static_cast<int>(image.width),
                                  static_cast<int>(image.height), 8);
    if (status.code != heif_error_Ok) return failed(status);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(created, heif_channel_interleaved, &stride);
    if (plane == nullptr) throw std::bad_alloc();
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.Row(y);
        const uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        // Each row starts at its own multiple of the stride, since libheif may pad rows beyond
        // width times channels.
        uint8_t* out = plane + size_t{y} * static_cast<size_t>(stride);
        // Swaps blue, green, red to the red, green, blue order of the interleaved plane. With
        // alpha, a fourth byte follows; out then moves 4 bytes a pixel, matching the RGBA layout
        // chosen when the image was created.
        for (uint32_t x = 0; x < image.width; ++x, in += 3) {
            *out++ = in[2];
            *out++ = in[1];
            *out++ = in[0];
            if (a) *out++ = a[x];
        }
    }
    const Metadata& metadata = image.metadata;
    // Set on the source image, so it has to be in place before encoding; EXIF and XMP are
    // different and need the handle that encoding returns.
    if (!metadata.iccProfile.empty()) {
        status = heif_image_set_raw_color_profile(created, "prof", metadata.iccProfile.data(),
                                                  metadata.iccProfile.size());
        if (status.code != heif_error_Ok) return failed(status);
    }
    std::unique_ptr<heif_encoding_options, OptionsDeleter> encoding(heif_encoding_options_alloc());
    if (encoding == nullptr) throw std::bad_alloc();
    // The rows as stored, turned for display by the file's own boxes.
    encoding->image_orientation = static_cast<heif_orientation>(OrientationOf(metadata));
    const std::string exif = ExifToWrite(metadata);
    heif_image_handle* written = nullptr;
    status = heif_context_encode_image(context.get(), created, coder, encoding.get(), &written);
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(written);
    if (status.code != heif_error_Ok) return failed(status);
    if (!exif.empty()) {
        status = heif_context_add_exif_metadata(context.get(), written, exif.data(),
                                                static_cast<int>(exif.size()));
        if (status.code != heif_error_Ok) return failed(status);
    }
    if (!metadata.xmp.empty()) {
        status = heif_context_add_XMP_metadata(context.get(), written, metadata.xmp.data(),
                                               static_cast<int>(metadata.xmp.size()));
        if (status.code != heif_error_Ok) return failed(status);
    }
    // The 1 is the version of the writer struct, which tells libheif which members it can use. The
    // context still holds the encoded image at this point and is freed on return.
    heif_writer writer = {1, WriteToSink};
    status = heif_context_write(context.get(), &writer, &sink);
    if (status.code != heif_error_Ok) return failed(status);
    return true;
}

}  // namespace

// Makes sure that a false return comes with some text in diagnostics.error, and turns failed
// allocations, including the bad_alloc thrown by WriteHeif for null results, into "out of memory".
bool EncodeHeifFile(const Image& image, const EncodeOptions& options, bool av1, ByteSink& sink,
                    Diagnostics& diagnostics) {
    try {
        if (WriteHeif(image, options, av1, sink, diagnostics)) return true;
        if (diagnostics.error.empty()) diagnostics.error = "write failed";
        return false;
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
