// The fast kernels' algorithm, written once against a thin layer of vector
// operations (vector_layer_*.h) and compiled once per instruction set: each
// transform_<set>.cpp includes its layer and this file and defines its
// kernel's entry points. Everything here is in an unnamed namespace, so each
// file gets its own copy built with its own flags.
//
// A layer `L` provides, for steps of L::kStep pixels (3 * kStep bytes):
//   - Splitter: Load/Store of interleaved blue-green-red as three planes;
//   - ChannelSums, RoundingLanes: the first pass's byte sums and, on a grid,
//     its per-pixel round-up, tie and parity bits (luminance_sum.h);
//     kScansRoundedBlocks false where building those bits costs more than
//     adding the pixels one by one in double (the threaded first pass still
//     scans with them); kRoundingLanesSumChannels where RoundingLanes sums
//     the channels itself (Luminance), from the form its tests want;
//   - FixedPointShifter, FloatShifter: the two estimates of the second pass
//     (fixed_point_shift.h, float_shift.h) over L::kGroups vectors of
//     L::kLanes 32-bit lanes, with the packing and store of the shifts; the
//     fixed-point one loads the step as L::Pixels, in whatever form its
//     multiply-adds want; each says which pixel each lane holds;
//   - ConstantShifter: every byte moved by one shift, L::kBytes at a time;
//   - lane tests on L::LaneMask (a vector of lanes, or a mask register): Or,
//     Differ, Any, MaskLanes, DifferingLanes; StoreLanes, LoadLanes;
//   - kMaskedTails: whether the layer loads and stores the first n pixels of
//     a step alone (LoadFirst, StoreFirst, ApplyFirst), touching no byte
//     past them. Then a row's tail is one more, shorter step; otherwise it
//     goes to the scalar code. Either way no load or store touches a byte
//     outside the row's pixels.
#ifndef BC_VECTOR_KERNEL_H
#define BC_VECTOR_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "block_scan.h"
#include "exact_shift.h"
#include "image_geometry.h"
#include "kernel_report.h"
#include "luminance_sum.h"
#include "second_pass_policy.h"

namespace bc {
namespace {

template <class L>
struct VectorKernel {
    static constexpr size_t kStep = L::kStep;
    static constexpr int kGroups = L::kGroups;
    static constexpr int kLanes = L::kLanes;
    static constexpr bool kMaskedTails = L::kMaskedTails;
    static_assert(kGroups * kLanes == static_cast<int>(kStep), "one 32-bit lane per pixel");
    static_assert(64 % kStep == 0 && kMaxBlockPixels % kStep == 0, "whole steps per mask word");
    using I32 = typename L::I32;
    using Mask = typename L::LaneMask;
    using Splitter = typename L::Splitter;
    using Planes = typename L::Planes;
    using Pixels = typename L::Pixels;
    using FixedPointShifter = typename L::FixedPointShifter;
    using FloatShifter = typename L::FloatShifter;
    // Array sizes.
    static constexpr size_t kGroupCount = static_cast<size_t>(kGroups);
    static constexpr size_t kLaneCount = static_cast<size_t>(kLanes);

    // ----- First pass ---------------------------------------------------

    // The step at p, of `pixels` pixels: a whole step, or with masked tails
    // fewer, the lanes past them zero (a zero pixel adds nothing to any sum
    // or mask of the first pass).
    static Planes LoadStep(const Splitter& split, const uint8_t* p, size_t pixels) {
        if constexpr (kMaskedTails) {
            if (pixels < kStep) return split.LoadFirst(p, pixels);
        }
        return split.Load(p);
    }

    // The pixels a layer's steps cover of n: all of them with masked tails,
    // else the whole steps (the caller takes the rest).
    static size_t StepPixels(size_t n) { return kMaskedTails ? n : n / kStep * kStep; }

