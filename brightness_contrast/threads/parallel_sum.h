// The first pass on several threads, still equal to the bit to adding the
// L values one after another in double precision, reading the image once
// (and a sixteenth of it ahead, which the one read then mostly finds in the
// cache).
//
// Why it is exact. The image is cut into blocks (row pieces of at most
// kMaxBlockPixels) and the blocks into slices, one task each. A block's
// effect on the running sum S depends on S only through which range it
// falls in (exact, or one binade with its grid g) and, in a binade, on the
// parity of q = S / g (luminance_sum.h, block_scan.h). Neither needs S
// itself, only bounds on it:
//
//   1. Each task sums one block in kSampleEvery of its slice exactly. From
//      these the calling thread guesses each slice's unrounded start G and
//      gives it a tolerance T (T = 0 for the first slice, whose start is
//      known: G is the start).
//   2. Each task walks its slice's blocks once, planning each for every S
//      within a slack of its unrounded prefix P taken from G: the slack is
//      T plus what the slice's own blocks before it may have rounded
//      (PlanBlock's `slack`). A block planned exact adds its exact sum; one
//      planned in a binade is scanned for both parities of q and adds at
//      most n * g / 2 to the slack; one whose window a binade boundary
//      splits in two is scanned for both halves' grids (the second scan
//      from the cache) and adds at most n * g / 2 for the wider; any other
//      is deferred, adding its own bound to the slack. P always advances by
//      the block's exact sum, and the slice's exact units are summed on the
//      way. Runs of blocks of one kind merge into one record: exact steps
//      add, and two parity maps compose as step(p) = a(p) + b((p + a(p))
//      mod 2).
//   3. From the exact units, in order, every slice's true unrounded start P
//      and the slack σ of S around it: each addition rounds by at most half
//      the grid of its result, and the result's magnitude is at most
//      2 * (M + slack) for M a bound on the unrounded prefixes so far (a
//      slice's ends when every L has one sign, else its start plus its
//      pixels times max|L|; the slack is a tiny fraction of M).
//   4. A slice's plans hold when |P - G| + σ <= T: then, block by block,
//      S lies within σ + (the slice's own slack so far) of P + (the units
//      before the block), so within T + (that slack) of G + (those units),
//      which is what the block was planned for. A slice whose guess was off
//      by more is planned again as in step 2 from P and σ themselves (one
//      more read of that slice; T = σ then, and the check holds).
//   5. The calling thread composes the records in order from the start:
//      the true S picks each record's parity, a block scanned for two grids
//      takes the one PlanBlock gives on the true S (or, when S meets the
//      boundary inside it, is added as below), and deferred blocks are
//      added as the one-thread kernel adds them (planned on the true S,
//      else one by one in double).
// Every step either follows the definition or is a result it proved for
// every sum the definition can reach, so the result does not depend on the
// number of threads, slices or blocks, nor on the guesses.
#ifndef BC_PARALLEL_SUM_H
#define BC_PARALLEL_SUM_H

#include <stddef.h>
#include <stdint.h>

#include "block_scan.h"
#include "image_geometry.h"
#include "kernel_report.h"
#include "worker_team.h"

namespace bc {

using SumFunction = SumResult (*)(const ImageGeometry&, const uint8_t*, int32_t, double);

// What the threaded sum needs of a kernel: its one-thread first pass (for
// sums that cannot be split) and its block scanner.
struct SumKernel {
    SumFunction sum;
    BlockScanner scan;
};

// Which ways the blocks took, for tests.
struct ParallelSumReport {
    size_t slices;
    size_t replannedSlices;  // read again: the guess of their start was off
    size_t candidateBlocks;  // scanned for two grids
};

// The first pass of `kernel` on the team's threads; `start` as for the
// kernels' own first passes. `guessError` is added to every guessed start
// but the first (tests reach the slices planned again with it); `report`
// may be null.
SumResult SumLuminanceParallel(const SumKernel& kernel, WorkerTeam& team,
                               const ImageGeometry& geometry, const uint8_t* source,
                               int32_t brightness, double start,
                               ParallelSumReport* report = nullptr, int64_t guessError = 0);

}  // namespace bc

#endif
