// The AVX2 layer of vector_kernel.h: 32 pixels per step. Only for a file
// compiled with -mavx2 (never FMA).
//
// A step's 96 bytes load as two 48-byte halves, one per 128-bit lane, so
// that the byte shuffles, which stay within lanes, serve as in SSE4.1: the
// planes hold pixels 0-15 in the low lane and 16-31 in the high lane.
#ifndef BC_VECTOR_LAYER_AVX2_H
#define BC_VECTOR_LAYER_AVX2_H

#include <immintrin.h>

#include "pixel_shuffle_masks.h"
#include "vector_layer.h"

namespace bc {
namespace {

// Supplies the 256-bit operations that VectorKernel runs on 32 pixels at a time. In the first pass
// Splitter turns 96 interleaved bytes into planes, from which ChannelSums and RoundingLanes gather
// totals and per-pixel bits across steps. In the second pass FloatShifter or FixedPointShifter
// gives four vectors of eight shifts plus a test for undecided lanes. The kernel replaces those
// lanes through StoreLanes and LoadLanes before Store packs the shifts and applies them to the
// bytes loaded earlier, so a step may be written in place. ConstantShifter needs no pixel layout
// at all.
struct Avx2Layer {
    // Must divide 64: ScanSteps packs the masks of two such steps into one 64-bit word.
    static constexpr size_t kStep = 32;
    static constexpr int kGroups = 4;
    static constexpr int kLanes = 8;
    // Lets AddBlock scan rounded blocks with RoundingLanes instead of adding their pixels one by
    // one.
    static constexpr bool kScansRoundedBlocks = true;
    // RoundingLanes keeps just remainders, so ScanSteps must also pass the same planes to
    // ChannelSums.
    static constexpr bool kRoundingLanesSumChannels = false;
    static constexpr bool kMaskedTails = false;  // row tails go to scalar code
    static constexpr size_t kBytes = 32;
    using I32 = __m256i;

