// The NEON kernel (aarch64): the shared algorithm over the NEON layer,
// compiled for the baseline of aarch64, which includes NEON.
#include "transform.h"
#include "vector_layer_neon.h"
#include "vector_kernel.h"

BC_DEFINE_KERNEL_ENTRIES(Neon, NeonLayer)
