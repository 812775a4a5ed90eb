// What one block of pixels contributes to the running sum on a known grid,
// for either parity of the running quotient at the block's start.
//
// Within one binade (grid g = 2^shift, see luminance_sum.h) a block maps
// q_0 to q_0 + sum(f) + ups + tiesUp, and only tiesUp depends on q_0, and
// only through its parity. So a block can be scanned before the sum reaching
// it is known: the scan keeps both outcomes. A tie makes q even whatever it
// was before, and a non-tie step flips both parities alike, so from the
// block's first tie on the two candidate parities agree and one scan serves
// both; until then the scan runs twice.
#ifndef BC_BLOCK_SCAN_H
#define BC_BLOCK_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include "luminance_sum.h"

#if defined(__BMI2__) && defined(__PCLMUL__)
#include "x86_intrinsics.h"
#endif

namespace bc {

struct BlockScan {
    int64_t luminance;   // exact sum of the pixels' luminance units, brightness left out
    int64_t rem;         // sum of the units modulo g
    int64_t ups;         // pixels with rem > g/2
    int64_t tiesUp[2];   // ties that round up, for an even and an odd starting q
    unsigned parity[2];  // parity of the running q, from an even and an odd start
};

static inline BlockScan StartBlockScan() { return BlockScan{0, 0, 0, {0, 0}, {0, 1}}; }

// When the quotient's parity is known (the one-thread pass), both entries
// follow it and every word is scanned once.
static inline BlockScan StartBlockScanKnowing(int64_t sum, int shift) {
    const unsigned parity = shift == 0 ? 0 : static_cast<unsigned>((sum >> shift) & 1);
    return BlockScan{0, 0, 0, {0, 0}, {parity, parity}};
}

#if defined(__BMI2__) && defined(__PCLMUL__)
// ScanTiesBoth without the doubling steps, for files compiled for BMI2 and
// PCLMULQDQ. With the flips x = (odd ^ up) & ~tie and the incoming parity
// c joined to bit 0, the parity before a tie t is the XOR of the flips since
// the tie before it (or since the word's start, with c): P(t) ^ P(t'),
// where P(i) = x_0 ^ ... ^ x_i (a carry-less product with all ones) and t'
// is the tie before t (P(t') = 0 for the first tie). Gathered at the ties
// (pext), with Q_k = P at the k-th tie, the parities are Q ^ (Q << 1). A
// different c flips every P, so only the first tie's parity and, without
// ties, the outgoing one: both starts cost one scan.
static inline void ScanTiesBothCompressed(BlockScan* b, uint64_t up, uint64_t tie, uint64_t odd) {
    const uint64_t flips = (odd ^ up) & ~tie;
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(flips)),
                                                 _mm_set1_epi64x(-1), 0);
    const uint64_t prefix = static_cast<uint64_t>(_mm_cvtsi128_si64(product));
    const unsigned ties = PopCount64(tie);
    const uint64_t atTies = _pext_u64(prefix, tie);
    const uint64_t oddAtTies = _pext_u64(odd, tie);
    const uint64_t tieMask = ties == 64 ? ~uint64_t{0} : (uint64_t{1} << ties) - 1;
    const uint64_t before = (atTies ^ (atTies << 1)) & tieMask;  // from an even start
    const unsigned last = static_cast<unsigned>(prefix >> 63);
    const unsigned sinceLastTie =
        ties == 0 ? last : (last ^ static_cast<unsigned>(atTies >> (ties - 1))) & 1;
    // Written out for each start, so that the scan stays in registers.
    const unsigned even = b->parity[0] & 1, odds = b->parity[1] & 1;
    const uint64_t base = before ^ oddAtTies;
    b->tiesUp[0] += PopCount64((base ^ even) & tieMask);
    b->tiesUp[1] += PopCount64((base ^ odds) & tieMask);
    b->parity[0] = ties == 0 ? last ^ even : sinceLastTie;
    b->parity[1] = ties == 0 ? last ^ odds : sinceLastTie;
    b->ups += PopCount64(up);
}
#endif

