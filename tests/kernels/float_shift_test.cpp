// The single-precision estimate's proven bound, checked numerically as the
// kernels evaluate it (float operations in the same order): every pixel's
// exact t lies within the bound of the estimate, and a lane whose interval
// truncates to one value at both ends gets the bytes of trunc(t). Colours
// near 0 or 255 in each channel, where the error comes closest to the
// bound, over contrasts and brightnesses of every size the estimate admits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "bound_test_colours.h"
#include "float_shift.h"
#include "transform_arithmetic.h"

namespace {

// The kernels' arithmetic: ((R*ar + G*ag) + B*ab) + c, each step in float.
float Estimate(const bc::FloatShift& f, uint8_t blue, uint8_t green, uint8_t red) {
    const float r = red, g = green, b = blue;
    const float sum = (r * f.red + g * f.green) + b * f.blue;
    return sum + f.constant;
}

int32_t ClampShift(int32_t d) { return std::min(255, std::max(-255, d)); }

TEST(FloatShift, EstimateStaysWithinItsBoundAndDecidesTrunc) {
    std::mt19937 rng(7);
    const std::vector<std::array<uint8_t, 3>> colours = ExtremeThenRandomColours(rng, 100);
    int usableCases = 0;
    double worst = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Contrasts up to 10^4 and brightness up to 10^5, small ones most.
        const uint32_t contrastReach = trial % 3 == 0 ? 300 : (trial % 3 == 1 ? 2000 : 10000);
        const uint32_t brightnessReach = trial % 2 == 0 ? 300 : 100000;
        const int32_t contrast =
            static_cast<int32_t>(static_cast<uint32_t>(rng()) % (2 * contrastReach + 1)) -
            static_cast<int32_t>(contrastReach);
        const int32_t brightness =
            static_cast<int32_t>(static_cast<uint32_t>(rng()) % (2 * brightnessReach + 1)) -
            static_cast<int32_t>(brightnessReach);
        const double mean = static_cast<double>(rng() % 25600) / 100.0 + brightness;
        const bc::ShiftParameters p =
            bc::MakeShiftParameters(mean * 6.0, 3, 2, brightness, contrast);
        const bc::FloatShift f = bc::MakeFloatShift(p, brightness);
        if (!f.usable) continue;
        ++usableCases;
        for (const auto& px : colours) {
            const float e = Estimate(f, px[0], px[1], px[2]);
            const double t = bc::ShiftBeforeTruncation(
                p,
                bc::StoredLuminance(bc::LuminancePlusBrightness(px[0], px[1], px[2], brightness)));
            const double ratio =
                std::fabs(t - static_cast<double>(e)) / static_cast<double>(f.bound);
            ASSERT_LE(ratio, 1.0) << "b=" << brightness << " c=" << contrast;
            worst = std::max(worst, ratio);
            const float clamped = std::min(256.5f, std::max(-256.5f, e));
            const int32_t lo = static_cast<int32_t>(clamped - f.bound);
            const int32_t hi = static_cast<int32_t>(clamped + f.bound);
            if (lo == hi) {
                EXPECT_EQ(ClampShift(lo), ClampShift(bc::TruncateShift(t)))
                    << "b=" << brightness << " c=" << contrast;
            }
        }
    }
    EXPECT_GT(usableCases, 1000);
    EXPECT_GT(worst, 0.7);
}

// Values where the error comes closest to the bound, found by searching
// contrast, brightness and C = a*b + offset (the mean set to give that C):
// every colour, so that a bound cut by a few percent fails.
TEST(FloatShift, EveryColourStaysWithinTheBoundAtTheWorstValues) {
    struct Worst {
        int32_t brightness, contrast;
        double c;
    };
    const Worst values[] = {
        {-525297, -43, 669}, {-262649, 79, -814}, {131203, -169, 613}, {532459, -40, -465}};
    double worst = 0;
    for (const Worst& v : values) {
        const double k =
            static_cast<double>(v.contrast) * static_cast<double>(bc::kContrastStep) + 1.0;
        const double a = static_cast<double>(static_cast<float>(k)) - 1.0;
        const double b = v.brightness;
        const double mean = (v.c - a * b - b * (k + 1.0)) / (1.0 - k);
        const bc::ShiftParameters p =
            bc::MakeShiftParameters(mean * 6.0, 3, 2, v.brightness, v.contrast);
        const bc::FloatShift f = bc::MakeFloatShift(p, v.brightness);
        ASSERT_TRUE(f.usable) << v.brightness << " " << v.contrast;
        double caseWorst = 0;
        for (int red = 0; red < 256; ++red)
            for (int green = 0; green < 256; ++green)
                for (int blue = 0; blue < 256; ++blue) {
                    const auto px = std::array<uint8_t, 3>{static_cast<uint8_t>(blue),
                                                           static_cast<uint8_t>(green),
                                                           static_cast<uint8_t>(red)};
                    const double t = bc::ShiftBeforeTruncation(
                        p, bc::StoredLuminance(
                               bc::LuminancePlusBrightness(px[0], px[1], px[2], v.brightness)));
                    const double error =
                        std::fabs(t - static_cast<double>(Estimate(f, px[0], px[1], px[2])));
                    caseWorst = std::max(caseWorst, error / static_cast<double>(f.bound));
                }
        EXPECT_LE(caseWorst, 1.0) << v.brightness << " " << v.contrast;
        worst = std::max(worst, caseWorst);
    }
    // Still the worst cases: the largest error fills 0.87 of the bound.
    EXPECT_GT(worst, 0.86);
}

// Values where the float estimate says too little fall back to the exact
// arithmetic.
TEST(FloatShift, RefusesValuesWithoutAUsefulBound) {
    const bc::ShiftParameters huge = bc::MakeShiftParameters(6.0 * 1e7, 3, 2, 10000000, 1);
    EXPECT_FALSE(bc::MakeFloatShift(huge, 10000000).usable);
    const bc::ShiftParameters steep = bc::MakeShiftParameters(600.0, 3, 2, 0, 3000000);
    EXPECT_FALSE(bc::MakeFloatShift(steep, 0).usable);
    const bc::ShiftParameters typical = bc::MakeShiftParameters(6.0 * 120.0, 3, 2, -3, 250);
    EXPECT_TRUE(bc::MakeFloatShift(typical, -3).usable);
}

}  // namespace
