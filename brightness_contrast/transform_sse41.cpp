// The SSE4.1 kernel: 16 pixels per step, the same steps as the AVX2 kernel
// in 128-bit registers. Compiled with -msse4.1; all code it shares with other
// files is static, so this file has its own copies.
//
// Row tails shorter than a step take the scalar code, so no load or store
// touches a byte outside the row's pixels.
#include <smmintrin.h>

#include "block_scan.h"
#include "fast_shift.h"
#include "fixed_shift.h"
#include "luminance_sum.h"
#include "pixel_shuffle_masks.h"
#include "transform.h"

namespace bc {
namespace {

constexpr size_t kStep = 16;

__m128i Mask(const ByteMask& m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes));
}

struct Planes {
    __m128i blue, green, red;
};

class PlaneSplitter {
public:
    PlaneSplitter() {
        for (int part = 0; part < 3; ++part)
            for (int channel = 0; channel < 3; ++channel) {
                gather_[part][channel] = Mask(kGatherMasks[part][channel]);
                scatter_[part][channel] = Mask(kScatterMasks[part][channel]);
            }
    }

    Planes Load(const uint8_t* p) const {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        return Planes{Gather(a, b, c, 0), Gather(a, b, c, 1), Gather(a, b, c, 2)};
    }

    void Store(uint8_t* p, const Planes& planes) const {
        for (int part = 0; part < 3; ++part)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * part), Scatter(planes, part));
    }

private:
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

int64_t SumLanes64(__m128i v) { return _mm_cvtsi128_si64(v) + _mm_extract_epi64(v, 1); }

int64_t SumLanes32(__m128i v) {
    // Each lane holds a non-negative count below 2^31.
    return SumLanes64(_mm_add_epi64(_mm_cvtepu32_epi64(v), _mm_cvtepu32_epi64(_mm_srli_si128(v, 8))));
}

// ----- First pass -------------------------------------------------------

// Scans `steps` whole steps of pixels into `block` on the grid 2^shift
// (0: the exact range, luminance sums only).
void ScanSteps(BlockScan* block, const PlaneSplitter& split, const uint8_t* p, size_t steps,
               int shift) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sumBlue = zero, sumGreen = zero, sumRed = zero;
    if (shift == 0) {
        for (size_t i = 0; i < steps; ++i, p += 3 * kStep) {
            const Planes planes = split.Load(p);
            sumBlue = _mm_add_epi64(sumBlue, _mm_sad_epu8(planes.blue, zero));
            sumGreen = _mm_add_epi64(sumGreen, _mm_sad_epu8(planes.green, zero));
            sumRed = _mm_add_epi64(sumRed, _mm_sad_epu8(planes.red, zero));
        }
    } else {
        const __m128i redWeight = _mm_set1_epi16(LowBits16(kRedUnits));
        const __m128i greenWeight = _mm_set1_epi16(LowBits16(kGreenUnits));
        const __m128i blueWeight = _mm_set1_epi16(LowBits16(kBlueUnits));
        const __m128i remMask = _mm_set1_epi16(static_cast<int16_t>((1 << shift) - 1));
        const __m128i half = _mm_set1_epi16(static_cast<int16_t>(1 << (shift - 1)));
        const __m128i oddShift = _mm_cvtsi32_si128(15 - shift);
        const __m128i ones = _mm_set1_epi16(1);
        __m128i sumRem = zero;
        // Kept in registers through the loop, not in the caller's memory.
        BlockScan scan = *block;
        uint64_t upWord = 0, tieWord = 0, oddWord = 0;
        for (size_t i = 0; i < steps; ++i, p += 3 * kStep) {
            const Planes planes = split.Load(p);
            sumBlue = _mm_add_epi64(sumBlue, _mm_sad_epu8(planes.blue, zero));
            sumGreen = _mm_add_epi64(sumGreen, _mm_sad_epu8(planes.green, zero));
            sumRed = _mm_add_epi64(sumRed, _mm_sad_epu8(planes.red, zero));
            __m128i up[2], tie[2], odd[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m128i b = h ? _mm_unpackhi_epi8(planes.blue, zero)
                                    : _mm_unpacklo_epi8(planes.blue, zero);
                const __m128i g = h ? _mm_unpackhi_epi8(planes.green, zero)
                                    : _mm_unpacklo_epi8(planes.green, zero);
                const __m128i r = h ? _mm_unpackhi_epi8(planes.red, zero)
                                    : _mm_unpacklo_epi8(planes.red, zero);
                const __m128i low = _mm_add_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(r, redWeight), _mm_mullo_epi16(g, greenWeight)),
                    _mm_mullo_epi16(b, blueWeight));
                const __m128i rem = _mm_and_si128(low, remMask);
                sumRem = _mm_add_epi32(sumRem, _mm_madd_epi16(rem, ones));
                up[h] = _mm_cmpgt_epi16(rem, half);
                tie[h] = _mm_cmpeq_epi16(rem, half);
                // The parity bit moved to the sign, which packing keeps.
                odd[h] = _mm_sll_epi16(low, oddShift);
            }
            const auto bits = [](const __m128i* m) {
                return static_cast<uint64_t>(
                    static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m[0], m[1]))));
            };
            // Masks of four steps (64 pixels) go to the scan at once.
            const int slot = static_cast<int>(i & 3);
            upWord |= bits(up) << (16 * slot);
            tieWord |= bits(tie) << (16 * slot);
            oddWord |= bits(odd) << (16 * slot);
            if (slot == 3 || i + 1 == steps) {
                ScanTiesBoth(&scan, upWord, tieWord, oddWord);
                upWord = tieWord = oddWord = 0;
            }
        }
        scan.rem += SumLanes32(sumRem);
        *block = scan;
    }
    block->luminance += SumLanes64(sumRed) * kRedUnits + SumLanes64(sumGreen) * kGreenUnits +
                        SumLanes64(sumBlue) * kBlueUnits;
}

