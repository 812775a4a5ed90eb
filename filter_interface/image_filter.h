/*
 * image_filter.h - the binary contract between a host application and an
 * image-filter module.
 *
 * This header is the whole contract. It compiles on its own as C++11 and
 * later, needs nothing but <stdint.h> and <stddef.h>, and uses only
 * fixed-width types at the boundary.
 *
 * ---------------------------------------------------------------------------
 * Loading a module
 * ---------------------------------------------------------------------------
 * A module is a shared library that exports exactly one symbol, the plain,
 * undecorated C name "CreateInstance" (see IMAGE_FILTER_ENTRY_NAME). A host
 * loads the library, looks the symbol up by that name into a pointer of type
 * ImageFilterCreateFn and calls it. It returns a new filter object, or NULL
 * when the module cannot allocate one. Loading and unloading the library run
 * no code of the module's own.
 *
 * From then on the host talks to the object only through its dispatch table.
 * It owns the object until it destroys it, and it destroys it only through
 * the virtual destructor (`delete filter;`). The object's memory goes back to
 * the module's own allocator; the host never frees it with its own.
 * All objects must be destroyed before the library is unloaded.
 *
 * ---------------------------------------------------------------------------
 * The dispatch table is the binary contract
 * ---------------------------------------------------------------------------
 * A host built against this header calls the operations by their position in
 * the object's dispatch table, not by name. The first word of every object
 * is its dispatch pointer, and the slots are, in this order:
 *
 *   1. GetId
 *   2. Process
 *   3. the virtual destructor
 *   4. GetSettings      (added by BasicImageFilter)
 *   5. SetSettings      (added by BasicImageFilter)
 *
 * With GCC and Clang (Itanium C++ ABI) the virtual destructor occupies two
 * slots (complete-object and deleting destructor); MSVC uses one. A module
 * and its host must therefore be built for the same C++ ABI. The order is
 * frozen: a released table never changes, and anything new is only ever
 * appended after SetSettings. Declaring an operation const, as GetId is
 * here, changes no slot and no calling convention.
 *
 * Nothing but plain types crosses the boundary: no exceptions escape an
 * operation, no standard-library types appear, and no block allocated on
 * one side is freed on the other.
 *
 * ---------------------------------------------------------------------------
 * Image layout (for Process)
 * ---------------------------------------------------------------------------
 * 24 bits per pixel, bytes in the order blue, green, red. Rows follow each
 * other in memory, each `stride` bytes long:
 *
 *   stride = 4 * floor((24 * width + 31) / 32)
 *          = ((24 * width + 31) >> 3) & ~3
 *
 * i.e. 3 * width bytes rounded up to a multiple of four. Pixel x of row r
 * starts at byte r * stride + 3 * x. Bytes 3 * width .. stride - 1 of each
 * row are padding. Source and destination share width, height and stride.
 * Compute the stride in 64-bit arithmetic: 24 * width overflows 32 bits for
 * widths beyond 89 million. The buffers must hold (height - 1) * stride +
 * 3 * width bytes; padding after the last row is not required.
 *
 * ---------------------------------------------------------------------------
 * Settings record
 * ---------------------------------------------------------------------------
 * A zero-terminated byte string the host can store and hand back later:
 *
 *   offset 0     4 bytes  GetId() as a little-endian 32-bit integer
 *   offset 4     n bytes  the filter's parameter text (n >= 0)
 *   offset 4+n   1 byte   ';' (0x3B), which ends the record
 *   offset 5+n   1 byte   0
 *
 * Readers stop at the first ';', so neither the identifier bytes nor the
 * parameter text contain a zero byte or ';'. Records of several filters may
 * be joined into one text; SetSettings tells the caller where the record it
 * read ends.
 *
 * ---------------------------------------------------------------------------
 * Threads and whole images
 * ---------------------------------------------------------------------------
 * One instance is used by one thread at a time: GetSettings replaces the
 * object's record block, so even reading settings is not safe to overlap.
 * Separate instances share no state, so a host may run as many of them in
 * parallel as it likes, one per thread.
 *
 * A filter may depend on the whole image, not only on each pixel's
 * neighbourhood: the brightness-contrast filter shifts every pixel by an
 * amount that depends on the mean luminance of the entire image. A host
 * therefore always passes the complete image to one Process call and never
 * splits it into slices or tiles processed separately, whose results would
 * differ from the image processed whole.
 */
#ifndef IMAGE_FILTER_H
#define IMAGE_FILTER_H

#include <stddef.h>
#include <stdint.h>

/* The version of this contract: the major number changes only if the
 * dispatch table or the record framing ever changed incompatibly (they have
 * not), the minor number when something is appended or newly promised. */
#define IMAGE_FILTER_CONTRACT_VERSION_MAJOR 1
#define IMAGE_FILTER_CONTRACT_VERSION_MINOR 1
#define IMAGE_FILTER_CONTRACT_VERSION \
    (IMAGE_FILTER_CONTRACT_VERSION_MAJOR * 100 + IMAGE_FILTER_CONTRACT_VERSION_MINOR)

