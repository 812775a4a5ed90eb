// The SSE4.1 kernel: the shared algorithm over the SSE4.1 layer, compiled
// with -msse4.1 only.
#include "transform.h"
#include "vector_layer_sse41.h"
#include "vector_kernel.h"

namespace bc {

using Sse41Kernel = VectorKernel<Sse41Layer>;

// `start` is the value the running sum begins from; since each addition rounds in double
// precision, it can affect the result and is not simply added at the end.
SumResult SumLuminanceSse41(const ImageGeometry& geometry, const uint8_t* source,
                            int32_t brightness, double start) {
    return Sse41Kernel::SumLuminance(geometry, source, brightness, start);
}

// `n` counts pixels, not bytes, and blocks are pieces of a single row, so no row padding lies
// inside one.
BlockScan ScanBlockSse41(const uint8_t* pixels, size_t n, int shift) {
    return Sse41Kernel::ScanBlock(pixels, n, shift);
}

// One `d` serves the whole image, so this pass needs neither the brightness nor ShiftParameters.
void ShiftConstantSse41(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                        int32_t d) {
    Sse41Kernel::ShiftConstant(geometry, source, destination, d);
}

void ShiftPixelsSse41(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                      int32_t brightness, const ShiftParameters& parameters, KernelReport* report) {
    Sse41Kernel::ShiftPixels(geometry, source, destination, brightness, parameters, report);
}

}  // namespace bc
