// What a kernel reports about a call, so that tests can see which kernel
// body ran and which of its paths it took.
#ifndef BC_KERNEL_REPORT_H
#define BC_KERNEL_REPORT_H

#include <stddef.h>

#include "kernel_id.h"

namespace bc {

// How a kernel found each pixel's shift.
enum class ShiftPath : int {
    kExact,       // the definition's double arithmetic for every pixel
    kConstant,    // contrast 0: one shift for the whole image, no sum needed
    kFloat,       // single-precision estimate, exact recompute near boundaries
    kFixedPoint,  // 32-bit fixed-point estimate, exact recompute near boundaries
};

struct KernelReport {
    KernelId kernel;  // the kernel body that ran
    ShiftPath shiftPath;
    size_t exactPixels;       // pixels an estimate left to the exact path
    size_t sequentialPixels;  // pixels added to the sum one by one in double
    double sum;               // the first pass's sum (0 when not needed)
};

// The first pass alone, for tests and the benchmark.
struct SumResult {
    double sum;
    size_t sequentialPixels;
};

}  // namespace bc

#endif
