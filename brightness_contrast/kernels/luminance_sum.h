// The first pass's sum S of every pixel's L, equal to the bit to adding the
// L values one after another in double precision, but computed a block of
// pixels at a time so that it is not one long dependent chain.
//
// Why it works. The three weights are single-precision values whose last
// significand bits weigh 2^-25 (red), 2^-24 (green) and 2^-27 (blue). So
// R*red + G*green + B*blue is an integer number of units of 2^-27, below
// 2^35 units, and each product and both additions are exact in double. While
// |brightness| <= 2^25, L = luminance + brightness stays below 2^26 and is an
// exact integer number of units too ("L units"), computed here as
// R*kRedUnits + G*kGreenUnits + B*kBlueUnits + brightness*2^27.
//
// The running sum is then an integer count of units as well: every double of
// magnitude at least 2^-27 * 2^53 = 2^26 is a multiple of its unit in the last
// place, which is 2^j units with j = E - 52 for a magnitude in [2^E, 2^(E+1))
// units, and every smaller sum is exact. One step S' = S + L rounds the exact
// integer T = S + L to a double:
//   - if |T| <= 2^53 units, T is representable: S' = T;
//   - if T lies in [2^E, 2^(E+1)] or [-2^(E+1), -2^E] with E >= 53, every
//     representable value there is a multiple of g = 2^j, and none other is,
//     so S' is T rounded to the nearest multiple of g, ties to the even
//     multiple. (2^(E+1) itself is an even multiple of g, and so is -2^E.)
// Inside one such range the grid g is fixed. Write S = q*g (it is a double in
// the range, so a multiple of g), L = f*g + rem with 0 <= rem < g. Then
// S' = g * (q + f + c) with c = 1 if rem > g/2, c = 0 if rem < g/2, and on a
// tie (rem == g/2) c is 1 exactly when q + f is odd. So over a block whose
// intermediate sums all lie in one range,
//   q_end = q_0 + sum(f) + count(rem > g/2) + count(ties where q_i + f_i is odd),
// and sum(f) = (sum(L) - sum(rem)) / g, exactly. Only the ties need the
// parity of the running q: a non-tie step flips it by (f + c) mod 2, a tie
// makes it even. ScanTies follows that parity over bit masks, one bit per
// pixel, 64 pixels at a time without a branch. Since g <= 2^8 divides 2^27, rem
// and the parity bit f mod 2 depend only on the low 16 bits of the luminance
// units, which vector code computes in 16-bit lanes; sum(L) comes from plain
// sums of the blue, green and red bytes.
//
// Which range a block stays in: by induction each intermediate sum lies
// within [S_0 + n*min(Lmin, 0) - n*g/2, S_0 + n*max(Lmax, 0) + n*g/2] for n
// pixels, where every L lies in [Lmin, Lmax]. PlanBlock checks that this
// window lies wholly in the exact range or in one binade; otherwise, and
// whenever the sum's unit count would come near the 64-bit limit, the block is
// added sequentially in double precision, as the definition does. With
// |brightness| > 2^25 (L not an integer number of units) the whole sum is
// sequential.
#ifndef BC_LUMINANCE_SUM_H
#define BC_LUMINANCE_SUM_H

#include <stddef.h>
#include <stdint.h>

#include "transform_arithmetic.h"

