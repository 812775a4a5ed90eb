// Which way the second pass finds each pixel's shift, decided once per call
// from the values: one shift for every pixel where contrast 0 makes it
// exact (every kernel); else, in the vector kernels, the 32-bit fixed-point estimate where
// its format holds, else the single-precision estimate where its bound is
// useful, else the definition's arithmetic for every pixel. Each estimate
// sends the lanes it cannot decide to the exact path.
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

// A vector kernel's second pass for contrast other than 0 (RunKernel takes
// the constant shift first), given the set-up from the whole image's sum: `fixedPointBody` and `floatBody` are the
// kernel's loops over the two estimates.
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
