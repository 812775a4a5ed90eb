// The kernel for any CPU: the shared algorithm over the scalar layer.
#include "transform.h"
#include "vector_layer_scalar.h"
#include "vector_kernel.h"

namespace bc {

using PortableKernel = VectorKernel<ScalarLayer>;

// The layer type is part of the template instance, so this code stays separate from the SSE4.1 and
// AVX2 instances when they are linked into one program.
SumResult SumLuminancePortable(const ImageGeometry& geometry, const uint8_t* source,
                               int32_t brightness, double start) {
    return PortableKernel::SumLuminance(geometry, source, brightness, start);
}

// The threaded sum may call this from several threads at once on different blocks; the wrapper
// itself keeps no state.
BlockScan ScanBlockPortable(const uint8_t* pixels, size_t n, int shift) {
    return PortableKernel::ScanBlock(pixels, n, shift);
}

void ShiftConstantPortable(const ImageGeometry& geometry, const uint8_t* source,
                           uint8_t* destination, int32_t d) {
    PortableKernel::ShiftConstant(geometry, source, destination, d);
}

// Needs no CPU check, which is why FastestAvailable can fall back on this kernel's passes.
void ShiftPixelsPortable(const ImageGeometry& geometry, const uint8_t* source,
                         uint8_t* destination, int32_t brightness,
                         const ShiftParameters& parameters, KernelReport* report) {
    PortableKernel::ShiftPixels(geometry, source, destination, brightness, parameters, report);
}

}  // namespace bc
