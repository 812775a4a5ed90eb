// Every fast kernel against the reference kernel, byte for byte, on a table
// of sizes, values and kinds of image, in separate buffers and in place; and
// the fast second pass on lanes driven onto its decision boundaries.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "kernel_params.h"
#include "test_image.h"
#include "transform.h"

namespace {

enum class Kind { kRandom, kFlat, kGreys, kBright, kDark };

// Pixel bytes of one kind; padding filled with a marker of its own.
TestImage MakeImage(Kind kind, int32_t width, int32_t height, uint32_t seed) {
    TestImage image(width, height);
    std::mt19937 rng(seed);
    const auto byte = [&](int lo, int hi) {
        return static_cast<uint8_t>(lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)));
    };
    const Bgr flat{byte(0, 255), byte(0, 255), byte(0, 255)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            switch (kind) {
                case Kind::kRandom: image.set(x, y, Bgr{byte(0, 255), byte(0, 255), byte(0, 255)}); break;
                case Kind::kFlat: image.set(x, y, flat); break;
                case Kind::kGreys: image.set(x, y, Grey(byte(0, 255))); break;
                case Kind::kBright: image.set(x, y, Bgr{byte(235, 255), byte(235, 255), byte(235, 255)}); break;
                case Kind::kDark: image.set(x, y, Bgr{byte(0, 20), byte(0, 20), byte(0, 20)}); break;
            }
        }
    image.FillPadding(0x5A);
    return image;
}

struct Values {
    int32_t brightness, contrast;
};

// Zero, small, negative, the worked examples' values, the ±2^25 and ±2^23
// limits of the fast paths, 32-bit extremes and contrasts that make the
// fast bound useless.
const Values kValues[] = {
    {0, 0},          {10, 0},         {-10, 0},         {0, 100},        {0, 50},
    {0, -100},       {-5, 40},        {3, 45},          {-130, 30},      {100, -40},
    {1, 1},          {0, -1},         {7, 250},         {-7, -250},      {0, 1000},
    {85, 100},       {-85, 100},      {1 << 23, 0},     {(1 << 23) + 1, 0},
    {-(1 << 23) - 1, 0},              {1 << 25, 7},     {-(1 << 25), 7}, {(1 << 25) + 1, -7},
    {-(1 << 25) - 1, 3},              {INT32_MAX, 0},   {INT32_MIN, 0},  {INT32_MAX, INT32_MAX},
    {INT32_MIN, INT32_MAX},           {0, INT32_MIN},   {12, INT32_MIN}, {0, 3000000},
    {-1, -3000000},
};

const int32_t kWidths[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 66, 97};
const int32_t kHeights[] = {1, 2, 5};
const Kind kKinds[] = {Kind::kRandom, Kind::kFlat, Kind::kGreys, Kind::kBright, Kind::kDark};

std::vector<uint8_t> RunReference(const TestImage& source, Values v) {
    TestImage out = source;
    out.FillPadding(0xC3);
    const bc::ImageGeometry g = GeometryOf(source.width(), source.height());
    EXPECT_TRUE(bc::RunKernel(bc::KernelId::kReference, g, source.data(), out.data(),
                              v.brightness, v.contrast));
    return out.bytes();
}

// The thread counts every kernel runs with: one, a few, more than cores
// or rows. Each must write the same bytes.
const size_t kThreadCounts[] = {1, 2, 3, 7, 16};

class KernelEquivalence : public ::testing::TestWithParam<bc::KernelId> {
protected:
    // Runs the kernel separately and in place on every thread count; each
    // must equal the reference, padding included, the kernel asked for
    // must have run, and every count must report the same sum.
    void Check(const TestImage& source, Values v, bc::KernelReport* lastReport = nullptr,
               const std::vector<size_t>& threadCounts = {std::begin(kThreadCounts),
                                                          std::end(kThreadCounts)}) {
        const std::vector<uint8_t> expected = RunReference(source, v);
        const bc::ImageGeometry g = GeometryOf(source.width(), source.height());
        bc::KernelReport report, first{};
        for (size_t threads : threadCounts) {
            TestImage separate = source;
            separate.FillPadding(0xC3);
            ASSERT_TRUE(bc::RunKernel(GetParam(), g, source.data(), separate.data(), v.brightness,
                                      v.contrast, &report, threads));
            ASSERT_EQ(report.kernel, GetParam());
            ASSERT_EQ(separate.bytes(), expected)
                << source.width() << "x" << source.height() << " b=" << v.brightness
                << " c=" << v.contrast << " threads " << threads;
            if (threads == 1) first = report;
            ASSERT_EQ(std::memcmp(&report.sum, &first.sum, sizeof first.sum), 0)
                << std::hexfloat << report.sum << " " << first.sum << " threads " << threads;

            TestImage inPlace = source;
            inPlace.FillPadding(0xC3);
            ASSERT_TRUE(bc::RunKernel(GetParam(), g, inPlace.data(), inPlace.data(), v.brightness,
                                      v.contrast, &report, threads));
            ASSERT_EQ(report.kernel, GetParam());
            ASSERT_EQ(inPlace.bytes(), expected)
                << "in place " << source.width() << "x" << source.height() << " b=" << v.brightness
                << " c=" << v.contrast << " threads " << threads;
        }
        if (lastReport) *lastReport = first;
    }
};

