/*
 * image_filter_host.h - a plain C interface for hosts of image-filter modules.
 *
 * A host written in C, or in any language with a C foreign-function
 * interface (Python's ctypes, cffi, Rust), loads a module and drives its
 * filters through this library without knowing the C++ dispatch table of
 * image_filter.h. Nothing C++ crosses this interface and no exception leaves
 * it. Compiles as C99 and as C++.
 *
 * Handles are opaque: an image_filter_module is a loaded module file, an
 * image_filter_instance one filter object created by it. An instance keeps
 * its module's library loaded, so a module handle may be closed while its
 * instances live on.
 *
 * Every operation returns an image_filter_status: IMAGE_FILTER_OK (zero) on
 * success, otherwise the kind of failure. A handle keeps a one-line message
 * about the most recent call made with it (image_filter_module_error,
 * image_filter_instance_error): what went wrong, or "" when it succeeded.
 * Failures before a handle exists (opening a module) write their message
 * into a buffer the caller passes.
 *
 * Threads: a handle is used by one thread at a time; separate handles may be
 * used on separate threads at the same time, since filter instances share
 * nothing. A filter may depend on the whole image (the brightness-contrast
 * filter does, through the image's mean luminance), so always hand it a
 * whole image, never a slice or a tile.
 */
#ifndef IMAGE_FILTER_HOST_H
#define IMAGE_FILTER_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMAGE_FILTER_HOST_VERSION_MAJOR 1
#define IMAGE_FILTER_HOST_VERSION_MINOR 1

#ifndef IMAGE_FILTER_HOST_API
#if defined(__GNUC__)
#define IMAGE_FILTER_HOST_API __attribute__((visibility("default")))
#else
#define IMAGE_FILTER_HOST_API
#endif
#endif

typedef int32_t image_filter_status;

#define IMAGE_FILTER_OK 0
/* A null handle or pointer where one is required, a negative size, a stride
 * shorter than a row, or an image too large to address. */
#define IMAGE_FILTER_ERROR_ARGUMENT 1
/* The module file is missing, not a shared library, or lacks CreateInstance. */
#define IMAGE_FILTER_ERROR_LOAD 2
/* Memory ran out, in this library or in the module (CreateInstance returned
 * NULL, GetSettings returned no record). */
#define IMAGE_FILTER_ERROR_NO_MEMORY 3
/* The filter's Process returned 0. */
#define IMAGE_FILTER_ERROR_REJECTED 4
/* The caller's buffer cannot hold the result; the needed size is reported. */
#define IMAGE_FILTER_ERROR_BUFFER_TOO_SMALL 5
/* The module has no manifest (or one that could not be used), so its
 * parameters are unknown: use records (image_filter_instance_set_settings). */
#define IMAGE_FILTER_ERROR_NO_MANIFEST 6
/* A parameter name the module's manifest does not know; the message lists
 * the names it does. */
#define IMAGE_FILTER_ERROR_UNKNOWN_PARAMETER 7

typedef struct image_filter_module image_filter_module;
typedef struct image_filter_instance image_filter_instance;

/* The library's own version, for checking the one loaded at run time. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_host_version(int32_t* major, int32_t* minor);

/* Loads a module and resolves its entry point. `module_name` is a path when
 * it contains a slash, used as it is; otherwise a module name ("invert" or
 * "invert.so"), looked up in the directories of IMAGE_FILTER_PATH
 * (colon-separated, in order) and then in the installed plug-in directory.
 * NULL or "" opens the default module, "brightness_contrast". On success
 * *module is a new handle; on failure *module is NULL and, when `error` is
 * not NULL, up to `error_size` bytes of a zero-terminated one-line message
 * naming the file (or, for a name not found, every file tried) are written
 * to it. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_module_open(const char* module_name,
                                                                   image_filter_module** module,
                                                                   char* error, size_t error_size);

/* Releases the handle (NULL is allowed). Instances created from it stay usable. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_module_close(image_filter_module* module);

/* What went wrong in the most recent call with this handle, "" if it
 * succeeded. Valid until the next call with this handle. */
