// The AVX-512 layer of vector_kernel.h: 64 pixels per step, the step's 192
// bytes in three 512-bit registers, in four groups of 16 32-bit lanes. Needs
// AVX512F, AVX512BW and AVX512VBMI (vpermb and vpermt2b move any byte of one
// or two registers to any place, so each plane, each estimate's operands and
// each spread of the shifts over the channels is one or two instructions),
// and uses mask registers for lane tests and for row tails: a step of fewer
// pixels loads and stores only their bytes (masked-out bytes are neither
// read nor written, nor can they fault). Only for a file compiled for those
// sets.
#ifndef BC_VECTOR_LAYER_AVX512_H
#define BC_VECTOR_LAYER_AVX512_H

#include "pixel_shuffle_masks.h"
#include "vector_layer.h"
#include "x86_intrinsics.h"

namespace bc {
namespace {

// 64 byte indices for vpermb and vpermt2b.
struct alignas(64) ByteIndex {
    uint8_t bytes[64];
};

// Plane byte i of `channel` is byte 3i + channel of the step: from the first
// two registers (indices below 128) or, at `third` lanes, from the third.
constexpr ByteIndex PlaneIndex(int channel, bool third) {
    ByteIndex m{};
    for (int i = 0; i < 64; ++i) {
        const int at = 3 * i + channel;
        m.bytes[i] = static_cast<uint8_t>(third ? (at >= 128 ? at - 128 : 0) : (at & 127));
    }
    return m;
}
constexpr uint64_t PlaneThirdLanes(int channel) {
    uint64_t lanes = 0;
    for (int i = 0; i < 64; ++i)
        if (3 * i + channel >= 128) lanes |= uint64_t{1} << i;
    return lanes;
}

// Where pixel p's shift lies in the bytes PackShifts makes of four vectors
// of 32-bit shifts, when vector q lane i holds pixel 16q + i (`grouped`, the
// fixed-point groups) or pixel 16(i / 4) + 4q + i % 4 (the float groups):
// packing interleaves the four vectors by 128-bit lane, 4 lanes at a time.
constexpr int PackedPosition(int p, bool grouped) {
    return grouped ? 16 * ((p % 16) / 4) + 4 * (p / 16) + p % 4 : p;
}

// Byte j of `part` (bytes 64 part .. 64 part + 63 of the step) takes the
// shift of its pixel (64 part + j) / 3.
constexpr ByteIndex SpreadIndex(int part, bool grouped) {
    ByteIndex m{};
    for (int j = 0; j < 64; ++j)
        m.bytes[j] = static_cast<uint8_t>(PackedPosition((64 * part + j) / 3, grouped));
    return m;
}

// Fixed-point group g, pixels 16g .. 16g + 15, one per 32-bit lane, as two
// 16-bit values: (red, green), or (blue, 1) so that the constant rides
// along. Its bytes 48g .. 48g + 47 lie in registers g / 2 and g / 2 + 1,
// indexed here from the first of the two; for (blue, 1) the bytes outside
// kBlueBytes are copied from the index itself (0, or the 1).
constexpr ByteIndex PairIndex(int g, bool redGreen) {
    ByteIndex m{};
    const int base = 64 * (g / 2);
    for (int lane = 0; lane < 16; ++lane) {
        const int p = 16 * g + lane;
        m.bytes[4 * lane] = static_cast<uint8_t>(3 * p + (redGreen ? 2 : 0) - base);
        m.bytes[4 * lane + 2] = static_cast<uint8_t>(redGreen ? 3 * p + 1 - base : 1);
    }
    return m;
}
constexpr uint64_t kRedGreenBytes = 0x5555555555555555ull;  // bytes 0 and 2 of each lane
constexpr uint64_t kBlueBytes = 0x1111111111111111ull;      // byte 0 of each lane

// Float group q: byte 4q + j of each 128-bit lane of a plane zero-extended
// into 32-bit lane j of that 128-bit lane (pshufb; 0x80 writes zero).
constexpr ByteIndex WidenIndex(int q) {
    ByteIndex m{};
    for (int j = 0; j < 64; ++j)
        m.bytes[j] = static_cast<uint8_t>(j % 4 == 0 ? 4 * q + (j % 16) / 4 : 0x80);
    return m;
}

// Pixels 32h .. 32h + 31's `channel` as 16-bit lanes (the high bytes
// zeroed by kEvenBytes), indexed from register h (their bytes lie in
// registers h and h + 1).
constexpr ByteIndex WordIndex(int h, int channel) {
    ByteIndex m{};
    for (int i = 0; i < 32; ++i)
        m.bytes[2 * i] = static_cast<uint8_t>(3 * (32 * h + i) + channel - 64 * h);
    return m;
}
constexpr uint64_t kEvenBytes = 0x5555555555555555ull;

struct Avx512Tables {
    ByteIndex words[2][3];
    ByteIndex plane[3], planeThird[3];
    uint64_t thirdLanes[3];
    ByteIndex spreadGrouped[3], spreadInOrder[3];
    ByteIndex redGreen[4], blue[4];
    ByteIndex widen[4];
};

static constexpr Avx512Tables kAvx512Tables = {
    {{WordIndex(0, 0), WordIndex(0, 1), WordIndex(0, 2)},
     {WordIndex(1, 0), WordIndex(1, 1), WordIndex(1, 2)}},
    {PlaneIndex(0, false), PlaneIndex(1, false), PlaneIndex(2, false)},
    {PlaneIndex(0, true), PlaneIndex(1, true), PlaneIndex(2, true)},
    {PlaneThirdLanes(0), PlaneThirdLanes(1), PlaneThirdLanes(2)},
    {SpreadIndex(0, true), SpreadIndex(1, true), SpreadIndex(2, true)},
    {SpreadIndex(0, false), SpreadIndex(1, false), SpreadIndex(2, false)},
    {PairIndex(0, true), PairIndex(1, true), PairIndex(2, true), PairIndex(3, true)},
    {PairIndex(0, false), PairIndex(1, false), PairIndex(2, false), PairIndex(3, false)},
    {WidenIndex(0), WidenIndex(1), WidenIndex(2), WidenIndex(3)},
};

struct Avx512Layer {
    static constexpr size_t kStep = 64;
    static constexpr int kGroups = 4;
    static constexpr int kLanes = 16;
    static constexpr bool kScansRoundedBlocks = true;
    static constexpr bool kRoundingLanesSumChannels = true;
    static constexpr bool kMaskedTails = true;
    static constexpr size_t kBytes = 64;
    using I32 = __m512i;

