// No kernel reads or writes a byte outside an image's pixels: source and
// destination each end exactly at an inaccessible page (the last row has no
// padding), or begin right after one, for every width from 1 to past twice
// the widest vector step, on every kernel and each of its second passes
// (the test checks that each was taken), on one thread and on several.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "kernel_params.h"
#include "test_image.h"
#include "transform.h"

namespace {

// `size` usable bytes between two PROT_NONE pages, placed against the upper
// page or the lower one.
class GuardedBuffer {
public:
    GuardedBuffer(size_t size, bool againstUpperGuard) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t inner = (size + page_ - 1) / page_ * page_;
        total_ = inner + 2 * page_;
        void* base =
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        base_ = static_cast<uint8_t*>(base);
        EXPECT_EQ(mprotect(base_, page_, PROT_NONE), 0);
        EXPECT_EQ(mprotect(base_ + page_ + inner, page_, PROT_NONE), 0);
        data_ = againstUpperGuard ? base_ + page_ + inner - size : base_ + page_;
    }
    ~GuardedBuffer() { munmap(base_, total_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return data_; }

private:
    size_t page_ = 0, total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

// Pixels per step of the widest layer (AVX-512's): the widths below cover
// one and two whole steps and every tail after them.
constexpr int32_t kWidestStep = 64;

class KernelEdges : public KernelTest {};

TEST_P(KernelEdges, StayInsideThePixelsOfGuardedBuffers) {
    struct Values {
        int32_t brightness, contrast;
    };
    // Fixed-point estimate, single-precision estimate, constant shift,
    // exact second pass; each must be reached (checked below).
    const Values values[] = {{-3, 60}, {9, 250}, {20, 0}, {5, 2000000}};
    uint32_t pathsSeen = 0;
    std::mt19937 rng(1);
    for (int32_t width = 1; width <= 2 * kWidestStep + 5; ++width) {
        const int32_t height = 3;
        const bc::ImageGeometry g = GeometryOf(width, height);
        const size_t bytes = (g.height - 1) * g.stride + 3 * g.width;
        TestImage source(width, height);
        source.FillRandom(static_cast<uint32_t>(width));
        for (bool upper : {true, false}) {
            GuardedBuffer in(bytes, upper), out(bytes, upper);
            std::memcpy(in.data(), source.data(), bytes);
            // One thread, and one per row: bands and slices end at the guards too.
            for (size_t threads : {size_t{1}, size_t{3}})
                for (const Values& v : values) {
                    TestImage expected = source;
                    ASSERT_TRUE(bc::RunKernel(bc::KernelId::kReference, g, source.data(),
                                              expected.data(), v.brightness, v.contrast));
                    const uint8_t marker = static_cast<uint8_t>(rng());
                    std::memset(out.data(), marker, bytes);
                    bc::KernelReport report;
                    ASSERT_TRUE(bc::RunKernel(GetParam(), g, in.data(), out.data(), v.brightness,
                                              v.contrast, &report, threads));
                    ASSERT_EQ(report.kernel, GetParam());
                    pathsSeen |= 1u << static_cast<int>(report.shiftPath);
                    for (size_t r = 0; r < g.height; ++r)
                        for (size_t i = 0; i < g.stride && r * g.stride + i < bytes; ++i) {
                            const uint8_t want =
                                i < 3 * g.width ? expected.data()[r * g.stride + i] : marker;
                            ASSERT_EQ(out.data()[r * g.stride + i], want)
                                << "width " << width << " row " << r << " threads " << threads;
                        }
                    // In place inside the guarded source.
                    GuardedBuffer same(bytes, upper);
                    std::memcpy(same.data(), source.data(), bytes);
                    ASSERT_TRUE(bc::RunKernel(GetParam(), g, same.data(), same.data(), v.brightness,
                                              v.contrast, &report, threads));
                    for (size_t r = 0; r < g.height; ++r)
                        ASSERT_EQ(std::memcmp(same.data() + r * g.stride,
                                              expected.data() + r * g.stride, 3 * g.width),
                                  0)
                            << "in place, width " << width;
                }
        }
    }
    uint32_t expected = 1u << static_cast<int>(bc::ShiftPath::kConstant) |
                        1u << static_cast<int>(bc::ShiftPath::kExact) |
                        1u << static_cast<int>(bc::ShiftPath::kFixedPoint) |
                        1u << static_cast<int>(bc::ShiftPath::kFloat);
    EXPECT_EQ(pathsSeen, expected);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelEdges, ::testing::ValuesIn(FastKernels()), KernelTestName);

}  // namespace
