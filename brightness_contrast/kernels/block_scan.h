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

// ScanTies for both starting parities; up to 64 pixels, masks as ScanTies takes them.
static inline void ScanTiesBoth(BlockScan* b, uint64_t up, uint64_t tie, uint64_t odd) {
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