    static __m512i Index(const ByteIndex& m) { return _mm512_load_si512(m.bytes); }
    // The first `bytes` bytes of a register (all of them from 64 on).
    static __mmask64 FirstBytes(size_t bytes) {
        return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
    }
    // Channel bytes raised by `up` and lowered by `down`, saturating.
    static __m512i Apply(__m512i channel, __m512i up, __m512i down) {
        return _mm512_subs_epu8(_mm512_adds_epu8(channel, up), down);
    }

    // A step's three registers as loaded: bytes 0-63, 64-127, 128-191.
    struct Pixels {
        __m512i parts[3];
    };

    static Pixels LoadParts(const uint8_t* p) {
        return Pixels{
            {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), _mm512_loadu_si512(p + 128)}};
    }
    // The first `pixels` pixels of a step, the rest zero; no byte past
    // them is read.
    static Pixels LoadFirstParts(const uint8_t* p, size_t pixels) {
        const size_t bytes = 3 * pixels;
        Pixels x = {{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()}};
        for (size_t part = 0; part < 3 && 64 * part < bytes; ++part)
            x.parts[part] = _mm512_maskz_loadu_epi8(FirstBytes(bytes - 64 * part), p + 64 * part);
        return x;
    }
    static void StoreParts(uint8_t* p, const __m512i* parts) {
        for (size_t part = 0; part < 3; ++part) _mm512_storeu_si512(p + 64 * part, parts[part]);
    }
    static void StoreFirstParts(uint8_t* p, const __m512i* parts, size_t pixels) {
        const size_t bytes = 3 * pixels;
        for (size_t part = 0; part < 3 && 64 * part < bytes; ++part)
            _mm512_mask_storeu_epi8(p + 64 * part, FirstBytes(bytes - 64 * part), parts[part]);
    }

