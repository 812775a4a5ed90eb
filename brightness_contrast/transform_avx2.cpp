// The AVX2 kernel: 32 pixels per step. Compiled with -mavx2 (never FMA); all
// code it shares with other files is static (luminance_sum.h, fast_shift.h,
// transform_arithmetic.h), so this file has its own copies.
//
// A step loads the 96 bytes of 32 pixels as two 48-byte halves, one per
// 128-bit lane, and splits them into blue, green and red planes whose bytes
// are in pixel order. Row tails shorter than a step take the scalar code, so
// no load or store touches a byte outside the row's pixels.
#include <immintrin.h>

#include "block_scan.h"
#include "fast_shift.h"
#include "fixed_shift.h"
#include "luminance_sum.h"
#include "pixel_shuffle_masks.h"
#include "transform.h"

namespace bc {
namespace {

constexpr size_t kStep = 32;

__m256i BroadcastMask(const ByteMask& m) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes)));
}

__m256i LoadTwoLanes(const uint8_t* low, const uint8_t* high) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

void StoreTwoLanes(uint8_t* low, uint8_t* high, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

struct Planes {
    __m256i blue, green, red;
};

class PlaneSplitter {
public:
    PlaneSplitter() {
        for (int part = 0; part < 3; ++part)
            for (int channel = 0; channel < 3; ++channel) {
                gather_[part][channel] = BroadcastMask(kGatherMasks[part][channel]);
                scatter_[part][channel] = BroadcastMask(kScatterMasks[part][channel]);
            }
    }

    // Pixels 0-15 in the low lane, 16-31 in the high lane.
    Planes Load(const uint8_t* p) const {
        const __m256i a = LoadTwoLanes(p, p + 48);
        const __m256i b = LoadTwoLanes(p + 16, p + 64);
        const __m256i c = LoadTwoLanes(p + 32, p + 80);
        return Planes{Gather(a, b, c, 0), Gather(a, b, c, 1), Gather(a, b, c, 2)};
    }

    void Store(uint8_t* p, const Planes& planes) const {
        StoreTwoLanes(p, p + 48, Scatter(planes, 0));
        StoreTwoLanes(p + 16, p + 64, Scatter(planes, 1));
        StoreTwoLanes(p + 32, p + 80, Scatter(planes, 2));
    }

private:
    __m256i Gather(__m256i a, __m256i b, __m256i c, int channel) const {
        return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, gather_[0][channel]),
                                               _mm256_shuffle_epi8(b, gather_[1][channel])),
                               _mm256_shuffle_epi8(c, gather_[2][channel]));
    }
    __m256i Scatter(const Planes& planes, int part) const {
        return _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(planes.blue, scatter_[part][0]),
                            _mm256_shuffle_epi8(planes.green, scatter_[part][1])),
            _mm256_shuffle_epi8(planes.red, scatter_[part][2]));
    }

    __m256i gather_[3][3];
    __m256i scatter_[3][3];
};

