// The first pass on several threads, still equal to the bit to adding the
// L values one after another in double precision.
//
// Why it is exact. The image is cut into blocks (row pieces of at most
// kMaxBlockPixels) and the blocks into slices, one task each. A block's
// effect on the running sum S depends on S only through which range it
// falls in (exact, or one binade with its grid g) and, in a binade, on the
// parity of q = S / g (luminance_sum.h, block_scan.h). Neither needs S
// itself, only bounds on it:
//
//   1. Each task sums its slice's luminance units exactly (integers). In
//      order, these give every slice's exact unrounded prefix P, the value
//      S would have if no addition rounded.
//   2. S stays within a slack of P: each addition rounds by at most half
//      the grid of its result, and the result's magnitude is at most
//      2 * (M + slack) for M a bound on the unrounded prefixes so far (a
//      slice's ends when every L has one sign, else its start plus its
//      pixels times max|L|; the slack is a tiny fraction of M). Summed
//      slice by slice, in order, that bounds each slice's starting slack.
//   3. Each task walks its slice's blocks with P and the slack, planning
//      each block for every S within the slack (PlanBlock's `slack`). A
//      block planned exact adds its exact sum; one planned in a binade is
//      scanned for both parities of q, and adds at most n * g / 2 to the
//      slack; a block that cannot be planned (its window touches a binade
//      boundary or the units' range ends) is deferred, adding its own
//      bound to the slack. P always advances by the block's exact sum.
//      Runs of blocks of one kind merge into one record: exact steps add,
//      and two parity maps compose as step(p) = a(p) + b((p + a(p)) mod 2).
//   4. The calling thread composes the records in order from the start:
//      the true S picks each record's parity, and deferred blocks are
//      added as the one-thread kernel adds them (planned on the true S,
//      else one by one in double).
// Every step either follows the definition or is a result it proved for
// every sum the definition can reach, so the result does not depend on the
// number of threads, slices or blocks.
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

// The first pass of `kernel` on the team's threads; `start` as for the
// kernels' own first passes.
SumResult SumLuminanceParallel(const SumKernel& kernel, WorkerTeam& team,
                               const ImageGeometry& geometry, const uint8_t* source,
                               int32_t brightness, double start);

}  // namespace bc

#endif