IMAGE_FILTER_HOST_API const char* image_filter_module_error(const image_filter_module* module);

/* Why the module file may hold code its owner did not put there, one line
 * each ("SUBJECT: why"), or "": the file or its directory writable by
 * anyone, or a name found through a relative IMAGE_FILTER_PATH entry. A
 * host shows these to its user; the module is loaded all the same. */
IMAGE_FILTER_HOST_API const char* image_filter_module_notices(const image_filter_module* module);

/* The file the handle loaded (a name resolved to its path); "" for NULL. */
IMAGE_FILTER_HOST_API const char* image_filter_module_path(const image_filter_module* module);

/*
 * The manifest: NAME.json beside NAME.so, read when the module is opened
 * (no module code runs for it). It names the module, says what its
 * settings record holds and gives each parameter's ranges, so a host can
 * build controls and records for a module it does not know. A module
 * without one works as before through records; the calls below then answer
 * "no manifest". Strings returned belong to the module handle and stay
 * valid until it is closed.
 */

/* 1 when the module has a usable manifest, else 0 (also for NULL). */
IMAGE_FILTER_HOST_API int32_t image_filter_module_has_manifest(const image_filter_module* module);

/* The manifest file read, or "" when there is none. */
IMAGE_FILTER_HOST_API const char* image_filter_module_manifest_path(
    const image_filter_module* module);

/* Why a manifest file beside the module was not used ("FILE: what": it
 * does not parse, or breaks the format), or "" (none there, or it is used). */
IMAGE_FILTER_HOST_API const char* image_filter_module_manifest_problem(
    const image_filter_module* module);

/* The manifest's display name ("Brightness and contrast"), one-line
 * description and the module's version; "" without a manifest. */
IMAGE_FILTER_HOST_API const char* image_filter_module_name(const image_filter_module* module);
IMAGE_FILTER_HOST_API const char* image_filter_module_description(
    const image_filter_module* module);
IMAGE_FILTER_HOST_API const char* image_filter_module_version(const image_filter_module* module);

/* One parameter of a module, as its manifest describes it. Values are
 * int64_t whatever the type, so that the type can widen later; a type
 * "int32" parameter's values all fit 32 bits. This structure is fixed for
 * major version 1 of this library. */
typedef struct image_filter_parameter_info {
    const char* name;      /* what hosts and users call it: "brightness" */
    const char* keyword;   /* what precedes its value in the record: " BRIGHTNESS" */
    const char* label;     /* for a control: "Brightness" */
    const char* type;      /* "int32" */
    int64_t default_value; /* a fresh instance's value */
    int64_t minimum;       /* a control's range (a slider's ends) */
    int64_t maximum;
    int64_t record_minimum; /* what the record accepts */
    int64_t record_maximum;
    const char* unit;        /* "" when the value has none */
    const char* description; /* one line, in the user's terms */
} image_filter_parameter_info;

/* The number of parameters in the manifest; 0 without one. */
IMAGE_FILTER_HOST_API size_t image_filter_module_parameter_count(const image_filter_module* module);

/* Fills *info with parameter `index` (0 to count - 1), in record order.
 * IMAGE_FILTER_ERROR_NO_MANIFEST without a manifest,
 * IMAGE_FILTER_ERROR_ARGUMENT for an index out of range or a NULL pointer. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_module_parameter(
    const image_filter_module* module, size_t index, image_filter_parameter_info* info);

/* The index of the parameter called `name`, or
 * IMAGE_FILTER_ERROR_UNKNOWN_PARAMETER (the module's message lists the
 * names there are). */
IMAGE_FILTER_HOST_API image_filter_status
image_filter_module_find_parameter(image_filter_module* module, const char* name, size_t* index);

