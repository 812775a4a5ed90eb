// The contract's arithmetic in image_filter_layout.h, pinned to values
// worked out from the contract's text. Module, host, tool and tests all
// compute strides and identifier bytes through it, so a fault there would
// move every side alike and show nowhere else.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image_filter_layout.h"

namespace {

TEST(ImageFilterLayout, StrideIsThreeBytesPerPixelRoundedUpToFour) {
    struct Case {
        uint64_t width, stride;
    };
    const Case cases[] = {
        {0, 0},
        {1, 4},
        {2, 8},
        {3, 12},
        {4, 12},
        {5, 16},
        {7, 24},
        // 24 * width leaves 32 bits from here on
        {89478485, 268435456},
        {89478486, 268435460},
        {2147483647, 6442450944u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image_filter_layout::Stride(c.width), c.stride) << "width " << c.width;
}

TEST(ImageFilterLayout, ImageBytesLeaveOutTheLastRowsPadding) {
    struct Case {
        uint64_t width, height, bytes;
    };
    const Case cases[] = {
        {0, 5, 0},
        {5, 0, 0},
        {1, 1, 3},
        {5, 3, 2 * 16 + 15},
        {4, 2, 24},
        {1, 2147483647, 8589934587u},
        {2147483647, 2147483647, 13835058048839712765u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image_filter_layout::ImageBytes(c.width, c.height), c.bytes)
            << c.width << " x " << c.height;
}

// Lowest byte first whatever the machine, and bytes of 0x80 and above come
// back without sign extension.
TEST(ImageFilterLayout, IdentifierBytesAreLittleEndian) {
    struct Case {
        uint32_t id;
        std::string bytes;
    };
    const Case cases[] = {
        {0x52564F4Bu, "KOVR"},
        {0x80FF0102u, std::string("\x02\x01\xFF\x80", 4)},
    };
    for (const Case& c : cases) {
        char bytes[4];
        image_filter_layout::StoreId(c.id, bytes);
        EXPECT_EQ(std::string(bytes, 4), c.bytes);
        EXPECT_EQ(image_filter_layout::LoadId(c.bytes.data()), c.id);
    }
}

}  // namespace
