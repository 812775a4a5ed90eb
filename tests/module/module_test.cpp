// The brightness-contrast module as a host sees it: loaded with dlopen and
// used only through the dispatch table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "definition_table.h"
#include "loaded_module.h"
#include "process_argument_cases.h"
#include "settings_record.h"
#include "test_image.h"

namespace {

// Loaded on the first call and kept in a function-local static, so the tests in this file share
// one loaded module and differ only in the instances they create.
const host::FilterModule& Module() {
    static const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    return module;
}

TEST(Module, InstancesAreDistinctAndIndependent) {
    std::vector<host::FilterInstance> instances;
    std::set<ImageFilter*> seen;
    for (int i = 0; i < 8; ++i) {
        instances.push_back(CreateOrDie(Module()));
        seen.insert(instances.back().get());
    }
    // The set drops repeated addresses, and all eight instances are still alive here, so equal
    // sizes mean that no two share an object.
    EXPECT_EQ(seen.size(), instances.size());

    // Destroying two from the middle must not disturb the other six; the emptied holders stay in
    // the vector and are skipped below.
    instances[3].reset();
    instances[5].reset();
    TestImage image(5, 3);
    image.FillRandom(7);
    for (auto& instance : instances) {
        if (!instance) continue;
        EXPECT_EQ(instance->GetId(), 0x52564F4Bu);
        TestImage out(5, 3);
        EXPECT_EQ(instance->Process(5, 3, image.data(), out.data(), 0), 1);
    }
}

TEST(Module, IdentifierReadsKOVRInMemory) {
    host::FilterInstance a = CreateOrDie(Module());
    host::FilterInstance b = CreateOrDie(Module());
    const uint32_t id = a->GetId();
    EXPECT_EQ(id, a->GetId());
    EXPECT_EQ(id, b->GetId());
    char bytes[4];
    // On this little-endian machine the value's bytes in memory are the
    // record's identifier bytes.
    std::memcpy(bytes, &id, 4);
    EXPECT_EQ(std::string(bytes, 4), "KOVR");
}

// Dispatch pointer, reservedA, reservedB, settingsText, brightness, contrast.
struct InstanceWords {
    // These fields mirror the object's memory, so their order and widths must match it. With
    // 8-byte pointers they take 8 + 4 + 4 + 8 + 4 + 4 = 32 bytes, with no padding between them.
    void* dispatch;
    uint32_t reservedA;
    uint32_t reservedB;
    const char* settingsText;
    int32_t brightness;
    int32_t contrast;
};

// Copies the raw bytes from the object's address, which reaches fields the interface does not
// expose. The object must be at least as large as InstanceWords, so pass only filters created by
// this module.
InstanceWords ReadInstance(const ImageFilter* filter) {
    InstanceWords words;
    std::memcpy(&words, static_cast<const void*>(filter), sizeof words);
    return words;
}

TEST(Module, FreshInstanceHasZeroedBaseAndIdentityValues) {
    host::FilterInstance filter = CreateOrDie(Module());
    // Read before any other call on the filter, because GetSettings builds a record and
    // settingsText would then no longer be null.
    const InstanceWords words = ReadInstance(filter.get());
    EXPECT_EQ(words.reservedA, 0u);
    EXPECT_EQ(words.reservedB, 0u);
    EXPECT_EQ(words.settingsText, nullptr);
    EXPECT_EQ(words.brightness, 0);
    EXPECT_EQ(words.contrast, 0);
}

TEST(Module, ZeroValuesLeaveEveryPixelByteAsItWas) {
    host::FilterInstance filter = CreateOrDie(Module());
    TestImage source(13, 7);
    source.FillRandom(1);
    TestImage destination(13, 7);
    ASSERT_EQ(filter->Process(13, 7, source.data(), destination.data(), 0), 1);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 13; ++x) EXPECT_EQ(destination.at(x, y), source.at(x, y));
}

class ProcessArguments : public ::testing::TestWithParam<ProcessArgumentCase> {};

