// The AVX2 kernel: the shared algorithm over the AVX2 layer, compiled
// with -mavx2 (never FMA).
#include "transform.h"
#include "vector_layer_avx2.h"
#include "vector_kernel.h"

BC_DEFINE_KERNEL_ENTRIES(Avx2, Avx2Layer)