    // The step's parts with each pixel's shift applied to its three bytes:
    // `up` and `down` hold one byte per pixel, in the order `spread` reads.
    static void ApplyShifts(const __m512i* parts, __m512i up, __m512i down, const ByteIndex* spread,
                            __m512i* out) {
#pragma GCC unroll 3
        for (int part = 0; part < 3; ++part) {
            const __m512i index = Index(spread[part]);
            out[part] = Apply(parts[part], _mm512_permutexvar_epi8(index, up),
                              _mm512_permutexvar_epi8(index, down));
        }
    }

    // Four vectors of 32-bit shifts -> saturated bytes up and down, in the
    // order PackedPosition gives.
    static void PackShifts(const I32* d, __m512i* up, __m512i* down) {
        const __m512i zero = _mm512_setzero_si512();
        const __m512i low = _mm512_packs_epi32(d[0], d[1]);
        const __m512i high = _mm512_packs_epi32(d[2], d[3]);
        *up = _mm512_packus_epi16(low, high);
        *down = _mm512_packus_epi16(_mm512_sub_epi16(zero, low), _mm512_sub_epi16(zero, high));
    }

    // The step as loaded and as three planes of 64 bytes, pixel i in byte i.
    struct Planes {
        Pixels raw;
        __m512i blue, green, red;
    };

    class Splitter {
    public:
        Planes Load(const uint8_t* p) const { return Split(LoadParts(p)); }
        Planes LoadFirst(const uint8_t* p, size_t pixels) const {
            return Split(LoadFirstParts(p, pixels));
        }

    private:
        static __m512i Plane(const Pixels& x, int channel) {
            const __m512i firstTwo = _mm512_permutex2var_epi8(
                x.parts[0], Index(kAvx512Tables.plane[channel]), x.parts[1]);
            return _mm512_mask_permutexvar_epi8(firstTwo, kAvx512Tables.thirdLanes[channel],
                                                Index(kAvx512Tables.planeThird[channel]),
                                                x.parts[2]);
        }
        static Planes Split(const Pixels& x) {
            return Planes{x, Plane(x, 0), Plane(x, 1), Plane(x, 2)};
        }
    };

    // ----- First pass ---------------------------------------------------

    class ChannelSums {
    public:
        void Add(const Planes& p) {
            const __m512i zero = _mm512_setzero_si512();
            blue_ = _mm512_add_epi64(blue_, _mm512_sad_epu8(p.blue, zero));
            green_ = _mm512_add_epi64(green_, _mm512_sad_epu8(p.green, zero));
            red_ = _mm512_add_epi64(red_, _mm512_sad_epu8(p.red, zero));
        }
        int64_t Luminance() const {
            return _mm512_reduce_add_epi64(red_) * kRedUnits +
                   _mm512_reduce_add_epi64(green_) * kGreenUnits +
                   _mm512_reduce_add_epi64(blue_) * kBlueUnits;
        }

    private:
        __m512i blue_ = _mm512_setzero_si512(), green_ = _mm512_setzero_si512(),
                red_ = _mm512_setzero_si512();
    };

    // The low 16 bits of each pixel's luminance units decide its rounding
    // on a grid of at most 2^8 units; each half of the step's pixels, in
    // order, in 16-bit lanes gathered straight from the loaded bytes, and
    // the tests go straight to mask bits. The channels' sums are kept here
    // too (kRoundingLanesSumChannels), in 16-bit lanes: two bytes a step in
    // each, and a block has at most 64 steps, so at most 32640.
    class RoundingLanes {
        static_assert(kMaxBlockPixels / 64 <= 64, "a block's sums fit 16-bit lanes");