int64_t SumLanes64(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

int64_t SumLanes32(__m256i v) {
    // Each lane holds a non-negative count below 2^31.
    const __m256i wide = _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                                          _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
    return SumLanes64(wide);
}

// ----- First pass -------------------------------------------------------

// Scans `steps` whole steps of pixels into `block` on the grid 2^shift
// (0: the exact range, luminance sums only).
void ScanSteps(BlockScan* block, const PlaneSplitter& split, const uint8_t* p, size_t steps,
               int shift) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sumBlue = zero, sumGreen = zero, sumRed = zero;
    if (shift == 0) {
        for (size_t i = 0; i < steps; ++i, p += 3 * kStep) {
            const Planes planes = split.Load(p);
            sumBlue = _mm256_add_epi64(sumBlue, _mm256_sad_epu8(planes.blue, zero));
            sumGreen = _mm256_add_epi64(sumGreen, _mm256_sad_epu8(planes.green, zero));
            sumRed = _mm256_add_epi64(sumRed, _mm256_sad_epu8(planes.red, zero));
        }
    } else {
        const __m256i redWeight = _mm256_set1_epi16(LowBits16(kRedUnits));
        const __m256i greenWeight = _mm256_set1_epi16(LowBits16(kGreenUnits));
        const __m256i blueWeight = _mm256_set1_epi16(LowBits16(kBlueUnits));
        const __m256i remMask = _mm256_set1_epi16(static_cast<int16_t>((1 << shift) - 1));
        const __m256i half = _mm256_set1_epi16(static_cast<int16_t>(1 << (shift - 1)));
        const __m128i oddShift = _mm_cvtsi32_si128(15 - shift);
        const __m256i ones = _mm256_set1_epi16(1);
        __m256i sumRem = zero;
        // Masks of two steps (64 pixels) go to the scan at once.
        // Kept in registers through the loop, not in the caller's memory.
        BlockScan scan = *block;
        uint64_t upWord = 0, tieWord = 0, oddWord = 0;
        for (size_t i = 0; i < steps; ++i, p += 3 * kStep) {
            const Planes planes = split.Load(p);
            sumBlue = _mm256_add_epi64(sumBlue, _mm256_sad_epu8(planes.blue, zero));
            sumGreen = _mm256_add_epi64(sumGreen, _mm256_sad_epu8(planes.green, zero));
            sumRed = _mm256_add_epi64(sumRed, _mm256_sad_epu8(planes.red, zero));
            // Low 16 bits of each pixel's luminance units, in two halves
            // whose packing restores pixel order.
            __m256i up[2], tie[2], odd[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m256i b = h ? _mm256_unpackhi_epi8(planes.blue, zero)
                                    : _mm256_unpacklo_epi8(planes.blue, zero);
                const __m256i g = h ? _mm256_unpackhi_epi8(planes.green, zero)
                                    : _mm256_unpacklo_epi8(planes.green, zero);
                const __m256i r = h ? _mm256_unpackhi_epi8(planes.red, zero)
                                    : _mm256_unpacklo_epi8(planes.red, zero);
                const __m256i low = _mm256_add_epi16(
                    _mm256_add_epi16(_mm256_mullo_epi16(r, redWeight),
                                     _mm256_mullo_epi16(g, greenWeight)),
                    _mm256_mullo_epi16(b, blueWeight));
                const __m256i rem = _mm256_and_si256(low, remMask);
                sumRem = _mm256_add_epi32(sumRem, _mm256_madd_epi16(rem, ones));
                up[h] = _mm256_cmpgt_epi16(rem, half);
                tie[h] = _mm256_cmpeq_epi16(rem, half);
                // The parity bit moved to the sign, which packing keeps.
                odd[h] = _mm256_sll_epi16(low, oddShift);
            }
            const auto bits = [](const __m256i* m) {
                return static_cast<uint64_t>(
                    static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(m[0], m[1]))));
            };
            if ((i & 1) == 0) {
                upWord = bits(up);
                tieWord = bits(tie);
                oddWord = bits(odd);
                if (i + 1 < steps) continue;
            } else {
                upWord |= bits(up) << 32;
                tieWord |= bits(tie) << 32;
                oddWord |= bits(odd) << 32;
            }
            ScanTiesBoth(&scan, upWord, tieWord, oddWord);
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

SumResult SumLuminanceAvx2(const ImageGeometry& geometry, const uint8_t* source,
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

BlockScan ScanBlockAvx2(const uint8_t* pixels, size_t n, int shift) {
    const PlaneSplitter split;
    BlockScan block = StartBlockScan();
    const size_t steps = n / kStep;
    ScanSteps(&block, split, pixels, steps, shift);
    ScanPixelsScalar(&block, pixels + 3 * kStep * steps, n % kStep, shift);
    return block;
}

namespace {

// ----- Second pass ------------------------------------------------------

__m256 Widen(__m128i bytes) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)); }

