// The threaded first pass of every fast kernel against plain sequential
// double addition, bit for bit, on 2, 3, 7 and 16 threads: sums that cross
// binade boundaries, reach the 2^34 end of the unit range or tie on every
// step exactly where the work is cut between slices; and whole images whose
// sums round, where the blocks must be planned ahead of the exact sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kernel_params.h"
#include "kernel_registry.h"
#include "parallel_sum.h"
#include "sequential_sum.h"
#include "test_image.h"
#include "transform.h"

namespace {

bc::SumKernel KernelOf(bc::KernelId kernel) {
    const bc::KernelPasses* passes = bc::FindKernel(kernel)->passes;
    return {passes->sumLuminance, passes->scanBlock};
}

// Exact luminance units (brightness left out) of the first `rows` rows.
int64_t UnitsOfRows(const TestImage& image, int32_t rows) {
    int64_t units = 0;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < image.width(); ++x) {
            const Bgr p = image.at(x, y);
            units += bc::LuminanceUnits(p.blue, p.green, p.red);
        }
    return units;
}

// A start of `units` (rounded down to a double's grid there), as a value.
double StartAt(int64_t units) {
    const int64_t magnitude = units < 0 ? -units : units;
    if (magnitude > bc::kExactLimit) {
        const int64_t grid = int64_t{1} << (bc::FloorLog2(static_cast<uint64_t>(magnitude)) - 52);
        units -= ((units % grid) + grid) % grid;
    }
    return std::ldexp(static_cast<double>(units), -27);
}

const size_t kThreadCounts[] = {2, 3, 7, 16};

class ParallelSumTest : public KernelTest {
protected:
    bc::SumResult Expect(const TestImage& image, int32_t brightness, double start) {
        const double want = SequentialSum(image, brightness, start);
        const bc::ImageGeometry g = GeometryOf(image.width(), image.height());
        bc::SumResult got{};
        for (size_t threads : kThreadCounts) {
            bc::WorkerTeam team(threads);
            got = bc::SumLuminanceParallel(KernelOf(GetParam()), team, g, image.data(), brightness,
                                           start);
            EXPECT_EQ(std::memcmp(&got.sum, &want, sizeof want), 0)
                << std::hexfloat << "got " << got.sum << " want " << want << " start " << start
                << " brightness " << brightness << " threads " << threads;
            if (HasFailure()) break;
        }
        return got;
    }
};

// One block per row, so that with every thread count some slice boundary
// falls on each row boundary. The sum is placed to cross 2^e units (up and
// down) right at row j, at j +- a grid or two, and to reach the end of the
// unit range (2^61 units, 2^34) there.
TEST_P(ParallelSumTest, BinadeBoundariesOnSliceBoundaries) {
    TestImage image(301, 24);
    image.FillRandom(21);
    for (int32_t y = 0; y < 24; y += 5)
        for (int32_t x = 0; x < 301; ++x) image.set(x, y, Grey(255));
    for (int32_t row = 1; row < 24; ++row) {
        const int64_t before = UnitsOfRows(image, row);
        for (int e : {54, 58, 61}) {
            const int64_t grid = int64_t{1} << (e - 53);
            for (int64_t nudge : {-2 * grid, int64_t{0}, grid, 37 * grid}) {
                const int64_t boundary = int64_t{1} << e;
                Expect(image, 0, StartAt(boundary - before + nudge));
                // Downwards through -2^e with every L negative.
                const int64_t down = before - 300 * int64_t{301} * row * (int64_t{1} << 27);
                Expect(image, -300, StartAt(-boundary - down + nudge));
                if (HasFailure()) return;
            }
        }
    }
}

// Every step rounds down by almost half the grid of [2^59, 2^60) units
// (units are even: rem is g/2 - 2), so the sum falls behind its unrounded
// value; placed so that at row j the unrounded value is already past 2^60
// while the sum is still below it. From row 17 on the lag exceeds what a
// block's own window allows for: a slice planned from the unrounded value
// without the slack would take the grid of 2^60 while the sum is an odd
// multiple of 128 (the start is one, and every step adds a multiple of 256).
// The first slice has no slack from slices before it: the image is tall
// enough that on two threads rows 17 to 31 lie in it, where leaving out the
// slack a slice's own blocks add fails the same way.
TEST_P(ParallelSumTest, SumsLaggingBehindTheirUnroundedValue) {
    const int64_t grid = 128;
    std::mt19937 rng(8);
    Bgr colour{};
    do {
        colour = Bgr{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                     static_cast<uint8_t>(rng())};
    } while (bc::LuminanceUnits(colour.blue, colour.green, colour.red) % (2 * grid) !=
             grid / 2 - 2);
    TestImage flat(101, 256);
    for (int32_t y = 0; y < flat.height(); ++y)
        for (int32_t x = 0; x < 101; ++x) flat.set(x, y, colour);
    for (int32_t row = 1; row < 64; ++row) {
        const int64_t before = UnitsOfRows(flat, row);
        const int64_t lag = int64_t{101} * row * (grid / 2 - 2);
        int64_t start = (int64_t{1} << 60) - before + lag / 2;
        start -= start % (2 * grid) - grid;
        Expect(flat, 0, StartAt(start));
        if (HasFailure()) return;
    }
}

