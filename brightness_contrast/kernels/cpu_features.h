// Which of the instruction sets the x86 kernels use this CPU (and its
// operating system) can run.
#ifndef BC_CPU_FEATURES_H
#define BC_CPU_FEATURES_H

namespace bc {

struct CpuFeatures {
    bool sse41;
    bool avx2;  // with POPCNT, and the operating system saving the 256-bit registers
};

// Asks the CPU; all false on other architectures.
CpuFeatures DetectCpuFeatures();

}  // namespace bc

#endif
