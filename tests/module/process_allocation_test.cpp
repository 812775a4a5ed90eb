// Process allocates nothing on one CPU: the counting allocator of
// alloc_fault sees every call of a module loaded with dlopen, and none
// happens during Process. Threaded calls give back everything they take,
// and still succeed, with the same image, when no allocation does.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>

#include "alloc_fault.h"
#include "loaded_module.h"
#include "test_image.h"

namespace {

struct InstanceWords {
    void* dispatch;
    uint32_t reservedA, reservedB;
    const char* settingsText;
    int32_t brightness, contrast;
};

// Values written straight into the instance, in the layout hosts rely on,
// so that nothing but Process runs while counting.
void SetValues(ImageFilter* filter, int32_t brightness, int32_t contrast) {
    InstanceWords words;
    std::memcpy(&words, static_cast<const void*>(filter), sizeof words);
    words.brightness = brightness;
    words.contrast = contrast;
    std::memcpy(static_cast<void*>(filter), &words, sizeof words);
}

// This thread, and the threads it starts, on the first CPU it may use.
class OnOneCpu {
public:
    OnOneCpu() {
        EXPECT_EQ(sched_getaffinity(0, sizeof previous_, &previous_), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (size_t cpu = 0; cpu < static_cast<size_t>(CPU_SETSIZE); ++cpu)
            if (CPU_ISSET(cpu, &previous_)) {
                CPU_SET(cpu, &one);
                break;
            }
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    ~OnOneCpu() { sched_setaffinity(0, sizeof previous_, &previous_); }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;

private:
    cpu_set_t previous_;
};

TEST(ProcessAllocation, NoAllocatorCallsPerCallOnOneCpu) {
    const OnOneCpu pinned;
    const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    host::FilterInstance filter = CreateOrDie(module);
    struct Case {
        int32_t width, height, brightness, contrast;
    };
    for (const Case& c : {Case{64, 64, 3, 40}, Case{640, 480, -7, -30}, Case{1000, 999, 0, 0},
                          Case{97, 13, 10, 0}, Case{33, 5, 1 << 30, 5}, Case{1, 1, 0, 100}}) {
        TestImage source(c.width, c.height);
        source.FillRandom(1);
        TestImage destination(c.width, c.height);
        SetValues(filter.get(), c.brightness, c.contrast);
        alloc_fault::Arm(0, alloc_fault::Mode::kFailOnce);  // count only
        const int32_t separate =
            filter->Process(c.width, c.height, source.data(), destination.data(), 0);
        const int32_t inPlace = filter->Process(c.width, c.height, source.data(), source.data(), 0);
        const alloc_fault::Counts counts = alloc_fault::Disarm();
        EXPECT_EQ(separate, 1);
        EXPECT_EQ(inPlace, 1);
        EXPECT_EQ(counts.allocations, 0u) << c.width << "x" << c.height;
        EXPECT_EQ(counts.liveBlocks, 0u);
    }
    // The counter does see the module's calls: building a settings record
    // allocates inside the module.
    alloc_fault::Arm(0, alloc_fault::Mode::kFailOnce);
    EXPECT_NE(filter->GetSettings(), nullptr);
    EXPECT_GE(alloc_fault::Disarm().allocations, 1u);
}

// Large enough for threads on every kernel, on any machine with more than
// one CPU.
TEST(ProcessAllocation, ThreadedCallsKeepNothingAndNeedNothing) {
    const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    host::FilterInstance filter = CreateOrDie(module);
    TestImage source(1700, 1300);
    source.FillRandom(4);
    SetValues(filter.get(), 3, 40);
    TestImage expected(1700, 1300);
    // The first call warms the C library's cache of thread stacks.
    ASSERT_EQ(filter->Process(1700, 1300, source.data(), expected.data(), 0), 1);

    alloc_fault::Arm(0, alloc_fault::Mode::kFailOnce);  // count only
    for (int i = 0; i < 3; ++i) {
        TestImage out(1700, 1300);
        const int32_t result = filter->Process(1700, 1300, source.data(), out.data(), 0);
        alloc_fault::Suspend quiet;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out.bytes(), expected.bytes());
    }
    EXPECT_EQ(alloc_fault::Disarm().liveBlocks, 0u);

    TestImage out(1700, 1300);
    alloc_fault::Arm(1, alloc_fault::Mode::kFailFromThenOn);
    const int32_t result = filter->Process(1700, 1300, source.data(), out.data(), 0);
    EXPECT_EQ(alloc_fault::Disarm().liveBlocks, 0u);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.bytes(), expected.bytes());
}

}  // namespace
