// The reference kernel's extremes and layout rules (its bytes on the
// worked examples and clamps are in the definition table, definition_table_test.cpp).
#include <gtest/gtest.h>

#include "test_image.h"
#include "transform.h"

namespace {

// The destination starts as a copy of the source, so its padding already holds the source's
// padding bytes and whole buffers can be compared afterwards. EXPECT is used because gtest's
// ASSERT macros return without a value and cannot stand in a function that returns an image.
TestImage RunReference(const TestImage& source, int32_t brightness, int32_t contrast) {
    TestImage destination = source;
    bc::ImageGeometry geometry;
    EXPECT_TRUE(bc::MakeImageGeometry(source.width(), source.height(), &geometry));
    EXPECT_TRUE(
        bc::TransformReference(geometry, source.data(), destination.data(), brightness, contrast));
    return destination;
}

// Values whose shift lies far outside the 32-bit range saturate: every
// channel ends at the bound the exact shift would reach.
TEST(ReferenceKernel, HugeShiftsClampWholePixels) {
    TestImage image(3, 2);
    image.FillRandom(11);
    struct Case {
        int32_t brightness, contrast;
        uint8_t level;
    };
    // With both values at an extreme, the brightness term is itself scaled by a factor that grows
    // with contrast, so it outweighs the contrast term and its sign alone picks 255 or 0.
    for (const Case& c : {Case{INT32_MAX, 0, 255}, Case{INT32_MIN, 0, 0},
                          Case{INT32_MAX, INT32_MAX, 255}, Case{INT32_MIN, INT32_MAX, 0}}) {
        const TestImage out = RunReference(image, c.brightness, c.contrast);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(out.at(x, y), Grey(c.level)) << c.brightness << " " << c.contrast;
    }
}

TEST(ReferenceKernel, PaddingBytesKeepTheirValues) {
    // Rows of 1, 2, 3 and 5 pixels leave 1, 2, 3 and 1 padding bytes; width 4 fills its 12-byte
    // stride and would test nothing.
    for (int32_t width : {1, 2, 3, 5}) {
        TestImage source(width, 3);
        source.FillRandom(static_cast<uint32_t>(width));
        // The two markers differ so that padding copied from the source shows up as 0x11 instead
        // of passing unnoticed.
        source.FillPadding(0x11);
        TestImage destination(width, 3);
        destination.FillPadding(0xEE);
        bc::ImageGeometry geometry;
        ASSERT_TRUE(bc::MakeImageGeometry(width, 3, &geometry));
        ASSERT_TRUE(bc::TransformReference(geometry, source.data(), destination.data(), 7, 30));
        for (int32_t y = 0; y < 3; ++y)
            for (size_t i = 3 * static_cast<size_t>(width); i < destination.stride(); ++i)
                EXPECT_EQ(destination.data()[static_cast<size_t>(y) * destination.stride() + i],
                          0xEE);
    }
}

TEST(ReferenceKernel, InPlaceEqualsSeparateBuffers) {
    TestImage source(17, 9);
    source.FillRandom(5);
    const TestImage separate = RunReference(source, -3, 45);
    TestImage inPlace = source;
    bc::ImageGeometry geometry;
    ASSERT_TRUE(bc::MakeImageGeometry(17, 9, &geometry));
    ASSERT_TRUE(bc::TransformReference(geometry, inPlace.data(), inPlace.data(), -3, 45));
    // Compares padding too: 17 pixels take 51 bytes of a 52-byte stride, and both buffers began as
    // copies of the source.
    EXPECT_EQ(inPlace.bytes(), separate.bytes());
}

// The last width needs 64-bit arithmetic: 3 * 0x7FFFFFFF = 0x17FFFFFFD, rounded up to 0x180000000.
TEST(ImageGeometry, StrideRoundsRowsUpToFourBytes) {
    for (auto [width, stride] : {std::pair<uint32_t, uint64_t>{1, 4},
                                 {2, 8},
                                 {3, 12},
                                 {4, 12},
                                 {5, 16},
                                 {0x7FFFFFFFu, 0x180000000ull}})
        EXPECT_EQ(bc::RowStride(width), stride) << width;
}

TEST(ImageGeometry, RejectsImagesBeyondTheAddressSpace) {
    bc::ImageGeometry geometry;
    EXPECT_TRUE(bc::MakeImageGeometry(1, INT32_MAX, &geometry));
    EXPECT_EQ(geometry.stride, 4u);
    // The size here, 0x180000000 * 0x7FFFFFFF or about 1.38e19 bytes, still fits an unsigned
    // 64-bit integer but exceeds 2^63, so a check for unsigned wraparound alone would accept it.
    EXPECT_FALSE(bc::MakeImageGeometry(INT32_MAX, INT32_MAX, &geometry));
}

}  // namespace
