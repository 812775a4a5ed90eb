// Every fast kernel against the reference kernel, byte for byte, on a table
// of sizes, values and kinds of image, in separate buffers and in place; and
// each estimate on lanes driven onto its decision boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <random>
#include <vector>

#include "kernel_params.h"
#include "test_image.h"
#include "transform.h"
#include "transform_dispatch.h"

namespace {

enum class Kind { kRandom, kFlat, kGreys, kBright, kDark };

// Pixel bytes of one kind; padding filled with a marker of its own.
TestImage MakeImage(Kind kind, int32_t width, int32_t height, uint32_t seed) {
    TestImage image(width, height);
    std::mt19937 rng(seed);
    const auto byte = [&](int lo, int hi) {
        return static_cast<uint8_t>(lo +
                                    static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)));
    };
    const Bgr flat{byte(0, 255), byte(0, 255), byte(0, 255)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            switch (kind) {
                case Kind::kRandom:
                    image.set(x, y, Bgr{byte(0, 255), byte(0, 255), byte(0, 255)});
                    break;
                case Kind::kFlat: image.set(x, y, flat); break;
                case Kind::kGreys: image.set(x, y, Grey(byte(0, 255))); break;
                case Kind::kBright:
                    image.set(x, y, Bgr{byte(235, 255), byte(235, 255), byte(235, 255)});
                    break;
                case Kind::kDark:
                    image.set(x, y, Bgr{byte(0, 20), byte(0, 20), byte(0, 20)});
                    break;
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
    {0, 0},
    {10, 0},
    {-10, 0},
    {0, 100},
    {0, 50},
    {0, -100},
    {-5, 40},
    {3, 45},
    {-130, 30},
    {100, -40},
    {1, 1},
    {0, -1},
    {7, 250},
    {-7, -250},
    {0, 1000},
    {85, 100},
    {-85, 100},
    {1 << 23, 0},
    {(1 << 23) + 1, 0},
    {-(1 << 23) - 1, 0},
    {1 << 25, 7},
    {-(1 << 25), 7},
    {(1 << 25) + 1, -7},
    {-(1 << 25) - 1, 3},
    {INT32_MAX, 0},
    {INT32_MIN, 0},
    {INT32_MAX, INT32_MAX},
    {INT32_MIN, INT32_MAX},
    {0, INT32_MIN},
    {12, INT32_MIN},
    {0, 3000000},
    {-1, -3000000},
};

const int32_t kWidths[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 66, 97};
const int32_t kHeights[] = {1, 2, 5};
const Kind kKinds[] = {Kind::kRandom, Kind::kFlat, Kind::kGreys, Kind::kBright, Kind::kDark};

std::vector<uint8_t> RunReference(const TestImage& source, Values v) {
    TestImage out = source;
    out.FillPadding(0xC3);
    const bc::ImageGeometry g = GeometryOf(source.width(), source.height());
    EXPECT_TRUE(bc::RunKernel(bc::KernelId::kReference, g, source.data(), out.data(), v.brightness,
                              v.contrast));
    return out.bytes();
}

// The reference's output over the whole table above, hashed (FNV-1a, 64
// bits) and frozen: a change to the arithmetic that every kernel shares
// passes the comparisons between kernels, but not this. When the table
// itself changes on purpose, the failure prints the new value.
TEST(ReferenceOutput, DigestOverTheKernelTableIsFrozen) {
    uint64_t digest = 14695981039346656037ull;
    uint32_t seed = 1;
    for (int32_t width : kWidths)
        for (int32_t height : kHeights)
            for (Kind kind : kKinds) {
                const TestImage source = MakeImage(kind, width, height, seed++);
                for (const Values& v : kValues)
                    for (uint8_t byte : RunReference(source, v)) {
                        digest ^= byte;
                        digest *= 1099511628211ull;
                    }
            }
    EXPECT_EQ(digest, 0x146e85e630f4258eull) << std::hex << "digest 0x" << digest;
}

// The thread counts every kernel runs with: one, a few, more than cores
// or rows. Each must write the same bytes.
const size_t kThreadCounts[] = {1, 2, 3, 7, 16};

class KernelEquivalence : public KernelTest {
protected:
    // Runs the kernel separately and in place on every thread count; each
    // must equal the reference, padding included, the kernel asked for
    // must have run, and every count must report what one thread reports:
    // the same sum, path and number of pixels left to the exact path.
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
            ASSERT_EQ(report.shiftPath, first.shiftPath) << "threads " << threads;
            ASSERT_EQ(report.exactPixels, first.exactPixels) << "threads " << threads;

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
    expected |= 1u << static_cast<int>(bc::ShiftPath::kFloat);
    expected |= 1u << static_cast<int>(bc::ShiftPath::kFixedPoint);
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
            if (GetParam() !=
                bc::KernelId::kPortable) {  // scalar code adds rounding blocks in turn
                EXPECT_LT(report.sequentialPixels, 700000u / 10)
                    << "the block-wise sum did the work";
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
        const TestImage source =
            MakeImage(kKinds[rng() % 5], width, height, static_cast<uint32_t>(rng()));
        Check(source, Values{value(), value()});
        if (HasFatalFailure()) return;
    }
}

// The estimate a fast kernel uses for these values: the fixed-point one
// where |a|*255 + |C| stays well inside its range, else the float one.
bc::ShiftPath EstimatePath(bool fixedFormatFits) {
    return fixedFormatFits ? bc::ShiftPath::kFixedPoint : bc::ShiftPath::kFloat;
}

// Two greys in equal numbers whose difference makes a*(difference)/2 an
// integer: with contrast ±100, ±50 or 300 every pixel's exact t lies within
// about 1e-6 of an integer, and with brightness ±85 on the clamping bound
// ±256. Every such lane must be decided by the exact path and still match
// the reference, on either estimate.
TEST_P(KernelEquivalence, LanesOnDecisionBoundariesTakeTheExactPath) {
    struct Case {
        uint8_t a, b;
        Values v;
        bool fixedFormatFits;
    };
    const Case cases[] = {
        {50, 150, {0, 100}, true},   {0, 254, {0, 100}, true},   {10, 12, {0, 100}, true},
        {90, 200, {0, -100}, true},  {60, 64, {0, 300}, false},  {10, 12, {85, 100}, true},
        {12, 10, {-85, 100}, false}, {128, 130, {1, 100}, true}, {10, 14, {0, -50}, true},
        {100, 104, {0, 50}, true},   {3, 251, {0, 50}, true},    {200, 240, {-20, -50}, true},
    };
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
        EXPECT_EQ(report.shiftPath, EstimatePath(c.fixedFormatFits))
            << int(c.a) << " " << int(c.b) << " " << c.v.contrast;
        EXPECT_EQ(report.exactPixels, 96u * 3u) << int(c.a) << " " << int(c.b);
    }
}

