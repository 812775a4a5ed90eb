// The AVX-512 kernel: the shared algorithm over the AVX-512 layer, compiled
// with AVX512F, AVX512BW and AVX512VBMI, with POPCNT, BMI1, BMI2 and
// PCLMULQDQ for the scalar mask arithmetic and the tie scan. (AVX-512 implies FMA for some
// compilers; the build forbids contraction, and a test checks that no
// fused multiply-add is in the kernels' code.)
#include "transform.h"
#include "vector_layer_avx512.h"
#include "vector_kernel.h"

BC_DEFINE_KERNEL_ENTRIES(Avx512, Avx512Layer)