/* Marks the module's entry point for export. A module builds with hidden
 * visibility by default, so this is the one symbol it exports. Define
 * IMAGE_FILTER_EXPORT before including this header to override it. */
#ifndef IMAGE_FILTER_EXPORT
#if defined(_WIN32)
#define IMAGE_FILTER_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define IMAGE_FILTER_EXPORT __attribute__((visibility("default")))
#else
#define IMAGE_FILTER_EXPORT
#endif
#endif

/* A module is built without RTTI and exceptions (so it needs no C++ runtime
 * library, and the support archive's base class has no type information to
 * link against). pkg-config's flags for modules define IMAGE_FILTER_MODULE;
 * a module compiled with RTTI or exceptions stops here rather than failing
 * to link ("typeinfo for BasicImageFilter") or to load. */
#if defined(IMAGE_FILTER_MODULE) && defined(__cplusplus) &&                 \
    (defined(__GXX_RTTI) || defined(__cpp_rtti) || defined(__EXCEPTIONS) || \
     defined(__cpp_exceptions))
#error \
    "compile modules with -fno-rtti -fno-exceptions (pkg-config --variable=module_cxxflags image-filter)"
#endif

/* The name a host passes to dlsym / GetProcAddress. */
#define IMAGE_FILTER_ENTRY_NAME "CreateInstance"

class ImageFilter;

extern "C" {
/* Type of the module's entry point. Returns a new filter object owned by the
 * caller, or NULL when the object cannot be allocated. The object's class
 * derives from BasicImageFilter, so its table holds all five slots and a
 * host may static_cast the pointer to BasicImageFilter* to reach the
 * settings operations. Takes no arguments
 * and may be called any number of times; every call gives a distinct object
 * that shares no state with the others. */
typedef ImageFilter* (*ImageFilterCreateFn)(void);
}

/*
 * ImageFilter: the abstract interface a host holds. No data of its own.
 */
class ImageFilter {
public:
    /* Slot 1. Returns the constant 32-bit identifier of the kind of filter.
     * The same value on every call and for every instance. Its four bytes,
     * lowest first, begin the filter's settings record; none of them is zero
     * or ';'. */
    virtual uint32_t GetId() const = 0;

    /* Slot 2. Transforms the image `source` into `destination`.
     *
     *   width, height  pixels per row and number of rows (see "Image layout")
     *   source         read-only input pixels
     *   destination    output pixels; may be the same address as `source`,
     *                  which gives the same result as separate buffers
     *   reserved       a value whose meaning belongs to the host; a filter
     *                  that has no use for it ignores it
     *
     * Returns nonzero when the image was processed, including an empty one
     * (width or height zero, nothing is read or written), and zero when the
     * arguments were rejected (negative sizes, a null pointer, or an image
     * too large to address); the destination is then untouched. Padding
     * bytes of the destination keep whatever they held. */
    virtual int32_t Process(int32_t width, int32_t height, const uint8_t* source,
                            uint8_t* destination, uint32_t reserved) = 0;

    /* Slot 3. The host destroys an object only through this destructor. */
    virtual ~ImageFilter() {}
};

/*
 * BasicImageFilter: the base of every concrete filter. It owns the block in
 * which the object's settings record is built, and gives a filter without
 * parameters working settings operations. Still abstract: a concrete filter
 * overrides GetId and Process and may override GetSettings and SetSettings.
 *
 * Data, in order after the dispatch pointer: reservedA, reservedB (32 bits
 * each, zero at creation and never touched again), settingsText.
 */
class BasicImageFilter : public ImageFilter {
public:
    /* Slot 3. Releases settingsText. */
    virtual ~BasicImageFilter();

    /* Slot 4. Returns the object's current settings record.
     *
     * The object keeps ownership of the block: the caller must not free or
     * modify it, and must copy it to keep it beyond the object's next
     * GetSettings call or its destruction. Returns NULL when the block cannot
     * be allocated; the object stays usable and a later call tries again.
     *
     * The default (a filter without parameters) builds the 6-byte record
     * "<id>;" once and returns the same block on every later call. */
    virtual const char* GetSettings();

    /* Slot 5. Applies the parameters the filter recognises in the record at
     * the start of `text`, a zero-terminated string.
     *
     * Returns a pointer to the record's terminating ';' inside `text` when at
     * least one more byte follows it, so that a caller can read the next
     * joined record from there; returns NULL when `text` is NULL, holds no
     * ';', or ends right after the ';'. The identifier bytes at the head of
     * `text` are not compared with the filter's own.
     *
     * The default reads no parameters and changes nothing. */
    virtual const char* SetSettings(const char* text);

    /* Objects come from the module's own allocator and return to it when the
     * host destroys them, whichever allocator the host itself uses. Returns
     * NULL (no exception) when memory is exhausted. */
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

protected:
    BasicImageFilter();

    uint32_t reservedA;
    uint32_t reservedB;
    char* settingsText;

public:
    BasicImageFilter(const BasicImageFilter&) = delete;
    BasicImageFilter& operator=(const BasicImageFilter&) = delete;
};

#endif /* IMAGE_FILTER_H */
