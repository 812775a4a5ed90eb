#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <stdint.h>
#endif

namespace bc {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// XCR0, read with xgetbv; the instruction exists when CPUID says OSXSAVE.
uint64_t ExtendedControlRegister() {
    uint32_t eax = 0, edx = 0;
    __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

}  // namespace

// XCR0 bits: SSE and AVX state (the 128- and 256-bit halves), then the
// AVX-512 opmask registers, the upper halves of ZMM0-15 and ZMM16-31.
constexpr uint64_t kYmmState = 0x6;
constexpr uint64_t kZmmState = 0xE6;

CpuFeatures DetectCpuFeatures() {
    CpuFeatures features = {false, false, false};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
    features.sse41 = (ecx & bit_SSE4_1) != 0;
    const bool popcnt = (ecx & bit_POPCNT) != 0;
    const bool pclmul = (ecx & bit_PCLMUL) != 0;
    // xgetbv exists only where CPUID says OSXSAVE.
    const uint64_t xcr0 = (ecx & bit_OSXSAVE) != 0 ? ExtendedControlRegister() : 0;
    const bool osSavesYmm = (ecx & bit_AVX) != 0 && (xcr0 & kYmmState) == kYmmState;
    const bool osSavesZmm = osSavesYmm && (xcr0 & kZmmState) == kZmmState;
    if (osSavesYmm && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        // The vector kernels also use POPCNT, which every AVX2 CPU has.
        features.avx2 = (ebx & bit_AVX2) != 0 && popcnt;
        // The AVX-512 kernel is compiled with BMI1, BMI2 and PCLMULQDQ too,
        // which every AVX-512 CPU has: its tie scan gathers bits with pext
        // and takes prefix parities as carry-less products, and without
        // BMI GCC would do 64-bit mask arithmetic in the opmask registers.
        features.avx512 = osSavesZmm && features.avx2 && (ebx & bit_AVX512F) != 0 &&
                          (ebx & bit_AVX512BW) != 0 && (ecx & bit_AVX512VBMI) != 0 &&
                          (ebx & bit_BMI) != 0 && (ebx & bit_BMI2) != 0 && pclmul;
    }
    return features;
}

#else

CpuFeatures DetectCpuFeatures() { return CpuFeatures{false, false, false}; }

#endif

}  // namespace bc
