#include "transform_dispatch.h"

#include "cpu_features.h"
#include "fast_shift.h"
#include "transform.h"

namespace bc {

KernelList AvailableKernels() {
    KernelList list = {};
    list.ids[list.count++] = KernelId::kReference;
    list.ids[list.count++] = KernelId::kPortable;
#if BC_HAVE_X86_KERNELS
    const CpuFeatures cpu = DetectCpuFeatures();
    if (cpu.sse41) list.ids[list.count++] = KernelId::kSse41;
    if (cpu.avx2) list.ids[list.count++] = KernelId::kAvx2;
#endif
    return list;
}

const char* KernelName(KernelId kernel) {
    switch (kernel) {
        case KernelId::kReference: return "reference";
        case KernelId::kPortable: return "portable";
        case KernelId::kSse41: return "sse41";
        case KernelId::kAvx2: return "avx2";
    }
    return "unknown";
}

namespace {

// The benchmark's order on the CPUs measured: AVX2, then SSE4.1, then the
// portable kernel. The reference is never chosen.
KernelId FastestAvailable() {
#if BC_HAVE_X86_KERNELS
    const CpuFeatures cpu = DetectCpuFeatures();
    if (cpu.avx2) return KernelId::kAvx2;
    if (cpu.sse41) return KernelId::kSse41;
#endif
    return KernelId::kPortable;
}

// 0 until the first call, then the chosen id + 1. Asking the CPU can be
// slow (a virtual machine traps CPUID), so it is done once; threads racing
// on the first call store the same value.
int selectedPlusOne = 0;

}  // namespace

KernelId SelectedKernel() {
    int known = __atomic_load_n(&selectedPlusOne, __ATOMIC_RELAXED);
    if (known == 0) {
        known = static_cast<int>(FastestAvailable()) + 1;
        __atomic_store_n(&selectedPlusOne, known, __ATOMIC_RELAXED);
    }
    return static_cast<KernelId>(known - 1);
}

namespace {

// The passes of one fast kernel.
struct FastKernel {
    KernelId id;
    void (*shiftConstant)(const ImageGeometry&, const uint8_t*, uint8_t*, int32_t);
    SumResult (*sumLuminance)(const ImageGeometry&, const uint8_t*, int32_t, double);
    void (*shiftPixels)(const ImageGeometry&, const uint8_t*, uint8_t*, int32_t, int32_t, double,
                        KernelReport*);
};

bool RunFastKernel(const FastKernel& kernel, const ImageGeometry& geometry, const uint8_t* source,
                   uint8_t* destination, int32_t brightness, int32_t contrast,
                   KernelReport* report) {
    *report = KernelReport{kernel.id, ShiftPath::kExact, 0, 0, 0.0};
    if (HasConstantShift(brightness, contrast)) {
        report->shiftPath = ShiftPath::kConstant;
        kernel.shiftConstant(geometry, source, destination, ConstantShift(brightness));
        return true;
    }
    // With contrast 0 the mean is multiplied by zero: no sum needed.
    if (contrast != 0) {
        const SumResult first = kernel.sumLuminance(geometry, source, brightness, 0.0);
        report->sum = first.sum;
        report->sequentialPixels = first.sequentialPixels;
    }
    kernel.shiftPixels(geometry, source, destination, brightness, contrast, report->sum, report);
    return true;
}

const FastKernel kPortableKernel = {KernelId::kPortable, ShiftConstantPortable,
                                    SumLuminancePortable, ShiftPixelsPortable};
#if BC_HAVE_X86_KERNELS
const FastKernel kSse41Kernel = {KernelId::kSse41, ShiftConstantSse41, SumLuminanceSse41,
                                 ShiftPixelsSse41};
const FastKernel kAvx2Kernel = {KernelId::kAvx2, ShiftConstantAvx2, SumLuminanceAvx2,
                                ShiftPixelsAvx2};
#endif

}  // namespace

bool RunKernel(KernelId kernel, const ImageGeometry& geometry, const uint8_t* source,
               uint8_t* destination, int32_t brightness, int32_t contrast, KernelReport* report) {
    KernelReport ignored;
    KernelReport* out = report != nullptr ? report : &ignored;
    switch (kernel) {
        case KernelId::kReference:
            // Its sum stays inside it; the report says only who ran.
            *out = KernelReport{KernelId::kReference, ShiftPath::kExact, 0, geometry.pixelCount, 0.0};
            return TransformReference(geometry, source, destination, brightness, contrast);
        case KernelId::kPortable:
            return RunFastKernel(kPortableKernel, geometry, source, destination, brightness, contrast, out);
#if BC_HAVE_X86_KERNELS
        case KernelId::kSse41:
            return RunFastKernel(kSse41Kernel, geometry, source, destination, brightness, contrast, out);
        case KernelId::kAvx2:
            return RunFastKernel(kAvx2Kernel, geometry, source, destination, brightness, contrast, out);
#else
        case KernelId::kSse41:
        case KernelId::kAvx2:
            break;
#endif
    }
    return false;
}

}  // namespace bc
