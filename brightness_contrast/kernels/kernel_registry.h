// Every transform kernel this build contains, in one list ordered best
// first. The dispatcher takes the first one the CPU can run; the tests and
// the benchmark walk the same list, so a kernel added here is chosen,
// tested and measured without another table to update.
#ifndef BC_KERNEL_REGISTRY_H
#define BC_KERNEL_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#include "block_scan.h"
#include "cpu_features.h"
#include "image_geometry.h"
#include "kernel_id.h"
#include "kernel_report.h"
#include "transform_arithmetic.h"

namespace bc {

// The three passes of a fast kernel. RunKernel (transform_dispatch.cpp)
// runs them in order; tests and the benchmark also call them one by one.
struct KernelPasses {
    // Every pixel moved by `d` (|d| <= 255), for contrast 0.
    void (*shiftConstant)(const ImageGeometry&, const uint8_t* source, uint8_t* destination,
                          int32_t d);
    // The first pass: the sum of every pixel's L added to `start`.
    SumResult (*sumLuminance)(const ImageGeometry&, const uint8_t* source, int32_t brightness,
                              double start);
    // The threaded first pass's block scanner (block_scan.h).
    BlockScanner scanBlock;
    // The second pass, given the set-up from the first pass's sum; the
    // geometry may be a band of the image's rows.
    void (*shiftPixels)(const ImageGeometry&, const uint8_t* source, uint8_t* destination,
                        int32_t brightness, const ShiftParameters&, KernelReport*);
};

struct KernelEntry {
    KernelId id;
    const char* name;  // short and stable: test names, reports, the forcing variable
    bool (*runsOn)(const CpuFeatures&);
    // Null for the reference, which is one function with its own work
    // buffer (TransformReference).
    const KernelPasses* passes;
    // The pixels a thread of this kernel must take to repay starting it:
    // the faster the kernel, the more (measured with the benchmark's
    // threaded rows at 1920x1080).
    size_t pixelsPerThread;
};

// Best first. The reference comes last: it is never the fastest, and is
// run only when asked for by name.
extern const KernelEntry kKernelRegistry[];
extern const size_t kKernelCount;

// The entry of `id`, or of the kernel called `name`; null when this build
// has none.
const KernelEntry* FindKernel(KernelId id);
const KernelEntry* FindKernelNamed(const char* name);

}  // namespace bc

#endif
