/*
 * image_filter_files.h - the filterhost tool's image files, for programs that
 * are not C++ (a Python batch worker, a host in C).
 *
 * Loads a file (any format the tool reads, under the tool's limits) into the
 * filter's own rows, so that a filter processes them in place; keeps the
 * alpha plane and metadata that came with the file inside the handle; saves
 * the image atomically with the tool's writers; and names a batch's outputs
 * by the tool's rule. The same code as `filterhost apply`, so a file saved
 * here is byte for byte the file the tool writes for the same input.
 *
 * Every operation returns an image_filter_files_status: IMAGE_FILTER_FILES_OK
 * (zero) on success, otherwise the kind of failure. An image handle keeps a
 * one-line message about its most recent call (image_filter_image_error):
 * "FILE: what is wrong", or "" when it succeeded. Loading, which fails before
 * a handle exists, writes its message into a buffer the caller passes.
 * Nothing C++ crosses this interface and no exception leaves it. Compiles as
 * C99 and as C++.
 *
 * Threads: an image is used by one thread at a time; separate images may be
 * loaded, processed and saved on separate threads at the same time.
 */
#ifndef IMAGE_FILTER_FILES_H
#define IMAGE_FILTER_FILES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMAGE_FILTER_FILES_VERSION_MAJOR 1
#define IMAGE_FILTER_FILES_VERSION_MINOR 0

#ifndef IMAGE_FILTER_FILES_API
#if defined(__GNUC__)
#define IMAGE_FILTER_FILES_API __attribute__((visibility("default")))
#else
#define IMAGE_FILTER_FILES_API
#endif
#endif

typedef int32_t image_filter_files_status;

#define IMAGE_FILTER_FILES_OK 0
/* A null handle or pointer where one is required, an unknown format name, an
 * option out of its range. */
#define IMAGE_FILTER_FILES_ERROR_ARGUMENT 1
/* The file is missing, unreadable, not an image of a supported format,
 * damaged, over the limits, or memory ran out while decoding it. */
#define IMAGE_FILTER_FILES_ERROR_READ 2
/* The output could not be encoded or written; the target is as it was. */
#define IMAGE_FILTER_FILES_ERROR_WRITE 3
/* The caller's buffer cannot hold the result; the needed size is reported. */
#define IMAGE_FILTER_FILES_ERROR_BUFFER_TOO_SMALL 4
/* Memory ran out outside reading and writing (for a message, a path). */
#define IMAGE_FILTER_FILES_ERROR_NO_MEMORY 5

typedef struct image_filter_image image_filter_image;

/* The library's own version, for checking the one loaded at run time. */
IMAGE_FILTER_FILES_API image_filter_files_status image_filter_files_version(int32_t* major,
                                                                            int32_t* minor);

/* Reads and decodes the file at `path`; its format comes from its first
 * bytes. Images of more than `max_pixels` pixels are refused before any
 * memory is taken for them (0: the tool's default, 536870912). A JPEG whose
 * data is damaged or cut short is refused unless `accept_damaged` is not 0
 * (`filterhost apply --accept-damaged`). On success *image is a new handle,
 * released with image_filter_image_free; on failure *image is NULL and, when
 * `error` is not NULL, up to `error_size` bytes of a zero-terminated
 * "PATH: what is wrong" are written to it. */
IMAGE_FILTER_FILES_API image_filter_files_status
image_filter_image_load(const char* path, uint64_t max_pixels, int32_t accept_damaged,
                        image_filter_image** image, char* error, size_t error_size);

/* Releases the image (NULL is allowed). */
IMAGE_FILTER_FILES_API void image_filter_image_free(image_filter_image* image);

/* What went wrong in the most recent call with this image, "" if it
 * succeeded. Valid until the next call with this image. */
IMAGE_FILTER_FILES_API const char* image_filter_image_error(const image_filter_image* image);

/* Size and rows (0 or NULL for a NULL image). The rows are the filter's own
 * layout: `height` rows of `stride` bytes (3 * width rounded up to a
 * multiple of 4), blue, green, red per pixel, top row first. Process them in
 * place; what is there when the image is saved is what gets written. A
 * greyscale input has blue = green = red and is saved as grey. */
IMAGE_FILTER_FILES_API uint32_t image_filter_image_width(const image_filter_image* image);
IMAGE_FILTER_FILES_API uint32_t image_filter_image_height(const image_filter_image* image);
IMAGE_FILTER_FILES_API size_t image_filter_image_stride(const image_filter_image* image);
IMAGE_FILTER_FILES_API uint8_t* image_filter_image_rows(image_filter_image* image);
/* 1 when the file had an alpha channel (kept aside, saved where the output
 * format can hold it), else 0. */
IMAGE_FILTER_FILES_API int32_t image_filter_image_has_alpha(const image_filter_image* image);

/* What the reader and the most recent save converted or dropped (a 16-bit
 * PNG read as 8-bit, EXIF a format cannot hold...), one "FILE: notice" line
 * each, the reader's first. Valid until the next save or the release. */
IMAGE_FILTER_FILES_API size_t image_filter_image_notice_count(const image_filter_image* image);
IMAGE_FILTER_FILES_API const char* image_filter_image_notice(const image_filter_image* image,
                                                             size_t index);

/* How a save encodes; image_filter_save_options_init gives what
 * `filterhost apply` uses without options. */
typedef struct image_filter_save_options {
    int32_t jpeg_quality;     /* 1-100; -1: a JPEG input's own (estimated), else 90 */
    int32_t jpeg_subsampling; /* 444, 422, 420; 0: a JPEG input's own, else by quality */
    int32_t png_level;        /* zlib level 0-9 */
    uint32_t threads;         /* threads an encoder may use; 0: the CPUs the process may use */
} image_filter_save_options;

IMAGE_FILTER_FILES_API image_filter_files_status
image_filter_save_options_init(image_filter_save_options* options);

/* Encodes the image and writes it to `path` atomically: into a temporary
 * file beside it, flushed to disk and renamed over `path`, so `path` is
 * either as it was or the complete new file, never a partial one. `format`
 * is a name as `filterhost apply --format` takes it ("png", "jpeg", "bmp",
 * "tiff", "webp", "ppm", "pam", ...), or NULL for the format the path's
 * extension names; Netpbm alpha is written as PAM only when asked for by
 * "pam" or a .pam name. `options` NULL means the defaults. */
IMAGE_FILTER_FILES_API image_filter_files_status
image_filter_image_save(image_filter_image* image, const char* path, const char* format,
                        const image_filter_save_options* options);

/* The output `filterhost apply --out-dir OUT_DIR [--format FORMAT]` writes
 * for `input`: OUT_DIR joined with the input's file name, its extension
 * replaced by the format's when `format` is not NULL. The path is copied,
 * zero-terminated, into `path`; *length (if not NULL) receives its length
 * without the zero byte. When `path_size` is too small (0 with a NULL `path`
 * asks for the size) nothing is copied and
 * IMAGE_FILTER_FILES_ERROR_BUFFER_TOO_SMALL is returned with *length set. An
 * unknown format name is IMAGE_FILTER_FILES_ERROR_ARGUMENT. */
IMAGE_FILTER_FILES_API image_filter_files_status
image_filter_output_path(const char* input, const char* out_dir, const char* format, char* path,
                         size_t path_size, size_t* length);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_FILTER_FILES_H */