// Adds `steps` whole steps of pixels to the sum as one block.
void AddBlock(LuminanceSum* s, const PlaneSplitter& split, const uint8_t* p, size_t steps) {
    const size_t n = steps * kStep;
    const BlockPlan plan = PlanBlock(s->units, n, LowestUnits(*s), HighestUnits(*s));
    if (plan.mode == BlockMode::kSequential) {
        AddSequential(s, p, n);
        return;
    }
    const int shift = plan.mode == BlockMode::kRounded ? plan.shift : 0;
    BlockScan block = StartBlockScanKnowing(s->units, shift);
    ScanSteps(&block, split, p, steps, shift);
    s->units = FinishScannedBlock(s->units, shift, s->brightnessUnits, n, block);
}

}  // namespace

SumResult SumLuminanceSse41(const ImageGeometry& geometry, const uint8_t* source,
                       int32_t brightness, double start) {
    const PlaneSplitter split;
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

BlockScan ScanBlockSse41(const uint8_t* pixels, size_t n, int shift) {
    const PlaneSplitter split;
    BlockScan block = StartBlockScan();
    const size_t steps = n / kStep;
    ScanSteps(&block, split, pixels, steps, shift);
    ScanPixelsScalar(&block, pixels + 3 * kStep * steps, n % kStep, shift);
    return block;
}

namespace {

// ----- Second pass ------------------------------------------------------

__m128 Widen(__m128i bytes) { return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(bytes)); }

class FastShifter {
public:
    explicit FastShifter(const FastShift& f)
        : red_(_mm_set1_ps(f.red)), green_(_mm_set1_ps(f.green)), blue_(_mm_set1_ps(f.blue)),
          constant_(_mm_set1_ps(f.constant)), bound_(_mm_set1_ps(f.bound)),
          top_(_mm_set1_ps(256.5f)), bottom_(_mm_set1_ps(-256.5f)) {}

    // Truncated ends of the interval around the estimate, pixels 4q..4q+3.
    void Four(const Planes& planes, int q, __m128i* dLo, __m128i* dHi) const {
        const __m128 estimate = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(Widen(Part(planes.red, q)), red_),
                                  _mm_mul_ps(Widen(Part(planes.green, q)), green_)),
                       _mm_mul_ps(Widen(Part(planes.blue, q)), blue_)),
            constant_);
        // One clamp, to ±256.5: a clamped estimate's interval truncates to
        // ±256 at both ends (the bound is below 1/64), the same bytes as any
        // shift beyond ±255.
        const __m128 clamped = Clamp(estimate);
        *dLo = _mm_cvttps_epi32(_mm_sub_ps(clamped, bound_));
        *dHi = _mm_cvttps_epi32(_mm_add_ps(clamped, bound_));
    }

private:
    static __m128i Part(__m128i plane, int q) {
        switch (q) {
            case 0: return plane;
            case 1: return _mm_srli_si128(plane, 4);
            case 2: return _mm_srli_si128(plane, 8);
            default: return _mm_srli_si128(plane, 12);
        }
    }
    __m128 Clamp(__m128 x) const { return _mm_max_ps(_mm_min_ps(x, top_), bottom_); }

    __m128 red_, green_, blue_, constant_, bound_, top_, bottom_;
};

__m128i Apply(__m128i channel, __m128i up, __m128i down) {
    return _mm_subs_epu8(_mm_adds_epu8(channel, up), down);
}

