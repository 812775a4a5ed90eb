// The second pass with the definition's double arithmetic: for a lane an
// estimate cannot decide, and for a whole image when no estimate has a
// useful bound.
#ifndef BC_EXACT_SHIFT_H
#define BC_EXACT_SHIFT_H

#include <stddef.h>
#include <stdint.h>

#include "image_geometry.h"
#include "transform_arithmetic.h"

namespace bc {

// The exact shift of one pixel, clamped to [-255, 255]: every shift beyond
// that range writes the same bytes as the clamp.
static inline int32_t ExactClampedShift(const ShiftParameters& p, const uint8_t* pixel,
                                        int32_t brightness) {
    const double stored =
        StoredLuminance(LuminancePlusBrightness(pixel[0], pixel[1], pixel[2], brightness));
    const int32_t d = TruncateShift(ShiftBeforeTruncation(p, stored));
    return d > 255 ? 255 : (d < -255 ? -255 : d);
}

// The exact shift of the colour met last, kept: images with large regions of
// one colour (a uniform background, where every shift may land on an
// integer) would otherwise pay the exact arithmetic for every pixel.
class ExactShiftCache {
public:
    ExactShiftCache(const ShiftParameters& parameters, int32_t brightness)
        : parameters_(parameters), brightness_(brightness) {}

    int32_t Shift(const uint8_t* pixel) {
        const uint32_t colour = static_cast<uint32_t>(pixel[0]) |
                                static_cast<uint32_t>(pixel[1]) << 8 |
                                static_cast<uint32_t>(pixel[2]) << 16;
        if (colour != colour_) {
            colour_ = colour;
            shift_ = ExactClampedShift(parameters_, pixel, brightness_);
        }
        return shift_;
    }

private:
    ShiftParameters parameters_;
    int32_t brightness_;
    uint32_t colour_ = 0xFFFFFFFFu;  // no colour: the top byte is never set
    int32_t shift_ = 0;
};

// value + d clamped to 0..255 for |d| <= 255, without branches (random
// images make the clamps unpredictable).
static inline uint8_t ShiftChannelClamped(uint8_t value, int32_t d) {
    const int32_t v = static_cast<int32_t>(value) + d;
    const int32_t positive = v & ~(v >> 31);      // negative -> 0
    const int32_t over = (255 - positive) >> 31;  // all ones above 255
    return static_cast<uint8_t>((positive | over) & 255);
}

// One pixel with its shift (|d| <= 255), red, green, blue in that order as
// the definition writes them; safe in place.
static inline void ShiftPixel(const uint8_t* in, uint8_t* out, int32_t d) {
    out[2] = ShiftChannelClamped(in[2], d);
    out[1] = ShiftChannelClamped(in[1], d);
    out[0] = ShiftChannelClamped(in[0], d);
}

// The whole second pass with the definition's arithmetic, for values where
// no estimate has a useful bound. Each pixel's bytes are read before they
// are written: safe in place.
static inline void ShiftImageExact(const ImageGeometry& geometry, const uint8_t* source,
                                   uint8_t* destination, const ShiftParameters& parameters,
                                   int32_t brightness) {
    ExactShiftCache cache(parameters, brightness);
    for (size_t r = 0; r < geometry.height; ++r) {
        const uint8_t* in = source + r * geometry.stride;
        uint8_t* out = destination + r * geometry.stride;
        for (size_t x = 0; x < geometry.width; ++x)
            ShiftPixel(in + 3 * x, out + 3 * x, cache.Shift(in + 3 * x));
    }
}

}  // namespace bc

#endif
