// The C interface over the tool's image files. Every entry catches whatever
// the C++ side may throw (in practice std::bad_alloc from strings) and turns
// it into a status and a message.
#include "image_filter_files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "image_files.h"
#include "image_limits.h"
#include "output_names.h"

// What a C caller holds as a handle. It owns the pixels and the strings, so pointers given out to
// rows, error text and notices end with it at the latest.
struct image_filter_image {
    image_io::Image image;
    std::string path;  // as loaded, for the messages
    std::string error;
    std::vector<std::string> notices;
    // Save cuts the list back to this count, so notices of repeated saves do not pile up: with 2
    // from the reader and 1 from each save, the list holds 3 after the second save, not 4.
    size_t readNotices = 0;  // the first ones, from the reader
};

namespace {

using image_io::ChromaSubsampling;

// Keeps "SUBJECT: what" in `slot`. When storing it runs out of memory the
// message is "out of memory", which fits the string's inline buffer.
image_filter_files_status Fail(std::string& slot, image_filter_files_status status,
                               const std::string& subject, const std::string& what) {
    try {
        slot.assign(subject);
        if (!subject.empty()) slot.append(": ");
        slot.append(what);
    } catch (...) {
        // A failed append can leave half a message, so that is dropped first; clear itself does
        // not throw.
        slot.clear();
        slot.append("out of memory");
    }
    return status;
}

// Copies what fits and ends it with a zero: a 20-character message in a buffer of 8 keeps its
// first 7 characters. A null buffer or a size of 0 means that the caller wants no text.
void CopyMessage(const std::string& message, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    const size_t length = std::min(message.size(), size - 1);
    std::memcpy(buffer, message.data(), length);
    buffer[length] = '\0';
}

// Turns the C options into the encoder's. An empty result means a value out of range, which Save
// reports as an argument error; threads is copied as given.
std::optional<image_io::EncodeOptions> EncodeOptionsFrom(const image_filter_save_options& given) {
    image_io::EncodeOptions options;
    // -1 passes as "no quality given", while 0 is refused.
    if (given.jpeg_quality != -1 && (given.jpeg_quality < 1 || given.jpeg_quality > 100))
        return std::nullopt;
    if (given.png_level < 0 || given.png_level > 9) return std::nullopt;
    options.jpegQuality = given.jpeg_quality;
    options.pngLevel = given.png_level;
    options.threads = given.threads;
    // Subsampling comes as a plain number, 422 for 4:2:2. A number without a case, such as 411, is
    // refused rather than replaced by Auto.
    switch (given.jpeg_subsampling) {
        case 0: options.subsampling = ChromaSubsampling::Auto; break;
        case 444: options.subsampling = ChromaSubsampling::S444; break;
        case 422: options.subsampling = ChromaSubsampling::S422; break;
        case 420: options.subsampling = ChromaSubsampling::S420; break;
        default: return std::nullopt;
    }
    return options;
}

// Settles the options, then the format, then encodes. An argument error returns before the notices
// are touched, so those of the previous save remain. The strings built here can throw, which
// image_filter_image_save catches.
image_filter_files_status Save(image_filter_image& handle, const char* path, const char* format,
                               const image_filter_save_options* given) {
    const std::string target = path;
    image_filter_save_options defaults;
    image_filter_save_options_init(&defaults);
    const std::optional<image_io::EncodeOptions> encodeOptions =
        EncodeOptionsFrom(given ? *given : defaults);
    if (!encodeOptions)
        return Fail(
            handle.error, IMAGE_FILTER_FILES_ERROR_ARGUMENT, target,
            "save options out of range (quality 1-100 or -1, subsampling 444, 422, 420 or 0, "
            "PNG level 0-9)");
    image_io::EncodeOptions encode = *encodeOptions;
    std::optional<image_io::ImageFormat> chosen;
    if (format != nullptr) {
        // A given name wins over the extension, and the path is not changed: "png" with out.bmp
        // writes PNG data to out.bmp.
        const std::optional<image_io::OutputFormat> named = image_io::OutputFormatForName(format);
        if (!named)
            return Fail(handle.error, IMAGE_FILTER_FILES_ERROR_ARGUMENT, target,
                        std::string("not a format: '") + format +
                            "' (png, jpeg, bmp, tiff, webp, ppm, pam)");
        chosen = named->format;
        encode.netpbmAlphaAsPam = named->pam;
    } else {
        chosen = image_io::FormatForExtension(target);
        if (!chosen)
            return Fail(handle.error, IMAGE_FILTER_FILES_ERROR_ARGUMENT, target,
                        std::string("cannot tell the output format from the name (use ") +
                            image_io::SupportedExtensions() + " or a format name)");
        encode.netpbmAlphaAsPam = image_io::NamesPam(target);
    }
    // Pointers that image_filter_image_notice returned earlier may be invalid from here on, as the
    // list shrinks and can then reallocate.
    handle.notices.resize(handle.readNotices);
    image_io::Diagnostics written;
    const bool saved = image_io::SaveImageFile(target, *chosen, encode, handle.image, written);
    // Copied before the result is looked at, so a failed save also keeps its notices.
    for (const std::string& notice : written.notices)
        handle.notices.push_back(target + ": " + notice);
    if (!saved) return Fail(handle.error, IMAGE_FILTER_FILES_ERROR_WRITE, target, written.error);
    return IMAGE_FILTER_FILES_OK;
}

}  // namespace

