// Choosing and running a transform kernel. Process uses SelectedKernel();
// tests, fuzzers and the benchmark reach every kernel by its id.
#ifndef BC_TRANSFORM_DISPATCH_H
#define BC_TRANSFORM_DISPATCH_H

#include <stddef.h>
#include <stdint.h>

#include "cpu_features.h"
#include "image_geometry.h"
#include "kernel_id.h"
#include "kernel_report.h"
#include "worker_team.h"

namespace bc {

struct KernelList {
    static constexpr size_t kCapacity = 8;
    size_t count;
    KernelId ids[kCapacity];
};

// Every kernel this build contains that this CPU can run, best first (the
// order of kernel_registry.h; the reference last).
KernelList AvailableKernels();

// A short stable name ("reference", "portable", "sse41", "avx2"), for test
// names and reports.
const char* KernelName(KernelId kernel);

// Names the kernel Process is to use, for tests and for chasing a problem
// to one kernel. Read once, on the first Process call; a name this build
// lacks, or a kernel this CPU cannot run, is ignored.
constexpr const char* kForcedKernelVariable = "BRIGHTNESS_CONTRAST_KERNEL";

// The kernel called `forcedName` when this CPU can run it, else the first
// of the registry it can run. `forcedName` may be null.
KernelId ChooseKernel(const CpuFeatures& cpu, const char* forcedName);

// The kernel Process uses: ChooseKernel for this CPU and the forcing
// variable, decided on the first call and remembered.
KernelId SelectedKernel();

// Runs one kernel; it must be among AvailableKernels(). Same contract as
// every kernel: a valid non-empty geometry, false (destination untouched)
// only when memory it needs cannot be had. When `report` is not null it
// tells which kernel body ran and which paths it took. A fast kernel runs
// on up to `threads` threads, started with `create` (the reference kernel
// on one); the bytes it writes are the same for every count.
bool RunKernel(KernelId kernel, const ImageGeometry& geometry, const uint8_t* source,
               uint8_t* destination, int32_t brightness, int32_t contrast,
               KernelReport* report = nullptr, size_t threads = 1,
               CreateThreadFunction create = pthread_create);

}  // namespace bc

#endif
