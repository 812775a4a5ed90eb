// A cheap single-precision estimate of a pixel's shift t, with a proven bound
// on its distance from the exact t of the definition. Vector kernels compute
// d = trunc(t) from the estimate wherever the whole interval estimate ± bound
// truncates to one value, and recompute the rest exactly.
//
// The exact t. Let u = 2^-24 and v = 2^-53 (unit roundoffs of float and
// double), a = kf - 1 (exact in double), Y the pixel's exact luminance and
// L = Y + brightness, Ls = L rounded to float, Λ = |brightness| + 257.
// Λ >= |L|, |Ls| while |brightness| <= 2^26 - 256: then |L| < 2^26 and
// |L| <= |brightness| + 255.0001; below 2^24 floats lie at most 1 apart, so
// Ls is within 1/2 of L, and from 2^24 to 2^26 they are whole numbers at
// most 4 apart, so Ls is a whole number within 2 of L, at most |brightness|
// + 257. Beyond that Λ can fall short (brightness 67108869 gives Ls = b + 259
// for white), but there no estimate is used: contrast 0 makes |C| = 2|b| >
// 10^6, and every other contrast has |a| > 0.0099, so |a|*u*Λ alone exceeds
// 1/64. The definition computes
//   t = fl(fl(fl(kf*Ls) + offset) - Ls),
// and each operation errs by at most v times its result's magnitude, so with
// τ = a*(Y + brightness) + offset = a*Y + C (C = a*brightness + offset):
//   |t - τ| <= |a|*|Ls - L| + v*(|kf|Λ + (|kf|Λ + |offset|) + (|a|Λ + |offset|))*(1 + 2^-40)
//           <= |a|*u*Λ + v*(2|kf|Λ + |a|Λ + 2|offset|)*(1 + 2^-40)        =: Eref.
//
// The estimate. With float coefficients ar = fl(a*red), ag = fl(a*green),
// ab = fl(a*blue) and c = fl(C) (C itself computed in double), the kernels
// evaluate, in float and in this order,
//   e = ((R*ar + G*ag) + B*ab) + c.
// Against τ: the coefficients err by at most u*|a|*w each (plus v terms), so
// by u*|a|*255.01 together on the pixel; the three products by u*|a|*255.01
// together; the two partial sums by u*|a|*(226 + 255.01); the last addition
// by u*|e| <= u*(|a|*255.02 + |C|); c by u*|C| + 2v*(|a*brightness| +
// |offset|). Summed, with room for second-order terms,
//   |e - τ| <= u*(1300*|a| + 3*|C|) + 4v*(|a|*Λ + |offset|)              =: Efast.
//
// The decision. With bound = 1.125*(Eref + Efast) + 2^-13, |t - e| <= bound.
// The kernels clamp e to [-256.5, 256.5], form lo = fl(e - bound) and
// hi = fl(e + bound) and truncate both. Where |e| <= 512 these additions err
// by at most 2^-15, which the 2^-13 term covers, so t lies in [lo, hi]. trunc
// is monotone, so trunc(lo) == trunc(hi) proves that trunc(t) is that value.
// The float bound the kernels hold is the proven one rounded up by 2^-10, so
// it can reach 1/64 * (1 + 2^-10) < 0.01564, not only 1/64. Where e was
// clamped, |t| > 256.5 - 0.01564 > 256 all the same and both ends truncate to
// ±256: every shift beyond ±255 writes the same bytes (each channel
// saturates), so ±256 stands for it. Lanes where the two ends differ lie
// within the bound of an integer and go to the exact path.
//
// How tight: over all 2^24 colours and tens of thousands of values, the
// largest |e - t| found reached 0.871 of the bound, and |t - τ| 0.9994 of
// Eref.
//
// When the bound is not small (huge brightness or contrast, or values where
// the float estimate says nothing), MakeFloatShift says so and the kernel
// computes every pixel exactly.
#ifndef BC_FLOAT_SHIFT_H
#define BC_FLOAT_SHIFT_H

#include <stdint.h>

#include "transform_arithmetic.h"

namespace bc {

// Beyond this bound too many lanes would need the exact path to gain.
constexpr double kLargestFloatBound = 1.0 / 64.0;

struct FloatShift {
    bool usable;
    float red, green, blue;  // a times each weight
    float constant;          // C
    float bound;
};

static inline double Magnitude(double x) { return x < 0 ? -x : x; }

// Eref above: how far the exact t can lie from τ = a*Y + C.
static inline double ReferenceError(const ShiftParameters& p, int32_t brightness) {
    const double u = 1.0 / 16777216.0;          // 2^-24
    const double v = 1.0 / 9007199254740992.0;  // 2^-53
    const double lambda = Magnitude(static_cast<double>(brightness)) + 257.0;
    const double absA = Magnitude(p.kf - 1.0);
    return absA * u * lambda +
           v * (2.0 * Magnitude(p.kf) * lambda + absA * lambda + 2.0 * Magnitude(p.offset)) *
               1.0001;
}

static inline FloatShift MakeFloatShift(const ShiftParameters& p, int32_t brightness) {
    FloatShift f = {};
    const double a = p.kf - 1.0;
    const double b = static_cast<double>(brightness);
    const double c = a * b + p.offset;
    const double u = 1.0 / 16777216.0;          // 2^-24
    const double v = 1.0 / 9007199254740992.0;  // 2^-53
    const double lambda = Magnitude(b) + 257.0;
    const double absA = Magnitude(a);
    const double absOffset = Magnitude(p.offset);
    const double eRef = ReferenceError(p, brightness);
    const double eFloat =
        u * (1300.0 * absA + 3.0 * Magnitude(c)) + 4.0 * v * (absA * lambda + absOffset);
    const double bound = 1.125 * (eRef + eFloat) + 1.0 / 8192.0;
    // Written so that NaN fails too.
    if (!(bound <= kLargestFloatBound)) return f;
    if (!(Magnitude(c) <= 1.0e6)) return f;
    f.usable = true;
    f.red = static_cast<float>(a * static_cast<double>(kRedWeight));
    f.green = static_cast<float>(a * static_cast<double>(kGreenWeight));
    f.blue = static_cast<float>(a * static_cast<double>(kBlueWeight));
    f.constant = static_cast<float>(c);
    // Rounded up so the float bound is no smaller than the proven one.
    f.bound = static_cast<float>(bound * (1.0 + 1.0 / 1024.0));
    return f;
}

}  // namespace bc

#endif
