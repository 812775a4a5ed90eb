#include "parallel_sum.h"

#include <stdlib.h>

#include "luminance_sum.h"

namespace bc {

namespace {

// Slices per thread: a few, so that a thread the system delays holds up
// little of the pass.
constexpr size_t kSlicesPerThread = 4;
// Records per slice before the rest of it is left to the composition;
// images need a few (one per binade the slice spans, plus a block at a
// binade boundary or a run of blocks scanned for two grids now and then).
constexpr size_t kMaxRecords = 16;
// One block in this many of each slice is summed ahead for the guesses.
constexpr size_t kSampleEvery = 16;
// A slice planned from a guess G holds for every start within
// max(|G|, 2^53) / 2^kToleranceShift of it: far more than the sample's
// error on any image but a contrived one, and still narrow enough that few
// blocks near a binade boundary need both grids.
constexpr int kToleranceShift = 6;

enum class RecordKind { kExact, kRounded, kCandidates, kDeferred };

// What a run of consecutive blocks does to the sum.
struct Record {
    RecordKind kind;
    int shift;  // kRounded: log2 of the grid
    size_t firstBlock, endBlock;
    int64_t units;    // kExact: added to the sum
    int64_t step[2];  // kRounded: added to q, by the parity of q at the start
};

// A block scanned for the two plans that the sums it may meet call for
// (a binade boundary lies within its window): what each adds, in units
// (exact) or to q by its parity (rounded).
struct Candidate {
    BlockPlan plan[2];
    int64_t step[2][2];
};

struct Slice {
    size_t firstBlock, endBlock;
    // Step 1: the sampled blocks' exact units and pixels.
    int64_t sampleUnits;
    size_t samplePixels;
    // Step 2: the start the blocks are planned from and its slack (a
    // guess and its tolerance, or the start's bounds from step 3).
    int64_t planPrefix, planSlack;
    // The slice's exact luminance units, unless too large to keep.
    int64_t luminance;
    bool luminanceKept;
    size_t recordCount;
    Record records[kMaxRecords];
    // Step 3: where the slice starts, if the units still reach it.
    bool prefixKnown;
    int64_t prefix;
    int64_t slack;
};

struct Blocks {
    const uint8_t* source;
    size_t stride;
    size_t width;
    size_t perRow;

