#include "brightness_contrast_filter.h"

#include "process_image.h"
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
    return bc::ProcessImage(bc::SelectedKernel(), width, height, source, destination, brightness,
                            contrast);
}
