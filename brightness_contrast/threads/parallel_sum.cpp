#include "parallel_sum.h"

#include <stdlib.h>

#include "luminance_sum.h"

namespace bc {

namespace {

// Slices per thread: a few, so that a thread the system delays holds up
// little of the pass.
constexpr size_t kSlicesPerThread = 4;
// Records per slice before the rest of it is left to the composition;
// images need a few (one per binade the slice spans, plus a deferred block
// at a binade boundary now and then).
constexpr size_t kMaxRecords = 16;

enum class RecordKind { kExact, kRounded, kDeferred };

// What a run of consecutive blocks does to the sum.
struct Record {
    RecordKind kind;
    int shift;  // kRounded: log2 of the grid
    size_t firstBlock, endBlock;
    int64_t units;    // kExact: added to the sum
    int64_t step[2];  // kRounded: added to q, by the parity of q at the start
};

struct Slice {
    size_t firstBlock, endBlock;
    // Step 1: the slice's exact luminance units, unless too large to keep.
    int64_t luminance;
    bool luminanceKept;
    // Step 2: where the slice starts, if the units still reach it.
    bool prefixKnown;
    int64_t prefix;
    int64_t slack;
    // Step 3.
    size_t recordCount;
    Record records[kMaxRecords];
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
    int64_t brightnessUnits;
    int64_t lowest, highest;  // bounds on every pixel's L units
    int64_t largest;          // max |L| in units
};

// a + b and a * b within the range kept in units (|x| < 2^61), or false.
bool AddUnits(int64_t a, int64_t b, int64_t* out) {
    return !__builtin_add_overflow(a, b, out) && *out<kMaxUnitSum&& * out> - kMaxUnitSum;
}
bool MultiplyUnits(int64_t a, int64_t b, int64_t* out) {
    return !__builtin_mul_overflow(a, b, out) && *out<kMaxUnitSum&& * out> - kMaxUnitSum;
}

// The bound of the comment's step 2 on how far `pixels` more additions can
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

void SumSliceLuminance(void* opaque, size_t index) {
    const SumJob& job = *static_cast<const SumJob*>(opaque);
    Slice& slice = job.slices[index];
    int64_t sum = 0;
    slice.luminanceKept = true;
    for (size_t b = slice.firstBlock; b < slice.endBlock; ++b) {
        // Each block adds below 2^47: checking against 2^61 keeps int64 safe.
        sum += job.kernel.scan(job.blocks.PixelsAt(b), job.blocks.PixelsOf(b), 0).luminance;
        if (sum >= kMaxUnitSum) {
            slice.luminanceKept = false;
            break;
        }
    }
    slice.luminance = sum;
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

void PlanSlice(void* opaque, size_t index) {
    const SumJob& job = *static_cast<const SumJob*>(opaque);
    Slice& slice = job.slices[index];
    slice.recordCount = 0;
    if (!slice.prefixKnown) {
        DeferRest(&slice, slice.firstBlock);
        return;
    }
    int64_t prefix = slice.prefix;
    int64_t slack = slice.slack;
    for (size_t b = slice.firstBlock; b < slice.endBlock; ++b) {
        const uint8_t* pixels = job.blocks.PixelsAt(b);
        const size_t n = job.blocks.PixelsOf(b);
        const int64_t count = static_cast<int64_t>(n);
        const BlockPlan plan = PlanBlock(prefix, n, job.lowest, job.highest, slack);
        const int shift = plan.mode == BlockMode::kRounded ? plan.shift : 0;
        const BlockScan scan = job.kernel.scan(pixels, n, shift);
        Record r = {RecordKind::kDeferred, shift, b, b + 1, 0, {0, 0}};
        int64_t added, total, reach, moreSlack = 0;
        // The block's exact sum, and a bound on every sum inside it: the
        // largest unrounded prefix there plus the slack.
        const bool inRange = MultiplyUnits(count, job.brightnessUnits, &added) &&
                             AddUnits(added, scan.luminance, &total) &&
                             MultiplyUnits(count, job.largest, &reach) &&
                             AddUnits(prefix < 0 ? -prefix : prefix, reach, &reach) &&
                             AddUnits(reach, slack, &reach);
        if (!inRange) {
            DeferRest(&slice, b);
            return;
        }
        if (plan.mode == BlockMode::kExact) {
            r.kind = RecordKind::kExact;
            r.units = total;
        } else if (plan.mode == BlockMode::kRounded) {
            r.kind = RecordKind::kRounded;
            for (unsigned p = 0; p < 2; ++p)
                r.step[p] = QuotientStep(scan, shift, job.brightnessUnits, n, p);
            moreSlack = count << (shift - 1);
        } else if (!RoundingSlack(count, reach, &moreSlack)) {
            DeferRest(&slice, b);
            return;
        }
        if (!AddUnits(prefix, total, &prefix) || !AddUnits(slack, moreSlack, &slack) ||
            !Append(&slice, r)) {
            DeferRest(&slice, b);
            return;
        }
    }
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
    const int shift = plan.mode == BlockMode::kRounded ? plan.shift : 0;
    s->units = FinishScannedBlock(s->units, shift, s->brightnessUnits, n,
                                  job.kernel.scan(pixels, n, shift));
}

void Compose(LuminanceSum* s, const SumJob& job, const Record& r) {
    // A record's plan holds for every sum the definition can reach, so the
    // sum is still in units here; were it not, the blocks go in order.
    if (!s->inUnits || r.kind == RecordKind::kDeferred) {
        for (size_t b = r.firstBlock; b < r.endBlock; ++b) AddBlockInOrder(s, job, b);
        return;
    }
    if (r.kind == RecordKind::kExact) {
        s->units += r.units;
        return;
    }
    const int64_t grid = int64_t{1} << r.shift;
    const int64_t q = s->units / grid;
    s->units = (q + r.step[static_cast<unsigned>(q) & 1]) * grid;
}

}  // namespace

SumResult SumLuminanceParallel(const SumKernel& kernel, WorkerTeam& team,
                               const ImageGeometry& geometry, const uint8_t* source,
                               int32_t brightness, double start) {
    LuminanceSum s = StartLuminanceSum(brightness, start);
    const size_t perRow = (geometry.width + kMaxBlockPixels - 1) / kMaxBlockPixels;
    const size_t blockCount = perRow * geometry.height;
    size_t sliceCount = team.size() * kSlicesPerThread;
    if (sliceCount > blockCount) sliceCount = blockCount;
    // Without units (huge brightness or start) every addition is sequential.
    if (!s.inUnits || sliceCount < 2) return kernel.sum(geometry, source, brightness, start);
    Slice* slices = static_cast<Slice*>(malloc(sliceCount * sizeof(Slice)));
    if (slices == nullptr) return kernel.sum(geometry, source, brightness, start);

    SumJob job;
    job.kernel = kernel;
    job.blocks = Blocks{source, geometry.stride, geometry.width, perRow};
    job.slices = slices;
    job.brightnessUnits = s.brightnessUnits;
    job.lowest = LowestUnits(s);
    job.highest = HighestUnits(s);
    job.largest = job.lowest < 0 && -job.lowest > job.highest ? -job.lowest : job.highest;
    for (size_t i = 0; i < sliceCount; ++i) {
        slices[i].firstBlock = blockCount * i / sliceCount;
        slices[i].endBlock = blockCount * (i + 1) / sliceCount;
    }

    team.Run(sliceCount, SumSliceLuminance, &job);

    // Step 2: every slice's unrounded prefix and slack, while the units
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

    team.Run(sliceCount, PlanSlice, &job);

    for (size_t i = 0; i < sliceCount; ++i)
        for (size_t k = 0; k < slices[i].recordCount; ++k) Compose(&s, job, slices[i].records[k]);
    free(slices);
    return SumResult{LuminanceSumValue(s), s.sequentialPixels};
}

}  // namespace bc
