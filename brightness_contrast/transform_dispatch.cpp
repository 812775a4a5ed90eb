/*
 * Picks the kernel that suits the CPU and runs a transform through it. Callers either list the
 * kernels that can run here or ask for the fastest, then hand the id back to run it. Each fast
 * kernel is a constant table of four passes that one shared driver works through, while the
 * reference kernel does its whole job in a single call. The only state that changes is the cached
 * choice, read and written atomically.
 */
#include "transform_dispatch.h"

#include "cpu_features.h"
#include "fast_shift.h"
#include "parallel_process.h"
#include "transform.h"

namespace bc {

// The zeroed list starts with count 0 and each kernel found is appended. With both features
// present the count ends at 4; without x86 kernels it is 2, so the reference and portable kernels
// can be relied on everywhere.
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

// The switch has no default, so a compiler can warn when a new id lacks a name; a value outside
// the enum still gets "unknown".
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
    // AVX2 has to be tested first: a CPU that has it normally reports SSE4.1 too, and the other
    // order would never reach it.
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

// Relaxed order is enough because the int is the whole message: no other memory is published with
// it.
KernelId SelectedKernel() {
    int known = __atomic_load_n(&selectedPlusOne, __ATOMIC_RELAXED);
    if (known == 0) {
        // The added 1 keeps an id of 0 apart from "not asked yet": an id of 2 is stored as 3 and
        // comes back as 2.
        known = static_cast<int>(FastestAvailable()) + 1;
        __atomic_store_n(&selectedPlusOne, known, __ATOMIC_RELAXED);
    }
    return static_cast<KernelId>(known - 1);
}

namespace {

// The tables are filled by position: id, constant shift, sum, block scan, pixel shift. A new
// kernel has to keep that order.
const KernelPasses kPortableKernel = {KernelId::kPortable, ShiftConstantPortable,
                                      SumLuminancePortable, ScanBlockPortable, ShiftPixelsPortable};
#if BC_HAVE_X86_KERNELS
const KernelPasses kSse41Kernel = {KernelId::kSse41, ShiftConstantSse41, SumLuminanceSse41,
                                   ScanBlockSse41, ShiftPixelsSse41};
const KernelPasses kAvx2Kernel = {KernelId::kAvx2, ShiftConstantAvx2, SumLuminanceAvx2,
                                  ScanBlockAvx2, ShiftPixelsAvx2};
#endif

bool RunFastKernel(const KernelPasses& kernel, const ImageGeometry& geometry,
                   const uint8_t* source, uint8_t* destination, int32_t brightness,
                   int32_t contrast, KernelReport* report, size_t threads,
                   CreateThreadFunction create) {
    RunPasses(kernel, geometry, source, destination, brightness, contrast, report, threads, create);
    return true;
}

}  // namespace

// The CPU is not checked here, so `kernel` should come from AvailableKernels or SelectedKernel.
bool RunKernel(KernelId kernel, const ImageGeometry& geometry, const uint8_t* source,
               uint8_t* destination, int32_t brightness, int32_t contrast, KernelReport* report,
               size_t threads, CreateThreadFunction create) {
    // Stands in for a null `report`, so the code below can write through `out` without testing it.
    KernelReport ignored;
    KernelReport* out = report != nullptr ? report : &ignored;
    switch (kernel) {
        case KernelId::kReference:
            // Its sum stays inside it; the report says only who ran.
            *out = KernelReport{KernelId::kReference, ShiftPath::kExact, 0, geometry.pixelCount, 0.0};
            // `threads` and `create` play no part here: the reference runs without a team. False
            // means it could not get memory, and by then the report is already filled in.
            return TransformReference(geometry, source, destination, brightness, contrast);
        case KernelId::kPortable:
            return RunFastKernel(kPortableKernel, geometry, source, destination, brightness, contrast, out,
                                 threads, create);
#if BC_HAVE_X86_KERNELS
        case KernelId::kSse41:
            return RunFastKernel(kSse41Kernel, geometry, source, destination, brightness, contrast, out,
                                 threads, create);
        case KernelId::kAvx2:
            return RunFastKernel(kAvx2Kernel, geometry, source, destination, brightness, contrast, out,
                                 threads, create);
#else
        // Ids of kernels not built in end at the final false, with destination and report
        // untouched.
        case KernelId::kSse41:
        case KernelId::kAvx2:
            break;
#endif
    }
    return false;
}

}  // namespace bc
