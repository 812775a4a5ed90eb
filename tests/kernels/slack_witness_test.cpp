// A witness image for the threaded first pass, built here from the
// definition's arithmetic. L units are always even; the body colour's are 2
// modulo 16, so from 2^54 units on every step ties or rounds the sum down by
// two units, and by 2^56 the sum lags its unrounded value by some 3,000,000
// units. The first row's dark head places a row start where the unrounded
// value is already halfway past 2^56 while the sum is still below it, an odd
// multiple of 8 (the grid below 2^56; 16 above), within the first tenth of
// the image. A pass that plans a row from the unrounded value without the
// lag in its slack (the lag of the slice's own rows included) takes the grid
// of 2^56 there and loses eight units. The last row makes the exact sum the
// smallest double that raises one probe pixel's shift by one, so that a sum
// one double lower changes a byte: brightness 0, contrast -200, two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_params.h"
#include "luminance_sum.h"
#include "sequential_sum.h"
#include "test_image.h"
#include "transform_arithmetic.h"
#include "transform_dispatch.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 400000;
constexpr int32_t kContrast = -200;
constexpr int64_t kCrossing = int64_t{1} << 56;  // in units of 2^-27

int64_t Units(Bgr c) { return bc::LuminanceUnits(c.blue, c.green, c.red); }
double Value(Bgr c) { return bc::LuminancePlusBrightness(c.blue, c.green, c.red, 0); }
int64_t AsUnits(double sum) { return static_cast<int64_t>(std::ldexp(sum, 27)); }

// The probe's shift if the image's sum were `sum`.
int32_t ShiftOf(Bgr probe, double sum) {
    const bc::ShiftParameters p = bc::MakeShiftParameters(sum, kWidth, kHeight, 0, kContrast);
    return bc::TruncateShift(bc::ShiftBeforeTruncation(p, bc::StoredLuminance(Value(probe))));
}

struct Witness {
    TestImage image{kWidth, kHeight};
    double sum = 0;  // the definition's sum
    Bgr probe{};
};

// The first row: `dark` black pixels, then `adjust`, then the body colour.
void SetHead(TestImage& image, int32_t dark, Bgr adjust, Bgr body) {
    for (int32_t x = 0; x < kWidth; ++x) image.set(x, 0, x < dark ? Grey(0) : body);
    image.set(dark, 0, adjust);
}

// The sequential sum at the start of row `row` if rows 1 to `row` - 1 are `body`.
double SumBeforeRow(const TestImage& image, int32_t row, Bgr body) {
    double sum = 0;
    for (int32_t x = 0; x < kWidth; ++x) sum += Value(image.at(x, 0));
    for (int64_t i = 0; i < int64_t{kWidth} * (row - 1); ++i) sum += Value(body);
    return sum;
}

// The head that puts the crossing row where the header comment says, and
// the body colour on the rows after it up to half as far again; false if no
// colour does.
bool PlaceCrossing(TestImage& image, Bgr body) {
    const int64_t l = Units(body);
    const int64_t lag = 2 * (kCrossing - (kCrossing >> 2)) / l;  // two units a step from 2^54
    const int64_t target = kCrossing + lag / 2;
    const int32_t row = static_cast<int32_t>((target + kWidth * l - 1) / (kWidth * l));
    const int64_t surplus = int64_t{kWidth} * row * l - target;  // what the head takes away
    const int32_t dark = static_cast<int32_t>(surplus / l);
    const int64_t want = l - (surplus - dark * l);  // the adjusting pixel's units
    std::vector<std::pair<int64_t, Bgr>> near;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const Bgr c{static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                            static_cast<uint8_t>(r)};
                const int64_t off = Units(c) > want ? Units(c) - want : want - Units(c);
                if (off < lag / 8) near.emplace_back(off, c);
            }
    std::sort(near.begin(), near.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& candidate : near) {
        SetHead(image, dark, candidate.second, body);
        int64_t unrounded = 0;
        for (int32_t x = 0; x < kWidth; ++x) unrounded += Units(image.at(x, 0));
        unrounded += int64_t{kWidth} * (row - 1) * l;
        const int64_t sum = AsUnits(SumBeforeRow(image, row, body));
        if (sum % 16 != 8 || kCrossing - sum < lag / 4 || unrounded - kCrossing < lag / 4 ||
            row >= kHeight / 10)
            continue;
        for (int32_t y = 1; y < row + row / 2; ++y)
            for (int32_t x = 0; x < kWidth; ++x) image.set(x, y, body);
        return true;
    }
    return false;
}

// Colours without blue, by their units.
struct RedGreen {
    int64_t units;
    uint8_t red, green;
};

std::vector<RedGreen> RedGreenByUnits() {
    std::vector<RedGreen> table;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            const Bgr c{0, static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
            table.push_back(RedGreen{Units(c), c.red, c.green});
        }
    std::sort(table.begin(), table.end(),
              [](const RedGreen& a, const RedGreen& b) { return a.units < b.units; });
    return table;
}

// A pixel that takes `sum` to exactly `target`, if one does.
bool Reach(const std::vector<RedGreen>& table, double sum, double target, Bgr* pixel) {
    const int64_t need = AsUnits(target - sum);  // exact: both lie on one grid
    for (int b = 0; b < 256; ++b) {
        const int64_t rest = need - b * bc::kBlueUnits;
        auto it = std::lower_bound(table.begin(), table.end(), rest - 64,
                                   [](const RedGreen& e, int64_t u) { return e.units < u; });
        for (; it != table.end() && it->units <= rest + 64; ++it) {
            *pixel = Bgr{static_cast<uint8_t>(b), it->green, it->red};
            if (sum + Value(*pixel) == target) return true;
        }
    }
    return false;
}