// Shifts of 8 pixels (byte offset `at` of the planes' lane `lane`), as
// truncated lower bounds; `ambiguous` gets a bit for each lane whose
// interval straddles a boundary.
struct ShiftVectors {
    __m256i lowPixels;   // pixels 0-15, as 16-bit shifts
    __m256i highPixels;  // pixels 16-31
};

class FastShifter {
public:
    explicit FastShifter(const FastShift& f)
        : red_(_mm256_set1_ps(f.red)), green_(_mm256_set1_ps(f.green)),
          blue_(_mm256_set1_ps(f.blue)), constant_(_mm256_set1_ps(f.constant)),
          bound_(_mm256_set1_ps(f.bound)), top_(_mm256_set1_ps(256.5f)),
          bottom_(_mm256_set1_ps(-256.5f)) {}

    // Truncated ends of the interval around the estimate, pixels 8q..8q+7.
    void Eight(const Planes& planes, int q, __m256i* dLo, __m256i* dHi) const {
        const __m128i blue = Part(planes.blue, q);
        const __m128i green = Part(planes.green, q);
        const __m128i red = Part(planes.red, q);
        const __m256 estimate = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Widen(red), red_),
                                        _mm256_mul_ps(Widen(green), green_)),
                          _mm256_mul_ps(Widen(blue), blue_)),
            constant_);
        // One clamp, to ±256.5: a clamped estimate's interval truncates to
        // ±256 at both ends (the bound is below 1/64), the same bytes as any
        // shift beyond ±255.
        const __m256 clamped = Clamp(estimate);
        *dLo = _mm256_cvttps_epi32(_mm256_sub_ps(clamped, bound_));
        *dHi = _mm256_cvttps_epi32(_mm256_add_ps(clamped, bound_));
    }

private:
    static __m128i Part(__m256i plane, int q) {
        const __m128i half = q < 2 ? _mm256_castsi256_si128(plane) : _mm256_extracti128_si256(plane, 1);
        return (q & 1) ? _mm_srli_si128(half, 8) : half;
    }
    __m256 Clamp(__m256 x) const { return _mm256_max_ps(_mm256_min_ps(x, top_), bottom_); }

    __m256 red_, green_, blue_, constant_, bound_, top_, bottom_;
};

// 32 bit shifts in pixel order -> two vectors of 16-bit shifts.
__m256i PackPair(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// 16-bit shifts of pixels 0-15 and 16-31 -> saturated unsigned bytes.
__m256i PackBytes(__m256i low, __m256i high) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
}

__m256i Apply(__m256i channel, __m256i up, __m256i down) {
    return _mm256_subs_epu8(_mm256_adds_epu8(channel, up), down);
}

void ShiftImageFast(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                    const ShiftParameters& parameters, const FastShift& fast, int32_t brightness,
                    KernelReport* report) {
    const PlaneSplitter split;
    const FastShifter shifter(fast);
    const __m256i zero = _mm256_setzero_si256();
    const size_t width = geometry.width;
    size_t exactPixels = 0;
    for (size_t r = 0; r < geometry.height; ++r) {
        const uint8_t* in = source + r * geometry.stride;
        uint8_t* out = destination + r * geometry.stride;
        size_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const uint8_t* pin = in + 3 * x;
            const Planes planes = split.Load(pin);
            __m256i d[4], dHi[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) shifter.Eight(planes, q, &d[q], &dHi[q]);
            const __m256i differ = _mm256_or_si256(
                _mm256_or_si256(_mm256_xor_si256(d[0], dHi[0]), _mm256_xor_si256(d[1], dHi[1])),
                _mm256_or_si256(_mm256_xor_si256(d[2], dHi[2]), _mm256_xor_si256(d[3], dHi[3])));
            if (!_mm256_testz_si256(differ, differ)) {
                // Rare: recompute the lanes whose interval straddles a
                // boundary exactly, from source bytes that this step has not
                // yet written.
                alignas(32) int32_t shifts[kStep];
                uint32_t ambiguous = 0;
                for (int q = 0; q < 4; ++q) {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(shifts + 8 * q), d[q]);
                    const int same =
                        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d[q], dHi[q])));
                    ambiguous |= static_cast<uint32_t>(~same & 0xFF) << (8 * q);
                }
                exactPixels += PopCount64(ambiguous);
                while (ambiguous != 0) {
                    const int lane = __builtin_ctz(ambiguous);
                    shifts[lane] = ExactClampedShift(parameters, pin + 3 * lane, brightness);
                    ambiguous &= ambiguous - 1;
                }
                for (int q = 0; q < 4; ++q)
                    d[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts + 8 * q));
            }
            const __m256i low = PackPair(d[0], d[1]);
            const __m256i high = PackPair(d[2], d[3]);
            const __m256i up = PackBytes(low, high);
            const __m256i down = PackBytes(_mm256_sub_epi16(zero, low), _mm256_sub_epi16(zero, high));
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

