#include "transform_dispatch.h"

#include <stdlib.h>

#include "cpu_features.h"
#include "kernel_registry.h"
#include "parallel_process.h"
#include "second_pass_policy.h"
#include "transform.h"

namespace bc {

KernelList AvailableKernels() {
    const CpuFeatures cpu = DetectCpuFeatures();
    KernelList list = {};
    for (size_t i = 0; i < kKernelCount && list.count < KernelList::kCapacity; ++i)
        if (kKernelRegistry[i].runsOn(cpu)) list.ids[list.count++] = kKernelRegistry[i].id;
    return list;
}

const char* KernelName(KernelId kernel) {
    const KernelEntry* entry = FindKernel(kernel);
    return entry != nullptr ? entry->name : "unknown";
}

KernelId ChooseKernel(const CpuFeatures& cpu, const char* forcedName) {
    const KernelEntry* forced = forcedName != nullptr ? FindKernelNamed(forcedName) : nullptr;
    if (forced != nullptr && forced->runsOn(cpu)) return forced->id;
    for (size_t i = 0; i < kKernelCount; ++i)
        if (kKernelRegistry[i].runsOn(cpu)) return kKernelRegistry[i].id;
    return KernelId::kReference;  // not reached: the registry ends with kernels every CPU runs
}

namespace {

// 0 until the first call, then the chosen id + 1. Asking the CPU can be
// slow (a virtual machine traps CPUID), so it is done once; threads racing
// on the first call store the same value.
int selectedPlusOne = 0;

}  // namespace

KernelId SelectedKernel() {
    int known = __atomic_load_n(&selectedPlusOne, __ATOMIC_RELAXED);
    if (known == 0) {
        known =
            static_cast<int>(ChooseKernel(DetectCpuFeatures(), getenv(kForcedKernelVariable))) + 1;
        __atomic_store_n(&selectedPlusOne, known, __ATOMIC_RELAXED);
    }
    return static_cast<KernelId>(known - 1);
}

namespace {

bool RunFastKernel(KernelId id, const KernelPasses& kernel, const ImageGeometry& geometry,
                   const uint8_t* source, uint8_t* destination, int32_t brightness,
                   int32_t contrast, KernelReport* report, size_t threads,
                   CreateThreadFunction create) {
    RunPasses(id, kernel, geometry, source, destination, brightness, contrast, report, threads,
              create);
    return true;
}

}  // namespace

bool RunKernel(KernelId kernel, const ImageGeometry& geometry, const uint8_t* source,
               uint8_t* destination, int32_t brightness, int32_t contrast, KernelReport* report,
               size_t threads, CreateThreadFunction create) {
    KernelReport ignored;
    KernelReport* out = report != nullptr ? report : &ignored;
    const KernelEntry* entry = FindKernel(kernel);
    if (entry == nullptr) return false;
    if (entry->passes == nullptr) {
        // The reference: its sum stays inside it; the report says only who ran.
        *out = KernelReport{KernelId::kReference, ShiftPath::kExact, 0, geometry.pixelCount, 0.0};
        return TransformReference(geometry, source, destination, brightness, contrast);
    }
    return RunFastKernel(kernel, *entry->passes, geometry, source, destination, brightness,
                         contrast, out, threads, create);
}

}  // namespace bc