namespace bc {

constexpr double kUnitsPerOne = 134217728.0;  // 2^27
constexpr int64_t kRedUnits = static_cast<int64_t>(static_cast<double>(kRedWeight) * kUnitsPerOne);
constexpr int64_t kGreenUnits =
    static_cast<int64_t>(static_cast<double>(kGreenWeight) * kUnitsPerOne);
constexpr int64_t kBlueUnits =
    static_cast<int64_t>(static_cast<double>(kBlueWeight) * kUnitsPerOne);
static_assert(static_cast<double>(kRedUnits) / kUnitsPerOne == static_cast<double>(kRedWeight),
              "red weight is a whole number of 2^-27 units");
static_assert(static_cast<double>(kGreenUnits) / kUnitsPerOne == static_cast<double>(kGreenWeight),
              "green weight is a whole number of 2^-27 units");
static_assert(static_cast<double>(kBlueUnits) / kUnitsPerOne == static_cast<double>(kBlueWeight),
              "blue weight is a whole number of 2^-27 units");

constexpr int64_t kMaxLuminanceUnits = 255 * (kRedUnits + kGreenUnits + kBlueUnits);
// Beyond this |brightness| L is no longer a whole number of units.
constexpr int64_t kMaxUnitBrightness = int64_t{1} << 25;
// Sums are kept in units only below this magnitude (2^34 as a value), so that
// a block's window computed in int64 cannot overflow.
constexpr int64_t kMaxUnitSum = int64_t{1} << 61;
constexpr int64_t kExactLimit = int64_t{1} << 53;
// A block's window starts no higher than |sum| < kMaxUnitSum, so the widest
// grid PlanBlock can reach is 2^(60 - 52) = 2^8 units. The window needs only
// g/2 of slack per pixel; 2^9 gives more and bounds every grid reached.
constexpr int64_t kMaxGrid = int64_t{1} << 9;
// Pixels per block whose sum is planned at once; bounds the counts and
// per-lane accumulators of the vector kernels.
constexpr size_t kMaxBlockPixels = 4096;

static inline int64_t LuminanceUnits(uint8_t blue, uint8_t green, uint8_t red) {
    return static_cast<int64_t>(red) * kRedUnits + static_cast<int64_t>(green) * kGreenUnits +
           static_cast<int64_t>(blue) * kBlueUnits;
}

// The running sum: in units while that is exact and small enough, otherwise
// as the double of the definition.
struct LuminanceSum {
    bool inUnits;
    int64_t units;
    double value;
    int64_t brightnessUnits;  // brightness * 2^27, valid while inUnits
    int32_t brightness;
    size_t sequentialPixels;  // how many pixels took the plain double path
};

// `start` is 0 for an image; tests start elsewhere to reach high binades
// with few pixels. A start that is no whole number of units, or too large,
// makes the whole sum sequential.
static inline LuminanceSum StartLuminanceSum(int32_t brightness, double start) {
    LuminanceSum s;
    const int64_t b = brightness;
    const bool smallStart = start < 17179869184.0 && start > -17179869184.0;  // 2^34
    const int64_t startUnits = smallStart ? static_cast<int64_t>(start * kUnitsPerOne) : 0;
    s.inUnits = b <= kMaxUnitBrightness && b >= -kMaxUnitBrightness && smallStart &&
                static_cast<double>(startUnits) == start * kUnitsPerOne;
    s.units = s.inUnits ? startUnits : 0;
    s.value = start;
    s.brightnessUnits = s.inUnits ? b * (int64_t{1} << 27) : 0;
    s.brightness = brightness;
    s.sequentialPixels = 0;
    return s;
}

static inline double LuminanceSumValue(const LuminanceSum& s) {
    return s.inUnits ? static_cast<double>(s.units) / kUnitsPerOne : s.value;
}

enum class BlockMode { kExact, kRounded, kSequential };

struct BlockPlan {
    BlockMode mode;
    int shift;  // log2 of the grid g, for kRounded
};

static inline int FloorLog2(uint64_t x) { return 63 - __builtin_clzll(x); }

// The sums n pixels whose L units lie in [lMin, lMax] can pass through when
// added to any sum within `slack` of `sum` (each pixel moving it by its L
// and rounding by at most half a grid): [*lo, *hi]. False when that is not
// known to stay inside the int64 range.
static inline bool BlockWindow(int64_t sum, uint64_t n, int64_t lMin, int64_t lMax, int64_t slack,
                               int64_t* lo, int64_t* hi) {
    if (sum >= kMaxUnitSum || sum <= -kMaxUnitSum) return false;
    if (slack < 0 || slack >= kMaxUnitSum) return false;
    const int64_t down = lMin < 0 ? -lMin : 0;
    const int64_t up = lMax > 0 ? lMax : 0;
    const int64_t perPixel = (down > up ? down : up) + kMaxGrid;
    if (static_cast<uint64_t>(perPixel) > static_cast<uint64_t>(kMaxUnitSum) / n) return false;
    // Both reaches, the slack and |sum| are below 2^61: no overflow.
    *lo = sum - slack - static_cast<int64_t>(n) * (down + kMaxGrid);
    *hi = sum + slack + static_cast<int64_t>(n) * (up + kMaxGrid);
    return true;
}

// The one plan for every sum in [lo, hi]: the exact range, or one binade.
static inline BlockPlan PlanWindow(int64_t lo, int64_t hi) {
    if (lo >= -kExactLimit && hi <= kExactLimit) return BlockPlan{BlockMode::kExact, 0};
    // Without slack the window stays below 2^62, where the grid is at most
    // kMaxGrid; with it, wider grids go sequential.
    if (lo > 0) {
        const int e = FloorLog2(static_cast<uint64_t>(lo));
        if (e <= 61 && hi <= (int64_t{1} << (e + 1))) return BlockPlan{BlockMode::kRounded, e - 52};
    } else if (hi < 0) {
        const int e = FloorLog2(static_cast<uint64_t>(-hi));
        if (e <= 61 && -lo <= (int64_t{1} << (e + 1)))
            return BlockPlan{BlockMode::kRounded, e - 52};
    }
    return BlockPlan{BlockMode::kSequential, 0};
}

// How n pixels whose L units lie in [lMin, lMax] can be added to `sum`; a
// plan for every sum within `slack` of it, when the sum is known only that
// closely (the threaded first pass plans blocks ahead of the exact sum).
static inline BlockPlan PlanBlock(int64_t sum, uint64_t n, int64_t lMin, int64_t lMax,
                                  int64_t slack = 0) {
    if (n == 0) return BlockPlan{BlockMode::kExact, 0};
    int64_t lo = 0, hi = 0;
    if (!BlockWindow(sum, n, lMin, lMax, slack, &lo, &hi))
        return BlockPlan{BlockMode::kSequential, 0};
    return PlanWindow(lo, hi);
}

#if defined(__POPCNT__)
// Files compiled for a CPU with POPCNT get the instruction.
static inline unsigned PopCount64(uint64_t x) {
    return static_cast<unsigned>(__builtin_popcountll(x));
}
#else
static inline unsigned PopCount64(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}
#endif

// The rounding state of a block in kRounded mode: parity of the running
// quotient q and the number of ties that rounded up.
struct RoundingScan {
    unsigned parity;
    int64_t tiesUp;
    int64_t ups;
};

// Consumes up to 64 pixels in order, bit i for pixel i: `up` where
// rem > g/2, `tie` where rem == g/2, `odd` where f is odd (bits past the
// last pixel zero in all three).
//
// The parity before a tie is the XOR of the flips since the previous tie (a
// tie leaves q even), or since the word's start together with the incoming
// parity. That is a prefix XOR in segments that start right after each tie,
// computed for all 64 positions at once by six doubling steps: after the
// step of distance d, each position holds the XOR over the up to 2d
// positions ending there that lie in its segment, and `start` marks whether
// a segment begins among them. No branch depends on the data.
static inline void ScanTies(RoundingScan* scan, uint64_t up, uint64_t tie, uint64_t odd) {
    uint64_t prefix = ((odd ^ up) & ~tie) ^ scan->parity;  // the incoming parity joins bit 0
    uint64_t start = tie << 1;
    for (int d = 1; d < 64; d <<= 1) {
        prefix ^= (prefix << d) & ~start;
        start |= start << d;
    }
    // At a tie, prefix is the parity of q + f's q part: rounding goes up
    // when q + f is odd.
    scan->tiesUp += PopCount64((prefix ^ odd) & tie);
    // A tie on the last bit leaves q even; its segment would start at bit 64.
    scan->parity = static_cast<unsigned>((prefix & ~tie) >> 63);
    scan->ups += PopCount64(up);
}

// Plain sequential addition, as the definition does it.
static inline void AddSequential(LuminanceSum* s, const uint8_t* pixels, size_t n) {
    double value = LuminanceSumValue(*s);
    for (size_t i = 0; i < n; ++i)
        value += LuminancePlusBrightness(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2],
                                         s->brightness);
    s->sequentialPixels += n;
    if (s->inUnits && value < 17179869184.0 && value > -17179869184.0) {  // 2^34
        // A double below 2^34 that is a sum of multiples of 2^-27 is one too.
        s->units = static_cast<int64_t>(value * kUnitsPerOne);
    } else {
        s->inUnits = false;
        s->value = value;
    }
}

