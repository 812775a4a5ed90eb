// Which of the instruction sets the x86 kernels use this CPU (and its
// operating system) can run.
#ifndef BC_CPU_FEATURES_H
#define BC_CPU_FEATURES_H

namespace bc {

struct CpuFeatures {
    bool sse41;
    bool avx2;  // with POPCNT, and the operating system saving the 256-bit registers
    // AVX512F, AVX512BW and AVX512VBMI with POPCNT, BMI1, BMI2 and PCLMULQDQ, and the operating
    // system saving the mask registers and all 512 bits of all 32 vector registers.
    bool avx512;
};

// Asks the CPU; all false on other architectures.
CpuFeatures DetectCpuFeatures();

}  // namespace bc

#endif
