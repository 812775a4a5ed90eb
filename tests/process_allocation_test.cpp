// Process allocates nothing: this program replaces malloc, calloc, realloc
// and free with counting wrappers around the C library's own, loads the
// module with dlopen (whose calls then reach the wrappers) and counts the
// calls made during Process.
#include <gtest/gtest.h>

#include <cstring>

#include "loaded_module.h"
#include "test_image.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BC_COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define BC_COUNTING_ALLOCATOR 0
#endif
#endif
#ifndef BC_COUNTING_ALLOCATOR
#define BC_COUNTING_ALLOCATOR 1
#endif

namespace {
bool counting = false;
size_t allocatorCalls = 0;
}  // namespace

#if BC_COUNTING_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    if (counting) ++allocatorCalls;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (counting) ++allocatorCalls;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    if (counting) ++allocatorCalls;
    return __libc_realloc(block, size);
}
void free(void* block) {
    if (counting && block != nullptr) ++allocatorCalls;
    __libc_free(block);
}
}
#endif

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
    if (!BC_COUNTING_ALLOCATOR) GTEST_SKIP() << "the sanitizer owns the allocator";
    const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    host::FilterInstance filter = CreateOrDie(module);
    struct Case { int32_t width, height, brightness, contrast; };
    for (const Case& c : {Case{64, 64, 3, 40}, Case{640, 480, -7, -30}, Case{1000, 999, 0, 0},
                          Case{97, 13, 10, 0}, Case{33, 5, 1 << 30, 5}, Case{1, 1, 0, 100}}) {
        TestImage source(c.width, c.height);
        source.FillRandom(1);
        TestImage destination(c.width, c.height);
        SetValues(filter.get(), c.brightness, c.contrast);
        allocatorCalls = 0;
        counting = true;
        const int32_t separate = filter->Process(c.width, c.height, source.data(), destination.data(), 0);
        const int32_t inPlace = filter->Process(c.width, c.height, source.data(), source.data(), 0);
        counting = false;
        EXPECT_EQ(separate, 1);
        EXPECT_EQ(inPlace, 1);
        EXPECT_EQ(allocatorCalls, 0u) << c.width << "x" << c.height;
    }
    // The wrappers do see the module's calls: building a settings record
    // allocates inside the module.
    allocatorCalls = 0;
    counting = true;
    EXPECT_NE(filter->GetSettings(), nullptr);
    counting = false;
    EXPECT_GE(allocatorCalls, 1u);
}

}  // namespace
