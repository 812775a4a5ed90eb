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
//     scans with them);
//   - FixedPointShifter, FloatShifter: the two estimates of the second pass
//     (fixed_point_shift.h, float_shift.h) over L::kGroups vectors of
//     L::kLanes 32-bit lanes, with the packing and store of the shifts; the
//     fixed-point one loads the step as L::Pixels, in whatever form its
//     multiply-adds want, and says which pixel each lane holds;
//   - ConstantShifter: every byte moved by one shift, L::kBytes at a time;
//   - lane tests: Or, Xor, Any, MaskLanes, DifferingLanes, StoreLanes,
//     LoadLanes.
// Row tails shorter than a step go to the scalar code, so no load or store
// touches a byte outside the row's pixels.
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
    static_assert(kGroups * kLanes == static_cast<int>(kStep), "one 32-bit lane per pixel");
    static_assert(64 % kStep == 0 && kMaxBlockPixels % kStep == 0, "whole steps per mask word");
    using I32 = typename L::I32;
    // Array sizes.
    static constexpr size_t kGroupCount = static_cast<size_t>(kGroups);
    static constexpr size_t kLaneCount = static_cast<size_t>(kLanes);

    // ----- First pass ---------------------------------------------------

    // Scans `steps` whole steps into `block` on the grid 2^shift (0: the
    // exact range, luminance sums only).
    static void ScanSteps(BlockScan* block, const typename L::Splitter& split, const uint8_t* p,
                          size_t steps, int shift) {
        typename L::ChannelSums sums;
        if (shift == 0) {
            for (size_t i = 0; i < steps; ++i, p += 3 * kStep) sums.Add(split.Load(p));
        } else {
            typename L::RoundingLanes lanes(shift);
            constexpr size_t kStepsPerWord = 64 / kStep;
            // Kept in registers through the loop, not in the caller's memory.
            BlockScan scan = *block;
            uint64_t upWord = 0, tieWord = 0, oddWord = 0;
            for (size_t i = 0; i < steps; ++i, p += 3 * kStep) {
                const typename L::Planes planes = split.Load(p);
                sums.Add(planes);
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
            *block = scan;
        }
        block->luminance += sums.Luminance();
    }

    // Adds `steps` whole steps of pixels to the sum as one block.
    static void AddBlock(LuminanceSum* s, const typename L::Splitter& split, const uint8_t* p,
                         size_t steps) {
        const size_t n = steps * kStep;
        const BlockPlan plan = PlanBlock(s->units, n, LowestUnits(*s), HighestUnits(*s));
        if (plan.mode == BlockMode::kSequential ||
            (plan.mode == BlockMode::kRounded && !L::kScansRoundedBlocks)) {
            AddSequential(s, p, n);
            return;
        }
        const int shift = plan.mode == BlockMode::kRounded ? plan.shift : 0;
        BlockScan block = StartBlockScanKnowing(s->units, shift);
        ScanSteps(&block, split, p, steps, shift);
        s->units = FinishScannedBlock(s->units, shift, s->brightnessUnits, n, block);
    }

    static SumResult SumLuminance(const ImageGeometry& geometry, const uint8_t* source,
                                  int32_t brightness, double start) {
        const typename L::Splitter split;
        LuminanceSum s = StartLuminanceSum(brightness, start);
        const size_t width = geometry.width;
        const size_t stepsPerBlock = kMaxBlockPixels / kStep;
        for (size_t r = 0; r < geometry.height; ++r) {
            const uint8_t* row = source + r * geometry.stride;
            size_t steps = width / kStep;
            while (steps > 0) {
                const size_t count = steps < stepsPerBlock ? steps : stepsPerBlock;
                if (s.inUnits)
                    AddBlock(&s, split, row, count);
                else
                    AddSequential(&s, row, count * kStep);
                row += 3 * kStep * count;
                steps -= count;
            }
            AddPixelsPortable(&s, row, width % kStep);
        }
        return SumResult{LuminanceSumValue(s), s.sequentialPixels};
    }

    static BlockScan ScanBlock(const uint8_t* pixels, size_t n, int shift) {
        const typename L::Splitter split;
        BlockScan block = StartBlockScan();
        const size_t steps = n / kStep;
        ScanSteps(&block, split, pixels, steps, shift);
        ScanPixelsScalar(&block, pixels + 3 * kStep * steps, n % kStep, shift);
        return block;
    }

    // ----- Second pass --------------------------------------------------

    // Replaces the shifts of the lanes in `lanes` (bit i for lane i) of
    // vector `g` by the exact ones, from source bytes not yet written.
    template <class PixelOfLane>
    static I32 RecomputeLanes(I32 d, uint32_t lanes, PixelOfLane pixelOf, const uint8_t* step,
                              ExactShiftCache* cache) {
        alignas(32) int32_t shifts[kLaneCount];
        L::StoreLanes(shifts, d);
        while (lanes != 0) {
            const int lane = __builtin_ctz(lanes);
            shifts[lane] = cache->Shift(step + 3 * pixelOf(lane));
            lanes &= lanes - 1;
        }
        return L::LoadLanes(shifts);
    }

    // The last step that needed the exact path, its source bytes with its
    // shifts: a step of the same bytes (a uniform region) has the same
    // shifts, and takes them at once. Compared before the step is written,
    // so in place the bytes are still the source's.
    class LastStep {
    public:
        // True, with every shift of the step set, when it is the last one.
        bool Recall(const uint8_t* step, I32* d) const {
            if (!known_ || __builtin_memcmp(step, bytes_, sizeof bytes_) != 0) return false;
            for (size_t g = 0; g < kGroupCount; ++g) d[g] = d_[g];
            return true;
        }
        void Remember(const uint8_t* step, const I32* d) {
            __builtin_memcpy(bytes_, step, sizeof bytes_);
            for (size_t g = 0; g < kGroupCount; ++g) d_[g] = d[g];
            known_ = true;
        }

    private:
        bool known_ = false;
        uint8_t bytes_[3 * kStep] = {};
        I32 d_[kGroupCount] = {};
    };

    // A step's rare path: `lanes[g]` marks the lanes of vector g that the
    // estimate left undecided (pixelOf(g, lane) is the lane's pixel), and
    // their shifts become the exact ones, from source bytes not yet written.
    template <class PixelOf>
    static void SettleLanes(const uint32_t* lanes, I32* d, PixelOf pixelOf, const uint8_t* step,
                            ExactShiftCache* cache, LastStep* last, size_t* exactPixels) {
        uint64_t all = 0;
        for (size_t g = 0; g < kGroupCount; ++g)
            all |= static_cast<uint64_t>(lanes[g]) << (kLanes * g);
        *exactPixels += PopCount64(all);
        if (last->Recall(step, d)) return;
        for (int g = 0; g < kGroups; ++g) {
            if (lanes[g] == 0) continue;
            const auto lanePixel = [&pixelOf, g](int lane) { return pixelOf(g, lane); };
            d[g] = RecomputeLanes(d[g], lanes[g], lanePixel, step, cache);
        }
        last->Remember(step, d);
    }

    static void ExactTail(const uint8_t* in, uint8_t* out, size_t from, size_t width,
                          ExactShiftCache* cache) {
        for (size_t x = from; x < width; ++x)
            ShiftPixel(in + 3 * x, out + 3 * x, cache->Shift(in + 3 * x));
    }

    static void ShiftImageFixedPoint(const ImageGeometry& geometry, const uint8_t* source,
                                     uint8_t* destination, const ShiftParameters& parameters,
                                     const FixedPointShift& fixed, int32_t brightness,
                                     KernelReport* report) {
        const typename L::FixedPointShifter shifter(fixed);
        ExactShiftCache cache(parameters, brightness);
        LastStep last;
        const size_t width = geometry.width;
        size_t exactPixels = 0;
        for (size_t r = 0; r < geometry.height; ++r) {
            const uint8_t* in = source + r * geometry.stride;
            uint8_t* out = destination + r * geometry.stride;
            size_t x = 0;
            for (; x + kStep <= width; x += kStep) {
                const uint8_t* pin = in + 3 * x;
                const typename L::Pixels pixels = shifter.Load(pin);
                I32 d[kGroupCount];
                I32 any{};
#pragma GCC unroll 4
                for (int g = 0; g < kGroups; ++g) {
                    const I32 e = shifter.Estimate(pixels, g);
                    const I32 ambiguous = shifter.Ambiguous(e);
                    any = g == 0 ? ambiguous : L::Or(any, ambiguous);
                    d[g] = L::FixedPointShifter::Shift(e);
                }
                if (L::Any(any)) {
                    // Rare: the lanes within the bound of an integer, found
                    // again (keeping every group's mask costs registers).
                    uint32_t lanes[kGroupCount];
                    for (int g = 0; g < kGroups; ++g)
                        lanes[g] = L::MaskLanes(shifter.Ambiguous(shifter.Estimate(pixels, g)));
                    SettleLanes(lanes, d, L::FixedPointShifter::PixelOfLane, pin, &cache, &last,
                                &exactPixels);
                }
                shifter.Store(out + 3 * x, pixels, d);
            }
            ExactTail(in, out, x, width, &cache);
        }
        report->exactPixels = exactPixels;
    }

    static void ShiftImageFloat(const ImageGeometry& geometry, const uint8_t* source,
                                uint8_t* destination, const ShiftParameters& parameters,
                                const FloatShift& single, int32_t brightness,
                                KernelReport* report) {
        const typename L::Splitter split;
        const typename L::FloatShifter shifter(single);
        ExactShiftCache cache(parameters, brightness);
        LastStep last;
        const size_t width = geometry.width;
        size_t exactPixels = 0;
        for (size_t r = 0; r < geometry.height; ++r) {
            const uint8_t* in = source + r * geometry.stride;
            uint8_t* out = destination + r * geometry.stride;
            size_t x = 0;
            for (; x + kStep <= width; x += kStep) {
                const uint8_t* pin = in + 3 * x;
                const typename L::Planes planes = split.Load(pin);
                I32 d[kGroupCount], dHi[kGroupCount];
#pragma GCC unroll 4
                for (int q = 0; q < kGroups; ++q) shifter.TruncatedEnds(planes, q, &d[q], &dHi[q]);
                I32 differ = L::Xor(d[0], dHi[0]);
                for (int q = 1; q < kGroups; ++q) differ = L::Or(differ, L::Xor(d[q], dHi[q]));
                if (L::Any(differ)) {
                    // Rare: the lanes whose interval straddles a boundary.
                    uint32_t lanes[kGroupCount];
                    for (size_t q = 0; q < kGroupCount; ++q)
                        lanes[q] = L::DifferingLanes(d[q], dHi[q]);
                    const auto pixelOf = [](int q, int lane) { return kLanes * q + lane; };
                    SettleLanes(lanes, d, pixelOf, pin, &cache, &last, &exactPixels);
                }
                shifter.Store(split, out + 3 * x, planes, d);
            }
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
            for (; i < bytes; ++i) out[i] = ShiftChannel(in[i], d);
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