    // Scans StepPixels(n) pixels into `block` on the grid 2^shift (0: the
    // exact range, luminance sums only).
    static void ScanSteps(BlockScan* block, const Splitter& split, const uint8_t* p, size_t n,
                          int shift) {
        typename L::ChannelSums sums;
        const size_t steps = (StepPixels(n) + kStep - 1) / kStep;
        if (shift == 0) {
            for (size_t i = 0; i < steps; ++i, p += 3 * kStep)
                sums.Add(LoadStep(split, p, n - i * kStep));
        } else {
            typename L::RoundingLanes lanes(shift);
            constexpr size_t kStepsPerWord = 64 / kStep;
            // Kept in registers through the loop, not in the caller's memory.
            BlockScan scan = *block;
            uint64_t upWord = 0, tieWord = 0, oddWord = 0;
            for (size_t i = 0; i < steps; ++i, p += 3 * kStep) {
                const Planes planes = LoadStep(split, p, n - i * kStep);
                if (!L::kRoundingLanesSumChannels) sums.Add(planes);
                uint64_t up, tie, odd;
                lanes.Masks(planes, &up, &tie, &odd);
                const size_t slot = i % kStepsPerWord;
                upWord |= up << (kStep * slot);
                tieWord |= tie << (kStep * slot);
                oddWord |= odd << (kStep * slot);
                if (slot == kStepsPerWord - 1 || i + 1 == steps) {
                    ScanTiesBoth(&scan, upWord, tieWord, oddWord);
                    upWord = tieWord = oddWord = 0;
                }
            }
            scan.rem += lanes.RemSum();
            if constexpr (L::kRoundingLanesSumChannels) scan.luminance += lanes.Luminance();
            *block = scan;
        }
        block->luminance += sums.Luminance();
    }

    // Adds the n pixels at p (n == StepPixels(n)) to the sum as one block.
    static void AddBlock(LuminanceSum* s, const Splitter& split, const uint8_t* p, size_t n) {
        const BlockPlan plan = PlanBlock(s->units, n, LowestUnits(*s), HighestUnits(*s));
        if (plan.mode == BlockMode::kSequential ||
            (plan.mode == BlockMode::kRounded && !L::kScansRoundedBlocks)) {
            AddSequential(s, p, n);
            return;
        }
        const int shift = plan.mode == BlockMode::kRounded ? plan.shift : 0;
        BlockScan block = StartBlockScanKnowing(s->units, shift);
        ScanSteps(&block, split, p, n, shift);
        s->units = FinishScannedBlock(s->units, shift, s->brightnessUnits, n, block);
    }

    static SumResult SumLuminance(const ImageGeometry& geometry, const uint8_t* source,
                                  int32_t brightness, double start) {
        const Splitter split;
        LuminanceSum s = StartLuminanceSum(brightness, start);
        const size_t width = geometry.width;
        for (size_t r = 0; r < geometry.height; ++r) {
            const uint8_t* row = source + r * geometry.stride;
            size_t left = StepPixels(width);
            while (left > 0) {
                const size_t count = left < kMaxBlockPixels ? left : kMaxBlockPixels;
                if (s.inUnits)
                    AddBlock(&s, split, row, count);
                else
                    AddSequential(&s, row, count);
                row += 3 * count;
                left -= count;
            }
            AddPixelsPortable(&s, row, width - StepPixels(width));
        }
        return SumResult{LuminanceSumValue(s), s.sequentialPixels};
    }

    static BlockScan ScanBlock(const uint8_t* pixels, size_t n, int shift) {
        const Splitter split;
        BlockScan block = StartBlockScan();
        const size_t stepped = StepPixels(n);
        ScanSteps(&block, split, pixels, n, shift);
        ScanPixelsScalar(&block, pixels + 3 * stepped, n - stepped, shift);
        return block;
    }

    // ----- Second pass --------------------------------------------------

    // Replaces the shifts of the lanes in `lanes` (bit i for lane i) of
    // vector `g` by the exact ones, from source bytes not yet written.
    template <class PixelOfLane>
    static I32 RecomputeLanes(I32 d, uint32_t lanes, PixelOfLane pixelOf, const uint8_t* step,
                              ExactShiftCache* cache) {
        alignas(64) int32_t shifts[kLaneCount];
        L::StoreLanes(shifts, d);
        while (lanes != 0) {
            const int lane = __builtin_ctz(lanes);
            shifts[lane] = cache->Shift(step + 3 * pixelOf(lane));
            lanes &= lanes - 1;
        }
        return L::LoadLanes(shifts);
    }

