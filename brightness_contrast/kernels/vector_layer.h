// What every layer of vector_kernel.h builds on: the estimates' parameters
// and the sum's units. Each layer is one struct of static inline operations
// in an unnamed namespace, included only by the file compiled for its
// instruction set.
#ifndef BC_VECTOR_LAYER_H
#define BC_VECTOR_LAYER_H

#include <stddef.h>
#include <stdint.h>

#include "fixed_point_shift.h"
#include "float_shift.h"
#include "luminance_sum.h"

#endif
