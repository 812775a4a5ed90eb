// The block-wise sum of every fast kernel against plain sequential double
// addition, on sequences built to hit its hard cases: flat images where every
// step ties, sums crossing 2^26, 2^27 and higher binade boundaries, negative
// brightness that carries the sum down through zero, and brightness too large
// for the unit arithmetic. Starting sums let small images reach high binades.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kernel_params.h"
#include "kernel_registry.h"
#include "sequential_sum.h"
#include "test_image.h"
#include "transform.h"
#include "luminance_sum.h"
#include "transform_arithmetic.h"

namespace {

using SumFunction = bc::SumResult (*)(const bc::ImageGeometry&, const uint8_t*, int32_t, double);

SumFunction SumOf(bc::KernelId kernel) { return bc::FindKernel(kernel)->passes->sumLuminance; }

// Luminance in units of 2^-27, as the weights define it.
int64_t Units(Bgr p) {
    return static_cast<int64_t>(
        std::ldexp(bc::LuminancePlusBrightness(p.blue, p.green, p.red, 0), 27));
}

// A colour whose luminance units are g/2 modulo g = 2^shift: in the binade
// with that grid, every step of a flat image of it is a tie.
Bgr TieColour(int shift, uint32_t seed) {
    std::mt19937 rng(seed);
    const int64_t grid = int64_t{1} << shift;
    for (;;) {
        const Bgr p{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                    static_cast<uint8_t>(rng())};
        if (Units(p) % grid == grid / 2) return p;
    }
}

class LuminanceSumTest : public KernelTest {
protected:
    bc::SumResult Expect(const TestImage& image, int32_t brightness, double start) {
        const bc::SumResult got = SumOf(GetParam())(GeometryOf(image.width(), image.height()),
                                                    image.data(), brightness, start);
        const double want = SequentialSum(image, brightness, start);
        EXPECT_EQ(std::memcmp(&got.sum, &want, sizeof want), 0)
            << std::hexfloat << "got " << got.sum << " want " << want << " start " << start
            << " brightness " << brightness;
        return got;
    }
};

// Starting at the bottom of each binade with grid 2^j, j = 2..9, over a flat
// image whose every step ties; also a random image from the same start. (All
// three weights are even numbers of units, so no luminance ties on the grid
// of 2 units: the binade above 2^26 never rounds.)
TEST_P(LuminanceSumTest, FlatImagesWhereEveryStepTies) {
    for (int shift = 1; shift <= 9; ++shift) {
        const double start = std::ldexp(1.0, 25 + shift);
        TestImage random(300, 12);
        random.FillRandom(static_cast<uint32_t>(shift));
        Expect(random, 0, start);
        Expect(random, -130, -start);
        if (shift == 1) continue;
        TestImage flat(300, 12);
        const Bgr colour = TieColour(shift, static_cast<uint32_t>(shift));
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 300; ++x) flat.set(x, y, colour);
        const bc::SumResult flatResult = Expect(flat, 0, start);
        // From 2^34 on the sum is no longer kept in units: all sequential;
        // the scalar kernel adds every rounding block in turn.
        if (shift <= 8 && GetParam() != bc::KernelId::kPortable) {
            EXPECT_LT(flatResult.sequentialPixels, 300u * 12u / 4) << "shift " << shift;
        }
        Expect(flat, 1, start + std::ldexp(1.0, shift - 27) * 3);
        Expect(flat, -300, -start);
    }
}

// Sums that cross 2^26, 2^27 and higher boundaries partway through a row.
TEST_P(LuminanceSumTest, SumsCrossingBinadeBoundaries) {
    TestImage bright(257, 9);
    bright.FillRandom(5);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 257; x += 3) bright.set(x, y, Grey(255));
    for (int e = 26; e <= 34; ++e) {
        for (double below : {1.0, 1000.0, 200000.0}) {
            const double start = std::ldexp(1.0, e) - below;
            Expect(bright, 0, start);
            Expect(bright, 77, start);
            Expect(bright, -300, -start);
        }
    }
}

// Negative brightness carries the sum from positive binades down through
// zero and into negative ones; mixed signs when brightness is in (-256, 0).
TEST_P(LuminanceSumTest, NegativeBrightnessThroughZero) {
    TestImage image(200, 30);
    image.FillRandom(9);
    for (int32_t brightness : {-1, -128, -200, -255, -256, -1000, -60000})
        for (double start : {0.0, 5.0e5, std::ldexp(1.0, 26) + 12.0, std::ldexp(1.0, 27),
                             std::ldexp(1.0, 31) + 0.5})
            Expect(image, brightness, start);
}

