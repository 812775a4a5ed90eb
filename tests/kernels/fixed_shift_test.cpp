// The fixed-point estimate's proven bound, checked numerically: over random
// contrasts, brightnesses and means, every pixel's exact t lies within the
// bound of the estimate, the estimate fits 32 bits, and a lane the kernel
// would decide without the exact path gets trunc(t).
#include <gtest/gtest.h>

#include <random>

#include "fixed_shift.h"
#include "transform_arithmetic.h"

namespace {

// Joins the two halves of a coefficient. The low half is signed, so it may subtract: high 2 and
// low -32768 give 131072 - 32768 = 98304.
int64_t Coefficient(int16_t high, int16_t low) { return int64_t{high} * 65536 + low; }

TEST(FixedShift, EstimateStaysWithinItsBoundAndDecidesTrunc) {
    std::mt19937 rng(5);
    int usableCases = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int32_t contrast = static_cast<int32_t>(rng() % 401) - 200;
        const int32_t brightness = static_cast<int32_t>(rng() % 801) - 400;
        // The mean includes brightness, as the per-pixel luminance below does. It is passed on
        // times 6.0 to match the 3 by 2 size.
        const double mean = static_cast<double>(rng() % 25600) / 100.0 + brightness;
        const bc::ShiftParameters p = bc::MakeShiftParameters(mean * 6.0, 3, 2, brightness, contrast);
        const bc::FixedShift f = bc::MakeFixedShift(p, brightness);
        if (!f.usable) continue;
        ++usableCases;
        const int64_t kr = Coefficient(f.highRed, f.lowRed);
        const int64_t kg = Coefficient(f.highGreen, f.lowGreen);
        const int64_t kb = Coefficient(f.highBlue, f.lowBlue);
        const double unit = 1.0 / (1 << bc::kFixedFractionBits);
        for (int i = 0; i < 200; ++i) {
            // Stored blue, green, red, so px[2] pairs with the red coefficient.
            const uint8_t px[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                   static_cast<uint8_t>(rng())};
            const int64_t e = px[2] * kr + px[1] * kg + px[0] * kb + f.constant;
            // Summed in 64 bits, so an estimate too large for 32 bits fails here instead of
            // wrapping.
            ASSERT_LT(e < 0 ? -e : e, int64_t{1} << 31);
            const double t = bc::ShiftBeforeTruncation(
                p, bc::StoredLuminance(bc::LuminancePlusBrightness(px[0], px[1], px[2], brightness)));
            ASSERT_LE(std::abs(t - static_cast<double>(e) * unit), f.boundUnits * unit)
                << "b=" << brightness << " c=" << contrast;
            // For negative e the mask still gives the distance above the floor: -2.5 has floor -3
            // and fraction 0.5.
            const int64_t fraction = e & ((1 << bc::kFixedFractionBits) - 1);
            // Farther than the bound from both neighbouring integers, e and t must lie between the
            // same two, so e alone settles the truncation.
            if (fraction > f.boundUnits && fraction < (1 << bc::kFixedFractionBits) - f.boundUnits) {
                const int64_t floorE = e >> bc::kFixedFractionBits;  // arithmetic on int64
                // Truncation goes toward zero, one above the floor for a negative non-integer:
                // -2.5 gives -3 + 1 = -2.
                EXPECT_EQ(floorE + (e < 0 ? 1 : 0), bc::TruncateShift(t)) << "b=" << brightness;
            }
        }
    }
    // Unusable draws are skipped, so without this count the test would pass even if every one were
    // refused.
    EXPECT_GT(usableCases, 1000);
}

// Values whose estimate could leave 32 bits or lose its precision fall back.
TEST(FixedShift, RefusesValuesOutsideItsFormat) {
    for (const int32_t contrast : {250, -300, 1000}) {
        const bc::ShiftParameters p = bc::MakeShiftParameters(600.0, 3, 2, 0, contrast);
        EXPECT_FALSE(bc::MakeFixedShift(p, 0).usable) << contrast;
    }
    const bc::ShiftParameters far = bc::MakeShiftParameters(6.0 * 400.0, 3, 2, 300, 50);
    EXPECT_FALSE(bc::MakeFixedShift(far, 300).usable);
    const bc::ShiftParameters huge = bc::MakeShiftParameters(6.0 * 1e7, 3, 2, 10000000, 1);
    EXPECT_FALSE(bc::MakeFixedShift(huge, 10000000).usable);
    // An ordinary case that must be accepted, so refusing everything cannot pass this test.
    const bc::ShiftParameters typical = bc::MakeShiftParameters(6.0 * 120.0, 3, 2, -3, 40);
    EXPECT_TRUE(bc::MakeFixedShift(typical, -3).usable);
}

}  // namespace