// L units of every pixel lie in [LowestUnits, HighestUnits].
static inline int64_t LowestUnits(const LuminanceSum& s) { return s.brightnessUnits; }
static inline int64_t HighestUnits(const LuminanceSum& s) {
    return s.brightnessUnits + kMaxLuminanceUnits;
}

// Adds n consecutive pixels (3 bytes each) with scalar code: whole blocks
// in the exact range as integers, everything else sequentially. (Scalar
// code gains nothing from the rounded mode: building its masks costs more
// than the double additions.)
static inline void AddPixelsPortable(LuminanceSum* s, const uint8_t* pixels, size_t n) {
    while (n > 0) {
        const size_t count = n < kMaxBlockPixels ? n : kMaxBlockPixels;
        const BlockPlan plan = s->inUnits
                                   ? PlanBlock(s->units, count, LowestUnits(*s), HighestUnits(*s))
                                   : BlockPlan{BlockMode::kSequential, 0};
        if (plan.mode == BlockMode::kExact) {
            int64_t sumL = 0;
            for (size_t i = 0; i < count; ++i)
                sumL += LuminanceUnits(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]);
            s->units += sumL + static_cast<int64_t>(count) * s->brightnessUnits;
        } else {
            AddSequential(s, pixels, count);
        }
        pixels += 3 * count;
        n -= count;
    }
}

}  // namespace bc

#endif
