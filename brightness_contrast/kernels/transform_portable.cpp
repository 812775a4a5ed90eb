// The kernel for any CPU: the shared algorithm over the scalar layer.
#include "transform.h"
#include "vector_layer_scalar.h"
#include "vector_kernel.h"

BC_DEFINE_KERNEL_ENTRIES(Portable, ScalarLayer)