// The fixed-point second pass (fixed_shift.h). A step's 96 bytes stay in
// their three loaded parts: (red, green) and (blue, 0) pairs of 16-bit
// values are gathered straight from them for pmaddwd, and the shifts,
// spread back over each pixel's three bytes, are applied to the parts
// themselves. Group g's vectors hold pixels 4g..4g+3 in the low lane and
// 16+4g..16+4g+3 in the high lane, an order that the two packings undo.
class FixedShifter {
public:
    explicit FixedShifter(const FixedShift& f)
        : highRedGreen_(PairOf(f.highRed, f.highGreen)), highBlue_(PairOf(f.highBlue, 0)),
          lowRedGreen_(PairOf(f.lowRed, f.lowGreen)), lowBlue_(PairOf(f.lowBlue, 0)),
          constant_(_mm256_set1_epi32(f.constant)),
          boundPlusOne_(_mm256_set1_epi32(f.boundUnits + 1)),
          fractionMask_(_mm256_set1_epi32((1 << kFixedFractionBits) - 1)),
          clearLimit_(_mm256_set1_epi32((1 << kFixedFractionBits) - 2 * f.boundUnits - 2)) {
        for (int g = 0; g < 4; ++g)
            for (int part = 0; part < 3; ++part) {
                redGreen_[g][part] = BroadcastMask(kRedGreenMasks[g][part]);
                blue_[g][part] = BroadcastMask(kBlueMasks[g][part]);
            }
        for (int part = 0; part < 3; ++part) spread_[part] = BroadcastMask(kSpreadMasks[part]);
    }

    // e of group g's eight pixels.
    __m256i Estimate(const __m256i* parts, int g) const {
        const __m256i rg = Gather(parts, redGreen_[g], g);
        const __m256i b = Gather(parts, blue_[g], g);
        const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(rg, highRedGreen_),
                                              _mm256_madd_epi16(b, highBlue_));
        const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(rg, lowRedGreen_),
                                             _mm256_madd_epi16(b, lowBlue_));
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(high, 16), low), constant_);
    }

    // All ones in lanes whose fraction lies within the bound of an integer.
    __m256i Ambiguous(__m256i e) const {
        const __m256i f = _mm256_and_si256(_mm256_sub_epi32(e, boundPlusOne_), fractionMask_);
        return _mm256_cmpgt_epi32(f, clearLimit_);
    }

    // trunc(t) for lanes that are not ambiguous.
    static __m256i Shift(__m256i e) {
        return _mm256_sub_epi32(_mm256_srai_epi32(e, kFixedFractionBits), _mm256_srai_epi32(e, 31));
    }

    __m256i Spread(__m256i perPixel, int part) const {
        return _mm256_shuffle_epi8(perPixel, spread_[part]);
    }

private:
    static __m256i PairOf(int16_t low, int16_t high) {
        return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                                      (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16)));
    }
    // Group g's bytes lie in parts (12g)/16 .. (12g+11)/16.
    static __m256i Gather(const __m256i* parts, const __m256i* masks, int g) {
        const int first = 12 * g / 16, last = (12 * g + 11) / 16;
        __m256i v = _mm256_shuffle_epi8(parts[first], masks[first]);
        if (last != first) v = _mm256_or_si256(v, _mm256_shuffle_epi8(parts[last], masks[last]));
        return v;
    }

    __m256i highRedGreen_, highBlue_, lowRedGreen_, lowBlue_, constant_;
    __m256i boundPlusOne_, fractionMask_, clearLimit_;
    __m256i redGreen_[4][3], blue_[4][3], spread_[3];
};

