// Values at the ends of their 32-bit ranges and very long rows, through the
// module as a host drives it: each call has a defined result, and the
// sanitizer builds run them for reads, writes and arithmetic outside what is
// defined. (Sizes at the ends of the range: process_argument_cases.h.)
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "loaded_module.h"
#include "settings_record.h"
#include "test_image.h"
#include "transform.h"

namespace {

const host::FilterModule& Module() {
    static const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    return module;
}

void Restore(host::FilterInstance& filter, int32_t brightness, int32_t contrast) {
    const std::string record = BrightnessContrastRecord(brightness, contrast);
    ASSERT_EQ(filter->SetSettings(record.c_str()), nullptr);
    EXPECT_EQ(filter->GetSettings(), record);
}

TestImage Reference(const TestImage& source, int32_t brightness, int32_t contrast) {
    TestImage out = source;
    bc::ImageGeometry geometry;
    EXPECT_TRUE(bc::MakeImageGeometry(source.width(), source.height(), &geometry));
    EXPECT_TRUE(bc::TransformReference(geometry, source.data(), out.data(), brightness, contrast));
    return out;
}

// Every pairing of the extreme values: the module gives what the reference
// kernel gives, whichever kernel this CPU selects. Where the shift leaves
// the 32-bit range it saturates, so whole pixels go to 0 or 255.
TEST(Extremes, ValuesAtTheEndsOfTheirRange) {
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    TestImage source(37, 3);  // wider than any vector, with a tail
    source.FillRandom(2024);
    host::FilterInstance filter = CreateOrDie(Module());
    for (int32_t brightness : values) {
        for (int32_t contrast : values) {
            Restore(filter, brightness, contrast);
            TestImage out(source.width(), source.height());
            ASSERT_EQ(
                filter->Process(source.width(), source.height(), source.data(), out.data(), 0), 1);
            const TestImage expected = Reference(source, brightness, contrast);
            for (int32_t y = 0; y < source.height(); ++y)
                for (int32_t x = 0; x < source.width(); ++x)
                    ASSERT_EQ(out.at(x, y), expected.at(x, y))
                        << "brightness " << brightness << " contrast " << contrast << " at " << x
                        << "," << y;
        }
    }
}

// A million pixels as one row and as one column: the same pixels in the
// same order, so the same sum, mean and result. (Images whose buffers
// need gigabytes, such as a row of INT32_MAX pixels, are beyond a test.)
TEST(Extremes, LongRowEqualsLongColumn) {
    constexpr int32_t kPixels = 1 << 20;
    TestImage row(kPixels, 1), column(1, kPixels);
    row.FillRandom(77);
    for (int32_t i = 0; i < kPixels; ++i) column.set(0, i, row.at(i, 0));
    host::FilterInstance filter = CreateOrDie(Module());
    Restore(filter, -3, 250);
    ASSERT_EQ(filter->Process(kPixels, 1, row.data(), row.data(), 0), 1);
    ASSERT_EQ(filter->Process(1, kPixels, column.data(), column.data(), 0), 1);
    int32_t differing = 0;
    for (int32_t i = 0; i < kPixels; ++i)
        if (!(column.at(0, i) == row.at(i, 0))) ++differing;
    EXPECT_EQ(differing, 0);
}

// Megabytes of text without a ';' hold no record: nothing changes.
TEST(Extremes, MegabytesWithoutTerminatorChangeNothing) {
    host::FilterInstance filter = CreateOrDie(Module());
    Restore(filter, 11, -22);
    const std::string text = "KOVR BRIGHTNESS" + std::string(8u << 20, '7') + " CONTRAST1";
    EXPECT_EQ(filter->SetSettings(text.c_str()), nullptr);
    EXPECT_STREQ(filter->GetSettings(), "KOVR BRIGHTNESS11 CONTRAST-22;");
}

}  // namespace
