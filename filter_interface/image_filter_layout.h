/*
 * image_filter_layout.h - the arithmetic of the contract in image_filter.h,
 * written once for modules, hosts and tools alike: the row stride of an
 * image, the bytes a Process buffer must hold, and the four identifier bytes
 * that begin a settings record.
 *
 * Header-only, C++11, fixed-width types, nothing but <stdint.h>. Sizes are
 * 64-bit so that no int32_t width or height overflows them; a caller that
 * indexes memory checks the result against its own address range.
 */
#ifndef IMAGE_FILTER_LAYOUT_H
#define IMAGE_FILTER_LAYOUT_H

#include <stdint.h>

namespace image_filter_layout {

/* Bytes per row: 3 * width rounded up to a multiple of four,
 * ((24 * width + 31) >> 3) & ~3. */
inline uint64_t Stride(uint64_t width) {
    return ((24u * width + 31u) >> 3) & ~static_cast<uint64_t>(3);
}

/* Bytes a source or destination buffer must hold: (height - 1) * stride +
 * 3 * width, since the last row needs no padding. Zero for an empty image.
 * Exact for any width and height below 2^31. */
inline uint64_t ImageBytes(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return 0;
    return (height - 1) * Stride(width) + 3 * width;
}

/* The identifier as the first four bytes of a settings record: lowest byte
 * first, whatever the machine's byte order. */
inline void StoreId(uint32_t id, char bytes[4]) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((id >> (8 * i)) & 0xFFu);
}

/* The identifier read back from the first four bytes of a record. */
inline uint32_t LoadId(const char bytes[4]) {
    uint32_t id = 0;
    for (int i = 3; i >= 0; --i) id = (id << 8) | static_cast<unsigned char>(bytes[i]);
    return id;
}

}  // namespace image_filter_layout

#endif /* IMAGE_FILTER_LAYOUT_H */