// The shared argument table through the dispatch table (run again for
// every kernel by the kernel reruns).
TEST_P(ProcessArguments, ResultAndDestinationUntouched) {
    const ProcessArgumentCase& c = GetParam();
    host::FilterInstance filter = CreateOrDie(Module());
    // Values other than zero, and a destination fill that differs from the source's 100, make a
    // stray write visible.
    ASSERT_EQ(filter->SetSettings(BrightnessContrastRecord(5, 5).c_str()), nullptr);
    TestImage source(4, 4, 100);
    TestImage destination(4, 4, 0xAB);
    const std::vector<uint8_t> before = destination.bytes();
    // Both buffers hold 4 by 4 pixels whatever size the case passes, so the table can only hold
    // cases in which Process touches no pixels.
    EXPECT_EQ(filter->Process(c.width, c.height, c.nullSource ? nullptr : source.data(),
                              c.nullDestination ? nullptr : destination.data(), 0),
              c.processResult);
    EXPECT_EQ(destination.bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessArguments, ::testing::ValuesIn(ProcessArgumentCases()),
                         ProcessArgumentCaseName);

TEST(Module, ReservedArgumentIsIgnored) {
    host::FilterInstance filter = CreateOrDie(Module());
    TestImage source(6, 2);
    source.FillRandom(3);
    TestImage a(6, 2), b(6, 2);
    ASSERT_EQ(filter->Process(6, 2, source.data(), a.data(), 0), 1);
    ASSERT_EQ(filter->Process(6, 2, source.data(), b.data(), 0xFFFFFFFFu), 1);
    EXPECT_EQ(a.bytes(), b.bytes());
}

// A failed ASSERT here returns from this helper only; the calling test records the failure but
// carries on.
void SetValues(host::FilterInstance& filter, int32_t brightness, int32_t contrast) {
    ASSERT_EQ(filter->SetSettings(BrightnessContrastRecord(brightness, contrast).c_str()), nullptr);
}

// The table of the definition's bytes (worked examples included) through
// the dispatch table, with the kernel this CPU selects or the one the
// forcing variable names.
TEST(Module, DefinitionTableThroughTheDispatchTable) {
    host::FilterInstance filter = CreateOrDie(Module());
    const std::vector<DefinitionCase> cases = ReadDefinitionTable(BC_DEFINITION_TABLE);
    // Without this check an unreadable table would give an empty loop and a passing test.
    ASSERT_GT(cases.size(), 30u) << "cannot read " << BC_DEFINITION_TABLE;
    for (const DefinitionCase& c : cases) {
        // Source and destination padding differ, and the comparison below covers whole buffers, so
        // padding copied across from the source fails the case.
        const TestImage source = c.Source(0x5A);
        TestImage out(c.width, c.height);
        out.FillPadding(0xC3);
        SetValues(filter, c.brightness, c.contrast);
        ASSERT_EQ(filter->Process(c.width, c.height, source.data(), out.data(), 0), 1);
        EXPECT_EQ(out.bytes(), c.Expected(0xC3).bytes()) << "table line " << c.line;
    }
}

TEST(Module, InPlaceEqualsSeparateAndPaddingIsKept) {
    host::FilterInstance filter = CreateOrDie(Module());
    SetValues(filter, -6, 70);
    // Each of these widths leaves padding: rows of 3, 6, 9 and 21 bytes have strides of 4, 8, 12
    // and 24.
    for (int32_t width : {1, 2, 3, 7}) {
        TestImage source(width, 5);
        source.FillRandom(static_cast<uint32_t>(width) + 100);
        source.FillPadding(0x5A);
        TestImage separate(width, 5);
        separate.FillPadding(0xC3);
        ASSERT_EQ(filter->Process(width, 5, source.data(), separate.data(), 0), 1);
        TestImage inPlace = source;
        ASSERT_EQ(filter->Process(width, 5, inPlace.data(), inPlace.data(), 0), 1);

        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < width; ++x) EXPECT_EQ(inPlace.at(x, y), separate.at(x, y));
            // Walks the bytes after the last pixel: for width 7 these are 21 to 23 of each row, so
            // row 1 starts at offset 24 + 21 = 45. The last row is included, which relies on
            // TestImage storing its padding too.
            for (size_t i = 3 * static_cast<size_t>(width); i < separate.stride(); ++i) {
                const size_t at = static_cast<size_t>(y) * separate.stride() + i;
                EXPECT_EQ(separate.data()[at], 0xC3);
                EXPECT_EQ(inPlace.data()[at], 0x5A);
            }
        }
    }
}

}  // namespace