// Whether a shift of `d` moves some byte of `c` without clamping it.
bool Unclamped(Bgr c, int32_t d) {
    for (int byte : {c.blue, c.green, c.red})
        if (byte + d >= 0 && byte + d <= 255) return true;
    return false;
}

// Recolours the end of the last row: a probe, then pixels that bring the sum
// to the least double at which the probe's shift goes up by one. The last
// pixel is solved for; the ones before it are drawn at random, because one
// pixel's L lies just above a multiple of 0.0001 (the weights have four
// decimals) and reaches only some doubles: when a few draws find none, the
// next probe has another target.
bool SharpenTail(Witness& w) {
    constexpr int32_t kFill = 24;
    const std::vector<RedGreen> table = RedGreenByUnits();
    const int32_t last = kHeight - 1, at = kWidth - kFill - 2;
    std::mt19937 rng(27);
    double before = 0;  // the sum before the probe
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < (y == last ? at : kWidth); ++x) before += Value(w.image.at(x, y));
    for (int blue = 0; blue < 256; ++blue)
        for (int green = 0; green < 256; ++green)
            for (int red = 0; red < 256; ++red) {
                const Bgr probe{static_cast<uint8_t>(blue), static_cast<uint8_t>(green),
                                static_cast<uint8_t>(red)};
                const double withProbe = before + Value(probe);
                double lo = withProbe + 140 * kFill, hi = withProbe + 230 * kFill;
                const int32_t from = ShiftOf(probe, lo), to = ShiftOf(probe, hi);
                if (to == from || !Unclamped(probe, from) || !Unclamped(probe, to)) continue;
                // The least double at which the shift is above `from`.
                while (std::nextafter(lo, hi) < hi) {
                    const double mid = lo + (hi - lo) / 2;
                    (ShiftOf(probe, mid) > from ? hi : lo) = mid;
                }
                // Colours drawn around the level that leaves the last pixel
                // half its range.
                const double level = (hi - withProbe - 128) / kFill;
                const int low = std::max(0, static_cast<int>(2 * level) - 255);
                const int high = std::min(255, static_cast<int>(2 * level));
                std::uniform_int_distribution<int> channel(low, high);
                Bgr fill[kFill];
                for (int trial = 0; trial < 200; ++trial) {
                    double filled = withProbe;
                    for (Bgr& c : fill) {
                        c = Bgr{static_cast<uint8_t>(channel(rng)),
                                static_cast<uint8_t>(channel(rng)),
                                static_cast<uint8_t>(channel(rng))};
                        filled += Value(c);
                    }
                    Bgr second{};
                    if (hi - filled < 0 || hi - filled > 255 || !Reach(table, filled, hi, &second))
                        continue;
                    w.image.set(at, last, probe);
                    for (int i = 0; i < kFill; ++i) w.image.set(at + 1 + i, last, fill[i]);
                    w.image.set(kWidth - 1, last, second);
                    w.probe = probe;
                    w.sum = hi;
                    return true;
                }
            }
    return false;
}

// Null when no witness could be built (its sum checked against plain
// sequential addition).
const Witness* TheWitness() {
    static const Witness* witness = [] {
        Witness* w = new Witness;
        const Bgr body{249, 255, 255};  // bright, and 2 modulo 16 units
        const bool built = Units(body) % 16 == 2 && PlaceCrossing(w->image, body) &&
                           SharpenTail(*w) && SequentialSum(w->image, 0, 0.0) == w->sum;
        return built ? w : nullptr;
    }();
    return witness;
}

// The definition's second pass on one pixel, for an image whose sum is `sum`.
Bgr DefinedPixel(Bgr in, double sum) {
    const bc::ShiftParameters p = bc::MakeShiftParameters(sum, kWidth, kHeight, 0, kContrast);
    const int32_t d =
        bc::TruncateShift(bc::ShiftBeforeTruncation(p, bc::StoredLuminance(Value(in))));
    return Bgr{bc::ShiftChannel(in.blue, d), bc::ShiftChannel(in.green, d),
               bc::ShiftChannel(in.red, d)};
}

class SlackWitness : public KernelTest {};

TEST_P(SlackWitness, TwoThreadsGiveTheDefinitionsSumAndBytes) {
    const Witness* w = TheWitness();
    ASSERT_NE(w, nullptr) << "no witness could be built";
    // Sharp: one double less moves the probe.
    ASSERT_EQ(ShiftOf(w->probe, std::nextafter(w->sum, 0.0)) + 1, ShiftOf(w->probe, w->sum));

    bc::KernelReport report{};
    TestImage out(kWidth, kHeight);
    ASSERT_TRUE(bc::RunKernel(GetParam(), GeometryOf(kWidth, kHeight), w->image.data(), out.data(),
                              0, kContrast, &report, 2));
    EXPECT_EQ(std::memcmp(&report.sum, &w->sum, sizeof w->sum), 0)
        << std::hexfloat << "got " << report.sum << " want " << w->sum;
    Bgr in{}, want = DefinedPixel(in, w->sum);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            if (!(w->image.at(x, y) == in)) {
                in = w->image.at(x, y);
                want = DefinedPixel(in, w->sum);
            }
            const Bgr got = out.at(x, y);
            ASSERT_TRUE(got == want)
                << "pixel " << x << ", " << y << ": blue " << int(got.blue) << " green "
                << int(got.green) << " red " << int(got.red) << ", not " << int(want.blue) << " "
                << int(want.green) << " " << int(want.red);
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SlackWitness, ::testing::ValuesIn(FastKernels()), KernelTestName);

}  // namespace
