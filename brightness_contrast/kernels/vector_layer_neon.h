// The NEON layer of vector_kernel.h (aarch64, where NEON is always there): 16
// pixels per step. The structure loads split blue-green-red into planes and
// back by themselves, so both estimates work on planes, and the fixed-point
// estimate multiplies whole 32-bit coefficients (vmla wraps modulo 2^32 as
// fixed_point_shift.h allows).
#ifndef BC_VECTOR_LAYER_NEON_H
#define BC_VECTOR_LAYER_NEON_H

#include <arm_neon.h>

#include "vector_layer.h"

namespace bc {
namespace {

struct NeonLayer {
    static constexpr size_t kStep = 16;
    static constexpr int kGroups = 4;
    static constexpr int kLanes = 4;
    static constexpr bool kScansRoundedBlocks = true;
    static constexpr bool kRoundingLanesSumChannels = false;
    static constexpr bool kMaskedTails = false;  // row tails go to scalar code
    static constexpr size_t kBytes = 16;
    using I32 = int32x4_t;

    using Planes = uint8x16x3_t;  // val[0] blue, val[1] green, val[2] red
    using Pixels = Planes;

    struct Splitter {
        static Planes Load(const uint8_t* p) { return vld3q_u8(p); }
        static void Store(uint8_t* p, const Planes& planes) { vst3q_u8(p, planes); }
    };

    // Channel bytes raised by `up` and lowered by `down`, saturating.
    static uint8x16_t Apply(uint8x16_t channel, uint8x16_t up, uint8x16_t down) {
        return vqsubq_u8(vqaddq_u8(channel, up), down);
    }

    // Bit i set where 16-bit lane i of the 16 lanes in `low`, `high` is
    // all ones.
    static uint64_t Bits16(uint16x8_t low, uint16x8_t high) {
        static const uint16_t kWeights[8] = {1, 2, 4, 8, 16, 32, 64, 128};
        const uint16x8_t w = vld1q_u16(kWeights);
        return static_cast<uint64_t>(vaddvq_u16(vandq_u16(low, w))) |
               static_cast<uint64_t>(vaddvq_u16(vandq_u16(high, w))) << 8;
    }

    // ----- First pass ---------------------------------------------------

    class ChannelSums {
    public:
        // A block of at most 4096 pixels puts at most 2 * 255 * 256 in each
        // of these 32-bit lanes.
        void Add(const Planes& p) {
            blue_ = vpadalq_u16(blue_, vpaddlq_u8(p.val[0]));
            green_ = vpadalq_u16(green_, vpaddlq_u8(p.val[1]));
            red_ = vpadalq_u16(red_, vpaddlq_u8(p.val[2]));
        }
        int64_t Luminance() const {
            return static_cast<int64_t>(vaddvq_u32(red_)) * kRedUnits +
                   static_cast<int64_t>(vaddvq_u32(green_)) * kGreenUnits +
                   static_cast<int64_t>(vaddvq_u32(blue_)) * kBlueUnits;
        }

    private:
        uint32x4_t blue_ = vdupq_n_u32(0), green_ = vdupq_n_u32(0), red_ = vdupq_n_u32(0);
    };

    // Rounding on a grid of at most 2^8 units depends on the low 16 bits
    // of each pixel's luminance units only.
    class RoundingLanes {
    public:
        explicit RoundingLanes(int shift)
            : remMask_(vdupq_n_u16(static_cast<uint16_t>((1u << shift) - 1))),
              half_(vdupq_n_u16(static_cast<uint16_t>(1u << (shift - 1)))),
              oddBit_(vdupq_n_u16(static_cast<uint16_t>(1u << shift))),
              sumRem_(vdupq_n_u32(0)) {}

