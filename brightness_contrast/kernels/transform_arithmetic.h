// The arithmetic of the brightness-contrast transform, step by step. Every
// operation is IEEE double precision, rounded separately and done in the
// order written (the build forbids contraction into FMA), except the two
// explicit roundings to single precision. Any kernel that computes a pixel
// exactly goes through these functions.
//
// The functions are static so that a file compiled for a wider instruction
// set gets its own copy instead of sharing one with baseline code.
#ifndef BC_TRANSFORM_ARITHMETIC_H
#define BC_TRANSFORM_ARITHMETIC_H

#include <stdint.h>

namespace bc {

// Each the single-precision value nearest to the decimal. As floats the three
// weights add up to slightly more than 1.
constexpr float kRedWeight = 0.2989f;
constexpr float kGreenWeight = 0.5866f;
constexpr float kBlueWeight = 0.1145f;
constexpr float kContrastStep = 0.01f;
constexpr float kOne = 1.0f;

// First pass: a pixel's luminance with brightness added, L.
static inline double LuminancePlusBrightness(uint8_t blue, uint8_t green, uint8_t red,
                                             int32_t brightness) {
    return ((static_cast<double>(red) * static_cast<double>(kRedWeight) +
             static_cast<double>(green) * static_cast<double>(kGreenWeight)) +
            static_cast<double>(blue) * static_cast<double>(kBlueWeight)) +
           static_cast<double>(brightness);
}

// What the first pass keeps of L for the second.
static inline double StoredLuminance(double luminance) {
    return static_cast<double>(static_cast<float>(luminance));
}

struct ShiftParameters {
    double kf;      // contrast factor rounded to single precision
    double offset;  // mean * (1 - k) + brightness * (k + 1), with the unrounded k
};

// Set-up between the passes, from the sum of all L over width * height pixels.
static inline ShiftParameters MakeShiftParameters(double sum, uint32_t width, uint32_t height,
                                                  int32_t brightness, int32_t contrast) {
    const double one = static_cast<double>(kOne);
    const double k = static_cast<double>(contrast) * static_cast<double>(kContrastStep) + one;
    const double kf = static_cast<double>(static_cast<float>(k));
    const double mean = (sum / static_cast<double>(width)) / static_cast<double>(height);
    const double offset = mean * (one - k) + static_cast<double>(brightness) * (k + one);
    return ShiftParameters{kf, offset};
}

// Second pass: t for a pixel whose stored luminance is `stored`.
static inline double ShiftBeforeTruncation(const ShiftParameters& p, double stored) {
    return (p.kf * stored + p.offset) - stored;
}

// t truncated toward zero. Outside the signed 32-bit range the conversion
// would be undefined; saturating there gives the same clamped channels as
// the exact integer would (every channel ends at 0 or 255).
static inline int32_t TruncateShift(double t) {
    if (t >= 2147483648.0) return INT32_MAX;
    if (t <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

// One channel moved by d and clamped to 0..255, in 64 bits so that no
// shift can overflow.
static inline uint8_t ShiftChannel(uint8_t value, int32_t d) {
    const int64_t v = static_cast<int64_t>(value) + d;
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v);
}

}  // namespace bc

#endif
