// The brightness-contrast settings record, written and read through the
// module's dispatch table.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "loaded_module.h"
#include "settings_record.h"
#include "settings_records.h"

namespace {

// The module is loaded on the first call and stays loaded for every test in this program. Tests
// stay independent because each creates its own instances from it.
const host::FilterModule& Module() {
    static const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    return module;
}

// Equality and the stream operator serve EXPECT_EQ: the first decides the result, the second makes
// a failure print {10, -20} instead of raw bytes.
struct Values {
    int32_t brightness, contrast;
    bool operator==(const Values& o) const {
        return brightness == o.brightness && contrast == o.contrast;
    }
};

std::ostream& operator<<(std::ostream& os, const Values& v) {
    return os << "{" << v.brightness << ", " << v.contrast << "}";
}

// What an instance holds, read back through its own record.
Values ValuesOf(BasicImageFilter& filter) {
    // This call makes the instance build a new record, so a pointer from an earlier GetSettings on
    // the same filter must not be used after ValuesOf.
    const char* record = filter.GetSettings();
    EXPECT_NE(record, nullptr);
    // The leading blank belongs to the searched keyword, which gives the 11 and 9 skipped below: a
    // blank plus 10 letters, a blank plus 8. In "KOVR BRIGHTNESS10 CONTRAST-20;" strtol then
    // starts at "10 CONTRAST" and stops at the blank.
    const char* b = std::strstr(record, " BRIGHTNESS");
    const char* c = std::strstr(record, " CONTRAST");
    EXPECT_TRUE(b != nullptr && c != nullptr) << record;
    return Values{static_cast<int32_t>(std::strtol(b + 11, nullptr, 10)),
                  static_cast<int32_t>(std::strtol(c + 9, nullptr, 10))};
}

TEST(SettingsRecord, MatchesTheDocumentedBytes) {
    host::FilterInstance filter = CreateOrDie(Module());
    ASSERT_EQ(filter->SetSettings("KOVR BRIGHTNESS10 CONTRAST-20;"), nullptr);
    const char* record = filter->GetSettings();
    ASSERT_NE(record, nullptr);
    // An array, not a pointer, so that sizeof counts the 30 characters and the closing zero, and
    // memcmp checks that zero too.
    const char expected[] = "KOVR BRIGHTNESS10 CONTRAST-20;";
    static_assert(sizeof expected == 31, "31 bytes with the zero byte");
    EXPECT_EQ(std::memcmp(record, expected, sizeof expected), 0) << record;
}

TEST(SettingsRecord, FreshInstanceWritesZeros) {
    host::FilterInstance filter = CreateOrDie(Module());
    EXPECT_STREQ(filter->GetSettings(), "KOVR BRIGHTNESS0 CONTRAST0;");
}

TEST(SettingsRecord, EveryCallBuildsANewBlockWithEqualContents) {
    host::FilterInstance filter = CreateOrDie(Module());
    filter->SetSettings("KOVR BRIGHTNESS-5 CONTRAST40;");
    // Copied into a string before the second call, because the instance does not keep this block
    // once it builds the next one.
    const std::string first = filter->GetSettings();
    const char* second = filter->GetSettings();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, "KOVR BRIGHTNESS-5 CONTRAST40;");
    // The object keeps only the block it handed out last.
    const char* held;
    // With 8-byte pointers this is offset 16: the dispatch pointer, then two 32-bit words. The
    // check on the result compares addresses, not text.
    std::memcpy(&held, reinterpret_cast<const char*>(filter.get()) + 2 * sizeof(void*),
                sizeof held);
    EXPECT_EQ(held, second);
}

TEST(SettingsRecord, RoundTripsThroughAnotherInstance) {
    // The pairs cover zero, mixed signs and both int32 limits in each field, so a swapped field or
    // a lost sign shows up.
    for (const Values v :
         {Values{0, 0}, Values{10, -20}, Values{-255, 255}, Values{INT32_MIN, INT32_MAX},
          Values{INT32_MAX, INT32_MIN}, Values{-1, 1}}) {
        host::FilterInstance writer = CreateOrDie(Module());
        const std::string record = BrightnessContrastRecord(v.brightness, v.contrast);
        ASSERT_EQ(writer->SetSettings(record.c_str()), nullptr);
        const std::optional<std::string> saved = host::CopySettings(*writer.get());
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(*saved, record);

        host::FilterInstance reader = CreateOrDie(Module());
        EXPECT_EQ(reader->SetSettings(saved->c_str()), nullptr);
        EXPECT_EQ(ValuesOf(*reader.get()), v);
        // Saving from the reader must give the same bytes again, so repeated save and restore
        // cannot drift.
        EXPECT_EQ(host::CopySettings(*reader.get()), saved);
    }
}