        void Masks(const Planes& planes, uint64_t* up, uint64_t* tie, uint64_t* odd) {
            const uint16x8_t low0 = Low16(vget_low_u8(planes.val[0]), vget_low_u8(planes.val[1]),
                                          vget_low_u8(planes.val[2]));
            const uint16x8_t low1 = Low16(vget_high_u8(planes.val[0]), vget_high_u8(planes.val[1]),
                                          vget_high_u8(planes.val[2]));
            const uint16x8_t rem0 = vandq_u16(low0, remMask_);
            const uint16x8_t rem1 = vandq_u16(low1, remMask_);
            sumRem_ = vpadalq_u16(vpadalq_u16(sumRem_, rem0), rem1);
            *up = Bits16(vcgtq_u16(rem0, half_), vcgtq_u16(rem1, half_));
            *tie = Bits16(vceqq_u16(rem0, half_), vceqq_u16(rem1, half_));
            *odd = Bits16(vtstq_u16(low0, oddBit_), vtstq_u16(low1, oddBit_));
        }
        int64_t RemSum() const { return static_cast<int64_t>(vaddvq_u32(sumRem_)); }

    private:
        static uint16x8_t Low16(uint8x8_t blue, uint8x8_t green, uint8x8_t red) {
            const uint16x8_t b = vmovl_u8(blue), g = vmovl_u8(green), r = vmovl_u8(red);
            return vaddq_u16(vaddq_u16(vmulq_n_u16(r, static_cast<uint16_t>(kRedUnits & 0xFFFF)),
                                       vmulq_n_u16(g, static_cast<uint16_t>(kGreenUnits & 0xFFFF))),
                             vmulq_n_u16(b, static_cast<uint16_t>(kBlueUnits & 0xFFFF)));
        }
        uint16x8_t remMask_, half_, oddBit_;
        uint32x4_t sumRem_;
    };

    // ----- Second pass --------------------------------------------------

    static I32 Or(I32 a, I32 b) { return vorrq_s32(a, b); }
    // Lane masks are vectors of 32-bit lanes, nonzero where set.
    using LaneMask = I32;
    static LaneMask Differ(I32 a, I32 b) { return veorq_s32(a, b); }
    static bool Any(I32 v) { return vmaxvq_u32(vreinterpretq_u32_s32(v)) != 0; }
    static uint32_t MaskLanes(I32 mask) {
        static const uint32_t kWeights[4] = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(vreinterpretq_u32_s32(mask), vld1q_u32(kWeights)));
    }
    static uint32_t DifferingLanes(I32 a, I32 b) {
        return MaskLanes(vreinterpretq_s32_u32(vmvnq_u32(vceqq_s32(a, b))));
    }
    static void StoreLanes(int32_t* p, I32 v) { vst1q_s32(p, v); }
    static I32 LoadLanes(const int32_t* p) { return vld1q_s32(p); }

    // Pixels 4g..4g+3 of a plane, widened to 32-bit lanes.
    static uint32x4_t Quarter(uint8x16_t plane, int g) {
        const uint16x8_t half =
            g < 2 ? vmovl_u8(vget_low_u8(plane)) : vmovl_u8(vget_high_u8(plane));
        return (g & 1) ? vmovl_u16(vget_high_u16(half)) : vmovl_u16(vget_low_u16(half));
    }

    // Four vectors of 32-bit shifts, pixels in order, applied to the planes
    // with saturation (shifts beyond ±255 write the same bytes as the clamp).
    static void StoreShifted(uint8_t* p, const Planes& planes, const I32* d) {
        const int16x8_t low = vcombine_s16(vqmovn_s32(d[0]), vqmovn_s32(d[1]));
        const int16x8_t high = vcombine_s16(vqmovn_s32(d[2]), vqmovn_s32(d[3]));
        const uint8x16_t up = vcombine_u8(vqmovun_s16(low), vqmovun_s16(high));
        const uint8x16_t down =
            vcombine_u8(vqmovun_s16(vnegq_s16(low)), vqmovun_s16(vnegq_s16(high)));
        uint8x16x3_t out;
        for (int c = 0; c < 3; ++c) out.val[c] = Apply(planes.val[c], up, down);
        vst3q_u8(p, out);
    }

    class FloatShifter {
    public:
        // Lane `lane` of vector q holds pixel kLanes * q + lane.
        static int PixelOfLane(int q, int lane) { return kLanes * q + lane; }
        explicit FloatShifter(const FloatShift& f)
            : red_(vdupq_n_f32(f.red)),
              green_(vdupq_n_f32(f.green)),
              blue_(vdupq_n_f32(f.blue)),
              constant_(vdupq_n_f32(f.constant)),
              bound_(vdupq_n_f32(f.bound)) {}

