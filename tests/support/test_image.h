// Small 24-bit images in the module's row layout, with helpers to fill and
// compare them.
#ifndef TESTS_TEST_IMAGE_H
#define TESTS_TEST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "image_filter_layout.h"

// Pixels sit as blue, green, red bytes in one vector, each row taking stride_ bytes, a length that
// comes from the module's own layout header. Reading, writing and filling all place a byte at y *
// stride_ + 3 * x, so any padding follows a row's last pixel. Comparing bytes() of two images
// therefore compares padding too, while comparing at() does not.
struct Bgr {
    uint8_t blue, green, red;
    bool operator==(const Bgr& o) const {
        return blue == o.blue && green == o.green && red == o.red;
    }
};

inline Bgr Grey(uint8_t level) { return Bgr{level, level, level}; }

class TestImage {
public:
    TestImage(int32_t width, int32_t height, uint8_t fill = 0)
        : width_(width),
          height_(height),
          stride_(StrideOf(width)),
          bytes_(stride_ * static_cast<size_t>(height), fill) {}

    static size_t StrideOf(int32_t width) {
        return static_cast<size_t>(image_filter_layout::Stride(static_cast<uint32_t>(width)));
    }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t stride() const { return stride_; }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    Bgr at(int32_t x, int32_t y) const {
        const uint8_t* p = &bytes_[Offset(x, y)];
        return Bgr{p[0], p[1], p[2]};
    }
    void set(int32_t x, int32_t y, Bgr value) {
        uint8_t* p = &bytes_[Offset(x, y)];
        p[0] = value.blue;
        p[1] = value.green;
        p[2] = value.red;
    }
    // Pixel bytes random, padding bytes left as they are.
    void FillRandom(uint32_t seed) {
        // Each pixel takes three draws, in the order blue, green, red, so one seed and size give
        // the same image everywhere.
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_; ++x)
                set(x, y,
                    Bgr{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                        static_cast<uint8_t>(rng())});
    }
    // Every padding byte set to `value`.
    void FillPadding(uint8_t value) {
        for (int32_t y = 0; y < height_; ++y)
            for (size_t i = 3 * static_cast<size_t>(width_); i < stride_; ++i)
                bytes_[static_cast<size_t>(y) * stride_ + i] = value;
    }

private:
    // Coordinates are not checked: x equal to width() lands in the row's padding, or in the next
    // row if there is none.
    size_t Offset(int32_t x, int32_t y) const {
        return static_cast<size_t>(y) * stride_ + 3 * static_cast<size_t>(x);
    }

    int32_t width_, height_;
    // Must stay declared before bytes_, whose initialiser reads it.
    size_t stride_;
    std::vector<uint8_t> bytes_;
};

#endif
