#include "transform_dispatch.h"

#include "transform.h"

namespace bc {

KernelList AvailableKernels() {
    KernelList list = {};
    list.ids[list.count++] = KernelId::kReference;
    return list;
}

const char* KernelName(KernelId kernel) {
    switch (kernel) {
        case KernelId::kReference: return "reference";
    }
    return "unknown";
}

KernelId SelectedKernel() { return KernelId::kReference; }

bool RunKernel(KernelId kernel, const ImageGeometry& geometry, const uint8_t* source,
               uint8_t* destination, int32_t brightness, int32_t contrast) {
    switch (kernel) {
        case KernelId::kReference:
            return TransformReference(geometry, source, destination, brightness, contrast);
    }
    return false;
}

}  // namespace bc