// Every step a tie, from the bottom of each binade, so that each slice's
// result hangs on the parity it starts with.
TEST_P(ParallelSumTest, EveryStepTies) {
    std::mt19937 rng(5);
    for (int shift = 2; shift <= 8; ++shift) {
        const int64_t grid = int64_t{1} << shift;
        Bgr colour{};
        do {
            colour = Bgr{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                         static_cast<uint8_t>(rng())};
        } while (bc::LuminanceUnits(colour.blue, colour.green, colour.red) % grid != grid / 2);
        TestImage flat(200, 40);
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 200; ++x) flat.set(x, y, colour);
        const double start = std::ldexp(1.0, 25 + shift);
        Expect(flat, 0, start);
        Expect(flat, 0, start + std::ldexp(1.0, shift - 27));  // odd quotient at the start
        Expect(flat, -300, -start);
        if (HasFailure()) return;
    }
}

// Negative brightness carries the sum down through zero; brightness beyond
// the unit arithmetic and starts outside it fall back to the one-thread sum.
TEST_P(ParallelSumTest, ThroughZeroAndOutsideTheUnits) {
    TestImage image(150, 40);
    image.FillRandom(9);
    for (int32_t brightness : {-1, -128, -256, -60000})
        for (double start : {0.0, 5.0e5, std::ldexp(1.0, 27), std::ldexp(1.0, 31) + 0.5})
            Expect(image, brightness, start);
    for (int32_t brightness : {1 << 25, (1 << 25) + 1, -(1 << 25) - 1, INT32_MAX, INT32_MIN})
        Expect(image, brightness, 0.0);
    for (double start : {std::ldexp(1.0, 34) - 1.0, std::ldexp(1.0, 36), 0.1})
        Expect(image, 3, start);
}

// Whole images from zero, the sum rounding over most of them; rows split
// into several blocks with tails. The blocks are planned ahead, not left
// to the composition one by one.
TEST_P(ParallelSumTest, WholeImagesWhoseSumsRound) {
    for (int32_t width : {4096 + 2 * 4096 + 77, 1999}) {
        TestImage image(width, 3000000 / width);
        image.FillRandom(static_cast<uint32_t>(width));
        for (int32_t brightness : {0, 255, -3}) {
            const bc::SumResult result = Expect(image, brightness, 0.0);
            EXPECT_LT(result.sequentialPixels, 3000000u / 50) << width << " " << brightness;
        }
    }
}

// The pass reads each slice once: guesses from the samples hold for every
// slice of a whole image, and blocks near binade boundaries are scanned for
// both grids rather than read again. Guesses pushed off by more than their
// tolerance (up or down) send every slice but the first, whose start is
// known, to be planned again, and the sum stays the definition's.
TEST_P(ParallelSumTest, GuessesThatMissArePlannedAgain) {
    TestImage image(4096 + 77, 700);
    image.FillRandom(31);
    const bc::ImageGeometry g = GeometryOf(image.width(), image.height());
    const double want = SequentialSum(image, -3, 0.0);
    bc::WorkerTeam team(7);
    for (int64_t error : {int64_t{0}, int64_t{1} << 56, -(int64_t{1} << 56)}) {
        bc::ParallelSumReport report{};
        const bc::SumResult got = bc::SumLuminanceParallel(KernelOf(GetParam()), team, g,
                                                           image.data(), -3, 0.0, &report, error);
        EXPECT_EQ(std::memcmp(&got.sum, &want, sizeof want), 0)
            << std::hexfloat << "got " << got.sum << " want " << want << " error " << error;
        EXPECT_EQ(report.replannedSlices, error == 0 ? 0 : report.slices - 1) << error;
        if (error == 0) {
            EXPECT_GT(report.candidateBlocks, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ParallelSumTest, ::testing::ValuesIn(FastKernels()),
                         KernelTestName);

}  // namespace
