// The parameterless defaults of BasicImageFilter, through a fixture module
// that derives from it and overrides nothing but GetId and Process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "heap_in_use.h"
#include "loaded_module.h"

namespace {

const host::FilterModule& Module() {
    static const host::FilterModule module = LoadModuleOrDie(PARAMETERLESS_MODULE_PATH);
    return module;
}

TEST(ParameterlessBase, RecordIsIdentifierAndTerminatorBuiltOnce) {
    host::FilterInstance filter = CreateOrDie(Module());
    const char* first = filter->GetSettings();
    ASSERT_NE(first, nullptr);
    // The derived filter's identifier, taken through the dispatch table.
    EXPECT_EQ(std::string(first, 6), std::string("TEST;\0", 6));
    EXPECT_EQ(std::strlen(first), 5u);
    EXPECT_EQ(filter->GetSettings(), first);
}

struct SetSettingsCase {
    const char* what;
    const char* text;
    long expectedOffset;  // -1: null
};

class ParameterlessSetSettings : public ::testing::TestWithParam<SetSettingsCase> {};

TEST_P(ParameterlessSetSettings, ReturnsTheTerminatorOnlyWhenMoreFollows) {
    host::FilterInstance filter = CreateOrDie(Module());
    const SetSettingsCase& c = GetParam();
    const char* result = filter->SetSettings(c.text);
    if (c.expectedOffset < 0)
        EXPECT_EQ(result, nullptr);
    else
        EXPECT_EQ(result, c.text + c.expectedOffset);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParameterlessSetSettings,
    ::testing::Values(SetSettingsCase{"null_text", nullptr, -1},
                      SetSettingsCase{"no_terminator", "TEST", -1},
                      SetSettingsCase{"empty", "", -1},
                      SetSettingsCase{"record_alone", "TEST;", -1},
                      SetSettingsCase{"one_more_byte", "TEST;x", 4},
                      SetSettingsCase{"two_records", "TEST;KOVR;", 4},
                      SetSettingsCase{"other_identifier_not_compared", "ABCD;x", 4},
                      SetSettingsCase{"first_terminator_wins", ";;;", 0}),
    [](const ::testing::TestParamInfo<SetSettingsCase>& p) { return std::string(p.param.what); });

// The destructor releases the record when there is one, and has nothing to
// release when there is not: a thousand lives of each kind leave the heap
// as it was (a record left behind would hold at least 32 bytes each).
TEST(ParameterlessBase, DestroyingWithoutARecordAndWithOneReleasesEverything) {
    for (const bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord ? "with a record" : "without a record");
        CreateOrDie(Module()).reset();  // anything the first use allocates once
        const size_t before = HeapInUse();
        for (int i = 0; i < 1000; ++i) {
            host::FilterInstance filter = CreateOrDie(Module());
            if (withRecord) {
                ASSERT_NE(filter->GetSettings(), nullptr);
            }
        }
        EXPECT_LT(HeapInUse(), before + 1000);
    }
}

}  // namespace