    size_t PixelsOf(size_t block) const {
        const size_t x = (block % perRow) * kMaxBlockPixels;
        return width - x < kMaxBlockPixels ? width - x : kMaxBlockPixels;
    }
    const uint8_t* PixelsAt(size_t block) const {
        return source + (block / perRow) * stride + 3 * (block % perRow) * kMaxBlockPixels;
    }
};

struct SumJob {
    SumKernel kernel;
    Blocks blocks;
    Slice* slices;
    Candidate* candidates;  // one per block, written for the blocks scanned twice
    size_t* replanned;      // step 4: the slices planned again
    int64_t brightnessUnits;
    int64_t lowest, highest;  // bounds on every pixel's L units
    int64_t largest;          // max |L| in units
};

int64_t Magnitude64(int64_t x) { return x < 0 ? -x : x; }

// a + b and a * b within the range kept in units (|x| < 2^61), or false.
bool AddUnits(int64_t a, int64_t b, int64_t* out) {
    return !__builtin_add_overflow(a, b, out) && *out<kMaxUnitSum&& * out> - kMaxUnitSum;
}
bool MultiplyUnits(int64_t a, int64_t b, int64_t* out) {
    return !__builtin_mul_overflow(a, b, out) && *out<kMaxUnitSum&& * out> - kMaxUnitSum;
}

// The bound of the header's step 3 on how far `pixels` more additions can
// move the sum from its unrounded value, when every unrounded prefix stays
// within `magnitude`: each rounds by at most half the grid at 2 * magnitude.
bool RoundingSlack(int64_t pixels, int64_t magnitude, int64_t* slack) {
    if (magnitude < 0 || magnitude >= kMaxUnitSum) return false;
    const int64_t halfGridAtTwice =
        2 * magnitude <= kExactLimit
            ? 0
            : int64_t{1} << (FloorLog2(static_cast<uint64_t>(2 * magnitude)) - 53);
    return MultiplyUnits(pixels, halfGridAtTwice, slack);
}

// The two plans of a window that one plan cannot cover but a boundary
// between two neighbouring ranges splits in two (the exact range and the
// binade above or below it, or two binades); false otherwise.
bool PlanWindowHalves(int64_t lo, int64_t hi, BlockPlan* below, BlockPlan* above) {
    int64_t boundary = 0;
    if (hi > kExactLimit && lo > -kExactLimit)
        boundary = int64_t{1} << FloorLog2(static_cast<uint64_t>(hi - 1));
    else if (lo < -kExactLimit && hi < kExactLimit)
        boundary = -(int64_t{1} << FloorLog2(static_cast<uint64_t>(-lo - 1)));
    else
        return false;
    if (boundary <= lo || boundary >= hi) return false;
    *below = PlanWindow(lo, boundary);
    *above = PlanWindow(boundary, hi);
    return below->mode != BlockMode::kSequential && above->mode != BlockMode::kSequential;
}

int ShiftOf(const BlockPlan& plan) { return plan.mode == BlockMode::kRounded ? plan.shift : 0; }

// What a block scanned on `plan`'s grid adds: its exact units, or the step
// of q by the starting parity.
void StepsOf(const BlockPlan& plan, const BlockScan& scan, int64_t total, int64_t brightnessUnits,
             size_t n, int64_t* step) {
    for (unsigned p = 0; p < 2; ++p)
        step[p] = plan.mode == BlockMode::kExact
                      ? total
                      : QuotientStep(scan, plan.shift, brightnessUnits, n, p);
}

void SampleSlice(void* opaque, size_t index) {
    const SumJob& job = *static_cast<const SumJob*>(opaque);
    Slice& slice = job.slices[index];
    int64_t units = 0;
    size_t pixels = 0;
    for (size_t b = slice.firstBlock; b < slice.endBlock; b += kSampleEvery) {
        const size_t n = job.blocks.PixelsOf(b);
        // Each block adds below 2^47: checking against 2^61 keeps int64 safe.
        if (units >= kMaxUnitSum) break;
        units += job.kernel.scan(job.blocks.PixelsAt(b), n, 0).luminance;
        pixels += n;
    }
    slice.sampleUnits = units;
    slice.samplePixels = pixels;
}

// Appends a record, merging it into the last one where both are of a kind
// that composes. False when the slice has no room left.
bool Append(Slice* slice, const Record& r) {
    if (slice->recordCount > 0) {
        Record& last = slice->records[slice->recordCount - 1];
        if (last.kind == r.kind && (r.kind != RecordKind::kRounded || last.shift == r.shift)) {
            last.endBlock = r.endBlock;
            if (r.kind == RecordKind::kExact) last.units += r.units;
            if (r.kind == RecordKind::kRounded)
                for (int p = 0; p < 2; ++p)
                    last.step[p] += r.step[static_cast<unsigned>(p + last.step[p]) & 1];
            return true;
        }
    }
    if (slice->recordCount == kMaxRecords - 1) return false;
    slice->records[slice->recordCount++] = r;
    return true;
}

void DeferRest(Slice* slice, size_t block) {
    if (block == slice->endBlock) return;
    Record rest = {RecordKind::kDeferred, 0, block, slice->endBlock, 0, {0, 0}};
    if (slice->recordCount > 0 &&
        slice->records[slice->recordCount - 1].kind == RecordKind::kDeferred)
        slice->records[slice->recordCount - 1].endBlock = slice->endBlock;
    else
        slice->records[slice->recordCount++] = rest;  // the room Append keeps
}

// Steps 2 and 4: one read of the slice, each block scanned on the grid its
// plan from (planPrefix, planSlack) gives, its exact units summed on the
// way. Once the plans give out (the units' range ends, or no room for
// records) the rest is deferred and only summed.
void PlanSlice(void* opaque, size_t index) {
    const SumJob& job = *static_cast<const SumJob*>(opaque);
    Slice& slice = job.slices[index];
    slice.recordCount = 0;
    bool planning = true;
    int64_t prefix = slice.planPrefix;
    int64_t slack = slice.planSlack;
    int64_t luminance = 0;
    bool kept = true;
    for (size_t b = slice.firstBlock; b < slice.endBlock; ++b) {
        const uint8_t* pixels = job.blocks.PixelsAt(b);
        const size_t n = job.blocks.PixelsOf(b);
        const int64_t count = static_cast<int64_t>(n);
        BlockPlan plan{BlockMode::kSequential, 0}, below = plan, above = plan;
        int64_t lo = 0, hi = 0;
        const bool inWindow =
            planning && BlockWindow(prefix, n, job.lowest, job.highest, slack, &lo, &hi);
        if (inWindow) plan = PlanWindow(lo, hi);
        const bool split = inWindow && plan.mode == BlockMode::kSequential &&
                           PlanWindowHalves(lo, hi, &below, &above);
        // One read of the block; a block scanned for two grids is scanned
        // again from the cache (not at all when one plan is the exact range:
        // every scan gives the units).
        const BlockScan scan = job.kernel.scan(pixels, n, split ? ShiftOf(below) : ShiftOf(plan));
        // Each block adds below 2^47: checking against 2^61 keeps int64 safe.
        kept = kept && luminance < kMaxUnitSum;
        luminance += kept ? scan.luminance : 0;
        if (!planning) continue;
        Record r = {RecordKind::kDeferred, ShiftOf(plan), b, b + 1, 0, {0, 0}};
        int64_t added, total, reach, moreSlack = 0;
        // The block's exact sum, and a bound on every sum inside it: the
        // largest unrounded prefix there plus the slack.
        const bool inRange =
            MultiplyUnits(count, job.brightnessUnits, &added) &&
            AddUnits(added, scan.luminance, &total) && MultiplyUnits(count, job.largest, &reach) &&
            AddUnits(Magnitude64(prefix), reach, &reach) && AddUnits(reach, slack, &reach);
        if (inRange && plan.mode == BlockMode::kExact) {
            r.kind = RecordKind::kExact;
            r.units = total;
        } else if (inRange && plan.mode == BlockMode::kRounded) {
            r.kind = RecordKind::kRounded;
            StepsOf(plan, scan, total, job.brightnessUnits, n, r.step);
            moreSlack = count << (plan.shift - 1);
        } else if (inRange && split) {
            Candidate& c = job.candidates[b];
            c.plan[0] = below;
            c.plan[1] = above;
            StepsOf(below, scan, total, job.brightnessUnits, n, c.step[0]);
            const BlockScan other = ShiftOf(above) == ShiftOf(below)
                                        ? scan
                                        : job.kernel.scan(pixels, n, ShiftOf(above));
            StepsOf(above, other, total, job.brightnessUnits, n, c.step[1]);
            r.kind = RecordKind::kCandidates;
            const int wider = ShiftOf(below) > ShiftOf(above) ? ShiftOf(below) : ShiftOf(above);
            moreSlack = count << (wider - 1);
        } else if (!inRange || !RoundingSlack(count, reach, &moreSlack)) {
            planning = false;
        }
        if (planning && (!AddUnits(prefix, total, &prefix) || !AddUnits(slack, moreSlack, &slack) ||
                         !Append(&slice, r)))
            planning = false;
        if (!planning) DeferRest(&slice, b);
    }
    slice.luminance = luminance;
    slice.luminanceKept = kept && luminance < kMaxUnitSum;
}

void ReplanSlice(void* opaque, size_t index) {
    const SumJob& job = *static_cast<const SumJob*>(opaque);
    PlanSlice(opaque, job.replanned[index]);
}

// A block added as the one-thread kernels add it, on the true sum.
void AddBlockInOrder(LuminanceSum* s, const SumJob& job, size_t block) {
    const uint8_t* pixels = job.blocks.PixelsAt(block);
    const size_t n = job.blocks.PixelsOf(block);
    const BlockPlan plan = s->inUnits ? PlanBlock(s->units, n, job.lowest, job.highest)
                                      : BlockPlan{BlockMode::kSequential, 0};
    if (plan.mode == BlockMode::kSequential) {
        AddSequential(s, pixels, n);
        return;
    }
    const int shift = ShiftOf(plan);
    s->units = FinishScannedBlock(s->units, shift, s->brightnessUnits, n,
                                  job.kernel.scan(pixels, n, shift));
}

// Adds `step` (StepsOf) to the sum, on `plan`'s grid.
void ApplySteps(LuminanceSum* s, const BlockPlan& plan, const int64_t* step) {
    if (plan.mode == BlockMode::kExact) {
        s->units += step[0];
        return;
    }
    const int64_t grid = int64_t{1} << plan.shift;
    const int64_t q = s->units / grid;
    s->units = (q + step[static_cast<unsigned>(q) & 1]) * grid;
}

// A block scanned for two plans: the plan the true sum gives, if it is one
// of them; else (the sum meets the boundary inside the block) in order.
void AddCandidate(LuminanceSum* s, const SumJob& job, size_t block) {
    const Candidate& c = job.candidates[block];
    const BlockPlan plan = PlanBlock(s->units, job.blocks.PixelsOf(block), job.lowest, job.highest);
    for (int k = 0; k < 2; ++k)
        if (plan.mode != BlockMode::kSequential && plan.mode == c.plan[k].mode &&
            ShiftOf(plan) == ShiftOf(c.plan[k])) {
            ApplySteps(s, c.plan[k], c.step[k]);
            return;
        }
    AddBlockInOrder(s, job, block);
}

void Compose(LuminanceSum* s, const SumJob& job, const Record& r) {
    // A record's plan holds for every sum the definition can reach, so the
    // sum is still in units here; were it not, the blocks go in order.
    if (!s->inUnits || r.kind == RecordKind::kDeferred) {
        for (size_t b = r.firstBlock; b < r.endBlock; ++b) AddBlockInOrder(s, job, b);
        return;
    }
    if (r.kind == RecordKind::kCandidates) {
        for (size_t b = r.firstBlock; b < r.endBlock; ++b) AddCandidate(s, job, b);
        return;
    }
    if (r.kind == RecordKind::kExact) {
        s->units += r.units;
        return;
    }
    ApplySteps(s, BlockPlan{BlockMode::kRounded, r.shift}, r.step);
}

// Step 1's guess of every slice's start, from the start and the samples,
// with its tolerance; the first slice's start is known.
void GuessStarts(const SumJob& job, size_t sliceCount, int64_t start, int64_t guessError) {
    int64_t guess = start;
    for (size_t i = 0; i < sliceCount; ++i) {
        Slice& slice = job.slices[i];
        slice.planPrefix = i == 0 ? start : guess;
        const int64_t wide = Magnitude64(slice.planPrefix) > kExactLimit
                                 ? Magnitude64(slice.planPrefix)
                                 : kExactLimit;
        slice.planSlack = i == 0 ? 0 : wide >> kToleranceShift;
        if (i != 0) AddUnits(slice.planPrefix, guessError, &slice.planPrefix);
        size_t pixels = 0;
        for (size_t b = slice.firstBlock; b < slice.endBlock; ++b) pixels += job.blocks.PixelsOf(b);
        const double perPixel = slice.samplePixels > 0 ? static_cast<double>(slice.sampleUnits) /
                                                             static_cast<double>(slice.samplePixels)
                                                       : 0.0;
        const double next =
            static_cast<double>(guess) +
            static_cast<double>(pixels) * (perPixel + static_cast<double>(job.brightnessUnits));
        // Only a guess: kept inside the units' range, where PlanBlock
        // works (outside it, the slice's check fails and step 4 plans it).
        const double limit = static_cast<double>(kMaxUnitSum / 2);
        guess = static_cast<int64_t>(next > limit ? limit : (next < -limit ? -limit : next));
    }
}

}  // namespace

SumResult SumLuminanceParallel(const SumKernel& kernel, WorkerTeam& team,
                               const ImageGeometry& geometry, const uint8_t* source,
                               int32_t brightness, double start, ParallelSumReport* report,
                               int64_t guessError) {
    if (report != nullptr) *report = ParallelSumReport{0, 0, 0};
    LuminanceSum s = StartLuminanceSum(brightness, start);
    const size_t perRow = (geometry.width + kMaxBlockPixels - 1) / kMaxBlockPixels;
    const size_t blockCount = perRow * geometry.height;
    size_t sliceCount = team.size() * kSlicesPerThread;
    if (sliceCount > blockCount) sliceCount = blockCount;
    // Without units (huge brightness or start) every addition is sequential.
    if (!s.inUnits || sliceCount < 2) return kernel.sum(geometry, source, brightness, start);
    // One block: the slices, the candidates (one per block, the pages of
    // those never written never touched), the list of slices planned again.
    const size_t slicesBytes = sliceCount * sizeof(Slice);
    const size_t candidatesBytes = blockCount * sizeof(Candidate);
    void* memory = malloc(slicesBytes + candidatesBytes + sliceCount * sizeof(size_t));
    if (memory == nullptr) return kernel.sum(geometry, source, brightness, start);
    uint8_t* bytes = static_cast<uint8_t*>(memory);

    SumJob job;
    job.kernel = kernel;
    job.blocks = Blocks{source, geometry.stride, geometry.width, perRow};
    job.slices = reinterpret_cast<Slice*>(bytes);
    job.candidates = reinterpret_cast<Candidate*>(bytes + slicesBytes);
    job.replanned = reinterpret_cast<size_t*>(bytes + slicesBytes + candidatesBytes);
    job.brightnessUnits = s.brightnessUnits;
    job.lowest = LowestUnits(s);
    job.highest = HighestUnits(s);
    job.largest = job.lowest < 0 && -job.lowest > job.highest ? -job.lowest : job.highest;
    Slice* slices = job.slices;
    for (size_t i = 0; i < sliceCount; ++i) {
        slices[i].firstBlock = blockCount * i / sliceCount;
        slices[i].endBlock = blockCount * (i + 1) / sliceCount;
    }

    // Steps 1 and 2: the samples, the guesses, then the one read.
    team.Run(sliceCount, SampleSlice, &job);
    GuessStarts(job, sliceCount, s.units, guessError);
    team.Run(sliceCount, PlanSlice, &job);

    // Step 3: every slice's unrounded prefix and slack, while the units
    // hold. Inside a slice the unrounded prefix stays between its ends when
    // every L has one sign, else within the slice's reach of its start.
    const bool oneSign = job.lowest >= 0 || job.highest <= 0;
    int64_t prefix = s.units;
    int64_t slack = 0;
    bool known = true;
    for (size_t i = 0; i < sliceCount; ++i) {
        Slice& slice = slices[i];
        slice.prefixKnown = known;
        slice.prefix = prefix;
        slice.slack = slack;
        int64_t count = 0;
        for (size_t b = slice.firstBlock; b < slice.endBlock; ++b)
            count += static_cast<int64_t>(job.blocks.PixelsOf(b));
        int64_t added = 0, next = 0, reach = 0, more = 0;
        known = known && slice.luminanceKept && MultiplyUnits(count, job.brightnessUnits, &added) &&
                AddUnits(added, slice.luminance, &added) && AddUnits(prefix, added, &next);
        if (!known) continue;  // this slice and all after it are composed block by block
        const int64_t from = prefix < 0 ? -prefix : prefix;
        const int64_t to = next < 0 ? -next : next;
        if (oneSign)
            reach = from > to ? from : to;
        else
            known = MultiplyUnits(count, job.largest, &reach) && AddUnits(from, reach, &reach);
        known = known && AddUnits(reach, slack, &reach) && RoundingSlack(count, reach, &more) &&
                AddUnits(slack, more, &slack);
        prefix = next;
    }

    // Step 4: a slice whose start lies outside what its plans allowed for
    // (the guess was off by more than its tolerance) is planned again from
    // its true bounds, all such slices at once; one whose start the units
    // do not reach is composed block by block.
    size_t replanCount = 0;
    for (size_t i = 0; i < sliceCount; ++i) {
        Slice& slice = slices[i];
        int64_t off = 0, reach = 0;
        const bool holds = slice.prefixKnown && AddUnits(slice.prefix, -slice.planPrefix, &off) &&
                           AddUnits(Magnitude64(off), slice.slack, &reach) &&
                           reach <= slice.planSlack;
        if (holds) continue;
        if (slice.prefixKnown) {
            slice.planPrefix = slice.prefix;
            slice.planSlack = slice.slack;
            job.replanned[replanCount++] = i;
        } else {
            slice.recordCount = 0;
            DeferRest(&slice, slice.firstBlock);
        }
    }
    if (replanCount > 0) team.Run(replanCount, ReplanSlice, &job);

    for (size_t i = 0; i < sliceCount; ++i)
        for (size_t k = 0; k < slices[i].recordCount; ++k) {
            const Record& r = slices[i].records[k];
            Compose(&s, job, r);
            if (report != nullptr && r.kind == RecordKind::kCandidates)
                report->candidateBlocks += r.endBlock - r.firstBlock;
        }
    if (report != nullptr) {
        report->slices = sliceCount;
        report->replannedSlices = replanCount;
    }
    free(memory);
    return SumResult{LuminanceSumValue(s), s.sequentialPixels};
}

}  // namespace bc
