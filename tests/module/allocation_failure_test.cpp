// The out-of-memory loop: every allocation of a host's use of a module made
// to fail in turn, once and from then on. Each run must end with a
// documented result and leave no block behind.
//
// Documented results: CreateInstance returns null; GetSettings returns null
// and the object stays usable (a later call, once memory is back, builds the
// right record); Process either succeeds or returns 0 with the destination
// untouched. SetSettings and the destructor allocate nothing and cannot fail.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "image_filter.h"
#include "test_image.h"

namespace {

struct ScenarioCase {
    const char* what;
    const char* modulePath;
    alloc_fault::Mode mode;
};

class AllocationFailure : public ::testing::TestWithParam<ScenarioCase> {
protected:
    void SetUp() override {
        // Loaded outside the loop: the loader's own allocations are not the
        // module's.
        library_ = dlopen(GetParam().modulePath, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        create_ = reinterpret_cast<ImageFilterCreateFn>(dlsym(library_, IMAGE_FILTER_ENTRY_NAME));
        ASSERT_NE(create_, nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
    }

    void* library_ = nullptr;
    ImageFilterCreateFn create_ = nullptr;
};

const char kSettings[] = "KOVR BRIGHTNESS-6 CONTRAST70;";

TEST_P(AllocationFailure, EveryRunEndsDocumentedAndClean) {
    const bool failOnce = GetParam().mode == alloc_fault::Mode::kFailOnce;
    TestImage source(7, 5);
    source.FillRandom(42);
    TestImage untouched(7, 5, 0xAB);

    // What an undisturbed run gives.
    std::string expectedRecord;
    TestImage expectedImage = untouched;
    {
        BasicImageFilter* filter = static_cast<BasicImageFilter*>(create_());
        ASSERT_NE(filter, nullptr);
        filter->SetSettings(kSettings);
        expectedRecord = filter->GetSettings();
        ASSERT_EQ(filter->Process(7, 5, source.data(), expectedImage.data(), 0), 1);
        delete static_cast<ImageFilter*>(filter);
    }

    // Buffers the scenario uses, allocated before the window opens.
    TestImage destination = untouched;
    struct Tally {
        int createNull, getNull, processRejected, completed;
    } tally = {};

    const alloc_fault::LoopResult loop = alloc_fault::RunLoop(GetParam().mode, [&] {
        std::memcpy(destination.data(), untouched.data(), untouched.bytes().size());
        ImageFilter* object = create_();
        if (object == nullptr) {
            ++tally.createNull;
            return;
        }
        BasicImageFilter* filter = static_cast<BasicImageFilter*>(object);
        const char* end = filter->SetSettings(kSettings);

        const char* record = filter->GetSettings();
        const bool recordRight =
            record != nullptr && std::strcmp(record, expectedRecord.c_str()) == 0;
        if (record == nullptr) ++tally.getNull;

        const int32_t processed = filter->Process(7, 5, source.data(), destination.data(), 0);
        const TestImage& want = processed == 1 ? expectedImage : untouched;
        const bool imageRight =
            (processed == 0 || processed == 1) &&
            std::memcmp(destination.data(), want.data(), want.bytes().size()) == 0;
        if (processed == 0) ++tally.processRejected;

        // Still usable after a failed GetSettings: once memory is back
        // (fail-once) the next call builds the right record; from then on
        // it may fail again, but gives nothing else.
        bool againRight = true;
        if (record == nullptr) {
            const char* again = filter->GetSettings();
            againRight =
                again != nullptr ? std::strcmp(again, expectedRecord.c_str()) == 0 : !failOnce;
        }
        delete object;
        ++tally.completed;

        if (end != nullptr || (record != nullptr && !recordRight) || !imageRight || !againRight) {
            alloc_fault::Suspend suspend;
            ADD_FAILURE() << "SetSettings " << (end == nullptr ? "ok" : "returned non-null")
                          << ", GetSettings "
                          << (record == nullptr ? "null"
                              : recordRight     ? "ok"
                                                : record)
                          << ", Process " << processed << (imageRight ? " ok" : " wrong image")
                          << ", GetSettings again " << (againRight ? "ok" : "wrong");
        }
    });

    std::cout << GetParam().what << ": " << loop.runs << " runs, " << loop.failedPoints
              << " allocation points failed, " << loop.cleanRunAllocations
              << " allocations in the undisturbed run; CreateInstance null " << tally.createNull
              << ", GetSettings null " << tally.getNull << ", Process rejected "
              << tally.processRejected << "\n";
    EXPECT_EQ(loop.leakingRuns, 0u)
        << "first leak with allocation " << loop.firstLeakAt << " failing";
    ASSERT_GT(loop.failedPoints, 0u) << "the interposer saw no allocation of the module";
    EXPECT_EQ(loop.failedPoints, loop.cleanRunAllocations) << "the loop stopped early";
    // The first allocation is the object itself.
    EXPECT_GE(tally.createNull, 1);
    if (failOnce) {
        EXPECT_EQ(tally.createNull, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, AllocationFailure,
    ::testing::Values(ScenarioCase{"brightness_contrast_fail_once", BC_MODULE_PATH,
                                   alloc_fault::Mode::kFailOnce},
                      ScenarioCase{"brightness_contrast_fail_from_then_on", BC_MODULE_PATH,
                                   alloc_fault::Mode::kFailFromThenOn},
                      ScenarioCase{"parameterless_base_fail_once", PARAMETERLESS_MODULE_PATH,
                                   alloc_fault::Mode::kFailOnce},
                      ScenarioCase{"parameterless_base_fail_from_then_on",
                                   PARAMETERLESS_MODULE_PATH, alloc_fault::Mode::kFailFromThenOn}),
    [](const ::testing::TestParamInfo<ScenarioCase>& p) { return std::string(p.param.what); });

// The injector itself: counts, fails where asked, and sees what is not freed.
// Called through volatile pointers so that the compiler cannot drop a
// malloc/free pair.
void* (*volatile allocate)(size_t) = std::malloc;
void* (*volatile allocateZeroed)(size_t, size_t) = std::calloc;
void* (*volatile reallocate)(void*, size_t) = std::realloc;
void (*volatile release)(void*) = std::free;

TEST(AllocFault, FailsTheChosenAllocationAndCountsLiveBlocks) {
    alloc_fault::Arm(2, alloc_fault::Mode::kFailOnce);
    void* a = allocate(8);
    void* b = allocate(8);
    void* c = allocateZeroed(2, 8);
    release(a);
    alloc_fault::Counts counts = alloc_fault::Disarm();
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(counts.allocations, 3u);
    EXPECT_EQ(counts.failures, 1u);
    EXPECT_EQ(counts.liveBlocks, 1u);  // c
    release(c);

    alloc_fault::Arm(2, alloc_fault::Mode::kFailFromThenOn);
    void* d = allocate(1);
    void* e = reallocate(d, 4096);  // fails: d stays valid
    void* f = allocate(1);
    counts = alloc_fault::Disarm();
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(counts.failures, 2u);
    EXPECT_EQ(counts.liveBlocks, 1u);  // d
    release(d);
}

}  // namespace
