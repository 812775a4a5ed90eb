// A 32-bit fixed-point estimate of a pixel's shift t, for kernels that have
// cheap 16-bit multiply-adds (pmaddwd). Like fast_shift.h it comes with a
// proven bound; lanes near a boundary are recomputed exactly.
//
// Format. E = e * 2^-22 with e a signed 32-bit integer,
//   e = R*kr + G*kg + B*kb + c,
// where kx = round(fl(a*weight) * 2^22) and c = round(fl(C) * 2^22), all
// computed once in double (a = kf - 1, C = a*brightness + offset, τ = a*Y + C
// as in fast_shift.h). Each kx is split into 16-bit halves, kx = hx*2^16 + lx
// with lx in [-2^15, 2^15), so that pmaddwd forms R*hr + G*hg, B*hb,
// R*lr + G*lg and B*lb, and e = (high sum << 16) + low sum + c. Vector
// integer arithmetic wraps modulo 2^32 and pmaddwd cannot overflow on these
// operands (a byte times a 16-bit value, two of them), so the computed e
// equals the exact integer sum whenever that sum lies in the int32 range;
// MakeFixedShift admits only parameters with |a|*255.1 + |C| <= 500, so
// |e| <= 501 * 2^22 < 2^31.
//
// The error. fl(a*w) errs by at most 2^-53*|a| (w < 1) and rounding to the
// 2^-22 grid by 2^-23, so |kx*2^-22 - a*w| <= 2^-23 + 2^-53*|a|; with
// R + G + B <= 765, the three products err by at most
// 765*(2^-23 + 2^-53*|a|). fl(C) errs from a*brightness + offset by at most
// 2^-52*(|a*brightness| + |offset|)*(1 + 2^-40) and its grid rounding by
// 2^-23. So, with Eref of fast_shift.h for |t - τ|,
//   |t - E| <= Eref + 766*2^-23 + 2^-53*765*|a| + 2^-51*(|a*b| + |offset|)
//           =: β.
// The kernels use β' = floor(β * 2^22 * (1 + 2^-10)) + 2 units, at least
// β * 2^22 + 1: the spare unit also covers RoundToInt64, whose x + 0.5 may
// itself round and so miss the nearest integer by one ulp of x.
//
// The decision. Let f = e mod 2^22 (the fraction, e & (2^22 - 1) in two's
// complement, also for negative e) and n = floor(E) = e >> 22 (arithmetic).
// If β' < f < 2^22 - β', the interval [E - β, E + β], which holds t, lies
// inside (n, n + 1), so trunc(t) = n for n >= 0 and n + 1 for n < 0, i.e.
// d = (e >> 22) - (e >> 31). The test is one subtraction, a mask and a
// compare: (e - β' - 1) mod 2^22 <= 2^22 - 2β' - 2. Every other lane goes to
// the exact path. |d| <= 501, and shifts beyond ±255 write the same bytes as
// the clamp (the byte packing saturates), so no clamp is needed.
#ifndef BC_FIXED_SHIFT_H
#define BC_FIXED_SHIFT_H

#include <stdint.h>

#include "fast_shift.h"
#include "kernel_report.h"
#include "transform_arithmetic.h"

namespace bc {

constexpr int kFixedFractionBits = 22;
// Beyond this bound the fixed format has no advantage over the float one.
constexpr double kLargestFixedBound = 1.0 / 1024.0;

struct FixedShift {
    bool usable;
    // Halves of the coefficients as pmaddwd pairs: (red, green) and (blue, 0).
    int16_t highRed, highGreen, highBlue;
    int16_t lowRed, lowGreen, lowBlue;
    int32_t constant;  // c
    int32_t boundUnits;  // β'
};

static inline int64_t RoundToInt64(double x) {
    // |x| < 2^31 here; round half away from zero (any rounding to the
    // nearest grid point satisfies the bound).
    return x < 0 ? -static_cast<int64_t>(-x + 0.5) : static_cast<int64_t>(x + 0.5);
}

static inline void SplitCoefficient(int64_t k, int16_t* high, int16_t* low) {
    const int64_t lowPart = ((k + 32768) & 0xFFFF) - 32768;  // in [-2^15, 2^15)
    *low = static_cast<int16_t>(lowPart);
    *high = static_cast<int16_t>((k - lowPart) / 65536);
}

static inline FixedShift MakeFixedShift(const ShiftParameters& p, int32_t brightness) {
    FixedShift f = {};
    const double a = p.kf - 1.0;
    const double b = static_cast<double>(brightness);
    const double c = a * b + p.offset;
    const double v = 1.0 / 9007199254740992.0;  // 2^-53
    const double absA = Magnitude(a);
    const double absOffset = Magnitude(p.offset);
    const double eRef = ReferenceError(p, brightness);
    const double grid = 1.0 / 8388608.0;  // 2^-23
    const double eFixed = 766.0 * grid + v * 765.0 * absA + 4.0 * v * (Magnitude(a * b) + absOffset) * 1.0001;
    const double bound = eRef + eFixed;
    // Written so that NaN fails too.
    if (!(bound <= kLargestFixedBound)) return f;
    if (!(absA * 255.1 + Magnitude(c) <= 500.0)) return f;
    const double scale = 4194304.0;  // 2^22
    SplitCoefficient(RoundToInt64(a * static_cast<double>(kRedWeight) * scale), &f.highRed, &f.lowRed);
    SplitCoefficient(RoundToInt64(a * static_cast<double>(kGreenWeight) * scale), &f.highGreen,
                     &f.lowGreen);
    SplitCoefficient(RoundToInt64(a * static_cast<double>(kBlueWeight) * scale), &f.highBlue,
                     &f.lowBlue);
    f.constant = static_cast<int32_t>(RoundToInt64(c * scale));
    f.boundUnits = static_cast<int32_t>(bound * scale * (1.0 + 1.0 / 1024.0)) + 2;
    f.usable = true;
    return f;
}

// A vector kernel's second pass: the fixed-point estimate where its format
// holds, else the single-precision one, else the exact arithmetic for every
// pixel. `fixedBody` and `fastBody` are the kernel's loops for the first two.
using FixedShiftBody = void (*)(const ImageGeometry&, const uint8_t*, uint8_t*,
                                const ShiftParameters&, const FixedShift&, int32_t, KernelReport*);
using FastShiftBody = void (*)(const ImageGeometry&, const uint8_t*, uint8_t*,
                               const ShiftParameters&, const FastShift&, int32_t, KernelReport*);

static inline void ShiftPixelsWith(FixedShiftBody fixedBody, FastShiftBody fastBody,
                                   const ImageGeometry& geometry, const uint8_t* source,
                                   uint8_t* destination, int32_t brightness,
                                   const ShiftParameters& parameters, KernelReport* report) {
    const FixedShift fixed = MakeFixedShift(parameters, brightness);
    if (fixed.usable) {
        report->shiftPath = ShiftPath::kFixed;
        fixedBody(geometry, source, destination, parameters, fixed, brightness, report);
        return;
    }
    const FastShift fast = MakeFastShift(parameters, brightness);
    if (fast.usable) {
        report->shiftPath = ShiftPath::kFast;
        fastBody(geometry, source, destination, parameters, fast, brightness, report);
    } else {
        report->shiftPath = ShiftPath::kExact;
        ShiftImageExact(geometry, source, destination, parameters, brightness);
    }
}

}  // namespace bc

#endif
