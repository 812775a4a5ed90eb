/*
 * Validates the arguments and derives the geometry before any kernel touches a pixel, folding
 * every outcome into 1 or 0.
 */
#include "process_image.h"

#include "image_geometry.h"
#include "transform_dispatch.h"

namespace bc {

int32_t ProcessImage(KernelId kernel, int32_t width, int32_t height, const uint8_t* source,
                     uint8_t* destination, int32_t brightness, int32_t contrast) {
    if (width < 0 || height < 0 || source == nullptr || destination == nullptr) return 0;
    // An empty image succeeds with nothing written, but null buffers have already failed above.
    if (width == 0 || height == 0) return 1;
    ImageGeometry geometry;
    if (!MakeImageGeometry(width, height, &geometry)) return 0;
    return RunKernel(kernel, geometry, source, destination, brightness, contrast) ? 1 : 0;
}

}  // namespace bc
