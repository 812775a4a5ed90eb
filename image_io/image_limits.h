// Bounds a reader enforces before it allocates anything for an image, so
// that a small hostile file cannot make the process take gigabytes.
#ifndef IMAGE_IO_IMAGE_LIMITS_H
#define IMAGE_IO_IMAGE_LIMITS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace image_io {

struct ImageLimits {
    // Largest width * height accepted. The default, 2^29 (536,870,912
    // pixels, e.g. 23170 x 23170), is above the 400-megapixel frames of
    // today's multi-shot cameras. `apply` holds the image once, as the
    // filter's 3-byte rows plus a 1-byte alpha plane when there is alpha,
    // so at most about 2 GB at the limit.
    uint64_t maxPixels = uint64_t{1} << 29;
    // Largest single metadata block kept (ICC profile, EXIF, one PNG
    // ancillary chunk). Real profiles and EXIF blocks stay far below this.
    size_t maxMetadataBytes = size_t{16} << 20;
    // Working memory libjpeg may take (progressive files buffer the whole
    // image's coefficients, up to about 8 bytes per pixel).
    size_t maxDecoderMemory = (size_t{1} << 29) * 8;

    // Whether a picture that damaged data left partly undecoded (the codec
    // fills the gap) is given back with a notice instead of refused.
    bool acceptDamaged = false;

    // Limits for images of up to `pixels` pixels, every other bound scaled to match.
    static ImageLimits ForPixels(uint64_t pixels);
};

// Empty when width x height is acceptable, otherwise the reason. Rejects
// zero sizes too: no format here stores an empty image usefully.
std::string CheckDimensions(uint64_t width, uint64_t height, const ImageLimits& limits);

// Empty when a file of `fileBytes` bytes can hold the width x height image
// it declares, whose data needs at least `leastBytes` bytes (`why`: the
// bound the format puts on its compression); otherwise the reason, with
// both numbers. Refused before any memory is taken for the image, a small
// file that declares a huge one costs nothing.
std::string CheckFileHolds(uint64_t fileBytes, uint64_t leastBytes, uint64_t width, uint64_t height,
                           const char* why);

// What a stream of deflate data `decodedBytes` long needs at least: a
// deflate symbol of one bit stands for at most 258 bytes, with another bit
// for its distance, so deflate compresses at most 1032:1.
constexpr uint64_t kDeflateMaxRatio = 1032;
inline uint64_t LeastDeflateBytes(uint64_t decodedBytes) { return decodedBytes / kDeflateMaxRatio; }

}  // namespace image_io

#endif