    // The last whole step that needed the exact path, its source bytes with
    // its shifts and how many lanes it left to the exact path: a step of the
    // same bytes (a uniform region) has the same shifts, and takes them at
    // once, before its lanes are even sorted out. Compared before the step
    // is written, so in place the bytes are still the source's.
    class LastStep {
    public:
        // True, with every shift of the step set and its exact lanes
        // counted, when it is the last one.
        bool Recall(const uint8_t* step, I32* d, size_t* exactPixels) const {
            if (!known_ || !SameBytes(step)) return false;
            for (size_t g = 0; g < kGroupCount; ++g) d[g] = d_[g];
            *exactPixels += exactLanes_;
            return true;
        }
        void Remember(const uint8_t* step, const I32* d, size_t exactLanes) {
            __builtin_memcpy(bytes_, step, sizeof bytes_);
            for (size_t g = 0; g < kGroupCount; ++g) d_[g] = d[g];
            exactLanes_ = exactLanes;
            known_ = true;
        }

    private:
        // Word by word, one test at the end (the compiler makes vector
        // compares of it); steps are whole words of 4 bytes.
        bool SameBytes(const uint8_t* step) const {
            uint32_t differ = 0;
            for (size_t i = 0; i < sizeof bytes_; i += 4) {
                uint32_t x, y;
                __builtin_memcpy(&x, step + i, 4);
                __builtin_memcpy(&y, bytes_ + i, 4);
                differ |= x ^ y;
            }
            return differ == 0;
        }
        bool known_ = false;
        uint8_t bytes_[3 * kStep] = {};
        I32 d_[kGroupCount] = {};
        size_t exactLanes_ = 0;
    };

    // A step's rare path, once LastStep could not recall it: `lanes[g]`
    // marks the lanes of vector g that the estimate left undecided
    // (pixelOf(g, lane) is the lane's pixel), and their shifts become the
    // exact ones, from source bytes not yet written. A step of `pixels` <
    // kStep (a masked tail) drops the lanes past them and is not
    // remembered: its bytes end with the row.
    template <class PixelOf>
    static void SettleLanes(uint32_t* lanes, I32* d, PixelOf pixelOf, const uint8_t* step,
                            size_t pixels, ExactShiftCache* cache, LastStep* last,
                            size_t* exactPixels) {
        const bool whole = pixels == kStep;
        uint64_t all = 0;
        for (int g = 0; g < kGroups; ++g) {
            if (!whole)
                for (uint32_t rest = lanes[g]; rest != 0; rest &= rest - 1) {
                    const int lane = __builtin_ctz(rest);
                    if (static_cast<size_t>(pixelOf(g, lane)) >= pixels) lanes[g] &= ~(1u << lane);
                }
            all |= static_cast<uint64_t>(lanes[g]) << (kLanes * g);
        }
        const size_t exactLanes = PopCount64(all);
        *exactPixels += exactLanes;
        for (int g = 0; g < kGroups; ++g) {
            if (lanes[g] == 0) continue;
            const auto lanePixel = [&pixelOf, g](int lane) { return pixelOf(g, lane); };
            d[g] = RecomputeLanes(d[g], lanes[g], lanePixel, step, cache);
        }
        if (whole) last->Remember(step, d, exactLanes);
    }

    static void ExactTail(const uint8_t* in, uint8_t* out, size_t from, size_t width,
                          ExactShiftCache* cache) {
        for (size_t x = from; x < width; ++x)
            ShiftPixel(in + 3 * x, out + 3 * x, cache->Shift(in + 3 * x));
    }

    static Pixels LoadPixels(const FixedPointShifter& shifter, const uint8_t* p, size_t pixels) {
        if constexpr (kMaskedTails) {
            if (pixels < kStep) return shifter.LoadFirst(p, pixels);
        }
        return shifter.Load(p);
    }

    // A step's rare path, out of line so that the common one keeps its
    // shifts in registers: unless LastStep recalls the step, the lanes
    // within the bound of an integer, found again (keeping every group's
    // mask costs registers), get their exact shifts.
    __attribute__((noinline)) static void SettleFixedPoint(const FixedPointShifter& shifter,
                                                           const Pixels& p, I32* d,
                                                           const uint8_t* in, size_t pixels,
                                                           ExactShiftCache* cache, LastStep* last,
                                                           size_t* exactPixels) {
        if (pixels == kStep && last->Recall(in, d, exactPixels)) return;
        uint32_t lanes[kGroupCount];
        for (int g = 0; g < kGroups; ++g)
            lanes[g] = L::MaskLanes(shifter.Ambiguous(shifter.Estimate(p, g)));
        const auto pixelOf = [](int g, int lane) {
            return FixedPointShifter::PixelOfLane(g, lane);
        };
        SettleLanes(lanes, d, pixelOf, in, pixels, cache, last, exactPixels);
    }

