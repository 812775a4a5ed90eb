// The transform kernels this project has, by name in code.
#ifndef BC_KERNEL_ID_H
#define BC_KERNEL_ID_H

namespace bc {

enum class KernelId : int {
    kReference,  // the plain two-pass kernel of transform_reference.cpp
    kPortable,   // no work buffer, block-wise exact sum, scalar code
    kSse41,      // x86-64 with SSE4.1
    kAvx2,       // x86-64 with AVX2
    kNeon,       // aarch64, whose baseline has NEON
    kAvx512,     // x86-64 with AVX512F, AVX512BW and AVX512VBMI
};

}  // namespace bc

#endif
