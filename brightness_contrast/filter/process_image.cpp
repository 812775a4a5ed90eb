#include "process_image.h"

#include "image_geometry.h"
#include "kernel_registry.h"
#include "thread_budget.h"
#include "transform_dispatch.h"

namespace bc {

int32_t ProcessImage(KernelId kernel, int32_t width, int32_t height, const uint8_t* source,
                     uint8_t* destination, int32_t brightness, int32_t contrast) {
    if (width < 0 || height < 0 || source == nullptr || destination == nullptr) return 0;
    if (width == 0 || height == 0) return 1;
    ImageGeometry geometry;
    if (!MakeImageGeometry(width, height, &geometry)) return 0;
    // Large images take a share of the CPUs this process may use; small
    // ones stay on the caller's thread, where starting threads would cost
    // more than they save.
    const KernelEntry* entry = FindKernel(kernel);
    const size_t pixelsPerThread = entry != nullptr ? entry->pixelsPerThread : 0;
    const size_t cpus =
        pixelsPerThread > 0 && geometry.pixelCount >= 2 * pixelsPerThread ? AllowedCpus() : 1;
    const ThreadLease lease(ThreadsWorthStarting(geometry.pixelCount, cpus, pixelsPerThread), cpus);
    return RunKernel(kernel, geometry, source, destination, brightness, contrast, nullptr,
                     lease.threads())
               ? 1
               : 0;
}

}  // namespace bc