    // One step of `pixels` pixels (kStep, or fewer for a masked tail).
    __attribute__((always_inline)) static void FixedPointStep(const FixedPointShifter& shifter,
                                                              const uint8_t* in, uint8_t* out,
                                                              size_t pixels, ExactShiftCache* cache,
                                                              LastStep* last, size_t* exactPixels) {
        const Pixels p = LoadPixels(shifter, in, pixels);
        I32 d[kGroupCount];
        Mask any{};
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            const I32 e = shifter.Estimate(p, g);
            const Mask ambiguous = shifter.Ambiguous(e);
            any = g == 0 ? ambiguous : L::Or(any, ambiguous);
            d[g] = FixedPointShifter::Shift(e);
        }
        if (L::Any(any)) {
            I32 settled[kGroupCount];
            for (size_t g = 0; g < kGroupCount; ++g) settled[g] = d[g];
            SettleFixedPoint(shifter, p, settled, in, pixels, cache, last, exactPixels);
            for (size_t g = 0; g < kGroupCount; ++g) d[g] = settled[g];
        }
        if constexpr (kMaskedTails) {
            if (pixels < kStep) {
                shifter.StoreFirst(out, p, d, pixels);
                return;
            }
        }
        shifter.Store(out, p, d);
    }

    static void ShiftImageFixedPoint(const ImageGeometry& geometry, const uint8_t* source,
                                     uint8_t* destination, const ShiftParameters& parameters,
                                     const FixedPointShift& fixed, int32_t brightness,
                                     KernelReport* report) {
        const FixedPointShifter shifter(fixed);
        ExactShiftCache cache(parameters, brightness);
        LastStep last;
        const size_t width = geometry.width;
        size_t exactPixels = 0;
        for (size_t r = 0; r < geometry.height; ++r) {
            const uint8_t* in = source + r * geometry.stride;
            uint8_t* out = destination + r * geometry.stride;
            size_t x = 0;
            for (; x + kStep <= width; x += kStep)
                FixedPointStep(shifter, in + 3 * x, out + 3 * x, kStep, &cache, &last,
                               &exactPixels);
            if (kMaskedTails && x < width)
                FixedPointStep(shifter, in + 3 * x, out + 3 * x, width - x, &cache, &last,
                               &exactPixels);
            else
                ExactTail(in, out, x, width, &cache);
        }
        report->exactPixels = exactPixels;
    }

    // The float estimate's rare path, as SettleFixedPoint: the lanes whose
    // interval straddles a boundary.
    __attribute__((noinline)) static void SettleFloat(I32* d, const I32* dHi, const uint8_t* in,
                                                      size_t pixels, ExactShiftCache* cache,
                                                      LastStep* last, size_t* exactPixels) {
        if (pixels == kStep && last->Recall(in, d, exactPixels)) return;
        uint32_t lanes[kGroupCount];
        for (size_t q = 0; q < kGroupCount; ++q) lanes[q] = L::DifferingLanes(d[q], dHi[q]);
        const auto pixelOf = [](int q, int lane) { return FloatShifter::PixelOfLane(q, lane); };
        SettleLanes(lanes, d, pixelOf, in, pixels, cache, last, exactPixels);
    }

    __attribute__((always_inline)) static void FloatStep(const Splitter& split,
                                                         const FloatShifter& shifter,
                                                         const uint8_t* in, uint8_t* out,
                                                         size_t pixels, ExactShiftCache* cache,
                                                         LastStep* last, size_t* exactPixels) {
        const Planes planes = LoadStep(split, in, pixels);
        I32 d[kGroupCount], dHi[kGroupCount];
#pragma GCC unroll 4
        for (int q = 0; q < kGroups; ++q) shifter.TruncatedEnds(planes, q, &d[q], &dHi[q]);
        Mask differ = L::Differ(d[0], dHi[0]);
        for (int q = 1; q < kGroups; ++q) differ = L::Or(differ, L::Differ(d[q], dHi[q]));
        if (L::Any(differ)) {
            I32 settled[kGroupCount], high[kGroupCount];
            for (size_t q = 0; q < kGroupCount; ++q) {
                settled[q] = d[q];
                high[q] = dHi[q];
            }
            SettleFloat(settled, high, in, pixels, cache, last, exactPixels);
            for (size_t q = 0; q < kGroupCount; ++q) d[q] = settled[q];
        }
        if constexpr (kMaskedTails) {
            if (pixels < kStep) {
                shifter.StoreFirst(split, out, planes, d, pixels);
                return;
            }
        }
        shifter.Store(split, out, planes, d);
    }