TEST_P(KernelEquivalence, MatchesReferenceOnTableOfImages) {
    uint32_t seed = 1;
    uint32_t pathsSeen = 0;
    size_t caseIndex = 0;
    for (int32_t width : kWidths)
        for (int32_t height : kHeights)
            for (Kind kind : kKinds) {
                const TestImage source = MakeImage(kind, width, height, seed++);
                for (const Values& v : kValues) {
                    // One thread and, in turn, each of the others: starting
                    // threads for every count on every case would take most
                    // of the run without reaching more paths.
                    const size_t other = kThreadCounts[1 + caseIndex++ % 4];
                    bc::KernelReport report;
                    Check(source, v, &report, {1, other});
                    if (HasFatalFailure()) return;
                    pathsSeen |= 1u << static_cast<int>(report.shiftPath);
                }
            }
    // The table reaches every path of the kernel's second pass.
    uint32_t expected = 1u << static_cast<int>(bc::ShiftPath::kExact) |
                        1u << static_cast<int>(bc::ShiftPath::kConstant);
    if (GetParam() != bc::KernelId::kPortable) expected |= 1u << static_cast<int>(bc::ShiftPath::kFast);
    if (GetParam() != bc::KernelId::kPortable) expected |= 1u << static_cast<int>(bc::ShiftPath::kFixed);
    EXPECT_EQ(pathsSeen, expected);
}

// Sums that cross 2^26 and 2^27 (the first binades where addition rounds)
// on whole images, every fast path of the sum included.
TEST_P(KernelEquivalence, MatchesReferenceWhereTheSumRounds) {
    for (Kind kind : {Kind::kRandom, Kind::kBright, Kind::kFlat}) {
        const TestImage source = MakeImage(kind, 1000, 700, 77);
        for (Values v : {Values{0, 100}, Values{-3, 37}, Values{40, -60}}) {
            bc::KernelReport report;
            Check(source, v, &report);
            if (HasFatalFailure()) return;
            if (GetParam() != bc::KernelId::kPortable) {  // scalar code adds rounding blocks in turn
                EXPECT_LT(report.sequentialPixels, 700000u / 10) << "the block-wise sum did the work";
            }
        }
    }
}

// Random sizes, kinds and values, small and huge alike, from a fixed seed.
TEST_P(KernelEquivalence, MatchesReferenceOnRandomCases) {
    std::mt19937 rng(2024);
    const auto value = [&rng]() -> int32_t {
        switch (rng() % 4) {
            case 0: return static_cast<int32_t>(rng() % 601) - 300;
            case 1: return static_cast<int32_t>(rng() % 20001) - 10000;
            case 2: return static_cast<int32_t>(rng() >> (rng() % 32)) * ((rng() & 1) ? 1 : -1);
            default: return static_cast<int32_t>(rng());
        }
    };
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t width = 1 + static_cast<int32_t>(rng() % 150);
        const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
        const TestImage source = MakeImage(kKinds[rng() % 5], width, height, static_cast<uint32_t>(rng()));
        Check(source, Values{value(), value()});
        if (HasFatalFailure()) return;
    }
}

// The worked examples through each kernel, with vector-wide rows.
TEST_P(KernelEquivalence, WorkedExamples) {
    struct Case { int32_t contrast; uint8_t dark, bright; };
    for (const Case& c : {Case{100, 1, 200}, Case{50, 26, 175}, Case{-100, 100, 101}}) {
        TestImage image(2, 1);
        image.set(0, 0, Grey(50));
        image.set(1, 0, Grey(150));
        TestImage out(2, 1);
        bc::KernelReport report;
        ASSERT_TRUE(bc::RunKernel(GetParam(), GeometryOf(2, 1), image.data(), out.data(), 0,
                                  c.contrast, &report));
        EXPECT_EQ(report.kernel, GetParam());
        EXPECT_EQ(out.at(0, 0), Grey(c.dark));
        EXPECT_EQ(out.at(1, 0), Grey(c.bright));
    }
    TestImage one(1, 1);
    one.set(0, 0, Grey(100));
    TestImage out(1, 1);
    ASSERT_TRUE(bc::RunKernel(GetParam(), GeometryOf(1, 1), one.data(), out.data(), 10, 0));
    EXPECT_EQ(out.at(0, 0), Grey(120));
}

// The estimate a vector kernel uses for these values: the fixed-point one
// where |a|*255 + |C| stays well inside its range, else the float one.
bc::ShiftPath EstimatePath(bc::KernelId kernel, bool fixedFormatFits) {
    return kernel != bc::KernelId::kPortable && fixedFormatFits ? bc::ShiftPath::kFixed
                                                            : bc::ShiftPath::kFast;
}