extern "C" {

image_filter_files_status image_filter_files_version(int32_t* major, int32_t* minor) {
    if (major == nullptr || minor == nullptr) return IMAGE_FILTER_FILES_ERROR_ARGUMENT;
    *major = IMAGE_FILTER_FILES_VERSION_MAJOR;
    *minor = IMAGE_FILTER_FILES_VERSION_MINOR;
    return IMAGE_FILTER_FILES_OK;
}

image_filter_files_status image_filter_image_load(const char* path, uint64_t max_pixels,
                                                  int32_t accept_damaged,
                                                  image_filter_image** image, char* error,
                                                  size_t error_size) {
    // Cleared before the argument check, so the caller finds null after every failure.
    if (image != nullptr) *image = nullptr;
    std::string message;
    // A failed load leaves no handle to ask for the error, so the text goes into the caller's
    // buffer.
    if (path == nullptr || image == nullptr) {
        CopyMessage("image_filter_image_load: a path and a place for the image are required", error,
                    error_size);
        return IMAGE_FILTER_FILES_ERROR_ARGUMENT;
    }
    try {
        // A max_pixels of 0 selects the default limits.
        image_io::ImageLimits limits =
            max_pixels > 0 ? image_io::ImageLimits::ForPixels(max_pixels) : image_io::ImageLimits();
        limits.acceptDamaged = accept_damaged != 0;
        // The unique_ptr frees the handle on a failed read or an exception; ownership passes to
        // the caller only at the release below, once nothing more can throw.
        std::unique_ptr<image_filter_image> handle(new image_filter_image);
        handle->path = path;
        image_io::Diagnostics read;
        if (!image_io::LoadImageFile(handle->path, limits, handle->image, read)) {
            // Used only to build "path: what"; the status is returned separately below.
            Fail(message, IMAGE_FILTER_FILES_ERROR_READ, handle->path, read.error);
            CopyMessage(message, error, error_size);
            return IMAGE_FILTER_FILES_ERROR_READ;
        }
        for (const std::string& notice : read.notices)
            handle->notices.push_back(handle->path + ": " + notice);
        // Taken once the reader's notices are all in, since it marks where those of a save begin.
        handle->readNotices = handle->notices.size();
        *image = handle.release();
        return IMAGE_FILTER_FILES_OK;
    } catch (...) {
        // "out of memory" alone: naming the file would take memory too.
        CopyMessage("out of memory", error, error_size);
        return IMAGE_FILTER_FILES_ERROR_NO_MEMORY;
    }
}

// A null handle is fine, as delete ignores it.
void image_filter_image_free(image_filter_image* image) { delete image; }

// The text belongs to the handle, and the next image_filter_image_save clears or replaces it. It
// is empty when nothing has failed.
const char* image_filter_image_error(const image_filter_image* image) {
    return image != nullptr ? image->error.c_str() : "no image (a null handle)";
}

uint32_t image_filter_image_width(const image_filter_image* image) {
    return image != nullptr ? image->image.width : 0;
}

uint32_t image_filter_image_height(const image_filter_image* image) {
    return image != nullptr ? image->image.height : 0;
}

size_t image_filter_image_stride(const image_filter_image* image) {
    return image != nullptr ? image->image.stride : 0;
}

// These are the handle's own rows, not a copy, so what the caller changes in them is what a later
// save encodes. They span height * stride bytes.
uint8_t* image_filter_image_rows(image_filter_image* image) {
    return image != nullptr ? image->image.rows.data() : nullptr;
}

int32_t image_filter_image_has_alpha(const image_filter_image* image) {
    return image != nullptr && image->image.HasAlpha() ? 1 : 0;
}

size_t image_filter_image_notice_count(const image_filter_image* image) {
    return image != nullptr ? image->notices.size() : 0;
}

// An index past the end gives null, so a caller can also loop until null instead of asking for the
// count.
const char* image_filter_image_notice(const image_filter_image* image, size_t index) {
    if (image == nullptr || index >= image->notices.size()) return nullptr;
    return image->notices[index].c_str();
}

// The values come from a default EncodeOptions, so the C and C++ defaults cannot drift apart.
// Subsampling is written as 0, which EncodeOptionsFrom reads as Auto.
image_filter_files_status image_filter_save_options_init(image_filter_save_options* options) {
    if (options == nullptr) return IMAGE_FILTER_FILES_ERROR_ARGUMENT;
    const image_io::EncodeOptions defaults;
    options->jpeg_quality = defaults.jpegQuality;
    options->jpeg_subsampling = 0;
    options->png_level = defaults.pngLevel;
    options->threads = defaults.threads;
    return IMAGE_FILTER_FILES_OK;
}

image_filter_files_status image_filter_image_save(image_filter_image* image, const char* path,
                                                  const char* format,
                                                  const image_filter_save_options* options) {
    if (image == nullptr) return IMAGE_FILTER_FILES_ERROR_ARGUMENT;
    // Cleared first, so that after this call the handle's error speaks of this save and not of an
    // earlier one.
    image->error.clear();
    if (path == nullptr || *path == '\0')
        return Fail(image->error, IMAGE_FILTER_FILES_ERROR_ARGUMENT, "",
                    "image_filter_image_save: no path given");
    try {
        return Save(*image, path, format, options);
    } catch (...) {
        return Fail(image->error, IMAGE_FILTER_FILES_ERROR_WRITE, path, "out of memory");
    }
}

// Can be called twice: with a null path and size 0 to learn the length, then with a buffer of
// length + 1 bytes.
image_filter_files_status image_filter_output_path(const char* input, const char* out_dir,
                                                   const char* format, char* path, size_t path_size,
                                                   size_t* length) {
    if (length != nullptr) *length = 0;
    // A null path is accepted only together with a size of 0.
    if (input == nullptr || out_dir == nullptr || (path == nullptr && path_size > 0))
        return IMAGE_FILTER_FILES_ERROR_ARGUMENT;
    try {
        std::optional<image_io::OutputFormat> named;
        if (format != nullptr) {
            named = image_io::OutputFormatForName(format);
            if (!named) return IMAGE_FILTER_FILES_ERROR_ARGUMENT;
        }
        const std::string output = image_io::BatchOutputPath(out_dir, input, named);
        // Set before the size check, so the caller learns the length needed when the buffer is too
        // small.
        if (length != nullptr) *length = output.size();
        // Equal is too small as well, because the closing zero needs a byte: a path of 10
        // characters takes a buffer of 11. Nothing is written to path in that case.
        if (path_size <= output.size()) return IMAGE_FILTER_FILES_ERROR_BUFFER_TOO_SMALL;
        std::memcpy(path, output.c_str(), output.size() + 1);
        return IMAGE_FILTER_FILES_OK;
    } catch (...) {
        return IMAGE_FILTER_FILES_ERROR_NO_MEMORY;
    }
}

}  // extern "C"
