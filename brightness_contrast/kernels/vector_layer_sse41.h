// The SSE4.1 layer of vector_kernel.h: 16 pixels per step in 128-bit
// registers. Only for a file compiled with -msse4.1.
#ifndef BC_VECTOR_LAYER_SSE41_H
#define BC_VECTOR_LAYER_SSE41_H

#include <smmintrin.h>

#include "pixel_shuffle_masks.h"
#include "vector_layer.h"

namespace bc {
namespace {

// Reads 16 blue-green-red pixels at a time, sums their luminance, finds how each rounds, and adds
// one signed shift per pixel to its three channel bytes with saturation. In the first pass, planes
// from Splitter feed ChannelSums and RoundingLanes, which build up totals over successive calls.
// In the second, FloatShifter turns planes into two candidate shifts per pixel, while
// FixedPointShifter works on unsplit bytes and marks lanes whose shift is uncertain. Both store
// through PackShifts and Apply; ConstantShifter needs no estimate.
struct Sse41Layer {
    static constexpr size_t kStep = 16;
    // kGroups vectors of kLanes shifts cover one step, so kGroups * kLanes must equal kStep.
    static constexpr int kGroups = 4;
    static constexpr int kLanes = 4;
    static constexpr bool kScansRoundedBlocks = true;
    static constexpr bool kRoundingLanesSumChannels = false;
    static constexpr bool kMaskedTails = false;  // row tails go to scalar code
    // Bytes, not pixels, that one ConstantShifter::Apply reads and writes.
    static constexpr size_t kBytes = 16;
    using I32 = __m128i;