void ShiftImageFixed(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                     const ShiftParameters& parameters, const FixedShift& fixed, int32_t brightness,
                     KernelReport* report) {
    const FixedShifter shifter(fixed);
    const __m256i zero = _mm256_setzero_si256();
    const size_t width = geometry.width;
    size_t exactPixels = 0;
    for (size_t r = 0; r < geometry.height; ++r) {
        const uint8_t* in = source + r * geometry.stride;
        uint8_t* out = destination + r * geometry.stride;
        size_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const uint8_t* pin = in + 3 * x;
            const __m256i parts[3] = {LoadTwoLanes(pin, pin + 48), LoadTwoLanes(pin + 16, pin + 64),
                                      LoadTwoLanes(pin + 32, pin + 80)};
            __m256i d[4];
            __m256i ambiguous = zero;
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) {
                const __m256i e = shifter.Estimate(parts, g);
                ambiguous = _mm256_or_si256(ambiguous, shifter.Ambiguous(e));
                d[g] = FixedShifter::Shift(e);
            }
            if (!_mm256_testz_si256(ambiguous, ambiguous)) {
                // Rare: recompute the ambiguous lanes exactly, from source
                // bytes that this step has not yet written.
                alignas(32) int32_t shifts[kStep];
                for (int g = 0; g < 4; ++g) {
                    const __m256i e = shifter.Estimate(parts, g);
                    uint32_t lanes = static_cast<uint32_t>(
                        _mm256_movemask_ps(_mm256_castsi256_ps(shifter.Ambiguous(e))));
                    if (lanes == 0) continue;
                    _mm256_store_si256(reinterpret_cast<__m256i*>(shifts), d[g]);
                    while (lanes != 0) {
                        const int lane = __builtin_ctz(lanes);
                        const int pixel = lane < 4 ? 4 * g + lane : 12 + 4 * g + lane;
                        shifts[lane] = ExactClampedShift(parameters, pin + 3 * pixel, brightness);
                        ++exactPixels;
                        lanes &= lanes - 1;
                    }
                    d[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts));
                }
            }
            const __m256i low = _mm256_packs_epi32(d[0], d[1]);
            const __m256i high = _mm256_packs_epi32(d[2], d[3]);
            const __m256i up = _mm256_packus_epi16(low, high);
            const __m256i down =
                _mm256_packus_epi16(_mm256_sub_epi16(zero, low), _mm256_sub_epi16(zero, high));
            uint8_t* pout = out + 3 * x;
#pragma GCC unroll 3
            for (int part = 0; part < 3; ++part)
                StoreTwoLanes(pout + 16 * part, pout + 48 + 16 * part,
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

void ShiftConstantAvx2(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                       int32_t d) {
    const __m256i up = _mm256_set1_epi8(static_cast<char>(d > 0 ? d : 0));
    const __m256i down = _mm256_set1_epi8(static_cast<char>(d < 0 ? -d : 0));
    const size_t bytes = 3 * static_cast<size_t>(geometry.width);
    for (size_t r = 0; r < geometry.height; ++r) {
        const uint8_t* in = source + r * geometry.stride;
        uint8_t* out = destination + r * geometry.stride;
        size_t i = 0;
        for (; i + 32 <= bytes; i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Apply(v, up, down));
        }
        for (; i < bytes; ++i) out[i] = ShiftChannel(in[i], d);
    }
}

void ShiftPixelsAvx2(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                     int32_t brightness, const ShiftParameters& parameters, KernelReport* report) {
    ShiftPixelsWith(ShiftImageFixed, ShiftImageFast, geometry, source, destination, brightness,
                    parameters, report);
}

}  // namespace bc
