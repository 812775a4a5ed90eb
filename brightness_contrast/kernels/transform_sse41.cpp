// The SSE4.1 kernel: the shared algorithm over the SSE4.1 layer, compiled
// with -msse4.1 only.
#include "transform.h"
#include "vector_layer_sse41.h"
#include "vector_kernel.h"

BC_DEFINE_KERNEL_ENTRIES(Sse41, Sse41Layer)