TEST(SettingsRecord, ValuesLandInTheInstanceFields) {
    host::FilterInstance filter = CreateOrDie(Module());
    filter->SetSettings("KOVR BRIGHTNESS-5 CONTRAST40;");
    int32_t fields[2];
    // The two values follow the settings pointer, at offset 24 with 8-byte pointers, brightness
    // first. Code that writes the fields directly depends on this order.
    std::memcpy(fields, reinterpret_cast<const char*>(filter.get()) + 3 * sizeof(void*),
                sizeof fields);
    EXPECT_EQ(fields[0], -5);
    EXPECT_EQ(fields[1], 40);
}

struct ReadCase {
    const char* what;
    const char* text;
    Values expected;      // starting from {7, -3}
    // Otherwise the index in text of the ';' that ended the record, expected when more text
    // follows it.
    long returnedOffset;  // -1: null
};

class SetSettingsTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SetSettingsTable, AppliesValuesAndReportsWhatFollows) {
    const ReadCase& c = GetParam();
    host::FilterInstance filter = CreateOrDie(Module());
    // Both starting values are nonzero, so a keyword that is absent (value kept) can be told from
    // one without digits (value becomes 0).
    ASSERT_EQ(filter->SetSettings("KOVR BRIGHTNESS7 CONTRAST-3;"), nullptr);
    const char* result = filter->SetSettings(c.text);
    if (c.returnedOffset < 0)
        EXPECT_EQ(result, nullptr);
    else
        EXPECT_EQ(result, c.text + c.returnedOffset);
    EXPECT_EQ(ValuesOf(*filter.get()), c.expected);
}

// Must equal the values in the record that the test above applies first; change both together.
const Values kStart{7, -3};

// Offsets count from zero: in "KOVR BRIGHTNESS12;34" the digits are at 15 and 16, so the ';' is at
// 17. A ';' that ends the text gives null, as does text without one, which also leaves the values
// alone. 18446744073709551617 is 2^64 + 1, so arithmetic that wrapped at 64 bits would read 1
// instead of saturating. Each case name becomes part of a test name, so it must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SetSettingsTable,
    ::testing::Values(
        ReadCase{"null_text", nullptr, kStart, -1}, ReadCase{"empty_text", "", kStart, -1},
        ReadCase{"no_terminator_changes_nothing", "KOVR BRIGHTNESS5 CONTRAST6", kStart, -1},
        ReadCase{"two_joined_records_apply_the_first",
                 "KOVR BRIGHTNESS10 CONTRAST-20;KOVR BRIGHTNESS1 CONTRAST2;", Values{10, -20}, 29},
        ReadCase{"contrast_alone", "KOVR CONTRAST40;", Values{7, 40}, -1},
        ReadCase{"keywords_in_either_order", "KOVR CONTRAST5 BRIGHTNESS6;", Values{6, 5}, -1},
        ReadCase{"letter_after_keyword_reads_zero", "KOVR BRIGHTNESSx CONTRAST3;", Values{0, 3},
                 -1},
        ReadCase{"nothing_after_keyword_reads_zero", "KOVR CONTRAST;", Values{7, 0}, -1},
        ReadCase{"white_space_and_plus_sign", "KOVR BRIGHTNESS \t\n\v\f\r+12 CONTRAST  -0;",
                 Values{12, 0}, -1},
        ReadCase{"sign_without_digits_reads_zero", "KOVR BRIGHTNESS- CONTRAST+-5;", Values{0, 0},
                 -1},
        ReadCase{"leading_zeros", "KOVR BRIGHTNESS007 CONTRAST-0010;", Values{7, -10}, -1},
        ReadCase{"digits_stop_at_first_non_digit", "KOVR BRIGHTNESS12abc34 CONTRAST5 6;",
                 Values{12, 5}, -1},
        ReadCase{"number_stops_at_terminator", "KOVR BRIGHTNESS12;34", Values{12, -3}, 17},
        ReadCase{"nothing_after_terminator_is_read", "KOVR BRIGHTNESS1; CONTRAST9;", Values{1, -3},
                 16},
        ReadCase{"keyword_split_by_terminator", "KOVR BRIGHT;NESS5", kStart, 11},
        ReadCase{"first_occurrence_wins", "KOVR BRIGHTNESS1 BRIGHTNESS2 CONTRAST3 CONTRAST4;",
                 Values{1, 3}, -1},
        ReadCase{"case_matters", "KOVR brightness5 Contrast6;", kStart, -1},
        ReadCase{"leading_blank_matters", "KOVRBRIGHTNESS5 CONTRAST6;", Values{7, 6}, -1},
        ReadCase{"identifier_not_compared", "ABCD BRIGHTNESS3 CONTRAST4;", Values{3, 4}, -1},
        ReadCase{"identifier_bytes_are_searched", " CONTRAST8;", Values{7, 8}, -1},
        ReadCase{"int32_extremes", "KOVR BRIGHTNESS-2147483648 CONTRAST2147483647;",
                 Values{INT32_MIN, INT32_MAX}, -1},
        ReadCase{"just_beyond_int32_saturates", "KOVR BRIGHTNESS2147483648 CONTRAST-2147483649;",
                 Values{INT32_MAX, INT32_MIN}, -1},
        ReadCase{"far_beyond_int32_saturates",
                 "KOVR BRIGHTNESS-99999999999999999999999999 CONTRAST18446744073709551617;",
                 Values{INT32_MIN, INT32_MAX}, -1}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.what); });