void ShiftImageFast(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                    const ShiftParameters& parameters, const FastShift& fast, int32_t brightness,
                    KernelReport* report) {
    const PlaneSplitter split;
    const FastShifter shifter(fast);
    const __m128i zero = _mm_setzero_si128();
    const size_t width = geometry.width;
    size_t exactPixels = 0;
    for (size_t r = 0; r < geometry.height; ++r) {
        const uint8_t* in = source + r * geometry.stride;
        uint8_t* out = destination + r * geometry.stride;
        size_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const uint8_t* pin = in + 3 * x;
            const Planes planes = split.Load(pin);
            __m128i d[4], dHi[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) shifter.Four(planes, q, &d[q], &dHi[q]);
            const __m128i differ = _mm_or_si128(
                _mm_or_si128(_mm_xor_si128(d[0], dHi[0]), _mm_xor_si128(d[1], dHi[1])),
                _mm_or_si128(_mm_xor_si128(d[2], dHi[2]), _mm_xor_si128(d[3], dHi[3])));
            if (!_mm_testz_si128(differ, differ)) {
                // Rare: recompute the lanes whose interval straddles a
                // boundary exactly, from source bytes that this step has not
                // yet written.
                alignas(16) int32_t shifts[kStep];
                uint32_t ambiguous = 0;
                for (int q = 0; q < 4; ++q) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(shifts + 4 * q), d[q]);
                    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d[q], dHi[q])));
                    ambiguous |= static_cast<uint32_t>(~same & 0xF) << (4 * q);
                }
                exactPixels += PopCount64(ambiguous);
                while (ambiguous != 0) {
                    const int lane = __builtin_ctz(ambiguous);
                    shifts[lane] = ExactClampedShift(parameters, pin + 3 * lane, brightness);
                    ambiguous &= ambiguous - 1;
                }
                for (int q = 0; q < 4; ++q)
                    d[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(shifts + 4 * q));
            }
            const __m128i low = _mm_packs_epi32(d[0], d[1]);
            const __m128i high = _mm_packs_epi32(d[2], d[3]);
            const __m128i up = _mm_packus_epi16(low, high);
            const __m128i down = _mm_packus_epi16(_mm_sub_epi16(zero, low), _mm_sub_epi16(zero, high));
            split.Store(out + 3 * x, Planes{Apply(planes.blue, up, down),
                                            Apply(planes.green, up, down),
                                            Apply(planes.red, up, down)});
        }
        for (; x < width; ++x) {
            const int32_t shift = ExactClampedShift(parameters, in + 3 * x, brightness);
            ShiftPixel(in + 3 * x, out + 3 * x, shift);
        }
    }
    report->exactPixels = exactPixels;
}

// The fixed-point second pass (fixed_shift.h), as in the AVX2 kernel: the
// step's 48 bytes stay in their three loaded parts, (red, green) and
// (blue, 0) pairs for pmaddwd are gathered straight from them, and the
// shifts, spread back over each pixel's three bytes, are applied to the
// parts. Group g holds pixels 4g..4g+3.
class FixedShifter {
public:
    explicit FixedShifter(const FixedShift& f)
        : highRedGreen_(PairOf(f.highRed, f.highGreen)), highBlue_(PairOf(f.highBlue, 0)),
          lowRedGreen_(PairOf(f.lowRed, f.lowGreen)), lowBlue_(PairOf(f.lowBlue, 0)),
          constant_(_mm_set1_epi32(f.constant)), boundPlusOne_(_mm_set1_epi32(f.boundUnits + 1)),
          fractionMask_(_mm_set1_epi32((1 << kFixedFractionBits) - 1)),
          clearLimit_(_mm_set1_epi32((1 << kFixedFractionBits) - 2 * f.boundUnits - 2)) {
        for (int g = 0; g < 4; ++g)
            for (int part = 0; part < 3; ++part) {
                redGreen_[g][part] = Mask(kRedGreenMasks[g][part]);
                blue_[g][part] = Mask(kBlueMasks[g][part]);
            }
        for (int part = 0; part < 3; ++part) spread_[part] = Mask(kSpreadMasks[part]);
    }

    // e of group g's four pixels.
    __m128i Estimate(const __m128i* parts, int g) const {
        const __m128i rg = Gather(parts, redGreen_[g], g);
        const __m128i b = Gather(parts, blue_[g], g);
        const __m128i high =
            _mm_add_epi32(_mm_madd_epi16(rg, highRedGreen_), _mm_madd_epi16(b, highBlue_));
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(rg, lowRedGreen_), _mm_madd_epi16(b, lowBlue_));
        return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(high, 16), low), constant_);
    }

    // All ones in lanes whose fraction lies within the bound of an integer.
    __m128i Ambiguous(__m128i e) const {
        const __m128i f = _mm_and_si128(_mm_sub_epi32(e, boundPlusOne_), fractionMask_);
        return _mm_cmpgt_epi32(f, clearLimit_);
    }

    // trunc(t) for lanes that are not ambiguous.
    static __m128i Shift(__m128i e) {
        return _mm_sub_epi32(_mm_srai_epi32(e, kFixedFractionBits), _mm_srai_epi32(e, 31));
    }

    __m128i Spread(__m128i perPixel, int part) const { return _mm_shuffle_epi8(perPixel, spread_[part]); }