// Random images leave almost every lane to the estimate.
TEST_P(KernelEquivalence, EstimateDecidesMostLanes) {
    const TestImage source = MakeImage(Kind::kRandom, 256, 64, 3);
    bc::KernelReport report;
    for (const Values v : {Values{-4, 80}, Values{0, 250}}) {
        Check(source, v, &report);
        if (HasFatalFailure()) return;
        EXPECT_EQ(report.shiftPath, EstimatePath(v.contrast < 100)) << v.contrast;
        EXPECT_LT(report.exactPixels, 256u * 64u / 100) << v.contrast;
    }
}

// Where the bound says nothing (huge contrast, or huge brightness that the
// factor k + 1 = 0 of contrast -200 cancels) the whole second pass is exact;
// where every byte saturates whatever the image (huge brightness otherwise)
// one shift serves, as with contrast 0, and neither needs the sum.
TEST_P(KernelEquivalence, PathsChosenByValues) {
    const TestImage source = MakeImage(Kind::kRandom, 70, 3, 8);
    struct Case {
        Values v;
        bc::ShiftPath path;
    };
    for (const Case& c :
         {Case{{0, 3000000}, bc::ShiftPath::kExact}, Case{{1 << 24, 50}, bc::ShiftPath::kConstant},
          Case{{-1000000, 40}, bc::ShiftPath::kConstant},
          Case{{1 << 24, -200}, bc::ShiftPath::kExact}, Case{{9, 0}, bc::ShiftPath::kConstant},
          Case{{(1 << 23) + 1, 0}, bc::ShiftPath::kConstant},
          Case{{(1 << 26) - 200, 0}, bc::ShiftPath::kExact}, Case{{9, 20}, EstimatePath(true)},
          Case{{9, 250}, bc::ShiftPath::kFloat}}) {
        bc::KernelReport report;
        Check(source, c.v, &report);
        if (HasFatalFailure()) return;
        EXPECT_EQ(report.shiftPath, c.path) << c.v.brightness << " " << c.v.contrast;
    }
}

