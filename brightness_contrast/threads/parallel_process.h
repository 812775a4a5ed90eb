// A fast kernel's passes on several threads: the first pass by the threaded
// exact sum, the second in bands of rows, each thread writing only its own
// rows (so in place stays exact: a pixel is read only by the thread that
// writes it). Not one output byte depends on the number of threads.
#ifndef BC_PARALLEL_PROCESS_H
#define BC_PARALLEL_PROCESS_H

#include <stddef.h>
#include <stdint.h>

#include "block_scan.h"
#include "image_geometry.h"
#include "kernel_id.h"
#include "kernel_registry.h"
#include "kernel_report.h"
#include "parallel_sum.h"
#include "transform_arithmetic.h"
#include "worker_team.h"

namespace bc {

// Runs the passes of kernel `id` on up to `threads` threads (1: the calling
// thread alone), threads started with `create`, and fills `report`.
void RunPasses(KernelId id, const KernelPasses& kernel, const ImageGeometry& geometry,
               const uint8_t* source, uint8_t* destination, int32_t brightness, int32_t contrast,
               KernelReport* report, size_t threads, CreateThreadFunction create);

}  // namespace bc

#endif
