// Kernels of the brightness-contrast transform. Each takes a valid, non-empty
// image geometry and returns false, with the destination untouched, only when
// it cannot get memory it needs.
#ifndef BC_TRANSFORM_H
#define BC_TRANSFORM_H

#include <stdint.h>

#include "image_geometry.h"

namespace bc {

// The plain two-pass kernel with its work buffer, written as the transform
// is defined. Every faster kernel is checked byte for byte against it.
bool TransformReference(const ImageGeometry& geometry, const uint8_t* source,
                        uint8_t* destination, int32_t brightness, int32_t contrast);

}  // namespace bc

#endif
