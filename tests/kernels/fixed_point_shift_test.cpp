// The fixed-point estimate's proven bound, checked numerically: every
// pixel's exact t lies within the bound of the estimate, the estimate fits
// 32 bits, and a lane the kernel would decide without the exact path gets
// trunc(t). Random values with colours near 0 or 255 in each channel (where
// the error comes closest to the bound), and every colour at the worst
// values found by searching, so that a bound cut by a few percent fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "bound_test_colours.h"
#include "fixed_point_shift.h"
#include "transform_arithmetic.h"

namespace {

int64_t Coefficient(int16_t high, int16_t low) { return int64_t{high} * 65536 + low; }

constexpr double kUnit = 1.0 / (1 << bc::kFixedFractionBits);

// One estimate's integer coefficients and the exact arithmetic beside it.
struct FixedCase {
    bc::ShiftParameters p;
    bc::FixedPointShift f;
    int32_t brightness;
    int64_t kr, kg, kb;

    FixedCase(const bc::ShiftParameters& parameters, int32_t b)
        : p(parameters),
          f(bc::MakeFixedPointShift(parameters, b)),
          brightness(b),
          kr(Coefficient(f.highRed, f.lowRed)),
          kg(Coefficient(f.highGreen, f.lowGreen)),
          kb(Coefficient(f.highBlue, f.lowBlue)) {}

    int64_t Estimate(uint8_t blue, uint8_t green, uint8_t red) const {
        return red * kr + green * kg + blue * kb + f.constant;
    }
    double Exact(uint8_t blue, uint8_t green, uint8_t red) const {
        return bc::ShiftBeforeTruncation(
            p, bc::StoredLuminance(bc::LuminancePlusBrightness(blue, green, red, brightness)));
    }
    // |t - E| as a fraction of the bound the kernels use.
    double ErrorToBound(uint8_t blue, uint8_t green, uint8_t red) const {
        const double e = static_cast<double>(Estimate(blue, green, red)) * kUnit;
        return std::fabs(Exact(blue, green, red) - e) / (f.boundUnits * kUnit);
    }
};

TEST(FixedPointShift, EstimateStaysWithinItsBoundAndDecidesTrunc) {
    std::mt19937 rng(5);
    const std::vector<std::array<uint8_t, 3>> colours = ExtremeThenRandomColours(rng, 100);
    int usableCases = 0;
    double worst = 0;
    // Every contrast the format admits (|kf - 1| * 255.1 <= 500), each with
    // brightness just above 0, where white's L passes 256 and its float
    // rounding nearly fills its share of the bound, and anywhere in reach:
    // with an image's mean, C is about (2 + a)*brightness - a*Y, so the
    // format admits brightness up to about 500 / |2 + a|, thousands near -200.
    for (int trial = 0; trial < 401 * 8; ++trial) {
        const int32_t contrast = trial / 8 - 200;
        const double twoPlusA = std::fabs(2.0 + static_cast<double>(contrast) / 100.0) + 0.01;
        const int32_t reach =
            trial % 2 == 0 ? 20 : static_cast<int32_t>(std::min(20000.0, 600.0 / twoPlusA));
        const int32_t brightness = static_cast<int32_t>(static_cast<uint32_t>(rng()) %
                                                        static_cast<uint32_t>(2 * reach + 1)) -
                                   (trial % 2 == 0 ? 0 : reach);
        const double mean = static_cast<double>(rng() % 25600) / 100.0 + brightness;
        const FixedCase c(bc::MakeShiftParameters(mean * 6.0, 3, 2, brightness, contrast),
                          brightness);
        if (!c.f.usable) continue;
        ++usableCases;
        for (const auto& px : colours) {
            const int64_t e = c.Estimate(px[0], px[1], px[2]);
            ASSERT_LT(e < 0 ? -e : e, int64_t{1} << 31);
            const double ratio = c.ErrorToBound(px[0], px[1], px[2]);
            ASSERT_LE(ratio, 1.0) << "b=" << brightness << " c=" << contrast;
            worst = std::max(worst, ratio);
            const int64_t fraction = e & ((1 << bc::kFixedFractionBits) - 1);
            if (fraction > c.f.boundUnits &&
                fraction < (1 << bc::kFixedFractionBits) - c.f.boundUnits) {
                const int64_t floorE = e >> bc::kFixedFractionBits;  // arithmetic on int64
                EXPECT_EQ(floorE + (e < 0 ? 1 : 0), bc::TruncateShift(c.Exact(px[0], px[1], px[2])))
                    << "b=" << brightness;
            }
        }
    }
    EXPECT_GT(usableCases, 1000);
    // These colours come near the bound; uniform ones stay near 0.83 of it.
    EXPECT_GT(worst, 0.88);
}

// Values where the error comes closest to the bound, found by searching
// brightness and contrast with the mean set so that C = a*b + offset is 0:
// the float rounding of L nearly fills its share of the bound there.
TEST(FixedPointShift, EveryColourStaysWithinTheBoundAtTheWorstValues) {
    struct Worst {
        int32_t brightness, contrast;
    };
    const Worst values[] = {{7940, -91},  {7940, -175}, {3844, -175},
                            {16134, -69}, {16343, -64}, {-16494, -70}};
    double worst = 0;
    for (const Worst& v : values) {
        const double k =
            static_cast<double>(v.contrast) * static_cast<double>(bc::kContrastStep) + 1.0;
        const double a = static_cast<double>(static_cast<float>(k)) - 1.0;
        const double b = v.brightness;
        const double mean = -(a * b + b * (k + 1.0)) / (1.0 - k);  // C = 0
        const FixedCase c(bc::MakeShiftParameters(mean * 6.0, 3, 2, v.brightness, v.contrast),
                          v.brightness);
        ASSERT_TRUE(c.f.usable) << v.brightness << " " << v.contrast;
        double caseWorst = 0;
        for (int red = 0; red < 256; ++red)
            for (int green = 0; green < 256; ++green)
                for (int blue = 0; blue < 256; ++blue) {
                    const double ratio =
                        c.ErrorToBound(static_cast<uint8_t>(blue), static_cast<uint8_t>(green),
                                       static_cast<uint8_t>(red));
                    caseWorst = ratio > caseWorst ? ratio : caseWorst;
                }
        EXPECT_LE(caseWorst, 1.0) << v.brightness << " " << v.contrast;
        worst = std::max(worst, caseWorst);
    }
    // Still the worst cases: the largest error fills 0.98 of the bound.
    EXPECT_GT(worst, 0.97);
}

// Values whose estimate could leave 32 bits or lose its precision fall back.
TEST(FixedPointShift, RefusesValuesOutsideItsFormat) {
    for (const int32_t contrast : {250, -300, 1000}) {
        const bc::ShiftParameters p = bc::MakeShiftParameters(600.0, 3, 2, 0, contrast);
        EXPECT_FALSE(bc::MakeFixedPointShift(p, 0).usable) << contrast;
    }
    const bc::ShiftParameters far = bc::MakeShiftParameters(6.0 * 400.0, 3, 2, 300, 50);
    EXPECT_FALSE(bc::MakeFixedPointShift(far, 300).usable);
    const bc::ShiftParameters huge = bc::MakeShiftParameters(6.0 * 1e7, 3, 2, 10000000, 1);
    EXPECT_FALSE(bc::MakeFixedPointShift(huge, 10000000).usable);
    const bc::ShiftParameters typical = bc::MakeShiftParameters(6.0 * 120.0, 3, 2, -3, 40);
    EXPECT_TRUE(bc::MakeFixedPointShift(typical, -3).usable);
}

}  // namespace