// Brightness up to and beyond ±2^25, where L stops being a whole number of
// units; starts beyond the range kept in units.
TEST_P(LuminanceSumTest, HugeBrightnessAndHugeSums) {
    TestImage image(70, 5);
    image.FillRandom(13);
    for (int32_t brightness :
         {1 << 24, 1 << 25, (1 << 25) + 1, -(1 << 25), -(1 << 25) - 1, INT32_MAX, INT32_MIN})
        Expect(image, brightness, 0.0);
    for (double start : {std::ldexp(1.0, 34) - 1.0, std::ldexp(1.0, 34), std::ldexp(1.0, 36),
                         -std::ldexp(1.0, 35), 0.1})
        Expect(image, 3, start);
}

// Many pixels from zero: every block mode in turn, sizes that leave row tails.
TEST_P(LuminanceSumTest, WholeImagesFromZero) {
    for (int32_t width : {1, 33, 4096 + 17, 9000}) {
        const int32_t height = 600000 / width + 1;
        TestImage image(width, height);
        image.FillRandom(static_cast<uint32_t>(width));
        Expect(image, 0, 0.0);
        Expect(image, 255, 0.0);
    }
}

// The branch-free tie scan against following the parity pixel by pixel,
// over chained words with ties anywhere (the last bit included).
TEST(ScanTies, MatchesPixelByPixelParity) {
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 2000; ++trial) {
        bc::RoundingScan scan{static_cast<unsigned>(trial & 1), 0, 0};
        unsigned parity = scan.parity;
        int64_t tiesUp = 0, ups = 0;
        for (int word = 0; word < 4; ++word) {
            const int density = trial % 5;  // from no ties to ties almost everywhere
            uint64_t tie = rng();
            for (int k = 0; k < density; ++k) tie |= rng();
            if (density == 0) tie = 0;
            if (trial % 7 == 0) tie |= uint64_t{1} << 63;
            const uint64_t up = rng() & ~tie;
            const uint64_t odd = rng();
            for (int i = 0; i < 64; ++i) {
                const unsigned o = static_cast<unsigned>(odd >> i) & 1;
                if ((tie >> i) & 1) {
                    tiesUp += parity ^ o;
                    parity = 0;
                } else {
                    const unsigned u = static_cast<unsigned>(up >> i) & 1;
                    parity ^= o ^ u;
                    ups += u;
                }
            }
            bc::ScanTies(&scan, up, tie, odd);
            ASSERT_EQ(scan.tiesUp, tiesUp) << trial;
            ASSERT_EQ(scan.ups, ups) << trial;
            ASSERT_EQ(scan.parity, parity) << trial;
        }
    }
}

// Each kernel's block scanner against the scalar one of block_scan.h, field
// by field, for both starting parities: blocks of lengths around one and
// two words and whole blocks, ties from none to nearly every pixel, on
// every grid that has ties. (The
// vector files build their own tie scan, with pext where they can.)
TEST_P(LuminanceSumTest, BlockScansMatchTheScalarScan) {
    const bc::BlockScanner scan = bc::FindKernel(GetParam())->passes->scanBlock;
    std::mt19937 rng(11);
    for (int shift = 2; shift <= 9; ++shift)  // no colour ties on the grid of 2 (see above)
        for (int density = 0; density <= 4; ++density) {
            const Bgr tie = TieColour(shift, static_cast<uint32_t>(rng()));
            TestImage row(4096, 1);
            for (int32_t x = 0; x < 4096; ++x)
                row.set(x, 0,
                        static_cast<int>(rng() % 4) < density
                            ? tie
                            : Bgr{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                  static_cast<uint8_t>(rng())});
            for (size_t n : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{129},
                             size_t{777}, size_t{4096}}) {
                const bc::BlockScan want = bc::ScanBlockScalar(row.data(), n, shift);
                const bc::BlockScan got = scan(row.data(), n, shift);
                ASSERT_EQ(got.luminance, want.luminance) << shift << " " << n;
                ASSERT_EQ(got.rem, want.rem) << shift << " " << n;
                ASSERT_EQ(got.ups, want.ups) << shift << " " << n;
                for (int p = 0; p < 2; ++p) {
                    ASSERT_EQ(got.tiesUp[p], want.tiesUp[p]) << shift << " " << n << " " << p;
                    ASSERT_EQ(got.parity[p], want.parity[p]) << shift << " " << n << " " << p;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, LuminanceSumTest, ::testing::ValuesIn(FastKernels()),
                         KernelTestName);

}  // namespace