// Two greys in equal numbers whose difference makes a*(difference)/2 an
// integer: with contrast ±100, ±50 or 300 every pixel's exact t lies within
// about 1e-6 of an integer, and with brightness ±85 on the clamping bound
// ±256. Every such lane must be decided by the exact path and still match
// the reference, on either estimate.
TEST_P(KernelEquivalence, LanesOnDecisionBoundariesTakeTheExactPath) {
    struct Case { uint8_t a, b; Values v; bool fixedFormatFits; };
    const Case cases[] = {
        {50, 150, {0, 100}, true},   {0, 254, {0, 100}, true},    {10, 12, {0, 100}, true},
        {90, 200, {0, -100}, true},  {60, 64, {0, 300}, false},   {10, 12, {85, 100}, true},
        {12, 10, {-85, 100}, false}, {128, 130, {1, 100}, true},  {10, 14, {0, -50}, true},
        {100, 104, {0, 50}, true},   {3, 251, {0, 50}, true},     {200, 240, {-20, -50}, true},
    };
    const bool vectorKernel = GetParam() != bc::KernelId::kPortable;
    for (const Case& c : cases) {
        TestImage image(96, 3);
        std::mt19937 rng(c.a);
        std::vector<int> order(96 * 3);
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i % 2);
        std::shuffle(order.begin(), order.end(), rng);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 96; ++x)
                image.set(x, y, Grey(order[static_cast<size_t>(y * 96 + x)] ? c.a : c.b));
        bc::KernelReport report;
        Check(image, c.v, &report);
        if (HasFatalFailure()) return;
        if (vectorKernel) {
            EXPECT_EQ(report.shiftPath, EstimatePath(GetParam(), c.fixedFormatFits))
                << int(c.a) << " " << int(c.b) << " " << c.v.contrast;
            EXPECT_EQ(report.exactPixels, 96u * 3u) << int(c.a) << " " << int(c.b);
        }
    }
}

// Random images keep almost every lane on the fast path.
TEST_P(KernelEquivalence, FastPathDecidesMostLanes) {
    if (GetParam() == bc::KernelId::kPortable) GTEST_SKIP() << "scalar kernel, exact throughout";
    const TestImage source = MakeImage(Kind::kRandom, 256, 64, 3);
    bc::KernelReport report;
    for (const Values v : {Values{-4, 80}, Values{0, 250}}) {
        Check(source, v, &report);
        if (HasFatalFailure()) return;
        EXPECT_EQ(report.shiftPath, EstimatePath(GetParam(), v.contrast < 100)) << v.contrast;
        EXPECT_LT(report.exactPixels, 256u * 64u / 100) << v.contrast;
    }
}

// Where the bound says nothing (huge contrast or brightness) the whole second
// pass is exact; contrast 0 needs no sum at all.
TEST_P(KernelEquivalence, PathsChosenByValues) {
    const TestImage source = MakeImage(Kind::kRandom, 70, 3, 8);
    struct Case { Values v; bc::ShiftPath path; };
    const bool vectorKernel = GetParam() != bc::KernelId::kPortable;
    for (const Case& c : {Case{{0, 3000000}, bc::ShiftPath::kExact},
                          Case{{1 << 24, 50}, bc::ShiftPath::kExact},
                          Case{{9, 0}, bc::ShiftPath::kConstant},
                          Case{{(1 << 23) + 1, 0}, bc::ShiftPath::kExact},
                          Case{{9, 20}, vectorKernel ? EstimatePath(GetParam(), true) : bc::ShiftPath::kExact},
                          Case{{9, 250}, vectorKernel ? bc::ShiftPath::kFast : bc::ShiftPath::kExact}}) {
        bc::KernelReport report;
        Check(source, c.v, &report);
        if (HasFatalFailure()) return;
        EXPECT_EQ(report.shiftPath, c.path) << c.v.brightness << " " << c.v.contrast;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelEquivalence, ::testing::ValuesIn(FastKernels()),
                         KernelTestName);

// The registry itself.
TEST(KernelRegistry, ListsReferenceAndPortableAndSelectsAFastKernel) {
    const bc::KernelList list = bc::AvailableKernels();
    ASSERT_GE(list.count, 2u);
    EXPECT_EQ(list.ids[0], bc::KernelId::kReference);
    EXPECT_EQ(list.ids[1], bc::KernelId::kPortable);
    const bc::KernelId selected = bc::SelectedKernel();
    EXPECT_NE(selected, bc::KernelId::kReference);
    EXPECT_EQ(bc::SelectedKernel(), selected);
    bool listed = false;
    for (size_t i = 0; i < list.count; ++i) listed = listed || list.ids[i] == selected;
    EXPECT_TRUE(listed) << bc::KernelName(selected);
}

}  // namespace
