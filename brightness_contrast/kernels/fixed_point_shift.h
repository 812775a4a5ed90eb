// A 32-bit fixed-point estimate of a pixel's shift t, for kernels that have
// cheap 16-bit multiply-adds (pmaddwd). Like float_shift.h it comes with a
// proven bound; lanes near a boundary are recomputed exactly.
//
// Format. E = e * 2^-22 with e a signed 32-bit integer,
//   e = R*kr + G*kg + B*kb + c,
// where kx = round(fl(a*weight) * 2^22) and c = round(fl(C) * 2^22), all
// computed once in double (a = kf - 1, C = a*brightness + offset, τ = a*Y + C
// as in float_shift.h). Each kx is split into 16-bit halves, kx = hx*2^16 + lx
// with lx in [-2^15, 2^15), so that pmaddwd forms R*hr + G*hg, B*hb,
// R*lr + G*lg and B*lb, and e = (high sum << 16) + low sum + c. Vector
// integer arithmetic wraps modulo 2^32 and pmaddwd cannot overflow on these
// operands (a byte times a 16-bit value, two of them), so the computed e
// equals the exact integer sum whenever that sum lies in the int32 range;
// MakeFixedPointShift admits only parameters with |a|*255.1 + |C| <= 500, so
// |e| <= 501 * 2^22 < 2^31.
//
// The error. fl(a*w) errs by at most 2^-53*|a| (w < 1) and rounding to the
// 2^-22 grid by 2^-23, so |kx*2^-22 - a*w| <= 2^-23 + 2^-53*|a|; with
// R + G + B <= 765, the three products err by at most
// 765*(2^-23 + 2^-53*|a|). fl(C) errs from a*brightness + offset by at most
// 2^-52*(|a*brightness| + |offset|)*(1 + 2^-40) (two roundings of 2^-53
// each) and its grid rounding by 2^-23. So, with Eref of float_shift.h for
// |t - τ|,
//   |t - E| <= Eref + 766*2^-23 + 2^-53*765*|a| + 2^-51*(|a*b| + |offset|)
//           =: β.
// β takes 2^-51 for fl(C), twice the 2^-52 derived: deliberate slack, and
// cheap: where the format is admitted, |a|*u*Λ <= 2^-10 keeps |a*b| and
// |offset| below about 17000, so the term is below 10^-6 of the 766*2^-23
// that dominates.
// The kernels use β' = floor(β * 2^22 * (1 + 2^-10)) + 2 units, at least
// β * 2^22 + 1. The spare unit also covers RoundToInt64: x + 0.5 may itself
// round (0.49999999999999994 + 0.5 gives 1), so its result lies within
// 1/2 + ulp(x)/2 of x rather than 1/2; with |a| < 2 and |c| < 2^31 units the
// excess over the four roundings is below 765*2^-30 + 2^-23 units, far less
// than the spare unit.
//
// How tight: over all 2^24 colours at the worst values found by searching
// (brightness 7940 with contrast -91 among them, checked exhaustively in
// tests/kernels/) the largest |t - E| reaches 0.98 of β'; for values with a
// mean an image can have, colours near 0 or 255 in each channel reach about
// 0.92, and random colours about 0.83.
//
// The decision. Let f = e mod 2^22 (the fraction, e & (2^22 - 1) in two's
// complement, also for negative e) and n = floor(E) = e >> 22 (arithmetic).
// If β' < f < 2^22 - β', the interval [E - β, E + β], which holds t, lies
// inside (n, n + 1), so trunc(t) = n for n >= 0 and n + 1 for n < 0, i.e.
// d = (e >> 22) - (e >> 31). The test is one subtraction, a mask and a
// compare: (e - β' - 1) mod 2^22 <= 2^22 - 2β' - 2. Every other lane goes to
// the exact path. |d| <= 501, and shifts beyond ±255 write the same bytes as
// the clamp (the byte packing saturates), so no clamp is needed.
#ifndef BC_FIXED_POINT_SHIFT_H
#define BC_FIXED_POINT_SHIFT_H

#include <stdint.h>

#include "float_shift.h"
#include "transform_arithmetic.h"

namespace bc {

constexpr int kFixedFractionBits = 22;
// Beyond this bound the fixed format has no advantage over the float one.
constexpr double kLargestFixedPointBound = 1.0 / 1024.0;

struct FixedPointShift {
    bool usable;
    // Halves of the coefficients as pmaddwd pairs: (red, green) and (blue, 0).
    int16_t highRed, highGreen, highBlue;
    int16_t lowRed, lowGreen, lowBlue;
    int32_t constant;    // c
    int32_t boundUnits;  // β'
};

static inline int64_t RoundToInt64(double x) {
    // |x| < 2^31 here. Half away from zero, except that x + 0.5 may itself
    // round: the result is within 1/2 + ulp(x)/2 of x, which β' allows for.
    return x < 0 ? -static_cast<int64_t>(-x + 0.5) : static_cast<int64_t>(x + 0.5);
}

static inline void SplitCoefficient(int64_t k, int16_t* high, int16_t* low) {
    const int64_t lowPart = ((k + 32768) & 0xFFFF) - 32768;  // in [-2^15, 2^15)
    *low = static_cast<int16_t>(lowPart);
    *high = static_cast<int16_t>((k - lowPart) / 65536);
}

static inline FixedPointShift MakeFixedPointShift(const ShiftParameters& p, int32_t brightness) {
    FixedPointShift f = {};
    const double a = p.kf - 1.0;
    const double b = static_cast<double>(brightness);
    const double c = a * b + p.offset;
    const double v = 1.0 / 9007199254740992.0;  // 2^-53
    const double absA = Magnitude(a);
    const double absOffset = Magnitude(p.offset);
    const double eRef = ReferenceError(p, brightness);
    const double grid = 1.0 / 8388608.0;  // 2^-23
    const double eFixedPoint =
        766.0 * grid + v * 765.0 * absA + 4.0 * v * (Magnitude(a * b) + absOffset) * 1.0001;
    const double bound = eRef + eFixedPoint;
    // Written so that NaN fails too.
    if (!(bound <= kLargestFixedPointBound)) return f;
    if (!(absA * 255.1 + Magnitude(c) <= 500.0)) return f;
    const double scale = 4194304.0;  // 2^22
    SplitCoefficient(RoundToInt64(a * static_cast<double>(kRedWeight) * scale), &f.highRed,
                     &f.lowRed);
    SplitCoefficient(RoundToInt64(a * static_cast<double>(kGreenWeight) * scale), &f.highGreen,
                     &f.lowGreen);
    SplitCoefficient(RoundToInt64(a * static_cast<double>(kBlueWeight) * scale), &f.highBlue,
                     &f.lowBlue);
    f.constant = static_cast<int32_t>(RoundToInt64(c * scale));
    f.boundUnits = static_cast<int32_t>(bound * scale * (1.0 + 1.0 / 1024.0)) + 2;
    f.usable = true;
    return f;
}

}  // namespace bc

#endif
