// The AVX2 kernel: the shared algorithm over the AVX2 layer, compiled
// with -mavx2 (never FMA).
#include "transform.h"
#include "vector_layer_avx2.h"
#include "vector_kernel.h"

namespace bc {

using Avx2Kernel = VectorKernel<Avx2Layer>;

// Call this only after DetectCpuFeatures has reported avx2: the whole file is built with -mavx2,
// so on another CPU it can stop on an illegal instruction.
SumResult SumLuminanceAvx2(const ImageGeometry& geometry, const uint8_t* source,
                            int32_t brightness, double start) {
    return Avx2Kernel::SumLuminance(geometry, source, brightness, start);
}

// Its address goes into kAvx2Kernel beside the sum, so its signature has to stay the same as the
// other kernels' scanners.
BlockScan ScanBlockAvx2(const uint8_t* pixels, size_t n, int shift) {
    return Avx2Kernel::ScanBlock(pixels, n, shift);
}

void ShiftConstantAvx2(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                        int32_t d) {
    Avx2Kernel::ShiftConstant(geometry, source, destination, d);
}

// `report` is passed on without a null test; RunKernel puts a local one in place when its own
// caller gave none.
void ShiftPixelsAvx2(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                      int32_t brightness, const ShiftParameters& parameters, KernelReport* report) {
    Avx2Kernel::ShiftPixels(geometry, source, destination, brightness, parameters, report);
}

}  // namespace bc
