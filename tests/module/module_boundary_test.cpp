// The module as a plug-in validator sees it: loaded twice side by side
// from different paths, and loaded and unloaded many times over.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "image_filter.h"
#include "settings_record.h"
#include "test_image.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define BC_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BC_UNDER_ASAN 1
#endif
#endif

std::string CopyOfModule(const std::string& name) {
    const std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".so";
    std::filesystem::copy_file(BC_MODULE_PATH, path,
                               std::filesystem::copy_options::overwrite_existing);
    return path;
}

// One use of a loaded module: create, set, process, get, destroy.
bool UseOnce(void* library, int32_t brightness) {
    auto create = reinterpret_cast<ImageFilterCreateFn>(dlsym(library, IMAGE_FILTER_ENTRY_NAME));
    if (create == nullptr) return false;
    BasicImageFilter* filter = static_cast<BasicImageFilter*>(create());
    if (filter == nullptr) return false;
    const std::string settings = BrightnessContrastRecord(brightness, 0);
    filter->SetSettings(settings.c_str());
    uint8_t pixel[3] = {100, 100, 100};
    const bool processed =
        filter->Process(1, 1, pixel, pixel, 0) == 1 && pixel[0] == 100 + 2 * brightness;
    const char* record = filter->GetSettings();
    const bool saved = record != nullptr && settings == record;
    delete static_cast<ImageFilter*>(filter);
    return processed && saved;
}

TEST(ModuleBoundary, TwoCopiesLoadedAtOnceStayApart) {
    const std::string pathA = CopyOfModule("copy_a"), pathB = CopyOfModule("copy_b");
    void* a = dlopen(pathA.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* b = dlopen(pathB.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(a, nullptr) << dlerror();
    ASSERT_NE(b, nullptr) << dlerror();
    EXPECT_NE(a, b);
    auto createA = reinterpret_cast<ImageFilterCreateFn>(dlsym(a, IMAGE_FILTER_ENTRY_NAME));
    auto createB = reinterpret_cast<ImageFilterCreateFn>(dlsym(b, IMAGE_FILTER_ENTRY_NAME));
    ASSERT_NE(createA, nullptr);
    ASSERT_NE(createB, nullptr);
    EXPECT_NE(reinterpret_cast<void*>(createA), reinterpret_cast<void*>(createB));

    // Objects of both copies alive together, each on its own code.
    ImageFilter* fromA = createA();
    ImageFilter* fromB = createB();
    ASSERT_NE(fromA, nullptr);
    ASSERT_NE(fromB, nullptr);
    void* tableA;
    void* tableB;
    std::memcpy(&tableA, static_cast<const void*>(fromA), sizeof tableA);
    std::memcpy(&tableB, static_cast<const void*>(fromB), sizeof tableB);
    EXPECT_NE(tableA, tableB);

    EXPECT_TRUE(UseOnce(a, 5));
    delete fromA;
    dlclose(a);  // b and its object are unaffected
    EXPECT_TRUE(UseOnce(b, -5));
    EXPECT_STREQ(static_cast<BasicImageFilter*>(fromB)->GetSettings(),
                 "KOVR BRIGHTNESS0 CONTRAST0;");
    delete fromB;
    dlclose(b);
    std::filesystem::remove(pathA);
    std::filesystem::remove(pathB);
}

// Load, create, use, destroy, unload, over and over: the module really
// unloads every time (nothing pins it in memory) and no byte of heap is
// lost. Under AddressSanitizer LeakSanitizer checks at exit instead of the
// heap statistics, which its allocator does not keep.
TEST(ModuleBoundary, ThousandLoadCyclesLoseNoMemory) {
    constexpr int kCycles = 1000;
    auto cycle = [](int i) {
        void* library = dlopen(BC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        const bool used = UseOnce(library, i % 50);
        dlclose(library);
        return used && dlopen(BC_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD) == nullptr;
    };
    // glibc's loader keeps a few blocks of its own over the first cycles
    // (about six here); after that a cycle must not change the heap.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(cycle(i));
    const size_t before = mallinfo2().uordblks;
    int failed = 0;
    for (int i = 1; i <= kCycles; ++i)
        if (!cycle(i)) ++failed;
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(failed, 0);
    std::cout << kCycles << " load cycles, heap in use " << before << " bytes before, " << after
              << " after\n";
#ifndef BC_UNDER_ASAN
    EXPECT_EQ(after, before);
#endif
}

}  // namespace
