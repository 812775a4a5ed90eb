// Process allocates nothing: the counting allocator of alloc_fault sees
// every call of a module loaded with dlopen, and none happens during Process.
#include <gtest/gtest.h>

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

TEST(ProcessAllocation, NoAllocatorCallsPerCall) {
    const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    host::FilterInstance filter = CreateOrDie(module);
    struct Case { int32_t width, height, brightness, contrast; };
    for (const Case& c : {Case{64, 64, 3, 40}, Case{640, 480, -7, -30}, Case{1000, 999, 0, 0},
                          Case{97, 13, 10, 0}, Case{33, 5, 1 << 30, 5}, Case{1, 1, 0, 100}}) {
        TestImage source(c.width, c.height);
        source.FillRandom(1);
        TestImage destination(c.width, c.height);
        SetValues(filter.get(), c.brightness, c.contrast);
        alloc_fault::Arm(0, alloc_fault::Mode::kFailOnce);  // count only
        const int32_t separate = filter->Process(c.width, c.height, source.data(), destination.data(), 0);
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

}  // namespace
