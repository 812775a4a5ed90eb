// Process's work on its raw arguments: the checks in their defined order,
// the empty image, the image no address space holds, then one kernel (on
// a share of the CPUs for a large image). The
// module's Process runs this with the kernel it selected; tests run it with
// every kernel, so each of them meets the same arguments a host can pass.
#ifndef BC_PROCESS_IMAGE_H
#define BC_PROCESS_IMAGE_H

#include <stdint.h>

#include "kernel_id.h"

namespace bc {

// 0 when the arguments are rejected (a negative size, then a null pointer,
// then an image too large to address) or the kernel cannot get its memory,
// and the destination is untouched; 1 when the image was processed. A zero
// width or height with valid pointers is an empty image: 1, nothing read or
// written. `kernel` must be among AvailableKernels().
int32_t ProcessImage(KernelId kernel, int32_t width, int32_t height, const uint8_t* source,
                     uint8_t* destination, int32_t brightness, int32_t contrast);

}  // namespace bc

#endif
