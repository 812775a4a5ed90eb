// The NEON kernel (aarch64): the shared algorithm over the NEON layer,
// compiled for the baseline of aarch64, which includes NEON.
#include "transform.h"
#include "vector_layer_neon.h"
#include "vector_kernel.h"

namespace bc {

using NeonKernel = VectorKernel<NeonLayer>;

SumResult SumLuminanceNeon(const ImageGeometry& geometry, const uint8_t* source,
                            int32_t brightness, double start) {
    return NeonKernel::SumLuminance(geometry, source, brightness, start);
}

BlockScan ScanBlockNeon(const uint8_t* pixels, size_t n, int shift) {
    return NeonKernel::ScanBlock(pixels, n, shift);
}

void ShiftConstantNeon(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                        int32_t d) {
    NeonKernel::ShiftConstant(geometry, source, destination, d);
}

void ShiftPixelsNeon(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                      int32_t brightness, const ShiftParameters& parameters, KernelReport* report) {
    NeonKernel::ShiftPixels(geometry, source, destination, brightness, parameters, report);
}

}  // namespace bc
