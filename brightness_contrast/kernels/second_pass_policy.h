// Which way the second pass finds each pixel's shift, decided once per call
// from the values: one shift for every pixel where contrast 0 makes it exact
// or every byte saturates whatever the image (no sum needed either); else
// the 32-bit fixed-point estimate where its format holds, else the
// single-precision estimate where its bound is useful, else the
// definition's arithmetic for every pixel. Each estimate sends the lanes it
// cannot decide to the exact path.
#ifndef BC_SECOND_PASS_POLICY_H
#define BC_SECOND_PASS_POLICY_H

#include <stdint.h>

#include "exact_shift.h"
#include "fixed_point_shift.h"
#include "float_shift.h"
#include "image_geometry.h"
#include "kernel_report.h"
#include "transform_arithmetic.h"

namespace bc {

// With contrast 0, k is exactly 1 and the mean is multiplied by 1 - k = 0, so
// offset = 2*brightness whatever the sum. For |brightness| <= 2^23, Ls is a
// multiple of 2^-27 below 2^24 in magnitude, so Ls + 2*brightness (below 2^25)
// and then its difference with Ls are exact: t = 2*brightness for every pixel.
constexpr int32_t kMaxConstantShiftBrightness = 1 << 23;

static inline bool HasConstantShift(int32_t brightness, int32_t contrast) {
    return contrast == 0 && brightness <= kMaxConstantShiftBrightness &&
           brightness >= -kMaxConstantShiftBrightness;
}

static inline int32_t ConstantShift(int32_t brightness) {
    const int32_t d = 2 * brightness;
    return d > 255 ? 255 : (d < -255 ? -255 : d);
}

// Whether every pixel's shift lies beyond ±255 whatever the image, so that
// every byte saturates (huge brightness, or huge contrast with brightness):
// then one shift of ±255 writes the same bytes, and neither the sum nor any
// pixel's arithmetic is needed. The bound, for |brightness| <= 2^26 - 256
// where float_shift.h's Eref holds: t lies within Eref of
// τ = a*(brightness + Y) + offset, with Y in [0, 255.0001] and offset =
// mean*(1 - k) + brightness*(k + 1) computed to within 4v of its terms; the
// mean of n values L in [brightness, brightness + 255.0001], each summed
// with relative error at most n*v, lies within (n + 2)*v*Λ of that range.
// τ is linear in Y and the mean, so its extremes are at the corners; the
// slack of 10^-6 of the magnitudes plus 1 covers the double arithmetic here
// many times over.
static inline bool SaturatesWhateverTheMean(int32_t brightness, int32_t contrast, double pixels,
                                            int32_t* shift) {
    const double b = static_cast<double>(brightness);
    if (!(Magnitude(b) <= 67108864.0 - 256.0)) return false;
    const double one = static_cast<double>(kOne);
    const double k = static_cast<double>(contrast) * static_cast<double>(kContrastStep) + one;
    const double kf = static_cast<double>(static_cast<float>(k));
    const double a = kf - 1.0;
    const double v = 1.0 / 9007199254740992.0;  // 2^-53
    const double lambda = Magnitude(b) + 257.0;
    const double meanSlack = (pixels + 2.0) * v * lambda;
    const double meanLow = b - meanSlack, meanHigh = b + 255.0001 + meanSlack;
    double low = 0, high = 0;
    for (int corner = 0; corner < 4; ++corner) {
        const double y = (corner & 1) ? 255.0001 : 0.0;
        const double mean = (corner & 2) ? meanHigh : meanLow;
        const double tau = a * (b + y) + (mean * (one - k) + b * (k + one));
        low = corner == 0 || tau < low ? tau : low;
        high = corner == 0 || tau > high ? tau : high;
    }
    const double magnitudes =
        Magnitude(a) * lambda + lambda * Magnitude(one - k) + Magnitude(b) * Magnitude(k + one);
    const ShiftParameters worst{kf, Magnitude(lambda * (one - k)) + Magnitude(b * (k + one))};
    const double slack =
        ReferenceError(worst, brightness) + 4.0 * v * magnitudes + 1e-6 * magnitudes + 1.0;
    if (low - slack > 256.0) {
        *shift = 255;
        return true;
    }
    if (high + slack < -256.0) {
        *shift = -255;
        return true;
    }
    return false;
}

// The one shift of every pixel, when the values alone prove there is one.
static inline bool OneShiftForEveryPixel(int32_t brightness, int32_t contrast, size_t pixels,
                                         int32_t* shift) {
    if (HasConstantShift(brightness, contrast)) {
        *shift = ConstantShift(brightness);
        return true;
    }
    return SaturatesWhateverTheMean(brightness, contrast, static_cast<double>(pixels), shift);
}

// A vector kernel's second pass for contrast other than 0 (RunKernel takes
// the constant shift first), given the set-up from the whole image's sum: `fixedPointBody` and
// `floatBody` are the kernel's loops over the two estimates.
using FixedPointShiftBody = void (*)(const ImageGeometry&, const uint8_t*, uint8_t*,
                                     const ShiftParameters&, const FixedPointShift&, int32_t,
                                     KernelReport*);
using FloatShiftBody = void (*)(const ImageGeometry&, const uint8_t*, uint8_t*,
                                const ShiftParameters&, const FloatShift&, int32_t, KernelReport*);

static inline void ShiftPixelsByBestEstimate(FixedPointShiftBody fixedPointBody,
                                             FloatShiftBody floatBody,
                                             const ImageGeometry& geometry, const uint8_t* source,
                                             uint8_t* destination, int32_t brightness,
                                             const ShiftParameters& parameters,
                                             KernelReport* report) {
    const FixedPointShift fixedPoint = MakeFixedPointShift(parameters, brightness);
    if (fixedPoint.usable) {
        report->shiftPath = ShiftPath::kFixedPoint;
        fixedPointBody(geometry, source, destination, parameters, fixedPoint, brightness, report);
        return;
    }
    const FloatShift single = MakeFloatShift(parameters, brightness);
    if (single.usable) {
        report->shiftPath = ShiftPath::kFloat;
        floatBody(geometry, source, destination, parameters, single, brightness, report);
    } else {
        report->shiftPath = ShiftPath::kExact;
        ShiftImageExact(geometry, source, destination, parameters, brightness);
    }
}

}  // namespace bc

#endif
