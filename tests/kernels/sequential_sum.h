// The first pass as the definition writes it: every pixel's L added to
// `start` in plain double arithmetic, row by row. The sum tests hold every
// kernel's first pass, one thread or many, to it bit for bit.
#ifndef TESTS_SEQUENTIAL_SUM_H
#define TESTS_SEQUENTIAL_SUM_H

#include <cstdint>

#include "test_image.h"
#include "transform_arithmetic.h"

inline double SequentialSum(const TestImage& image, int32_t brightness, double start) {
    double sum = start;
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x) {
            const Bgr p = image.at(x, y);
            sum += bc::LuminancePlusBrightness(p.blue, p.green, p.red, brightness);
        }
    return sum;
}

#endif