// Values proven to saturate every byte take one shift: swept across the
// threshold of that proof for contrasts of both signs and sizes, each against
// the reference, on the images whose pixels reach the extremes the proof
// allows (one black pixel among white ones, one white among black: the mean
// at one end, a pixel at the other); and the proof must not wait for far
// larger values than saturation needs.
TEST_P(KernelEquivalence, SaturationProofMatchesTheReferenceAcrossItsThreshold) {
    std::vector<TestImage> images;
    for (uint8_t level : {uint8_t{255}, uint8_t{0}}) {
        TestImage image(40, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 40; ++x) image.set(x, y, Grey(level));
        image.set(17, 1, Grey(static_cast<uint8_t>(255 - level)));
        images.push_back(image);
    }
    for (int32_t contrast : {40, -50, 300, -300})
        for (int32_t sign : {1, -1})
            for (const TestImage& source : images) {
                int32_t firstConstant = 0;
                for (int32_t b = 0; b <= 2000 && firstConstant == 0; b += 3) {
                    bc::KernelReport report;
                    Check(source, Values{sign * b, contrast}, &report, {1});
                    if (HasFatalFailure()) return;
                    if (report.shiftPath == bc::ShiftPath::kConstant) firstConstant = b;
                }
                // |t| >= 256 for every pixel from about |b| = (256 + 255|a|) / |k + 1| on.
                const double a = contrast / 100.0, k1 = 2.0 + contrast / 100.0;
                const double needed = (256.0 + 255.0 * std::fabs(a)) / std::fabs(k1);
                EXPECT_GT(firstConstant, 0) << contrast << " " << sign;
                EXPECT_LE(firstConstant, needed * 1.05 + 8) << contrast << " " << sign;
            }
}

// A uniform region where every lane needs the exact path (at brightness 0
// a grey at the mean has t = 0 up to rounding) is computed once per colour
// and once per repeated step; a pixel differing in one channel only,
// anywhere, must still get its own shift. The odd pixels come in pairs, one
// channel raised and lowered by as much, so the mean stays the grey's.
TEST_P(KernelEquivalence, UniformRegionsWithOddPixelsMatchTheReference) {
    for (int channel = 0; channel < 3; ++channel) {
        TestImage image(200, 4);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 200; ++x) image.set(x, y, Grey(128));
        const int32_t oddAt[] = {0, 37, 64, 65, 130, 199};
        for (size_t i = 0; i < 6; ++i) {
            Bgr odd = Grey(128);
            (channel == 0 ? odd.blue : channel == 1 ? odd.green : odd.red) = i % 2 ? 6 : 250;
            image.set(oddAt[i], oddAt[i] % 4, odd);
        }
        bc::KernelReport report;
        Check(image, Values{0, 40}, &report);
        if (HasFatalFailure()) return;
        EXPECT_GT(report.exactPixels, 200u * 4u * 9u / 10u) << "channel " << channel;
    }
}

// A row found by searching: at brightness 3 and contrast -91 pixel 7
// (blue 252, green 251, red 250) has t = -108.9999983, whose fixed-point
// estimate lies 0.83 of the bound away, beyond the integer. With the bound
// right the lane goes to the exact path (-108); with a bound 20 % too small
// the estimate decides -109 and the pixel's bytes change.
TEST_P(KernelEquivalence, FixedPointBoundHoldsOnItsClosestRow) {
    const char* hex =
        "0207fe0206fe0107fbfeff00fdfb05030303f80207fcfbfaed5e30a4c00bf175519df9313d3240e9df8a4c"
        "d94bae39bae5be455e0158e0d4ac28831b39f6b901cfe097b55f280bd14cb7d51fd687cbc31a3e1969ab9c"
        "d9aeea41e72b421a3d2d9078e58ff28ea81d26a94f2b5df01c5447a5e0e5253129b215df1a2831d82e695b"
        "3e57c240ef9ad4c774a8149fb32f48567eed46b6503e6dea8cbcd90750b1814168043eb434b33fd167d393"
        "4ff88712ea5069e304975f62adadd70df5a0bbd8";
    TestImage row(64, 1);
    for (int32_t x = 0; x < 64; ++x) {
        const auto byte = [&](int i) {
            return static_cast<uint8_t>(
                std::stoi(std::string(hex + 6 * x + 2 * i, 2), nullptr, 16));
        };
        row.set(x, 0, Bgr{byte(0), byte(1), byte(2)});
    }
    ASSERT_EQ(row.at(7, 0), (Bgr{252, 251, 250}));
    bc::KernelReport report;
    Check(row, Values{3, -91}, &report);
    if (HasFatalFailure()) return;
    EXPECT_EQ(report.shiftPath, bc::ShiftPath::kFixedPoint);
    EXPECT_GE(report.exactPixels, 1u);
    const std::vector<uint8_t> expected = RunReference(row, Values{3, -91});
    EXPECT_EQ(expected[21], 252 - 108);  // the definition's trunc, -108
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelEquivalence, ::testing::ValuesIn(FastKernels()),
                         KernelTestName);

