// The kernel for any CPU: the block-wise exact sum, then the definition's
// arithmetic for every pixel, with no work buffer.
#include "block_scan.h"
#include "exact_shift.h"
#include "luminance_sum.h"
#include "transform.h"

namespace bc {

SumResult SumLuminancePortable(const ImageGeometry& geometry, const uint8_t* source,
                               int32_t brightness, double start) {
    LuminanceSum s = StartLuminanceSum(brightness, start);
    for (size_t r = 0; r < geometry.height; ++r)
        AddPixelsPortable(&s, source + r * geometry.stride, geometry.width);
    return SumResult{LuminanceSumValue(s), s.sequentialPixels};
}

BlockScan ScanBlockPortable(const uint8_t* pixels, size_t n, int shift) {
    return ScanBlockScalar(pixels, n, shift);
}

void ShiftConstantPortable(const ImageGeometry& geometry, const uint8_t* source,
                           uint8_t* destination, int32_t d) {
    for (size_t r = 0; r < geometry.height; ++r) {
        const uint8_t* in = source + r * geometry.stride;
        uint8_t* out = destination + r * geometry.stride;
        for (size_t x = 0; x < geometry.width; ++x) ShiftPixel(in + 3 * x, out + 3 * x, d);
    }
}

void ShiftPixelsPortable(const ImageGeometry& geometry, const uint8_t* source,
                         uint8_t* destination, int32_t brightness, const ShiftParameters& parameters,
                         KernelReport* report) {
    report->shiftPath = ShiftPath::kExact;
    ShiftImageExact(geometry, source, destination, parameters, brightness);
}

}  // namespace bc