    // An aligned load: the mask bytes must lie on a 16-byte boundary.
    static __m128i Mask(const ByteMask& m) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes));
    }
    static __m128i LoadBytes(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void StoreBytes(uint8_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    // Channel bytes raised by `up` and lowered by `down`, saturating.
    static __m128i Apply(__m128i channel, __m128i up, __m128i down) {
        return _mm_subs_epu8(_mm_adds_epu8(channel, up), down);
    }

    struct Planes {
        __m128i blue, green, red;
    };

    class Splitter {
    public:
        Splitter() { LoadPlaneMasks(Mask, gather_, scatter_); }
        Planes Load(const uint8_t* p) const {
            const __m128i a = LoadBytes(p), b = LoadBytes(p + 16), c = LoadBytes(p + 32);
            return Planes{Gather(a, b, c, 0), Gather(a, b, c, 1), Gather(a, b, c, 2)};
        }
        void Store(uint8_t* p, const Planes& planes) const {
            for (int part = 0; part < 3; ++part) StoreBytes(p + 16 * part, Scatter(planes, part));
        }

    private:
        // pshufb writes zero where a mask byte has its top bit set, so OR can join the three parts
        // as long as each output byte is picked from one part only. Blue, for instance, has 6
        // bytes in the first part (0, 3, .. 15) and 5 in each of the others.
        __m128i Gather(__m128i a, __m128i b, __m128i c, int channel) const {
            return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, gather_[0][channel]),
                                             _mm_shuffle_epi8(b, gather_[1][channel])),
                                _mm_shuffle_epi8(c, gather_[2][channel]));
        }
        __m128i Scatter(const Planes& planes, int part) const {
            return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(planes.blue, scatter_[part][0]),
                                             _mm_shuffle_epi8(planes.green, scatter_[part][1])),
                                _mm_shuffle_epi8(planes.red, scatter_[part][2]));
        }
        __m128i gather_[3][3];
        __m128i scatter_[3][3];
    };

    static int64_t SumLanes64(__m128i v) { return _mm_cvtsi128_si64(v) + _mm_extract_epi64(v, 1); }
    // Each lane holds a non-negative count below 2^31.
    static int64_t SumLanes32(__m128i v) {
        // Widened to 64 bits before adding, so the sum of the four lanes cannot wrap.
        return SumLanes64(
            _mm_add_epi64(_mm_cvtepu32_epi64(v), _mm_cvtepu32_epi64(_mm_srli_si128(v, 8))));
    }

    // ----- First pass ---------------------------------------------------

    class ChannelSums {
    public:
        void Add(const Planes& p) {
            // psadbw against zero adds the eight bytes of each half, at most 8 * 255 = 2040 per
            // step, straight into 64-bit lanes, so block length is no concern here.
            blue_ = _mm_add_epi64(blue_, _mm_sad_epu8(p.blue, _mm_setzero_si128()));
            green_ = _mm_add_epi64(green_, _mm_sad_epu8(p.green, _mm_setzero_si128()));
            red_ = _mm_add_epi64(red_, _mm_sad_epu8(p.red, _mm_setzero_si128()));
        }
        int64_t Luminance() const {
            return SumLanes64(red_) * kRedUnits + SumLanes64(green_) * kGreenUnits +
                   SumLanes64(blue_) * kBlueUnits;
        }

    private:
        __m128i blue_ = _mm_setzero_si128(), green_ = _mm_setzero_si128(),
                red_ = _mm_setzero_si128();
    };

    // The low 16 bits of each pixel's luminance units decide its rounding
    // on a grid of at most 2^8 units.
    class RoundingLanes {
    public:
        // Needs shift in 1..8, since half_ uses shift - 1. With shift 8 the remainder mask is 255,
        // half is 128, and oddShift_ is 7, which takes bit 8 to the sign bit 15.
        explicit RoundingLanes(int shift)
            : red_(_mm_set1_epi16(LowBits16(kRedUnits))),
              green_(_mm_set1_epi16(LowBits16(kGreenUnits))),
              blue_(_mm_set1_epi16(LowBits16(kBlueUnits))),
              remMask_(_mm_set1_epi16(static_cast<int16_t>((1 << shift) - 1))),
              half_(_mm_set1_epi16(static_cast<int16_t>(1 << (shift - 1)))),
              oddShift_(_mm_cvtsi32_si128(15 - shift)),
              sumRem_(_mm_setzero_si128()) {}

        // Each call also adds to sumRem_, so a step must be passed once only. With shift 8, low
        // bits of 384 leave remainder 128: up is clear, tie is set, and odd is set because 384
        // holds one whole grid unit.
        void Masks(const Planes& planes, uint64_t* up, uint64_t* tie, uint64_t* odd) {
            const __m128i zero = _mm_setzero_si128();
            __m128i u[2], t[2], o[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m128i b =
                    h ? _mm_unpackhi_epi8(planes.blue, zero) : _mm_unpacklo_epi8(planes.blue, zero);
                const __m128i g = h ? _mm_unpackhi_epi8(planes.green, zero)
                                    : _mm_unpacklo_epi8(planes.green, zero);
                const __m128i r =
                    h ? _mm_unpackhi_epi8(planes.red, zero) : _mm_unpacklo_epi8(planes.red, zero);
                // Products and sums wrap modulo 2^16, which leaves the low 16 bits exact even
                // where a coefficient's low half reads as negative.
                const __m128i low = _mm_add_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(r, red_), _mm_mullo_epi16(g, green_)),
                    _mm_mullo_epi16(b, blue_));
                const __m128i rem = _mm_and_si128(low, remMask_);
                // Remainders are at most 255, so the signed multiply by one just adds neighbours
                // into 32-bit lanes, and the signed compares below are exact.
                sumRem_ = _mm_add_epi32(sumRem_, _mm_madd_epi16(rem, _mm_set1_epi16(1)));
                u[h] = _mm_cmpgt_epi16(rem, half_);
                t[h] = _mm_cmpeq_epi16(rem, half_);
                // The parity bit moved to the sign, which packing keeps.
                o[h] = _mm_sll_epi16(low, oddShift_);
            }
            *up = Bits(u);
            *tie = Bits(t);
            *odd = Bits(o);
        }
        int64_t RemSum() const { return SumLanes32(sumRem_); }

    private:
        // Signed packing keeps each lane's sign and order, so bit i belongs to pixel i: m[0] gives
        // bits 0..7 and m[1] bits 8..15.
        static uint64_t Bits(const __m128i* m) {
            return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m[0], m[1])));
        }
        __m128i red_, green_, blue_, remMask_, half_, oddShift_, sumRem_;
    };

    // ----- Second pass --------------------------------------------------

    static I32 Or(I32 a, I32 b) { return _mm_or_si128(a, b); }
    // Lane masks are vectors of 32-bit lanes, nonzero where set.
    using LaneMask = I32;
    static LaneMask Differ(I32 a, I32 b) { return _mm_xor_si128(a, b); }
    static bool Any(I32 v) { return !_mm_testz_si128(v, v); }
    // Reads the sign bit of each lane alone, so it needs masks of all ones or zero, as compares
    // give. A Differ result may be nonzero with a clear sign (3 ^ 5 = 6), which is why
    // DifferingLanes compares for equality and inverts.
    static uint32_t MaskLanes(I32 mask) {
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(mask)));
    }
    static uint32_t DifferingLanes(I32 a, I32 b) { return ~MaskLanes(_mm_cmpeq_epi32(a, b)) & 0xF; }
    // StoreLanes and LoadLanes use aligned access: p must lie on a 16-byte boundary.
    static void StoreLanes(int32_t* p, I32 v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static I32 LoadLanes(const int32_t* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }

    // Four vectors of 32-bit shifts, pixels in order -> saturated bytes up
    // and down.
    static void PackShifts(const I32* d, __m128i* up, __m128i* down) {
        // Packing to unsigned bytes turns negatives into 0, so at most one of up and down is
        // nonzero per pixel: 300 gives up 255, down 0, and -20 gives up 0, down 20. Shifts must
        // stay above -32768, whose 16-bit negation is itself.
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_packs_epi32(d[0], d[1]);
        const __m128i high = _mm_packs_epi32(d[2], d[3]);
        *up = _mm_packus_epi16(low, high);
        *down = _mm_packus_epi16(_mm_sub_epi16(zero, low), _mm_sub_epi16(zero, high));
    }

    static __m128 Widen(__m128i bytes) { return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(bytes)); }

    class FloatShifter {
    public:
        // Lane `lane` of vector q holds pixel kLanes * q + lane.
        static int PixelOfLane(int q, int lane) { return kLanes * q + lane; }
        explicit FloatShifter(const FloatShift& f)
            : red_(_mm_set1_ps(f.red)),
              green_(_mm_set1_ps(f.green)),
              blue_(_mm_set1_ps(f.blue)),
              constant_(_mm_set1_ps(f.constant)),
              bound_(_mm_set1_ps(f.bound)) {}

        // Truncated ends of the interval around the estimate, pixels 4q..4q+3,
        // the estimate clamped to ±256.5 (float_shift.h).
        void TruncatedEnds(const Planes& planes, int q, I32* lo, I32* hi) const {
            // Added in the same order as in the other layers, since float sums depend on it.
            const __m128 estimate =
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(Widen(Part(planes.red, q)), red_),
                                                 _mm_mul_ps(Widen(Part(planes.green, q)), green_)),
                                      _mm_mul_ps(Widen(Part(planes.blue, q)), blue_)),
                           constant_);
            // Clamped before conversion, because cvttps returns INT32_MIN for values out of range.
            // An estimate of 12.9995 with bound 0.001 gives ends 12 and 13; ends that differ mean
            // the estimate alone cannot settle the shift.
            const __m128 clamped =
                _mm_max_ps(_mm_min_ps(estimate, _mm_set1_ps(256.5f)), _mm_set1_ps(-256.5f));
            *lo = _mm_cvttps_epi32(_mm_sub_ps(clamped, bound_));
            *hi = _mm_cvttps_epi32(_mm_add_ps(clamped, bound_));
        }

        void Store(const Splitter& split, uint8_t* p, const Planes& planes, const I32* d) const {
            __m128i up, down;
            PackShifts(d, &up, &down);
            split.Store(p, Planes{Apply(planes.blue, up, down), Apply(planes.green, up, down),
                                  Apply(planes.red, up, down)});
        }

    private:
        // The byte shift takes a compile-time count, hence the switch. Widen reads only the lowest
        // four bytes, so the rest may hold anything.
        static __m128i Part(__m128i plane, int q) {
            switch (q) {
                case 0: return plane;
                case 1: return _mm_srli_si128(plane, 4);
                case 2: return _mm_srli_si128(plane, 8);
                default: return _mm_srli_si128(plane, 12);
            }
        }
        __m128 red_, green_, blue_, constant_, bound_;
    };

    // The step's 48 bytes stay in their three loaded parts: (red, green) and
    // (blue, 0) pairs of 16-bit values are gathered straight from them for
    // pmaddwd, and the shifts, spread back over each pixel's three bytes,
    // are applied to the parts. Group g holds pixels 4g..4g+3.
    struct Pixels {
        __m128i parts[3];
    };

    class FixedPointShifter {
    public:
        // Each coefficient is high * 65536 + low with a signed low half: high 2 and low -1 stand
        // for 131071. The pairs must keep the red, green order of the gathered bytes.
        explicit FixedPointShifter(const FixedPointShift& f)
            : highRedGreen_(PairOf(f.highRed, f.highGreen)),
              highBlue_(PairOf(f.highBlue, 0)),
              lowRedGreen_(PairOf(f.lowRed, f.lowGreen)),
              lowBlue_(PairOf(f.lowBlue, 0)),
              constant_(_mm_set1_epi32(f.constant)),
              boundPlusOne_(_mm_set1_epi32(f.boundUnits + 1)),
              fractionMask_(_mm_set1_epi32((1 << kFixedFractionBits) - 1)),
              clearLimit_(_mm_set1_epi32((1 << kFixedFractionBits) - 2 * f.boundUnits - 2)) {
            LoadPairMasks(Mask, redGreen_, blue_, spread_);
        }

        Pixels Load(const uint8_t* p) const {
            return Pixels{{LoadBytes(p), LoadBytes(p + 16), LoadBytes(p + 32)}};
        }

        // e of group g's four pixels.
        I32 Estimate(const Pixels& pixels, int g) const {
            const __m128i rg = Gather(pixels.parts, redGreen_[g], g);
            const __m128i b = Gather(pixels.parts, blue_[g], g);
            const __m128i high =
                _mm_add_epi32(_mm_madd_epi16(rg, highRedGreen_), _mm_madd_epi16(b, highBlue_));
            const __m128i low =
                _mm_add_epi32(_mm_madd_epi16(rg, lowRedGreen_), _mm_madd_epi16(b, lowBlue_));
            // Wrapping modulo 2^32 on the way is harmless because e itself fits. Red 200 times
            // 131071 is (400 << 16) - 200 = 26214200.
            return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(high, 16), low), constant_);
        }
        // All ones in lanes whose fraction lies within the bound of an integer.
        I32 Ambiguous(I32 e) const {
            // Subtracting first lets one compare test both ends. With boundUnits 10, fraction 11
            // becomes 0 and is clear, while fraction 10 wraps to the largest value and is
            // ambiguous.
            const __m128i f = _mm_and_si128(_mm_sub_epi32(e, boundPlusOne_), fractionMask_);
            return _mm_cmpgt_epi32(f, clearLimit_);
        }
        // trunc(t) for lanes that are not ambiguous.
        static I32 Shift(I32 e) {
            // The arithmetic shift rounds down, and subtracting the sign (-1) adds one for
            // negatives: -2.5 goes to -3, then -2. An exact negative integer would come out one
            // too high, so Ambiguous must catch it first.
            return _mm_sub_epi32(_mm_srai_epi32(e, kFixedFractionBits), _mm_srai_epi32(e, 31));
        }
        static int PixelOfLane(int g, int lane) { return 4 * g + lane; }

        void Store(uint8_t* p, const Pixels& pixels, const I32* d) const {
            __m128i up, down;
            PackShifts(d, &up, &down);
#pragma GCC unroll 3
            // A pixel can straddle two parts (pixel 5 has bytes 15..17), so each part has its own
            // spread mask.
            for (int part = 0; part < 3; ++part)
                StoreBytes(p + 16 * part,
                           Apply(pixels.parts[part], _mm_shuffle_epi8(up, spread_[part]),
                                 _mm_shuffle_epi8(down, spread_[part])));
        }

    private:
        // Here low and high are places in the 32-bit lane, not coefficient halves. The uint16_t
        // casts keep a negative low from overwriting the upper half with sign bits.
        static __m128i PairOf(int16_t low, int16_t high) {
            return _mm_set1_epi32(
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                     (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16)));
        }
        // Group g's bytes lie in parts (12g)/16 .. (12g+11)/16.
        static __m128i Gather(const __m128i* parts, const __m128i* masks, int g) {
            // Group 1 has bytes 12..23, so parts 0 and 1; group 3 has 36..47, part 2 alone, and
            // needs one shuffle.
            const int first = 12 * g / 16, last = (12 * g + 11) / 16;
            __m128i v = _mm_shuffle_epi8(parts[first], masks[first]);
            if (last != first) v = _mm_or_si128(v, _mm_shuffle_epi8(parts[last], masks[last]));
            return v;
        }
        __m128i highRedGreen_, highBlue_, lowRedGreen_, lowBlue_, constant_;
        __m128i boundPlusOne_, fractionMask_, clearLimit_;
        __m128i redGreen_[4][3], blue_[4][3], spread_[3];
    };

    class ConstantShifter {
    public:
        // Needs d within -255..255: the cast keeps only the low eight bits, so 300 would act as
        // 44.
        explicit ConstantShifter(int32_t d)
            : up_(_mm_set1_epi8(static_cast<char>(d > 0 ? d : 0))),
              down_(_mm_set1_epi8(static_cast<char>(d < 0 ? -d : 0))) {}
        void Apply(const uint8_t* in, uint8_t* out) const {
            // The shift is the same for each channel, so in may start at any byte of a pixel. The
            // load finishes before the store, so out may equal in.
            StoreBytes(out, Sse41Layer::Apply(LoadBytes(in), up_, down_));
        }

    private:
        __m128i up_, down_;
    };
};

}  // namespace
}  // namespace bc

#endif