    static void ShiftImageFloat(const ImageGeometry& geometry, const uint8_t* source,
                                uint8_t* destination, const ShiftParameters& parameters,
                                const FloatShift& single, int32_t brightness,
                                KernelReport* report) {
        const Splitter split;
        const FloatShifter shifter(single);
        ExactShiftCache cache(parameters, brightness);
        LastStep last;
        const size_t width = geometry.width;
        size_t exactPixels = 0;
        for (size_t r = 0; r < geometry.height; ++r) {
            const uint8_t* in = source + r * geometry.stride;
            uint8_t* out = destination + r * geometry.stride;
            size_t x = 0;
            for (; x + kStep <= width; x += kStep)
                FloatStep(split, shifter, in + 3 * x, out + 3 * x, kStep, &cache, &last,
                          &exactPixels);
            if (kMaskedTails && x < width)
                FloatStep(split, shifter, in + 3 * x, out + 3 * x, width - x, &cache, &last,
                          &exactPixels);
            else
                ExactTail(in, out, x, width, &cache);
        }
        report->exactPixels = exactPixels;
    }

    static void ShiftPixels(const ImageGeometry& geometry, const uint8_t* source,
                            uint8_t* destination, int32_t brightness,
                            const ShiftParameters& parameters, KernelReport* report) {
        ShiftPixelsByBestEstimate(ShiftImageFixedPoint, ShiftImageFloat, geometry, source,
                                  destination, brightness, parameters, report);
    }

    static void ShiftConstant(const ImageGeometry& geometry, const uint8_t* source,
                              uint8_t* destination, int32_t d) {
        const typename L::ConstantShifter shifter(d);
        const size_t bytes = 3 * static_cast<size_t>(geometry.width);
        for (size_t r = 0; r < geometry.height; ++r) {
            const uint8_t* in = source + r * geometry.stride;
            uint8_t* out = destination + r * geometry.stride;
            size_t i = 0;
            for (; i + L::kBytes <= bytes; i += L::kBytes) shifter.Apply(in + i, out + i);
            if constexpr (kMaskedTails) {
                if (i < bytes) shifter.ApplyFirst(in + i, out + i, bytes - i);
            } else {
                for (; i < bytes; ++i) out[i] = ShiftChannel(in[i], d);
            }
        }
    }
};

}  // namespace
}  // namespace bc

// The four entry points of kernel `Name` (transform.h) over layer `Layer`,
// for the one file that compiles that layer.
#define BC_DEFINE_KERNEL_ENTRIES(Name, Layer)                                                   \
    namespace bc {                                                                              \
    SumResult SumLuminance##Name(const ImageGeometry& geometry, const uint8_t* source,          \
                                 int32_t brightness, double start) {                            \
        return VectorKernel<Layer>::SumLuminance(geometry, source, brightness, start);          \
    }                                                                                           \
    BlockScan ScanBlock##Name(const uint8_t* pixels, size_t n, int shift) {                     \
        return VectorKernel<Layer>::ScanBlock(pixels, n, shift);                                \
    }                                                                                           \
    void ShiftConstant##Name(const ImageGeometry& geometry, const uint8_t* source,              \
                             uint8_t* destination, int32_t d) {                                 \
        VectorKernel<Layer>::ShiftConstant(geometry, source, destination, d);                   \
    }                                                                                           \
    void ShiftPixels##Name(const ImageGeometry& geometry, const uint8_t* source,                \
                           uint8_t* destination, int32_t brightness,                            \
                           const ShiftParameters& parameters, KernelReport* report) {           \
        VectorKernel<Layer>::ShiftPixels(geometry, source, destination, brightness, parameters, \
                                         report);                                               \
    }                                                                                           \
    }  // namespace bc

#endif