/* Creates a filter object through the module's CreateInstance. Its values
 * are whatever the module gives a fresh object; set them before processing. */
IMAGE_FILTER_HOST_API image_filter_status
image_filter_instance_create(image_filter_module* module, image_filter_instance** instance);

/* Destroys the object through its virtual destructor (NULL is allowed). */
IMAGE_FILTER_HOST_API image_filter_status
image_filter_instance_destroy(image_filter_instance* instance);

/* What went wrong in the most recent call with this instance, "" if it succeeded. */
IMAGE_FILTER_HOST_API const char* image_filter_instance_error(
    const image_filter_instance* instance);

/* The filter's 32-bit identifier; its bytes, lowest first, begin its record. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_instance_id(image_filter_instance* instance,
                                                                   uint32_t* id);

/* Copies the filter's current settings record, zero-terminated, into
 * `record`. *length receives the record's length without the zero byte (so
 * `record` needs *length + 1 bytes). When `record_size` is too small (0 with
 * a NULL `record` asks for the size) nothing is copied and
 * IMAGE_FILTER_ERROR_BUFFER_TOO_SMALL is returned with *length set. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_instance_get_settings(
    image_filter_instance* instance, char* record, size_t record_size, size_t* length);

/* Applies the record at the start of the zero-terminated `text`. When more
 * text follows the record's ';', *next (if not NULL) receives the offset of
 * the byte after it, where a joined record would start; otherwise 0. Text
 * with no ';' holds no record: IMAGE_FILTER_ERROR_ARGUMENT, nothing changes. */
IMAGE_FILTER_HOST_API image_filter_status
image_filter_instance_set_settings(image_filter_instance* instance, const char* text, size_t* next);

/* Sets parameters by name: builds the record the manifest describes, with
 * values[i] for names[i] and, for every other parameter, the value the
 * instance's current record holds (its default when the record lacks it),
 * and applies it through SetSettings. Nothing is applied on failure:
 * IMAGE_FILTER_ERROR_NO_MANIFEST for a module without a manifest,
 * IMAGE_FILTER_ERROR_UNKNOWN_PARAMETER for a name it does not know (the
 * message lists the valid names), IMAGE_FILTER_ERROR_ARGUMENT for a value
 * outside the parameter's record range or NULL arrays with count > 0. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_instance_set_values(
    image_filter_instance* instance, const char* const* names, const int64_t* values, size_t count);

/* The instance's values, read from its current record as the manifest
 * describes it: values[i] for parameter i, `count` of them (at most the
 * parameter count). A parameter the record lacks, or whose keyword has no
 * number, reads as its default. */
IMAGE_FILTER_HOST_API image_filter_status
image_filter_instance_get_values(image_filter_instance* instance, int64_t* values, size_t count);

/* The row length the filter's Process uses: 3 * width rounded up to a
 * multiple of 4. 0 for a negative width. */
IMAGE_FILTER_HOST_API size_t image_filter_row_stride(int32_t width);

/* Processes an image in the filter's own layout: 24-bit blue-green-red
 * pixels in rows of image_filter_row_stride(width) bytes. `destination` may
 * be `source`. An empty image (width or height 0) succeeds untouched,
 * whatever its pointers. A negative size, a null pointer for a non-empty
 * image, or an image too large to address is IMAGE_FILTER_ERROR_ARGUMENT. */
IMAGE_FILTER_HOST_API image_filter_status
image_filter_instance_process(image_filter_instance* instance, int32_t width, int32_t height,
                              const uint8_t* source, uint8_t* destination);