        // Truncated ends of the interval around the estimate, pixels 4q..4q+3,
        // the estimate clamped to ±256.5 (float_shift.h). Separate multiplies
        // and adds: the build forbids contraction into fused ones.
        void TruncatedEnds(const Planes& planes, int q, I32* lo, I32* hi) const {
            const float32x4_t estimate =
                vaddq_f32(vaddq_f32(vaddq_f32(vmulq_f32(Widen(planes.val[2], q), red_),
                                              vmulq_f32(Widen(planes.val[1], q), green_)),
                                    vmulq_f32(Widen(planes.val[0], q), blue_)),
                          constant_);
            const float32x4_t clamped =
                vmaxq_f32(vminq_f32(estimate, vdupq_n_f32(256.5f)), vdupq_n_f32(-256.5f));
            *lo = vcvtq_s32_f32(vsubq_f32(clamped, bound_));
            *hi = vcvtq_s32_f32(vaddq_f32(clamped, bound_));
        }

        static void Store(const Splitter&, uint8_t* p, const Planes& planes, const I32* d) {
            StoreShifted(p, planes, d);
        }

    private:
        static float32x4_t Widen(uint8x16_t plane, int q) {
            return vcvtq_f32_u32(Quarter(plane, q));
        }
        float32x4_t red_, green_, blue_, constant_, bound_;
    };

    class FixedPointShifter {
    public:
        explicit FixedPointShifter(const FixedPointShift& f)
            : red_(Join(f.highRed, f.lowRed)),
              green_(Join(f.highGreen, f.lowGreen)),
              blue_(Join(f.highBlue, f.lowBlue)),
              constant_(vdupq_n_s32(f.constant)),
              boundPlusOne_(vdupq_n_s32(f.boundUnits + 1)),
              fractionMask_(vdupq_n_s32((1 << kFixedFractionBits) - 1)),
              clearLimit_(vdupq_n_s32((1 << kFixedFractionBits) - 2 * f.boundUnits - 2)) {}

        static Pixels Load(const uint8_t* p) { return vld3q_u8(p); }

        // e of pixels 4g..4g+3.
        I32 Estimate(const Pixels& planes, int g) const {
            const int32x4_t r = vreinterpretq_s32_u32(Quarter(planes.val[2], g));
            const int32x4_t gr = vreinterpretq_s32_u32(Quarter(planes.val[1], g));
            const int32x4_t b = vreinterpretq_s32_u32(Quarter(planes.val[0], g));
            return vmlaq_n_s32(vmlaq_n_s32(vmlaq_n_s32(constant_, r, red_), gr, green_), b, blue_);
        }
        // All ones in lanes whose fraction lies within the bound of an integer.
        I32 Ambiguous(I32 e) const {
            const int32x4_t f = vandq_s32(vsubq_s32(e, boundPlusOne_), fractionMask_);
            return vreinterpretq_s32_u32(vcgtq_s32(f, clearLimit_));
        }
        // trunc(t) for lanes that are not ambiguous.
        static I32 Shift(I32 e) {
            return vsubq_s32(vshrq_n_s32(e, kFixedFractionBits), vshrq_n_s32(e, 31));
        }
        static int PixelOfLane(int g, int lane) { return 4 * g + lane; }

        static void Store(uint8_t* p, const Pixels& planes, const I32* d) {
            StoreShifted(p, planes, d);
        }

    private:
        static int32_t Join(int16_t high, int16_t low) { return high * 65536 + low; }
        int32_t red_, green_, blue_;
        int32x4_t constant_, boundPlusOne_, fractionMask_, clearLimit_;
    };

    class ConstantShifter {
    public:
        explicit ConstantShifter(int32_t d)
            : up_(vdupq_n_u8(static_cast<uint8_t>(d > 0 ? d : 0))),
              down_(vdupq_n_u8(static_cast<uint8_t>(d < 0 ? -d : 0))) {}
        void Apply(const uint8_t* in, uint8_t* out) const {
            vst1q_u8(out, NeonLayer::Apply(vld1q_u8(in), up_, down_));
        }

    private:
        uint8x16_t up_, down_;
    };
};

}  // namespace
}  // namespace bc

#endif