    public:
        explicit RoundingLanes(int shift)
            : red_(_mm512_set1_epi16(LowBits16(kRedUnits))),
              green_(_mm512_set1_epi16(LowBits16(kGreenUnits))),
              blue_(_mm512_set1_epi16(LowBits16(kBlueUnits))),
              remMask_(_mm512_set1_epi16(static_cast<int16_t>((1 << shift) - 1))),
              half_(_mm512_set1_epi16(static_cast<int16_t>(1 << (shift - 1)))),
              oddBit_(_mm512_set1_epi16(static_cast<int16_t>(1 << shift))) {}

        void Masks(const Planes& planes, uint64_t* up, uint64_t* tie, uint64_t* odd) {
            __mmask32 u[2], t[2], o[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m512i blue = Words(planes.raw, 0, h), green = Words(planes.raw, 1, h),
                              red = Words(planes.raw, 2, h);
                blueSum_ = _mm512_add_epi16(blueSum_, blue);
                greenSum_ = _mm512_add_epi16(greenSum_, green);
                redSum_ = _mm512_add_epi16(redSum_, red);
                const __m512i low =
                    _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(red, red_),
                                                      _mm512_mullo_epi16(green, green_)),
                                     _mm512_mullo_epi16(blue, blue_));
                const __m512i rem = _mm512_and_si512(low, remMask_);
                remSum_ = _mm512_add_epi16(remSum_, rem);
                u[h] = _mm512_cmpgt_epi16_mask(rem, half_);
                t[h] = _mm512_cmpeq_epi16_mask(rem, half_);
                o[h] = _mm512_test_epi16_mask(low, oddBit_);
            }
            *up = Join(u);
            *tie = Join(t);
            *odd = Join(o);
        }
        // The residues (below 2^9), two a step per lane, at most 64 steps:
        // below 2^16 in each 16-bit lane.
        int64_t RemSum() const { return SumWords(remSum_); }
        int64_t Luminance() const {
            return SumWords(redSum_) * kRedUnits + SumWords(greenSum_) * kGreenUnits +
                   SumWords(blueSum_) * kBlueUnits;
        }