/* The same for rows of any length at least 3 * width bytes, given per
 * buffer (a NumPy array, a cropped view of a larger picture). Row r starts
 * at r * stride; bytes past 3 * width of a row are neither read nor
 * written. When both strides equal the filter's, the buffers go to Process
 * as they are; otherwise the image is copied into the filter's layout,
 * processed there, and copied out. `destination` is either `source` with
 * the same stride, or a buffer that does not overlap it. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_instance_process_strided(
    image_filter_instance* instance, int32_t width, int32_t height, const uint8_t* source,
    size_t source_stride, uint8_t* destination, size_t destination_stride);

/* Colour orders of image_filter_pixel_layout. */
#define IMAGE_FILTER_ORDER_BGR 0
#define IMAGE_FILTER_ORDER_RGB 1

/* How an image's bytes lie in memory, as NumPy describes an array: channel
 * c of pixel (x, y) is at data + y * row_step + x * pixel_step +
 * c * channel_step (any step may be negative). `channels` is 1 (grey), 3
 * (colour) or 4 (colour, then alpha); `order` is the order of the colour
 * channels, IMAGE_FILTER_ORDER_BGR (the filter's own) or
 * IMAGE_FILTER_ORDER_RGB. */
typedef struct image_filter_pixel_layout {
    ptrdiff_t row_step;
    ptrdiff_t pixel_step;
    ptrdiff_t channel_step;
    int32_t channels;
    int32_t order;
} image_filter_pixel_layout;

/* Processes an image of any layout: the pixels are put into the filter's
 * rows in blue-green-red order (grey as three equal channels, alpha left
 * out), processed, and written back in the destination's layout (grey
 * takes the green channel, as a greyscale file is written). Alpha goes from
 * source to destination unchanged. Both layouts have the same number of
 * channels; their orders may differ. Where the destination is laid out as
 * the filter's rows, the filter works in it directly, so an RGB image costs
 * a reordering copy in and a reordering pass out and no other buffer. The
 * destination may overlap the source in any way: the whole source is read
 * before anything of it is overwritten, unless both are the same bytes in
 * the same layout (in place). Bad sizes, null pointers and layouts that
 * leave the address space are IMAGE_FILTER_ERROR_ARGUMENT, with nothing
 * written. */
IMAGE_FILTER_HOST_API image_filter_status image_filter_instance_process_pixels(
    image_filter_instance* instance, int32_t width, int32_t height, const uint8_t* source,
    const image_filter_pixel_layout* source_layout, uint8_t* destination,
    const image_filter_pixel_layout* destination_layout);

/*
 * The modules a host can open by name: every NAME.so in the directories of
 * IMAGE_FILTER_PATH, then in the plug-in directory of this library's
 * installation, a name found earlier hiding the same name further on; with
 * what each one's manifest says, read without loading any module.
 */
typedef struct image_filter_module_list image_filter_module_list;

/* One listed module. Strings belong to the list. */
typedef struct image_filter_module_entry {
    const char* module;        /* the name to open it by: "brightness_contrast" */
    const char* path;          /* its file */
    const char* manifest_path; /* its manifest, or "" when it has none it can use */
    const char* name;          /* the manifest's display name, or "" */
    const char* description;   /* the manifest's description, or "" */
    const char* version;       /* the manifest's version, or "" */
    const char* notices;       /* as image_filter_module_notices, or "" */
} image_filter_module_entry;

/* Scans the search path into a new list (*list; NULL on failure). */
IMAGE_FILTER_HOST_API image_filter_status
image_filter_module_list_open(image_filter_module_list** list);
IMAGE_FILTER_HOST_API size_t image_filter_module_list_count(const image_filter_module_list* list);
/* Entry `index`, 0 to count - 1, in search order (by name within a directory). */
IMAGE_FILTER_HOST_API image_filter_status image_filter_module_list_entry(
    const image_filter_module_list* list, size_t index, image_filter_module_entry* entry);
/* The directories searched, in order, colon-separated. */
IMAGE_FILTER_HOST_API const char* image_filter_module_list_searched(
    const image_filter_module_list* list);
IMAGE_FILTER_HOST_API image_filter_status
image_filter_module_list_close(image_filter_module_list* list);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_FILTER_HOST_H */