// ScanTies for both starting parities; up to 64 pixels, masks as ScanTies takes them.
static inline void ScanTiesBoth(BlockScan* b, uint64_t up, uint64_t tie, uint64_t odd) {
#if defined(__BMI2__) && defined(__PCLMUL__)
    ScanTiesBothCompressed(b, up, tie, odd);
#else
    RoundingScan even{b->parity[0], 0, 0};
    ScanTies(&even, up, tie, odd);
    RoundingScan odds = even;
    if (b->parity[1] != b->parity[0]) {
        odds = RoundingScan{b->parity[1], 0, 0};
        ScanTies(&odds, up, tie, odd);
    }
    b->ups += even.ups;
    b->tiesUp[0] += even.tiesUp;
    b->tiesUp[1] += odds.tiesUp;
    b->parity[0] = even.parity;
    b->parity[1] = odds.parity;
#endif
}

// Scalar scan of n pixels (3 bytes each) on the grid 2^shift, continuing
// `b`; shift 0 asks for the luminance sum alone (a block in the exact range).
static inline void ScanPixelsScalar(BlockScan* b, const uint8_t* pixels, size_t n, int shift) {
    if (shift == 0) {
        int64_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += LuminanceUnits(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]);
        b->luminance += sum;
        return;
    }
    const int64_t mask = (int64_t{1} << shift) - 1;
    const int64_t half = int64_t{1} << (shift - 1);
    uint64_t up = 0, tie = 0, odd = 0;
    unsigned bit = 0;
    for (size_t i = 0; i < n; ++i) {
        const int64_t units = LuminanceUnits(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]);
        const int64_t rem = units & mask;
        b->luminance += units;
        b->rem += rem;
        up |= static_cast<uint64_t>(rem > half) << bit;
        tie |= static_cast<uint64_t>(rem == half) << bit;
        odd |= static_cast<uint64_t>((units >> shift) & 1) << bit;
        if (++bit == 64) {
            ScanTiesBoth(b, up, tie, odd);
            up = tie = odd = 0;
            bit = 0;
        }
    }
    if (bit != 0) ScanTiesBoth(b, up, tie, odd);
}

// How far a scanned block of n pixels moves the quotient on the grid
// 2^shift, from a start of the given parity. (sum(L) - sum(rem)) is a
// multiple of g: brightness * 2^27 is one, and so is every L - rem.
static inline int64_t QuotientStep(const BlockScan& b, int shift, int64_t brightnessUnits, size_t n,
                                   unsigned parity) {
    const int64_t sumL = b.luminance + static_cast<int64_t>(n) * brightnessUnits;
    return (sumL - b.rem) / (int64_t{1} << shift) + b.ups + b.tiesUp[parity & 1];
}

// The sum after a block planned in the exact range (shift 0) or in one
// binade with grid 2^shift; `sum` is then a multiple of the grid.
static inline int64_t FinishScannedBlock(int64_t sum, int shift, int64_t brightnessUnits, size_t n,
                                         const BlockScan& b) {
    if (shift == 0) return sum + b.luminance + static_cast<int64_t>(n) * brightnessUnits;
    const int64_t grid = int64_t{1} << shift;
    const int64_t q = sum / grid;
    return (q + QuotientStep(b, shift, brightnessUnits, n, static_cast<unsigned>(q & 1))) * grid;
}

// The kernels' block scanners: n <= kMaxBlockPixels pixels, a fresh scan.
using BlockScanner = BlockScan (*)(const uint8_t* pixels, size_t n, int shift);

static inline BlockScan ScanBlockScalar(const uint8_t* pixels, size_t n, int shift) {
    BlockScan b = StartBlockScan();
    ScanPixelsScalar(&b, pixels, n, shift);
    return b;
}

}  // namespace bc

#endif