private:
    static __m128i PairOf(int16_t low, int16_t high) {
        return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                                   (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16)));
    }
    // Group g's bytes lie in parts (12g)/16 .. (12g+11)/16.
    static __m128i Gather(const __m128i* parts, const __m128i* masks, int g) {
        const int first = 12 * g / 16, last = (12 * g + 11) / 16;
        __m128i v = _mm_shuffle_epi8(parts[first], masks[first]);
        if (last != first) v = _mm_or_si128(v, _mm_shuffle_epi8(parts[last], masks[last]));
        return v;
    }

    __m128i highRedGreen_, highBlue_, lowRedGreen_, lowBlue_, constant_;
    __m128i boundPlusOne_, fractionMask_, clearLimit_;
    __m128i redGreen_[4][3], blue_[4][3], spread_[3];
};

void ShiftImageFixed(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                     const ShiftParameters& parameters, const FixedShift& fixed, int32_t brightness,
                     KernelReport* report) {
    const FixedShifter shifter(fixed);
    const __m128i zero = _mm_setzero_si128();
    const size_t width = geometry.width;
    size_t exactPixels = 0;
    for (size_t r = 0; r < geometry.height; ++r) {
        const uint8_t* in = source + r * geometry.stride;
        uint8_t* out = destination + r * geometry.stride;
        size_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const uint8_t* pin = in + 3 * x;
            const __m128i parts[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(pin)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pin + 16)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pin + 32))};
            __m128i d[4];
            __m128i ambiguous = zero;
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) {
                const __m128i e = shifter.Estimate(parts, g);
                ambiguous = _mm_or_si128(ambiguous, shifter.Ambiguous(e));
                d[g] = FixedShifter::Shift(e);
            }
            if (!_mm_testz_si128(ambiguous, ambiguous)) {
                // Rare: recompute the ambiguous lanes exactly, from source
                // bytes that this step has not yet written.
                alignas(16) int32_t shifts[4];
                for (int g = 0; g < 4; ++g) {
                    uint32_t lanes = static_cast<uint32_t>(_mm_movemask_ps(
                        _mm_castsi128_ps(shifter.Ambiguous(shifter.Estimate(parts, g)))));
                    if (lanes == 0) continue;
                    _mm_store_si128(reinterpret_cast<__m128i*>(shifts), d[g]);
                    while (lanes != 0) {
                        const int lane = __builtin_ctz(lanes);
                        shifts[lane] = ExactClampedShift(parameters, pin + 3 * (4 * g + lane), brightness);
                        ++exactPixels;
                        lanes &= lanes - 1;
                    }
                    d[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(shifts));
                }
            }
            const __m128i low = _mm_packs_epi32(d[0], d[1]);
            const __m128i high = _mm_packs_epi32(d[2], d[3]);
            const __m128i up = _mm_packus_epi16(low, high);
            const __m128i down = _mm_packus_epi16(_mm_sub_epi16(zero, low), _mm_sub_epi16(zero, high));
            uint8_t* pout = out + 3 * x;
#pragma GCC unroll 3
            for (int part = 0; part < 3; ++part)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pout + 16 * part),
                                 Apply(parts[part], shifter.Spread(up, part), shifter.Spread(down, part)));
        }
        for (; x < width; ++x) {
            const int32_t shift = ExactClampedShift(parameters, in + 3 * x, brightness);
            ShiftPixel(in + 3 * x, out + 3 * x, shift);
        }
    }
    report->exactPixels = exactPixels;
}

}  // namespace

void ShiftConstantSse41(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                        int32_t d) {
    const __m128i up = _mm_set1_epi8(static_cast<char>(d > 0 ? d : 0));
    const __m128i down = _mm_set1_epi8(static_cast<char>(d < 0 ? -d : 0));
    const size_t bytes = 3 * static_cast<size_t>(geometry.width);
    for (size_t r = 0; r < geometry.height; ++r) {
        const uint8_t* in = source + r * geometry.stride;
        uint8_t* out = destination + r * geometry.stride;
        size_t i = 0;
        for (; i + 16 <= bytes; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Apply(v, up, down));
        }
        for (; i < bytes; ++i) out[i] = ShiftChannel(in[i], d);
    }
}

void ShiftPixelsSse41(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                      int32_t brightness, const ShiftParameters& parameters, KernelReport* report) {
    ShiftPixelsWith(ShiftImageFixed, ShiftImageFast, geometry, source, destination, brightness,
                    parameters, report);
}

}  // namespace bc
