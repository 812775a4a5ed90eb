#include <stdlib.h>

#include "transform.h"
#include "transform_arithmetic.h"

namespace bc {

bool TransformReference(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                        int32_t brightness, int32_t contrast) {
    const size_t width = geometry.width;
    const size_t height = geometry.height;
    const size_t stride = geometry.stride;

    if (geometry.pixelCount > static_cast<size_t>(PTRDIFF_MAX) / sizeof(float)) return false;
    float* work = static_cast<float*>(malloc(geometry.pixelCount * sizeof(float)));
    if (work == nullptr) return false;

    // First pass: every pixel's L, kept in single precision, and their sum
    // taken from the unrounded values in memory order.
    double sum = 0.0;
    for (size_t r = 0; r < height; ++r) {
        const uint8_t* row = source + r * stride;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* pixel = row + 3 * x;
            const double luminance =
                LuminancePlusBrightness(pixel[0], pixel[1], pixel[2], brightness);
            work[r * width + x] = static_cast<float>(luminance);
            sum += luminance;
        }
    }

    const ShiftParameters parameters =
        MakeShiftParameters(sum, geometry.width, geometry.height, brightness, contrast);

    // Second pass: one shift per pixel, applied to red, green and blue in
    // that order. Each byte is read before the byte at the same position is
    // written, so the destination may alias the source.
    for (size_t r = 0; r < height; ++r) {
        const uint8_t* in = source + r * stride;
        uint8_t* out = destination + r * stride;
        for (size_t x = 0; x < width; ++x) {
            const double stored = static_cast<double>(work[r * width + x]);
            const int32_t d = TruncateShift(ShiftBeforeTruncation(parameters, stored));
            out[3 * x + 2] = ShiftChannel(in[3 * x + 2], d);
            out[3 * x + 1] = ShiftChannel(in[3 * x + 1], d);
            out[3 * x + 0] = ShiftChannel(in[3 * x + 0], d);
        }
    }

    free(work);
    return true;
}

}  // namespace bc
