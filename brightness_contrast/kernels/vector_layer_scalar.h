// The scalar layer of vector_kernel.h, for CPUs without a vector layer: four
// pixels per step, one 32-bit "lane" each, in plain integer and float code.
// The fixed-point estimate is formed in 32-bit integers (the split halves of
// each coefficient joined again), so no pixel needs double arithmetic unless
// it lies near a boundary.
#ifndef BC_VECTOR_LAYER_SCALAR_H
#define BC_VECTOR_LAYER_SCALAR_H

#include "vector_layer.h"

namespace bc {
namespace {

struct ScalarLayer {
    static constexpr size_t kStep = 4;
    static constexpr int kGroups = 4;
    static constexpr int kLanes = 1;
    // Measured: the scan of rounding blocks costs scalar code more than
    // the sequential double additions.
    static constexpr bool kScansRoundedBlocks = false;
    static constexpr bool kRoundingLanesSumChannels = false;
    static constexpr bool kMaskedTails = false;  // row tails go to scalar code
    static constexpr size_t kBytes = 8;
    using I32 = int32_t;

    // v + d clamped to 0..255; |d| <= 2^30.
    static uint8_t Clamp(int32_t v) {
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    // One pixel moved by d, red, green, blue in that order; safe in place.
    static void ShiftPixelBy(const uint8_t* in, uint8_t* out, int32_t d) {
        out[2] = Clamp(in[2] + d);
        out[1] = Clamp(in[1] + d);
        out[0] = Clamp(in[0] + d);
    }

    // A step's bytes, read where they lie (copying them into planes would
    // cost a store and a reload each).
    struct Planes {
        const uint8_t* bytes;
        uint32_t blue(size_t i) const { return bytes[3 * i]; }
        uint32_t green(size_t i) const { return bytes[3 * i + 1]; }
        uint32_t red(size_t i) const { return bytes[3 * i + 2]; }
    };
    using Pixels = Planes;

    struct Splitter {
        static Planes Load(const uint8_t* p) { return Planes{p}; }
    };

    // ----- First pass ---------------------------------------------------

    class ChannelSums {
    public:
        void Add(const Planes& p) {
#pragma GCC unroll 4
            for (size_t i = 0; i < kStep; ++i) {
                blue_ += p.blue(i);
                green_ += p.green(i);
                red_ += p.red(i);
            }
        }
        int64_t Luminance() const {
            return red_ * kRedUnits + green_ * kGreenUnits + blue_ * kBlueUnits;
        }

    private:
        int64_t blue_ = 0, green_ = 0, red_ = 0;
    };

    // Per pixel: the low 16 bits of its luminance units, all that rounding
    // on a grid of at most 2^8 units depends on.
    class RoundingLanes {
    public:
        explicit RoundingLanes(int shift)
            : remMask_((1u << shift) - 1), half_(1u << (shift - 1)), oddBit_(1u << shift) {}

        void Masks(const Planes& p, uint64_t* up, uint64_t* tie, uint64_t* odd) {
            uint64_t u = 0, t = 0, o = 0;
#pragma GCC unroll 4
            for (size_t i = 0; i < kStep; ++i) {
                const uint32_t low = p.red(i) * kRed + p.green(i) * kGreen + p.blue(i) * kBlue;
                const uint32_t rem = low & remMask_;
                sumRem_ += rem;
                u |= static_cast<uint64_t>(rem > half_) << i;
                t |= static_cast<uint64_t>(rem == half_) << i;
                o |= static_cast<uint64_t>((low & oddBit_) != 0) << i;
            }
            *up = u;
            *tie = t;
            *odd = o;
        }
        int64_t RemSum() const { return sumRem_; }

    private:
        static constexpr uint32_t kRed = static_cast<uint32_t>(kRedUnits & 0xFFFF);
        static constexpr uint32_t kGreen = static_cast<uint32_t>(kGreenUnits & 0xFFFF);
        static constexpr uint32_t kBlue = static_cast<uint32_t>(kBlueUnits & 0xFFFF);
        uint32_t remMask_, half_, oddBit_;
        int64_t sumRem_ = 0;
    };

    // ----- Second pass --------------------------------------------------

    static I32 Or(I32 a, I32 b) { return a | b; }
    // Lane masks are vectors of 32-bit lanes, nonzero where set.
    using LaneMask = I32;
    static LaneMask Differ(I32 a, I32 b) { return a ^ b; }
    static bool Any(I32 v) { return v != 0; }
    static uint32_t MaskLanes(I32 mask) { return mask != 0 ? 1u : 0u; }
    static uint32_t DifferingLanes(I32 a, I32 b) { return a != b ? 1u : 0u; }
    static void StoreLanes(int32_t* p, I32 v) { *p = v; }
    static I32 LoadLanes(const int32_t* p) { return *p; }

    class FloatShifter {
    public:
        // Lane `lane` of vector q holds pixel kLanes * q + lane.
        static int PixelOfLane(int q, int lane) { return kLanes * q + lane; }
        explicit FloatShifter(const FloatShift& f) : f_(f) {}

        // Truncated ends of the interval around pixel q's estimate, the
        // estimate clamped to ±256.5 (float_shift.h), in the vector order.
        void TruncatedEnds(const Planes& planes, int q, I32* lo, I32* hi) const {
            const size_t i = static_cast<size_t>(q);
            const float estimate = ((static_cast<float>(planes.red(i)) * f_.red +
                                     static_cast<float>(planes.green(i)) * f_.green) +
                                    static_cast<float>(planes.blue(i)) * f_.blue) +
                                   f_.constant;
            const float clamped =
                estimate > 256.5f ? 256.5f : (estimate < -256.5f ? -256.5f : estimate);
            *lo = static_cast<int32_t>(clamped - f_.bound);
            *hi = static_cast<int32_t>(clamped + f_.bound);
        }

        static void Store(const Splitter&, uint8_t* p, const Planes& planes, const I32* d) {
            for (size_t i = 0; i < kStep; ++i) ShiftPixelBy(planes.bytes + 3 * i, p + 3 * i, d[i]);
        }

    private:
        FloatShift f_;
    };

    class FixedPointShifter {
    public:
        explicit FixedPointShifter(const FixedPointShift& f)
            : red_(Join(f.highRed, f.lowRed)),
              green_(Join(f.highGreen, f.lowGreen)),
              blue_(Join(f.highBlue, f.lowBlue)),
              constant_(f.constant),
              boundPlusOne_(f.boundUnits + 1),
              clearLimit_((1 << kFixedFractionBits) - 2 * f.boundUnits - 2) {}

        static Pixels Load(const uint8_t* p) { return Pixels{p}; }

        // e of pixel g: the coefficients are below 2^23 in magnitude and the
        // bytes at most 255, so no product or sum leaves the int32 range
        // (|e| <= 501 * 2^22, fixed_point_shift.h).
        I32 Estimate(const Pixels& pixels, int g) const {
            const uint8_t* p = pixels.bytes + 3 * g;
            return p[2] * red_ + p[1] * green_ + p[0] * blue_ + constant_;
        }
        // Nonzero where the fraction lies within the bound of an integer.
        I32 Ambiguous(I32 e) const {
            const int32_t f = (e - boundPlusOne_) & ((1 << kFixedFractionBits) - 1);
            return f > clearLimit_ ? 1 : 0;
        }
        // trunc(t) for lanes that are not ambiguous.
        static I32 Shift(I32 e) { return (e >> kFixedFractionBits) - (e >> 31); }
        static int PixelOfLane(int g, int) { return g; }

        static void Store(uint8_t* p, const Pixels& pixels, const I32* d) {
            for (size_t i = 0; i < kStep; ++i) ShiftPixelBy(pixels.bytes + 3 * i, p + 3 * i, d[i]);
        }

    private:
        static int32_t Join(int16_t high, int16_t low) { return high * 65536 + low; }
        int32_t red_, green_, blue_, constant_, boundPlusOne_, clearLimit_;
    };

    // Eight bytes at a time in one 64-bit word, saturating per byte without
    // carries between them: the top bit of each byte is added (or
    // subtracted) apart from the low seven, and a carry (borrow) out of a
    // byte turns it into 255 (0).
    class ConstantShifter {
    public:
        explicit ConstantShifter(int32_t d)
            : up_(kOnes * static_cast<uint64_t>(d > 0 ? d : 0)),
              down_(kOnes * static_cast<uint64_t>(d < 0 ? -d : 0)) {}
        void Apply(const uint8_t* in, uint8_t* out) const {
            uint64_t x;
            __builtin_memcpy(&x, in, 8);
            x = down_ != 0 ? Subtract(x, down_) : Add(x, up_);
            __builtin_memcpy(out, &x, 8);
        }

    private:
        static constexpr uint64_t kOnes = 0x0101010101010101ull;
        static constexpr uint64_t kHigh = 0x8080808080808080ull;
        static uint64_t Add(uint64_t x, uint64_t u) {
            const uint64_t sum = ((x & ~kHigh) + (u & ~kHigh)) ^ ((x ^ u) & kHigh);
            const uint64_t carry = ((x & u) | ((x | u) & ~sum)) & kHigh;
            return sum | ((carry >> 7) * 0xFF);
        }
        static uint64_t Subtract(uint64_t x, uint64_t w) {
            const uint64_t difference = ((x | kHigh) - (w & ~kHigh)) ^ ((x ^ ~w) & kHigh);
            const uint64_t borrow = ((~x & w) | ((~x | w) & difference)) & kHigh;
            return difference & ~((borrow >> 7) * 0xFF);
        }
        uint64_t up_, down_;
    };
};

}  // namespace
}  // namespace bc

#endif