    // Repeats a 16-byte shuffle mask in both lanes, since a byte shuffle indexes within its own
    // lane. The load is an aligned one, so m.bytes must sit on a 16-byte boundary.
    static __m256i Mask(const ByteMask& m) {
        return _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes)));
    }
    // The two addresses are independent and need no alignment. Callers pass addresses 48 bytes
    // apart, so both lanes hold the same byte positions of two 16-pixel halves and one mask serves
    // both.
    static __m256i LoadTwoLanes(const uint8_t* low, const uint8_t* high) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    static void StoreTwoLanes(uint8_t* low, uint8_t* high, __m256i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
    }
    // Channel bytes raised by `up` and lowered by `down`, saturating.
    static __m256i Apply(__m256i channel, __m256i up, __m256i down) {
        // For a given byte at most one of `up` and `down` is nonzero, so the order of the two
        // operations does not matter. A channel of 250 raised by 10 stops at 255, and one of 5
        // lowered by 10 stops at 0.
        return _mm256_subs_epu8(_mm256_adds_epu8(channel, up), down);
    }

    // One byte per pixel in pixel order, which the rounding masks and FloatShifter::PixelOfLane
    // both depend on.
    struct Planes {
        __m256i blue, green, red;
    };

    class Splitter {
    public:
        // Mask is handed over as the loader, so the shared tables end up widened to this layer's
        // vectors.
        Splitter() { LoadPlaneMasks(Mask, gather_, scatter_); }
        Planes Load(const uint8_t* p) const {
            // a, b and c hold bytes 0-15, 16-31 and 32-47 of each 48-byte half. A channel of 16
            // pixels is spread over all three, which is why Gather needs three shuffles.
            const __m256i a = LoadTwoLanes(p, p + 48);
            const __m256i b = LoadTwoLanes(p + 16, p + 64);
            const __m256i c = LoadTwoLanes(p + 32, p + 80);
            return Planes{Gather(a, b, c, 0), Gather(a, b, c, 1), Gather(a, b, c, 2)};
        }
        void Store(uint8_t* p, const Planes& planes) const {
            for (int part = 0; part < 3; ++part)
                StoreTwoLanes(p + 16 * part, p + 48 + 16 * part, Scatter(planes, part));
        }

    private:
        __m256i Gather(__m256i a, __m256i b, __m256i c, int channel) const {
            // The OR merges correctly because a shuffle writes zero where its mask byte has the
            // top bit set: each output byte must be picked from one part and zeroed in the other
            // two.
            return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, gather_[0][channel]),
                                                   _mm256_shuffle_epi8(b, gather_[1][channel])),
                                   _mm256_shuffle_epi8(c, gather_[2][channel]));
        }
        // The inverse of Gather: builds 16 interleaved bytes per lane from the three planes, again
        // relying on zeroed positions for the OR.
        __m256i Scatter(const Planes& planes, int part) const {
            return _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(planes.blue, scatter_[part][0]),
                                _mm256_shuffle_epi8(planes.green, scatter_[part][1])),
                _mm256_shuffle_epi8(planes.red, scatter_[part][2]));
        }
        // Both tables are indexed by the 16-byte part first, then by the channel.
        __m256i gather_[3][3];
        __m256i scatter_[3][3];
    };

    static int64_t SumLanes64(__m256i v) {
        const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
    }
    // Each lane holds a non-negative count below 2^31.
    static int64_t SumLanes32(__m256i v) {
        // Widening to 64 bits before adding keeps the total from wrapping when several lanes are
        // large.
        return SumLanes64(_mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                                           _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1))));
    }

    // ----- First pass ---------------------------------------------------

    class ChannelSums {
    public:
        void Add(const Planes& p) {
            const __m256i zero = _mm256_setzero_si256();
            // The sum of absolute differences from zero adds eight bytes into each 64-bit lane, at
            // most 8 * 255 = 2040 per step, so the running totals have ample room.
            blue_ = _mm256_add_epi64(blue_, _mm256_sad_epu8(p.blue, zero));
            green_ = _mm256_add_epi64(green_, _mm256_sad_epu8(p.green, zero));
            red_ = _mm256_add_epi64(red_, _mm256_sad_epu8(p.red, zero));
        }
        // The weights are applied once to the channel totals, which equals weighting each pixel
        // because the units are integers.
        int64_t Luminance() const {
            return SumLanes64(red_) * kRedUnits + SumLanes64(green_) * kGreenUnits +
                   SumLanes64(blue_) * kBlueUnits;
        }

    private:
        __m256i blue_ = _mm256_setzero_si256(), green_ = _mm256_setzero_si256(),
                red_ = _mm256_setzero_si256();
    };

    // The low 16 bits of each pixel's luminance units decide its rounding
    // on a grid of at most 2^8 units. Unpacking and packing both stay
    // within lanes, so the packed masks are in pixel order again.
    class RoundingLanes {
    public:
        // `shift` must be 1 to 8: 0 would make the half-step shift by -1, and ScanSteps takes its
        // other branch for that value. Build one object per scan, since sumRem_ starts at zero
        // here and then grows with each call of Masks.
        explicit RoundingLanes(int shift)
            : red_(_mm256_set1_epi16(LowBits16(kRedUnits))),
              green_(_mm256_set1_epi16(LowBits16(kGreenUnits))),
              blue_(_mm256_set1_epi16(LowBits16(kBlueUnits))),
              remMask_(_mm256_set1_epi16(static_cast<int16_t>((1 << shift) - 1))),
              half_(_mm256_set1_epi16(static_cast<int16_t>(1 << (shift - 1)))),
              oddShift_(_mm_cvtsi32_si128(15 - shift)),
              sumRem_(_mm256_setzero_si256()) {}

        // For a grid of 8 units (shift 3) and a pixel of 12 units, the remainder is 12 & 7 = 4.
        // That equals the half, so tie is set and up is not. Bit 3 of 12 is set, so the quotient 1
        // is odd and odd is set too.
        void Masks(const Planes& planes, uint64_t* up, uint64_t* tie, uint64_t* odd) {
            const __m256i zero = _mm256_setzero_si256();
            __m256i u[2], t[2], o[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m256i b = h ? _mm256_unpackhi_epi8(planes.blue, zero)
                                    : _mm256_unpacklo_epi8(planes.blue, zero);
                const __m256i g = h ? _mm256_unpackhi_epi8(planes.green, zero)
                                    : _mm256_unpacklo_epi8(planes.green, zero);
                const __m256i r = h ? _mm256_unpackhi_epi8(planes.red, zero)
                                    : _mm256_unpacklo_epi8(planes.red, zero);
                // These products and sums wrap at 16 bits, which is harmless: the remainder and
                // the parity bit depend just on the units modulo 2^16.
                const __m256i low = _mm256_add_epi16(
                    _mm256_add_epi16(_mm256_mullo_epi16(r, red_), _mm256_mullo_epi16(g, green_)),
                    _mm256_mullo_epi16(b, blue_));
                const __m256i rem = _mm256_and_si256(low, remMask_);
                // Multiplying by one adds neighbouring 16-bit remainders into 32-bit lanes. A
                // remainder is at most 255, so a lane grows by at most 1020 per step, and a scan
                // must be short enough to stay below the 2^31 that SumLanes32 expects.
                sumRem_ = _mm256_add_epi32(sumRem_, _mm256_madd_epi16(rem, _mm256_set1_epi16(1)));
                // The signed compare is exact here because the remainder and the half are both
                // small non-negative numbers.
                u[h] = _mm256_cmpgt_epi16(rem, half_);
                t[h] = _mm256_cmpeq_epi16(rem, half_);
                // The parity bit moved to the sign, which packing keeps.
                o[h] = _mm256_sll_epi16(low, oddShift_);
            }
            *up = Bits(u);
            *tie = Bits(t);
            *odd = Bits(o);
        }
        int64_t RemSum() const { return SumLanes32(sumRem_); }

    private:
        static uint64_t Bits(const __m256i* m) {
            // The cast to 32 bits unsigned comes before the widening. Without it, a set bit for
            // pixel 31 would sign-extend and fill the upper half of the word, where ScanSteps
            // places the next step's pixels.
            return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(m[0], m[1])));
        }
        __m256i red_, green_, blue_, remMask_, half_;
        __m128i oddShift_;
        __m256i sumRem_;
    };

    // ----- Second pass --------------------------------------------------

    static I32 Or(I32 a, I32 b) { return _mm256_or_si256(a, b); }
    // Lane masks are vectors of 32-bit lanes, nonzero where set.
    using LaneMask = I32;
    // The XOR leaves an arbitrary nonzero value in a differing lane, which is enough for Or and
    // Any but not for MaskLanes.
    static LaneMask Differ(I32 a, I32 b) { return _mm256_xor_si256(a, b); }
    static bool Any(I32 v) { return !_mm256_testz_si256(v, v); }
    // Reads the sign bit of each lane, so it needs lanes of all ones or all zeros, as Ambiguous
    // gives. The XOR of 5 and 4 is 1, which would read as unset.
    static uint32_t MaskLanes(I32 mask) {
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
    }
    static uint32_t DifferingLanes(I32 a, I32 b) {
        // Compares for equality and inverts, giving MaskLanes the full lanes it needs. The AND
        // drops the ones that the inversion sets above the eight lane bits.
        return ~MaskLanes(_mm256_cmpeq_epi32(a, b)) & 0xFF;
    }
    // An aligned store: `p` must be on a 32-byte boundary, which the buffer in RecomputeLanes
    // satisfies. LoadLanes has the same requirement.
    static void StoreLanes(int32_t* p, I32 v) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static I32 LoadLanes(const int32_t* p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }

    // Four vectors of 32-bit shifts -> saturated bytes up and down. Packing
    // works within lanes: shifts in pixel order need `permute`, to come out
    // in pixel order; the fixed-point groups' order is undone by packing.
    static void PackShifts(const I32* d, bool permute, __m256i* up, __m256i* down) {
        const __m256i zero = _mm256_setzero_si256();
        // Signed packing keeps the sign for the next step, where unsigned packing turns negatives
        // into 0 and values above 255 into 255. A shift of -300 thus gives up 0 and, once negated,
        // down 255.
        __m256i low = _mm256_packs_epi32(d[0], d[1]);
        __m256i high = _mm256_packs_epi32(d[2], d[3]);
        if (permute) {
            // Packing leaves the 64-bit quarters as d[0] low, d[1] low, d[0] high, d[1] high. 0xD8
            // swaps the middle two, so all of d[0] precedes d[1]. The byte packing below
            // interleaves lanes again and needs the same repair.
            low = _mm256_permute4x64_epi64(low, 0xD8);
            high = _mm256_permute4x64_epi64(high, 0xD8);
        }
        __m256i u = _mm256_packus_epi16(low, high);
        __m256i w = _mm256_packus_epi16(_mm256_sub_epi16(zero, low), _mm256_sub_epi16(zero, high));
        if (permute) {
            u = _mm256_permute4x64_epi64(u, 0xD8);
            w = _mm256_permute4x64_epi64(w, 0xD8);
        }
        *up = u;
        *down = w;
    }

    // Takes the low eight bytes; values of 0 to 255 convert to float exactly.
    static __m256 Widen(__m128i bytes) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)); }

    class FloatShifter {
    public:
        // Lane `lane` of vector q holds pixel kLanes * q + lane.
        static int PixelOfLane(int q, int lane) { return kLanes * q + lane; }
        explicit FloatShifter(const FloatShift& f)
            : red_(_mm256_set1_ps(f.red)),
              green_(_mm256_set1_ps(f.green)),
              blue_(_mm256_set1_ps(f.blue)),
              constant_(_mm256_set1_ps(f.constant)),
              bound_(_mm256_set1_ps(f.bound)) {}

        // Truncated ends of the interval around the estimate, pixels 8q..8q+7,
        // the estimate clamped to ±256.5 (float_shift.h).
        void TruncatedEnds(const Planes& planes, int q, I32* lo, I32* hi) const {
            // The products and sums are rounded separately, in this order. Regrouping or fusing
            // them would change the estimate's rounding error, which has to stay within bound_.
            const __m256 estimate = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Widen(Part(planes.red, q)), red_),
                                            _mm256_mul_ps(Widen(Part(planes.green, q)), green_)),
                              _mm256_mul_ps(Widen(Part(planes.blue, q)), blue_)),
                constant_);
            // The clamp keeps the conversion within int range and loses nothing, since a shift of
            // 256 already saturates any byte. With a bound of 0.001, 12.3 truncates to 12 at both
            // ends and is settled, while 12.9995 gives 12 and 13 and goes to the exact path.
            const __m256 clamped = _mm256_max_ps(_mm256_min_ps(estimate, _mm256_set1_ps(256.5f)),
                                                 _mm256_set1_ps(-256.5f));
            *lo = _mm256_cvttps_epi32(_mm256_sub_ps(clamped, bound_));
            *hi = _mm256_cvttps_epi32(_mm256_add_ps(clamped, bound_));
        }

        void Store(const Splitter& split, uint8_t* p, const Planes& planes, const I32* d) const {
            __m256i up, down;
            // These shifts are in plain pixel order, so PackShifts must permute for them to line
            // up with the planes.
            PackShifts(d, true, &up, &down);
            split.Store(p, Planes{Apply(planes.blue, up, down), Apply(planes.green, up, down),
                                  Apply(planes.red, up, down)});
        }

    private:
        static __m128i Part(__m256i plane, int q) {
            // Quarter q holds pixels 8q to 8q+7: q / 2 picks the lane and an odd q its upper eight
            // bytes. For q = 3 these are bytes 8-15 of the high lane, pixels 24-31.
            const __m128i half =
                q < 2 ? _mm256_castsi256_si128(plane) : _mm256_extracti128_si256(plane, 1);
            return (q & 1) ? _mm_srli_si128(half, 8) : half;
        }
        __m256 red_, green_, blue_, constant_, bound_;
    };

    // As in the SSE4.1 layer, the step's bytes stay in their three loaded
    // parts for pmaddwd and the shifts are applied to the parts. Group g
    // holds pixels 4g..4g+3 in the low lane and 16+4g..16+4g+3 in the high
    // lane.
    struct Pixels {
        // parts[i] holds bytes 16i to 16i+15 of the step in its low lane and the bytes 48 further
        // on in its high lane.
        __m256i parts[3];
    };

    class FixedPointShifter {
    public:
        // Each weight is split into a high and a low 16-bit half, because the multiply-add takes
        // signed 16-bit factors. Blue has no partner channel, so its pair is filled with a zero
        // weight.
        explicit FixedPointShifter(const FixedPointShift& f)
            : highRedGreen_(PairOf(f.highRed, f.highGreen)),
              highBlue_(PairOf(f.highBlue, 0)),
              lowRedGreen_(PairOf(f.lowRed, f.lowGreen)),
              lowBlue_(PairOf(f.lowBlue, 0)),
              constant_(_mm256_set1_epi32(f.constant)),
              boundPlusOne_(_mm256_set1_epi32(f.boundUnits + 1)),
              fractionMask_(_mm256_set1_epi32((1 << kFixedFractionBits) - 1)),
              clearLimit_(_mm256_set1_epi32((1 << kFixedFractionBits) - 2 * f.boundUnits - 2)) {
            LoadPairMasks(Mask, redGreen_, blue_, spread_);
        }

        Pixels Load(const uint8_t* p) const {
            return Pixels{{LoadTwoLanes(p, p + 48), LoadTwoLanes(p + 16, p + 64),
                           LoadTwoLanes(p + 32, p + 80)}};
        }

        // e of group g's eight pixels.
        I32 Estimate(const Pixels& pixels, int g) const {
            const __m256i rg = Gather(pixels.parts, redGreen_[g], g);
            const __m256i b = Gather(pixels.parts, blue_[g], g);
            // Adds the products of the high halves, shifts them up 16 bits and adds those of the
            // low halves. A weight of 100000 can be 2 * 65536 - 31072; a channel of 2 then gives
            // (4 << 16) - 62144 = 200000. Intermediate wrapping cancels modulo 2^32, provided the
            // final value fits in a signed lane.
            const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(rg, highRedGreen_),
                                                  _mm256_madd_epi16(b, highBlue_));
            const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(rg, lowRedGreen_),
                                                 _mm256_madd_epi16(b, lowBlue_));
            return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(high, 16), low), constant_);
        }
        // All ones in lanes whose fraction lies within the bound of an integer.
        I32 Ambiguous(I32 e) const {
            // Subtracting first turns two ranges, just above and just below an integer, into one,
            // so a single compare finds both. With 8 fraction bits and a bound of 3, the limit is
            // 248: fractions 3 and 253 become 255 and 249, ambiguous, while 4 and 252 become 0 and
            // 248, clear.
            const __m256i f = _mm256_and_si256(_mm256_sub_epi32(e, boundPlusOne_), fractionMask_);
            return _mm256_cmpgt_epi32(f, clearLimit_);
        }
        // trunc(t) for lanes that are not ambiguous.
        static I32 Shift(I32 e) {
            // The arithmetic shift rounds down, and subtracting the sign word adds 1 to negatives,
            // which gives truncation. With 8 fraction bits, -640 (-2.5) goes to -3, then -2. An
            // exact negative integer would come out one too high, but Ambiguous marks a zero
            // fraction and its lane is replaced.
            return _mm256_sub_epi32(_mm256_srai_epi32(e, kFixedFractionBits),
                                    _mm256_srai_epi32(e, 31));
        }
        // The upper four lanes come from the second half of the step, hence 16 + 4g + (lane - 4).
        // Lane 5 of group 1 is pixel 21. SettleLanes uses this to find the source bytes for an
        // exact shift, so it must match the gathering masks.
        static int PixelOfLane(int g, int lane) {
            return lane < 4 ? 4 * g + lane : 12 + 4 * g + lane;
        }

        void Store(uint8_t* p, const Pixels& pixels, const I32* d) const {
            __m256i up, down;
            // No permute: groups 0 and 1 pack to pixels 0-7 in the low lane and 16-23 in the high
            // one, and groups 2 and 3 complete each lane.
            PackShifts(d, false, &up, &down);
#pragma GCC unroll 3
            // spread_ has to copy a pixel's shift to each of its three bytes. Part 1 begins at
            // byte 16, which is the second byte of pixel 5, so the three parts need different
            // masks.
            for (int part = 0; part < 3; ++part)
                StoreTwoLanes(p + 16 * part, p + 48 + 16 * part,
                              Apply(pixels.parts[part], _mm256_shuffle_epi8(up, spread_[part]),
                                    _mm256_shuffle_epi8(down, spread_[part])));
        }

    private:
        static __m256i PairOf(int16_t low, int16_t high) {
            // Going through uint16_t stops a negative low half from sign-extending over the high
            // one: -1 and 2 make 0x0002FFFF.
            return _mm256_set1_epi32(
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                     (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16)));
        }
        // Group g's bytes lie in parts (12g)/16 .. (12g+11)/16.
        static __m256i Gather(const __m256i* parts, const __m256i* masks, int g) {
            // Groups 0 and 3 fit in a single part and take one shuffle; group 1 straddles parts 0
            // and 1, and group 2 parts 1 and 2.
            const int first = 12 * g / 16, last = (12 * g + 11) / 16;
            __m256i v = _mm256_shuffle_epi8(parts[first], masks[first]);
            if (last != first)
                v = _mm256_or_si256(v, _mm256_shuffle_epi8(parts[last], masks[last]));
            return v;
        }
        __m256i highRedGreen_, highBlue_, lowRedGreen_, lowBlue_, constant_;
        __m256i boundPlusOne_, fractionMask_, clearLimit_;
        // The pair masks are indexed by group, then by part; spread_ by part.
        __m256i redGreen_[4][3], blue_[4][3], spread_[3];
    };

    class ConstantShifter {
    public:
        // `d` must lie in -255 to 255, since the cast keeps just the low byte and 256 would act as
        // 0. Values above 127 turn negative as char but keep their bits, which the unsigned
        // saturating operations read correctly.
        explicit ConstantShifter(int32_t d)
            : up_(_mm256_set1_epi8(static_cast<char>(d > 0 ? d : 0))),
              down_(_mm256_set1_epi8(static_cast<char>(d < 0 ? -d : 0))) {}
        // All bytes move by the same amount, so a 32-byte block may begin or end in the middle of
        // a pixel.
        void Apply(const uint8_t* in, uint8_t* out) const {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
            // The qualifier is needed because this member's own name hides the layer's Apply.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Avx2Layer::Apply(v, up_, down_));
        }

    private:
        __m256i up_, down_;
    };
};

}  // namespace
}  // namespace bc

#endif
