#include "kernel_registry.h"

#include <string.h>

#include "transform.h"

namespace bc {

namespace {

// For kernels that need nothing beyond the build's own baseline.
bool Always(const CpuFeatures&) { return true; }
#if BC_HAVE_X86_KERNELS
bool HasSse41(const CpuFeatures& cpu) { return cpu.sse41; }
bool HasAvx2(const CpuFeatures& cpu) { return cpu.avx2; }
bool HasAvx512(const CpuFeatures& cpu) { return cpu.avx512; }

// These initializers are positional and must follow the field order of KernelPasses.
const KernelPasses kAvx512Passes = {ShiftConstantAvx512, SumLuminanceAvx512, ScanBlockAvx512,
                                    ShiftPixelsAvx512};
const KernelPasses kAvx2Passes = {ShiftConstantAvx2, SumLuminanceAvx2, ScanBlockAvx2,
                                  ShiftPixelsAvx2};
const KernelPasses kSse41Passes = {ShiftConstantSse41, SumLuminanceSse41, ScanBlockSse41,
                                   ShiftPixelsSse41};
#endif
#if BC_HAVE_NEON_KERNEL
const KernelPasses kNeonPasses = {ShiftConstantNeon, SumLuminanceNeon, ScanBlockNeon,
                                  ShiftPixelsNeon};
#endif
const KernelPasses kPortablePasses = {ShiftConstantPortable, SumLuminancePortable,
                                      ScanBlockPortable, ShiftPixelsPortable};

}  // namespace

// The benchmark's order on the CPUs measured (see README.md): AVX2 about
// 1.8 times SSE4.1, which is several times the portable kernel.
const KernelEntry kKernelRegistry[] = {
#if BC_HAVE_X86_KERNELS
    {KernelId::kAvx512, "avx512", HasAvx512, &kAvx512Passes, size_t{1} << 20},
    {KernelId::kAvx2, "avx2", HasAvx2, &kAvx2Passes, size_t{1} << 18},
    {KernelId::kSse41, "sse41", HasSse41, &kSse41Passes, size_t{1} << 18},
#endif
#if BC_HAVE_NEON_KERNEL
    {KernelId::kNeon, "neon", Always, &kNeonPasses, size_t{1} << 18},
#endif
    {KernelId::kPortable, "portable", Always, &kPortablePasses, size_t{1} << 18},
    {KernelId::kReference, "reference", Always, nullptr, size_t{1} << 18},
};

// Follows the rows the preprocessor kept: 2 when neither the x86 nor the NEON kernels are built.
const size_t kKernelCount = sizeof kKernelRegistry / sizeof kKernelRegistry[0];

const KernelEntry* FindKernel(KernelId id) {
    for (size_t i = 0; i < kKernelCount; ++i)
        if (kKernelRegistry[i].id == id) return &kKernelRegistry[i];
    return nullptr;
}

// The match is exact and case-sensitive, so "AVX2" finds nothing; name must not be null, because
// strcmp reads it.
const KernelEntry* FindKernelNamed(const char* name) {
    for (size_t i = 0; i < kKernelCount; ++i)
        if (strcmp(kKernelRegistry[i].name, name) == 0) return &kKernelRegistry[i];
    return nullptr;
}

}  // namespace bc
