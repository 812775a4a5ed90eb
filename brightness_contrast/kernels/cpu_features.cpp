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

CpuFeatures DetectCpuFeatures() {
    CpuFeatures features = {false, false};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
    features.sse41 = (ecx & bit_SSE4_1) != 0;
    const unsigned ecx1 = ecx;
    const bool osSavesYmm = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 &&
                            (ExtendedControlRegister() & 0x6) == 0x6;
    if (osSavesYmm && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        // The AVX2 kernel also uses POPCNT, which every AVX2 CPU has.
        features.avx2 = (ebx & bit_AVX2) != 0 && (ecx1 & bit_POPCNT) != 0;
    return features;
}

#else

CpuFeatures DetectCpuFeatures() { return CpuFeatures{false, false}; }

#endif

}  // namespace bc