TEST(SettingsRecord, VeryLongRecordReadsLikeAShortOne) {
    host::FilterInstance filter = CreateOrDie(Module());
    // About 4 million filler bytes come before the first keyword. The million zeros before 42 show
    // that a long number is not by itself an overflow, while 100000 nines after the minus sign
    // must saturate to INT32_MIN.
    std::string text = "KOVR" + std::string(4u << 20, 'x') + " CONTRAST" +
                       std::string(1u << 20, '0') + "42 BRIGHTNESS-" + std::string(100000, '9') +
                       ";";
    EXPECT_EQ(filter->SetSettings(text.c_str()), nullptr);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ValuesOf(*filter.get()), (Values{INT32_MIN, 42}));
}

// The host's splitter finds exactly the boundaries SetSettings reports.
TEST(SettingsRecords, SplitFollowsTheReturnedTerminators) {
    // Holds a foreign identifier, an empty record (the second of two adjacent ';') and a tail
    // without terminator. The tail matters: without it SetSettings would return null for the last
    // record and the loop below would fail.
    const std::string chain = "ABCD;KOVR BRIGHTNESS1 CONTRAST2;;TEST x;tail";
    const host::SplitText split = host::SplitRecords(chain);
    // Stops the test here on a wrong count, since the lines below index the vector.
    ASSERT_EQ(split.records.size(), 4u);
    EXPECT_EQ(split.records[0], "ABCD;");
    EXPECT_EQ(split.records[1], "KOVR BRIGHTNESS1 CONTRAST2;");
    EXPECT_EQ(split.records[2], ";");
    EXPECT_EQ(split.records[3], "TEST x;");
    EXPECT_EQ(split.trailing, "tail");

    host::FilterInstance filter = CreateOrDie(Module());
    const char* at = chain.c_str();
    for (const std::string& record : split.records) {
        const char* end = filter->SetSettings(at);
        ASSERT_NE(end, nullptr);
        // The returned pointer is at the ';', so one is added to include it: for "ABCD;" end - at
        // is 4 and the record has 5 bytes. The next record starts just after it.
        EXPECT_EQ(std::string(at, static_cast<size_t>(end - at + 1)), record);
        at = end + 1;
    }
    // Only "tail" is left, which has no terminator, so nothing more is reported.
    EXPECT_EQ(filter->SetSettings(at), nullptr);
}

TEST(SettingsRecords, IdentifierBytesAreLittleEndian) {
    // The lowest byte comes first: 0x4B is 'K', then 0x4F 'O', 0x56 'V' and 0x52 'R'. Text shorter
    // than four bytes has no identifier.
    EXPECT_EQ(host::IdBytes(0x52564F4Bu), "KOVR");
    EXPECT_EQ(host::RecordId("KOVR BRIGHTNESS0 CONTRAST0;"), 0x52564F4Bu);
    EXPECT_EQ(host::RecordId("KOV"), std::nullopt);
}

}  // namespace
