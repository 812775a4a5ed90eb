/*
 * image_filter_module.h - writing an image-filter module in C (or any
 * language with a C ABI) without touching the C++ dispatch table of
 * image_filter.h.
 *
 * The author fills a table of plain C functions, one instance's state
 * passed to each, and defines the module's one export with one macro in
 * one source file:
 *
 *     static const image_filter_module_functions kFunctions = {
 *         my_create, my_destroy, my_identifier, my_process,
 *         my_get_settings, my_set_settings};
 *     IMAGE_FILTER_DEFINE_MODULE(kFunctions)
 *
 * CreateInstance then makes a filter object of the SDK's adapter (in the
 * module support archive, which every module links) whose dispatch slots
 * call these functions; hosts see an ordinary module. Build it with
 * image_filter_add_module (CMake) or pkg-config's image-filter flags.
 *
 * Each function keeps the promise of the slot it stands for, as
 * image_filter.h states it; what the adapter adds is said below. Compiles
 * as C99 and as C++.
 */
#ifndef IMAGE_FILTER_MODULE_H
#define IMAGE_FILTER_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The object CreateInstance returns, as C sees it: opaque. */
typedef struct image_filter_object image_filter_object;

typedef struct image_filter_module_functions {
    /* A new instance's state (values at their defaults), or NULL when memory
     * is exhausted (CreateInstance then returns NULL). Required. */
    void* (*create)(void);
    /* Releases the state; called once, when the host destroys the object.
     * Required. */
    void (*destroy)(void* state);
    /* The constant 32-bit identifier (GetId): the four bytes of the record's
     * head, lowest first, none of them 0 or ';'. Required. */
    uint32_t (*identifier)(const void* state);
    /* Process: transforms `source` into `destination` (which may be the same
     * address); returns nonzero when done, including an empty image, zero
     * for negative sizes, a null pointer or an image too large to address,
     * leaving the destination untouched. Row padding is never read or
     * written. Required. */
    int32_t (*process)(void* state, int32_t width, int32_t height, const uint8_t* source,
                       uint8_t* destination, uint32_t reserved);
    /* GetSettings: the current record, "<id bytes><parameter text>;", in a
     * block the state owns that stays valid until the next get_settings or
     * destroy; NULL when memory is exhausted. NULL here: the record of a
     * filter without parameters, "<id bytes>;". */
    const char* (*get_settings)(void* state);
    /* SetSettings: applies the record at the start of `text` (up to its
     * first ';') and returns a pointer to that ';' when at least one more
     * byte follows it, else NULL (also for NULL text or text without ';').
     * NULL here: a filter without parameters, which reads nothing. */
    const char* (*set_settings)(void* state, const char* text);
} image_filter_module_functions;

/* The adapter: a filter object over `functions` (which must outlive every
 * object, a static table does) and a fresh state from its create; NULL when
 * memory is exhausted or a required function is missing. Hidden inside the
 * module like the rest of the support archive. */
image_filter_object* image_filter_module_create(const image_filter_module_functions* functions);

#ifndef IMAGE_FILTER_MODULE_EXPORT
#if defined(_WIN32)
#define IMAGE_FILTER_MODULE_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define IMAGE_FILTER_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define IMAGE_FILTER_MODULE_EXPORT
#endif
#endif

#ifdef __cplusplus
}
#define IMAGE_FILTER_MODULE_LINKAGE extern "C"
#else
#define IMAGE_FILTER_MODULE_LINKAGE
#endif

/* Defines the module's one export, CreateInstance, over `functions` (an
 * image_filter_module_functions object). Use it once, at file scope. */
#define IMAGE_FILTER_DEFINE_MODULE(functions)                                                   \
    IMAGE_FILTER_MODULE_LINKAGE IMAGE_FILTER_MODULE_EXPORT image_filter_object* CreateInstance( \
        void);                                                                                  \
    IMAGE_FILTER_MODULE_LINKAGE IMAGE_FILTER_MODULE_EXPORT image_filter_object* CreateInstance( \
        void) {                                                                                 \
        return image_filter_module_create(&(functions));                                        \
    }

#endif /* IMAGE_FILTER_MODULE_H */
