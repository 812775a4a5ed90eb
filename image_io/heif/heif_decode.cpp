// HEIF and AVIF reader through libheif: the primary image, decoded with its
// transformations (rotation, mirroring, cropping) applied, so the pixels are
// upright; 8-bit RGB (samples of 10 or 12 bits rounded) with alpha when the
// file has it, copied into the image's rows. The ICC profile, EXIF and XMP
// are kept; other images in the file are counted in a notice.
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "heif_canvas.h"
#include "heif_files.h"
#include "image_io.h"

namespace image_io {

namespace {

// Decodes the primary image of a HEIF or AVIF file and copies it into BGR rows with a separate
// alpha plane. ReadHeif goes from context to primary handle to decoded pixels, and each of these
// is held by a unique_ptr whose deleter calls the matching libheif release function, so early
// returns and exceptions free them. Sizes are checked against the limits before decoding and again
// on the result. ReadMetadata and the colour profile code then take what they can from the same
// handle, leaving out a block that is too large or unreadable without failing the decode.
struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// Memory errors inside libheif get the same text as a bad_alloc caught in DecodeHeifFile, so
// callers see one message for both. The rest is split into features libheif doesn't support and
// data it finds invalid.
std::string HeifMessage(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error) return "out of memory";
    if (error.code == heif_error_Unsupported_feature ||
        error.code == heif_error_Unsupported_filetype)
        return "unsupported HEIF feature: " + HeifErrorText(error);
    return "invalid HEIF data: " + HeifErrorText(error);
}

// EXIF starts after a 4-byte offset to its TIFF header; XMP is a "mime" block.
void ReadMetadata(const heif_image_handle* handle, const ImageLimits& limits, Metadata& metadata) {
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (count <= 0) return;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    // The first usable block of each kind wins; later ones don't replace it. The size is compared
    // with the limit before the string is allocated, because it comes from the file.
    for (heif_item_id id : ids) {
        const std::string type = heif_image_handle_get_metadata_type(handle, id);
        const std::string content = heif_image_handle_get_metadata_content_type(handle, id);
        const bool exif = type == "Exif", xmp = type == "mime" && content == "application/rdf+xml";
        const size_t size = heif_image_handle_get_metadata_size(handle, id);
        if ((!exif && !xmp) || size == 0 || size > limits.maxMetadataBytes) continue;
        std::string block(size, '\0');
        if (heif_image_handle_get_metadata(handle, id, &block[0]).code != heif_error_Ok) continue;
        if (xmp && metadata.xmp.empty()) metadata.xmp = block;
        if (exif && metadata.exif.empty() && size > 4) {
            // The offset is big-endian and counts from the end of its own 4 bytes. With an offset
            // of 6, as when "Exif" and two zero bytes come first, the TIFF header starts at byte
            // 10. The test leaves at least one byte to copy and keeps substr within the block;
            // size > 4 above keeps the subtraction from wrapping.
            const uint32_t offset = uint32_t{static_cast<uint8_t>(block[0])} << 24 |
                                    uint32_t{static_cast<uint8_t>(block[1])} << 16 |
                                    uint32_t{static_cast<uint8_t>(block[2])} << 8 |
                                    static_cast<uint8_t>(block[3]);
            if (offset < size - 4) metadata.exif = block.substr(4 + offset);
        }
    }
}

bool ReadHeif(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
              Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    // Before libheif takes memory for a canvas the file only declares.
    error = CheckHeifCanvases(data, size, limits);
    if (!error.empty()) return false;
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (context == nullptr) throw std::bad_alloc();
    heif_error status =
        heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (status.code != heif_error_Ok) {
        error = HeifMessage(status);
        return false;
    }
    heif_image_handle* primary = nullptr;
    status = heif_context_get_primary_image_handle(context.get(), &primary);
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(primary);
    if (status.code != heif_error_Ok) {
        error = HeifMessage(status);
        return false;
    }
    const int width = heif_image_handle_get_width(primary);
    const int height = heif_image_handle_get_height(primary);
    error = width > 0 && height > 0 ? CheckDimensions(static_cast<uint32_t>(width),
                                                      static_cast<uint32_t>(height), limits)
                                    : "invalid HEIF data: no image size";
    if (!error.empty()) return false;
    const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(primary);

    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (options == nullptr) throw std::bad_alloc();
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    status = heif_decode_image(primary, &decoded, heif_colorspace_RGB,
                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                               options.get());
    std::unique_ptr<heif_image, ImageDeleter> pixels(decoded);
    if (status.code != heif_error_Ok) {
        error = HeifMessage(status);
        return false;
    }
    const int outWidth = heif_image_get_width(decoded, heif_channel_interleaved);
    const int outHeight = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (plane == nullptr || outWidth <= 0 || outHeight <= 0 ||
        heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) != 8) {
        error = "libheif gave no 8-bit RGB image";
        return false;
    }
    error =
        CheckDimensions(static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight), limits);
    if (!error.empty()) return false;
    if (!image.Allocate(static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight))) {
        error = "out of memory";
        return false;
    }
    if (alpha) image.alpha.resize(size_t{image.width} * image.height);
    const size_t channels = alpha ? 4 : 3;
    bool grey = true;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = plane + size_t{y} * static_cast<size_t>(stride);
        uint8_t* out = image.Row(y);
        uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        for (uint32_t x = 0; x < image.width; ++x, in += channels, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            grey = grey && in[0] == in[1] && in[1] == in[2];
            if (a) a[x] = in[3];
        }
    }
    image.grey = grey;

    Metadata& metadata = image.metadata;
    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(primary);
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(primary);
    if ((profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) &&
        iccSize > 0 && iccSize <= limits.maxMetadataBytes) {
        std::string icc(iccSize, '\0');
        if (heif_image_handle_get_raw_color_profile(primary, &icc[0]).code == heif_error_Ok)
            metadata.iccProfile = icc;
    }
    ReadMetadata(primary, limits, metadata);
    metadata.orientation = 1;  // libheif applied the file's rotation and mirroring
    const int images = heif_context_get_number_of_top_level_images(context.get());
    if (images > 1)
        diagnostics.notices.push_back("the file holds " + std::to_string(images) +
                                      " images: the primary one is read");
    if (bits > 8)
        diagnostics.notices.push_back(std::to_string(bits) + "-bit samples rounded to 8 bits");
    return true;
}

}  // namespace

// Starts from an empty image, so nothing of an earlier decode remains. A null pointer counts as
// zero bytes, which libheif then rejects as a file.
bool DecodeHeifFile(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                    Diagnostics& diagnostics) {
    image = Image();
    if (data == nullptr) size = 0;
    try {
        return ReadHeif(data, size, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