    private:
        // Pixels 32h .. 32h + 31's `channel`, one 16-bit lane each, from
        // the two registers that hold their bytes.
        static __m512i Words(const Pixels& x, int channel, int h) {
            return _mm512_maskz_permutex2var_epi8(
                kEvenBytes, x.parts[h], Index(kAvx512Tables.words[h][channel]), x.parts[h + 1]);
        }
        static uint64_t Join(const __mmask32* halves) {
            return _cvtmask64_u64(_mm512_kunpackd(static_cast<__mmask64>(halves[1]),
                                                  static_cast<__mmask64>(halves[0])));
        }
        // The unsigned 16-bit lanes' total.
        static int64_t SumWords(__m512i v) {
            const __m512i pairs = _mm512_add_epi32(_mm512_and_si512(v, _mm512_set1_epi32(0xFFFF)),
                                                   _mm512_srli_epi32(v, 16));
            return _mm512_reduce_add_epi32(pairs);
        }
        __m512i red_, green_, blue_, remMask_, half_, oddBit_;
        __m512i remSum_ = _mm512_setzero_si512();
        __m512i blueSum_ = _mm512_setzero_si512(), greenSum_ = _mm512_setzero_si512(),
                redSum_ = _mm512_setzero_si512();
    };

    // ----- Second pass --------------------------------------------------

    // Lane masks are mask registers, bit i for lane i.
    using LaneMask = __mmask16;
    static LaneMask Or(LaneMask a, LaneMask b) { return static_cast<LaneMask>(a | b); }
    static LaneMask Differ(I32 a, I32 b) { return _mm512_cmpneq_epi32_mask(a, b); }
    static bool Any(LaneMask m) { return m != 0; }
    static uint32_t MaskLanes(LaneMask m) { return m; }
    static uint32_t DifferingLanes(I32 a, I32 b) { return Differ(a, b); }
    static void StoreLanes(int32_t* p, I32 v) { _mm512_store_si512(p, v); }
    static I32 LoadLanes(const int32_t* p) { return _mm512_load_si512(p); }

    class FloatShifter {
    public:
        explicit FloatShifter(const FloatShift& f)
            : red_(_mm512_set1_ps(f.red)),
              green_(_mm512_set1_ps(f.green)),
              blue_(_mm512_set1_ps(f.blue)),
              constant_(_mm512_set1_ps(f.constant)),
              bound_(_mm512_set1_ps(f.bound)) {}

        // Group q takes bytes 4q .. 4q + 3 of each 128-bit lane of the
        // planes, so that packing its shifts puts them back in pixel order.
        static int PixelOfLane(int q, int lane) { return 16 * (lane / 4) + 4 * q + lane % 4; }

        // Truncated ends of the interval around the estimate, the estimate
        // clamped to ±256.5 (float_shift.h).
        void TruncatedEnds(const Planes& planes, int q, I32* lo, I32* hi) const {
            const __m512i widen = Index(kAvx512Tables.widen[q]);
            const __m512 estimate = _mm512_add_ps(
                _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(Widen(planes.red, widen), red_),
                                            _mm512_mul_ps(Widen(planes.green, widen), green_)),
                              _mm512_mul_ps(Widen(planes.blue, widen), blue_)),
                constant_);
            const __m512 clamped = _mm512_max_ps(_mm512_min_ps(estimate, _mm512_set1_ps(256.5f)),
                                                 _mm512_set1_ps(-256.5f));
            *lo = _mm512_cvttps_epi32(_mm512_sub_ps(clamped, bound_));
            *hi = _mm512_cvttps_epi32(_mm512_add_ps(clamped, bound_));
        }

        void Store(const Splitter&, uint8_t* p, const Planes& planes, const I32* d) const {
            __m512i out[3];
            Shifted(planes, d, out);
            StoreParts(p, out);
        }
        void StoreFirst(const Splitter&, uint8_t* p, const Planes& planes, const I32* d,
                        size_t pixels) const {
            __m512i out[3];
            Shifted(planes, d, out);
            StoreFirstParts(p, out, pixels);
        }

    private:
        static __m512 Widen(__m512i plane, __m512i index) {
            return _mm512_cvtepi32_ps(_mm512_shuffle_epi8(plane, index));
        }
        static void Shifted(const Planes& planes, const I32* d, __m512i* out) {
            __m512i up, down;
            PackShifts(d, &up, &down);
            ApplyShifts(planes.raw.parts, up, down, kAvx512Tables.spreadInOrder, out);
        }
        __m512 red_, green_, blue_, constant_, bound_;
    };

    // The step stays in its three loaded registers; group g gathers its
    // pixels' (red, green) and (blue, 1) pairs for pmaddwd from the two
    // registers that hold them.
    class FixedPointShifter {
    public:
        explicit FixedPointShifter(const FixedPointShift& f)
            : highRedGreen_(PairOf(f.highRed, f.highGreen)),
              highBlueConstant_(PairOf(f.highBlue, HighHalf(f.constant))),
              lowRedGreen_(PairOf(f.lowRed, f.lowGreen)),
              lowBlueConstant_(PairOf(f.lowBlue, LowHalf(f.constant))),
              boundPlusOne_(_mm512_set1_epi32(f.boundUnits + 1)),
              fractionMask_(_mm512_set1_epi32((1 << kFixedFractionBits) - 1)),
              clearLimit_(_mm512_set1_epi32((1 << kFixedFractionBits) - 2 * f.boundUnits - 2)) {}

        static Pixels Load(const uint8_t* p) { return LoadParts(p); }
        static Pixels LoadFirst(const uint8_t* p, size_t pixels) {
            return LoadFirstParts(p, pixels);
        }

        // e of group g's 16 pixels. The constant c is split as the
        // coefficients are, c = high * 2^16 + low with low in [-2^15, 2^15),
        // and multiplied by the 1 beside each blue byte; the sum is the
        // same integer modulo 2^32 (fixed_point_shift.h).
        I32 Estimate(const Pixels& x, int g) const {
            const __m512i first = x.parts[g / 2], second = x.parts[g / 2 + 1];
            const __m512i rg = _mm512_maskz_permutex2var_epi8(
                kRedGreenBytes, first, Index(kAvx512Tables.redGreen[g]), second);
            const __m512i b1 = _mm512_mask2_permutex2var_epi8(first, Index(kAvx512Tables.blue[g]),
                                                              kBlueBytes, second);
            const __m512i high = _mm512_add_epi32(_mm512_madd_epi16(rg, highRedGreen_),
                                                  _mm512_madd_epi16(b1, highBlueConstant_));
            const __m512i low = _mm512_add_epi32(_mm512_madd_epi16(rg, lowRedGreen_),
                                                 _mm512_madd_epi16(b1, lowBlueConstant_));
            return _mm512_add_epi32(_mm512_slli_epi32(high, 16), low);
        }
        // Lanes whose fraction lies within the bound of an integer.
        LaneMask Ambiguous(I32 e) const {
            const __m512i f = _mm512_and_si512(_mm512_sub_epi32(e, boundPlusOne_), fractionMask_);
            return _mm512_cmpgt_epi32_mask(f, clearLimit_);
        }
        // trunc(t) for lanes that are not ambiguous.
        static I32 Shift(I32 e) {
            return _mm512_sub_epi32(_mm512_srai_epi32(e, kFixedFractionBits),
                                    _mm512_srai_epi32(e, 31));
        }
        static int PixelOfLane(int g, int lane) { return 16 * g + lane; }

        static void Store(uint8_t* p, const Pixels& x, const I32* d) {
            __m512i out[3];
            Shifted(x, d, out);
            StoreParts(p, out);
        }
        static void StoreFirst(uint8_t* p, const Pixels& x, const I32* d, size_t pixels) {
            __m512i out[3];
            Shifted(x, d, out);
            StoreFirstParts(p, out, pixels);
        }

    private:
        static int16_t LowHalf(int32_t c) {
            return static_cast<int16_t>(((static_cast<int64_t>(c) + 32768) & 0xFFFF) - 32768);
        }
        static int16_t HighHalf(int32_t c) {
            return static_cast<int16_t>((static_cast<int64_t>(c) - LowHalf(c)) / 65536);
        }
        static __m512i PairOf(int16_t low, int16_t high) {
            return _mm512_set1_epi32(
                static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                     (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16)));
        }
        static void Shifted(const Pixels& x, const I32* d, __m512i* out) {
            __m512i up, down;
            PackShifts(d, &up, &down);
            ApplyShifts(x.parts, up, down, kAvx512Tables.spreadGrouped, out);
        }
        __m512i highRedGreen_, highBlueConstant_, lowRedGreen_, lowBlueConstant_;
        __m512i boundPlusOne_, fractionMask_, clearLimit_;
    };

    class ConstantShifter {
    public:
        explicit ConstantShifter(int32_t d)
            : up_(_mm512_set1_epi8(static_cast<char>(d > 0 ? d : 0))),
              down_(_mm512_set1_epi8(static_cast<char>(d < 0 ? -d : 0))) {}
        void Apply(const uint8_t* in, uint8_t* out) const {
            _mm512_storeu_si512(out, Avx512Layer::Apply(_mm512_loadu_si512(in), up_, down_));
        }
        // The first `bytes` (< 64) bytes alone.
        void ApplyFirst(const uint8_t* in, uint8_t* out, size_t bytes) const {
            const __mmask64 first = FirstBytes(bytes);
            _mm512_mask_storeu_epi8(
                out, first, Avx512Layer::Apply(_mm512_maskz_loadu_epi8(first, in), up_, down_));
        }

    private:
        __m512i up_, down_;
    };
};

}  // namespace
}  // namespace bc

#endif
