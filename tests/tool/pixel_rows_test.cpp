// Large row blocks are faulted in on a helper thread while their owner
// writes them: what the owner writes must stay written, through moves and
// copies, and the block must be released cleanly at any point.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "pixel_rows.h"

namespace {

TEST(PixelRows, LargeBlockKeepsWhatIsWrittenWhileItIsFaultedIn) {
    const size_t size =
        (size_t{75} << 20) + 123;  // beyond what is faulted in ahead, not a whole number of pages
    image_io::PixelRows rows;
    ASSERT_TRUE(rows.Allocate(size));
    // Written front to back, saying how far as a decoder does, so that the
    // helper faults pages in a bounded distance ahead meanwhile.
    for (size_t i = 0; i < size; ++i) {
        rows.data()[i] = static_cast<uint8_t>(i * 31 + 7);
        if (i % 4096 == 0) rows.Reached(i);
    }

    image_io::PixelRows moved(std::move(rows));
    EXPECT_TRUE(rows.empty());
    image_io::PixelRows copy(moved);
    ASSERT_EQ(copy.size(), size);
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i) wrong += copy.data()[i] != static_cast<uint8_t>(i * 31 + 7);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(std::memcmp(copy.data(), moved.data(), size), 0);

    // Replaced and released while the helper may still run.
    ASSERT_TRUE(moved.Allocate(size));
    moved = std::move(copy);
    moved.Release();
    EXPECT_TRUE(moved.empty());
}

}  // namespace
