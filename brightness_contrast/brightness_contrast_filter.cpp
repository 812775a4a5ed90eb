#include "brightness_contrast_filter.h"

#include "thread_budget.h"
#include "transform_dispatch.h"

// Hosts see one heap block: dispatch pointer, reservedA, reservedB,
// settingsText, brightness, contrast.
static_assert(sizeof(BrightnessContrastFilter) == 2 * sizeof(void*) + 4 * sizeof(uint32_t),
              "instance layout is part of the module's contract");

// Zero for both values is the identity transform: a host that processes
// before restoring settings gets its image back unchanged.
BrightnessContrastFilter::BrightnessContrastFilter() : brightness(0), contrast(0) {}

BrightnessContrastFilter::~BrightnessContrastFilter() = default;

uint32_t BrightnessContrastFilter::GetId() const { return kId; }

void BrightnessContrastFilter::SetValues(int32_t newBrightness, int32_t newContrast) {
    brightness = newBrightness;
    contrast = newContrast;
}

int32_t BrightnessContrastFilter::Process(int32_t width, int32_t height, const uint8_t* source,
                                          uint8_t* destination, uint32_t /*reserved*/) {
    if (width < 0 || height < 0 || source == nullptr || destination == nullptr) return 0;
    if (width == 0 || height == 0) return 1;
    bc::ImageGeometry geometry;
    if (!bc::MakeImageGeometry(width, height, &geometry)) return 0;
    // Large images take a share of the CPUs this process may use; small
    // ones stay on the caller's thread, where starting threads would cost
    // more than they save.
    const size_t cpus =
        geometry.pixelCount >= 2 * bc::kMinPixelsPerThread ? bc::AllowedCpus() : 1;
    const bc::ThreadLease lease(bc::ThreadsWorthStarting(geometry.pixelCount, cpus), cpus);
    return bc::RunKernel(bc::SelectedKernel(), geometry, source, destination, brightness, contrast,
                         nullptr, lease.threads())
               ? 1
               : 0;
}