// The dispatcher's choice, for CPUs with each set of features: the fastest
// kernel the CPU has, or the one the forcing variable names when the CPU
// can run it.
TEST(KernelChoice, FastestTheCpuHasUnlessAnotherIsForced) {
    const bc::CpuFeatures none{false, false, false}, sse41{true, false, false},
        avx2{true, true, false}, avx512{true, true, true};
    struct Case {
        bc::CpuFeatures cpu;
        const char* forced;
        bc::KernelId expected;
    };
    std::vector<Case> cases = {
        {none, nullptr, bc::KernelId::kPortable}, {none, "reference", bc::KernelId::kReference},
        {none, "sse41", bc::KernelId::kPortable},  // lacking: ignored
        {none, "", bc::KernelId::kPortable},      {none, "Portable", bc::KernelId::kPortable},
    };
#if BC_HAVE_X86_KERNELS
    const std::vector<Case> x86 = {
        {sse41, nullptr, bc::KernelId::kSse41},
        {avx2, nullptr, bc::KernelId::kAvx2},
        {avx2, "sse41", bc::KernelId::kSse41},
        {avx2, "portable", bc::KernelId::kPortable},
        {avx2, "reference", bc::KernelId::kReference},
        {sse41, "avx2", bc::KernelId::kSse41},  // lacking: ignored
        {avx2, "avx512", bc::KernelId::kAvx2},  // lacking: ignored
        {avx512, nullptr, bc::KernelId::kAvx512},
        {avx512, "avx2", bc::KernelId::kAvx2},
        {avx512, "avx-512", bc::KernelId::kAvx512},  // unknown: ignored
    };
    cases.insert(cases.end(), x86.begin(), x86.end());
#elif BC_HAVE_NEON_KERNEL
    // Every aarch64 CPU runs the NEON kernel.
    cases = {{none, nullptr, bc::KernelId::kNeon},
             {none, "portable", bc::KernelId::kPortable},
             {none, "reference", bc::KernelId::kReference},
             {none, "sse41", bc::KernelId::kNeon}};
    (void)sse41;
    (void)avx2;
    (void)avx512;
#else
    (void)sse41;
    (void)avx2;
    (void)avx512;
#endif
    for (const Case& c : cases)
        EXPECT_EQ(bc::KernelName(bc::ChooseKernel(c.cpu, c.forced)),
                  std::string(bc::KernelName(c.expected)))
            << (c.forced ? c.forced : "(none)") << " sse41=" << c.cpu.sse41
            << " avx2=" << c.cpu.avx2 << " avx512=" << c.cpu.avx512;
}

// What Process runs in this process, checked against the compiler's own
// reading of the CPU rather than the dispatcher's.
TEST(KernelChoice, SelectedIsTheFastestOfThisCpuUnlessForced) {
    const char* forced = std::getenv(bc::kForcedKernelVariable);
    bc::KernelId fastest = bc::KernelId::kPortable;
#if BC_HAVE_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1")) fastest = bc::KernelId::kSse41;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
        fastest = bc::KernelId::kAvx2;
    // libgcc's answer includes the operating system's saving of the state.
    if (fastest == bc::KernelId::kAvx2 && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("pclmul"))
        fastest = bc::KernelId::kAvx512;
#elif BC_HAVE_NEON_KERNEL
    fastest = bc::KernelId::kNeon;
#endif
    const bc::KernelList list = bc::AvailableKernels();
    ASSERT_GT(list.count, 0u);
    EXPECT_EQ(list.ids[0], fastest) << "the list is best first";
    EXPECT_EQ(list.ids[list.count - 1], bc::KernelId::kReference);
    if (forced == nullptr) {
        EXPECT_EQ(bc::KernelName(bc::SelectedKernel()), std::string(bc::KernelName(fastest)));
    } else {
        // Run with the variable set: the named kernel when listed.
        bool listed = false;
        for (size_t i = 0; i < list.count; ++i)
            listed = listed || forced == std::string(bc::KernelName(list.ids[i]));
        EXPECT_EQ(bc::KernelName(bc::SelectedKernel()),
                  std::string(listed ? forced : bc::KernelName(fastest)));
    }
}

}  // namespace
